#!/bin/bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/packages.sh

jobs=$(nproc 2>/dev/null || echo 2)

configure() { # dir, extra cmake arguments...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
}

# Optimised without debug information (the benchmarks build here too, on request), and CI has two cores.
configure build -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
# The Qt-free tests run once, under the sanitizers below; this build runs the Qt ones.
grep -q '^NORVEL_PLAIN_TESTS:BOOL=OFF' build/CMakeCache.txt || cmake -S . -B build -DNORVEL_PLAIN_TESTS=OFF >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A test that never ends fails by name after fifteen minutes rather than holding up the whole run.
in_session() { # with a display, for the windows and the real program
  xvfb-run -a -s '-screen 0 1280x800x24' dbus-run-session -- ./scripts/test-session.sh "$@"
}

# The Qt-free layers, their tests and the fuzz targets build once under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-check/, see fuzz.sh), and those tests run there. The window and
# program tests mostly wait on events (a process, a drive, the next look at the disk) rather than on a
# core, yet their waits have limits: more of them at once than cores starves the ones that meet a
# frozen drive at start. So they run one per core, and the sanitizer build and its tests take the time
# they leave idle, at the lowest priority, so that they keep the cores they ask for. The sanitizer
# tests wait on nothing but their own work; the fuzz targets' per-input limit is wall time, so they
# run once the window tests are done.
side_log=$(mktemp)
trap 'rm -f "$side_log"' EXIT
( nice -n 19 ./fuzz.sh --build &&
  nice -n 19 dbus-run-session -- ./scripts/test-session.sh \
    ctest --test-dir build-check --output-on-failure -j "$jobs" --timeout 900 ) >"$side_log" 2>&1 &
side=$!

if ! cmake --build build -j "$jobs"; then
  wait "$side" || true
  exit 1
fi
# ctest starts the tests it knows to be long first; a fresh clone knows none, and a long program test
# started last holds the run up alone on one core. So a fresh build starts from the costs of a past run.
if [ ! -f build/Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p build/Testing/Temporary
  cp tests/ctest-costs.txt build/Testing/Temporary/CTestCostData.txt
fi
status=0
in_session ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900 || status=1

if ! wait "$side"; then
  cat "$side_log"
  echo "test.sh: the sanitizer build or its tests failed" >&2
  status=1
fi
[ "$status" -eq 0 ] || exit 1
grep -E 'tests passed|^Total Test time' "$side_log" | sed 's/^/sanitizers: /' || true

# Every decoder under libFuzzer for a fixed, seeded number of executions.
./fuzz.sh --ci
