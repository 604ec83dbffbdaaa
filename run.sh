#!/bin/bash
# Installs what is missing, builds the program, and starts Norvel with the arguments given
# (for example ./run.sh --journal). Costs a second or two when everything is in place.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/packages.sh

# The same build directory and settings as test.sh, so the two never rebuild each other's work.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
fi
cmake --build build --target norvel -j "$(nproc 2>/dev/null || echo 2)"

exec ./build/src/app/norvel "$@"
