#!/bin/sh
# A fixed number of fuzzing inputs from the saved corpus, the same inputs on
# every run and every machine, writing new inputs into a scratch directory
# only. What would make two runs differ is pinned:
# - the seed is given, and the run ends after RUNS inputs (the corpus's
#   among them), not after a time;
# - the corpus is handed over as a list in name order (-seed_inputs): a
#   directory is read in whatever order its file system keeps, and the
#   order decides which inputs the fuzzer keeps;
# - nothing is read again on a timer (-reload=0), and -max_len, unset,
#   follows from the corpus alone;
# - no mutation takes its bytes from the values that the code compared
#   (-use_cmp=0): some of those are addresses, which move from run to run
#   (the fuzzers are also built without stack-depth features, whose values
#   move with the stack's alignment: cmake/kelvo.cmake);
# - the time limit per input is only there to catch a hang, far above what
#   any input takes; memory limits count bytes, not time.
# The last line names what the run found, so that two runs can be compared:
# the new inputs' count and a digest of their names (each the SHA-1 of its
# bytes).
# usage: run_fuzz_bounded.sh FUZZER CORPUS_DIR RUNS SEED WORK_DIR
set -eu
fuzzer=$1; corpus=$2; runs=$3; seed=$4; work=$5
rm -rf "$work"; mkdir -p "$work/new" "$work/artifacts"
if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    echo "empty corpus $corpus" >&2; exit 1
fi
(cd "$corpus" && ls -A | LC_ALL=C sort | sed "s|^|$PWD/|" | paste -sd, -) > "$work/seeds"
status=0
"$fuzzer" -runs="$runs" -seed="$seed" -seed_inputs=@"$work/seeds" -reload=0 -use_cmp=0 -timeout=60 -rss_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/new" || status=$?
new=$(ls -A "$work/new" | LC_ALL=C sort)
echo "fixed run: $runs inputs, seed $seed: $(printf '%s' "$new" | grep -c .) new inputs," \
     "digest $(printf '%s\n' "$new" | sha1sum | cut -c1-16)"
exit "$status"
