#!/bin/sh
# A bounded fuzzing run, starting from the saved corpus, writing new inputs
# into a scratch directory only.
# usage: run_fuzz_bounded.sh FUZZER CORPUS_DIR SECONDS WORK_DIR
set -eu
fuzzer=$1; corpus=$2; seconds=$3; work=$4
rm -rf "$work"; mkdir -p "$work/new" "$work/artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/new" "$corpus"
