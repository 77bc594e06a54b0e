#!/bin/sh
# Replays a fuzzer's saved corpus: every input once, any crash fails.
# usage: run_fuzz_replay.sh FUZZER CORPUS_DIR
set -eu
fuzzer=$1; corpus=$2
if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    echo "empty corpus $corpus" >&2; exit 1
fi
exec "$fuzzer" -runs=0 "$corpus"
