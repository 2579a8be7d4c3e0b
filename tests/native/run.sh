#!/usr/bin/env bash
# Builds and runs the native tests out of the source tree.
# Usage: tests/native/run.sh [build-dir]   (or QUAVEL_NATIVE_BUILD_DIR=...)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${QUAVEL_NATIVE_BUILD_DIR:-/tmp/quavel-native-build}}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}"
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure
