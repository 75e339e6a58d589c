#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer and UBSan) and runs each
# one for a bounded time from its committed seed corpus: a finding fails the run and leaves the
# input as build/fuzz/findings/<target>/crash-*. New inputs found on the way go to a scratch
# corpus, never into the committed one.
#   scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
# Every target, one per tests/fuzz/<name>_fuzz.cpp.
targets=()
for f in tests/fuzz/*_fuzz.cpp; do
  name=${f##*/}
  targets+=("${name%_fuzz.cpp}")
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# max_len stays modest: inputs of a few KiB reach every branch of these readers, and the request
# parser's input must fit one pipe buffer.
status=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  findings=build/fuzz/findings/$t
  mkdir -p "$findings"
  echo "== fuzz_$t (${seconds}s)"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/bin/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$scratch" "tests/fuzz/corpus/$t" 2>"$findings/log.txt"; then
    tail -n 40 "$findings/log.txt"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "$findings/log.txt" || true
  fi
  rm -rf "$scratch"
done
exit $status
