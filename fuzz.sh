#!/bin/bash
# Fuzzes the decoders with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   ./fuzz.sh TARGET SECONDS   run one target (e.g. journal_entry) for as long as asked
#   ./fuzz.sh --ci             run every target for a fixed, seeded number of executions
#   ./fuzz.sh --build          only build every target, and the Qt-free tests beside them
# The build (build-check/) is the one test.sh runs the Qt-free tests in: the layers are compiled once
# under the sanitizers, with the coverage the fuzzers steer by.
# New inputs go to build-check/work/, never into the committed corpus; a crash is written to
# build-check/findings/ and should become a fix plus a regression input in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f build-check/build.ninja ]; then
  # -O1 with line tables keeps sanitizer reports readable and the heavier tests quick.
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DNORVEL_FUZZ=ON >/dev/null
fi
targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
if [ "${1:-}" = "--build" ]; then
  exec cmake --build build-check -j "$jobs"
fi
cmake --build build-check -j "$jobs" --target $(printf 'fuzz_%s ' $targets)

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1

run_target() { # target, libFuzzer limit option
  local target=$1 limit=$2
  mkdir -p "build-check/work/$target" "build-check/findings" "fuzz/corpus/$target"
  local log="build-check/findings/$target.log"
  if "./build-check/fuzz/fuzz_$target" "$limit" -seed=1 -max_len=8192 -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="build-check/findings/$target-" "build-check/work/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -E '^Done' "$log" || echo done)"
  else
    echo "fuzz_$target: FAILED (see $log)"; tail -30 "$log"; return 1
  fi
}
export -f run_target

if [ "${1:-}" = "--ci" ]; then
  # Executions per target: cheap decoders run more, the archive import fewer.
  runs_for() {
    case $1 in
      uuid) echo 400000 ;;
      zip_entry_name) echo 100000 ;; # each name goes through the path normaliser
      base64|iso8601) echo 200000 ;;
      archive_*) echo 2000 ;;
      sync_state) echo 1500 ;;
      exchange_*) echo 6000 ;; # each input is a whole paged fetch
      *) echo 25000 ;;
    esac
  }
  status=0
  for t in $targets; do echo "$t -runs=$(runs_for "$t")"; done |
    xargs -P "$jobs" -L 1 bash -c 'run_target "$0" "$1"' || status=1
  exit $status
fi

[ $# -eq 2 ] || { echo "usage: $0 TARGET SECONDS | --ci | --build" >&2; exit 2; }
run_target "$1" "-max_total_time=$2"
