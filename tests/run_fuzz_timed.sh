#!/bin/sh
# Open-ended fuzzing (make fuzz): every fuzzer of the list, or those named,
# for the same time, at most JOBS at once, each in a process of its own from
# its saved corpus, writing the inputs it finds into WORK_DIR/NAME/new (and
# what crashes into WORK_DIR/NAME/artifacts; both emptied first), never into
# the corpus. Then a
# report: per fuzzer the inputs run, their rate, the coverage reached, the
# new inputs kept and anything that failed. Exits 1 when a fuzzer failed.
#
# To keep an input, merge it into the saved corpus:
#     FUZZER -merge=1 CORPUS_DIR WORK_DIR/NAME/new
# usage: run_fuzz_timed.sh LIST SECONDS JOBS WORK_DIR [NAME...]
#   LIST: fuzzers.txt of the host build (name, program, corpus; tab-separated)
set -eu
list=$1; seconds=$2; jobs=$3; work=$4; shift 4
if [ ! -s "$list" ]; then
    echo "no fuzzers listed in $list (build the host build first)" >&2; exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
tab=$(printf '\t')

# The fuzzers to run, one line each.
chosen="$work/chosen.txt"
: > "$chosen"
while IFS="$tab" read -r name program corpus; do
    if [ $# -eq 0 ] || printf ' %s \n' "$*" | grep -q " $name "; then
        printf '%s\t%s\t%s\n' "$name" "$program" "$corpus" >> "$chosen"
    fi
done < "$list"
if [ ! -s "$chosen" ]; then
    echo "none of the fuzzers named: $*" >&2; exit 2
fi
for name in "$@"; do
    grep -q "^$name$tab" "$chosen" || { echo "no fuzzer $name" >&2; exit 2; }
done

echo "fuzzing $(wc -l < "$chosen") fuzzers for $seconds s each, $jobs at a time, into $work"
# One fuzzer per line of the list: its own directory, log and exit status.
xargs -d '\n' -P "$jobs" -I{} sh -c '
    name=$(printf "%s" "$1" | cut -f1); program=$(printf "%s" "$1" | cut -f2); corpus=$(printf "%s" "$1" | cut -f3)
    dir="$2/$name"; rm -rf "$dir"; mkdir -p "$dir/new" "$dir/artifacts"
    status=0
    "$program" -max_total_time="$3" -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/" \
        -print_final_stats=1 "$dir/new" "$corpus" > "$dir/log" 2>&1 || status=$?
    echo "$status" > "$dir/status"
' sh {} "$work" "$seconds" < "$chosen" || true

# The report.
failed=0
printf '\n%-26s %-7s %15s %10s %8s %8s %6s\n' fuzzer result inputs "inputs/s" cov ft new
while IFS="$tab" read -r name program corpus; do
    dir="$work/$name"
    status=$(cat "$dir/status" 2>/dev/null || echo "?")
    final_stat() { sed -n "s/^stat::$1: *//p" "$dir/log" | tail -n 1; }
    last=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -n 1)
    cov=$(printf '%s' "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(printf '%s' "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    new=$(ls -A "$dir/new" 2>/dev/null | grep -c . || true)
    artifacts=$(ls -A "$dir/artifacts" 2>/dev/null || true)
    result=ok
    if [ "$status" != 0 ] || [ -n "$artifacts" ]; then result=FAILED; failed=1; fi
    printf '%-26s %-7s %15s %10s %8s %8s %6s\n' "$name" "$result" "$(final_stat number_of_executed_units)" \
        "$(final_stat average_exec_per_sec)" "${cov:-?}" "${ft:-?}" "$new"
    if [ "$result" != ok ]; then
        echo "    exit status $status, log $dir/log"
        for a in $artifacts; do echo "    $dir/artifacts/$a"; done
    fi
done < "$chosen"
exit "$failed"
