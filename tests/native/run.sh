#!/usr/bin/env bash
# Builds the project with a CMake preset (debug by default: assertions on) and runs
# the native tests.   Usage: tests/native/run.sh [preset]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
preset="${1:-debug}"
cmake --preset "$preset" -DPython_EXECUTABLE="$(python3 -c 'import sys; print(sys.executable)')"
cmake --build --preset "$preset"
ctest --preset "$preset"
