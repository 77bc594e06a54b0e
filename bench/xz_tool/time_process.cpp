// time-process COMMAND [ARG...]: runs COMMAND once, its standard input
// empty and both outputs going to /dev/null, and prints one line:
//
//   WALL_SECONDS CPU_SECONDS PEAK_KIB EXIT_STATUS
//
// The wall time runs from just before the start to just after the exit;
// CPU is the child's user + system time and PEAK its largest resident set,
// both the kernel's accounting of the finished child. The benchmark runs
// every decoder through this small program rather than from Python: a
// child's peak resident set counts that of the process it was started
// from, and this one's is small (what it reports for `true` is the floor). Exit status 0 unless the
// command could not be run at all (then 2).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern "C" char** environ;

namespace {

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: time-process COMMAND [ARG...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = now_seconds();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fprintf(stderr, "time-process: cannot run %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        fprintf(stderr, "time-process: lost %s\n", argv[1]);
        return 2;
    }
    const double wall = now_seconds() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, code);
    return 0;
}
