#!/usr/bin/env bash
# Runs the native tests and the whole test suite against a build of the module with
# AddressSanitizer and UndefinedBehaviorSanitizer. Any sanitizer report, in pytest itself
# or in one of the interpreters the tests start, fails the run.
#   bash .ci/sanitize.sh [pytest arguments]
# Sourced (as .ci/fuzz.sh does), it only defines sanitizer_dir, sanitizer_ci,
# sanitizer_build, sanitizer_env and sanitizer_check, and leaves the shell's options alone.

# The folder the asan preset of CMakePresets.json builds into, and this script's own.
sanitizer_dir=build/asan
sanitizer_ci=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Builds the module with the asan preset (sanitizers on, NDEBUG off, so that Eigen's and
# libstdc++'s assertions run too) into $sanitizer_dir, finding pybind11 and Eigen through
# this python3 as the wheel build does.
sanitizer_build() {
  python3 -c 'import pybind11' 2>/dev/null || python3 -m pip install --quiet 'pybind11>=3'
  if ! python3 -c 'import os, sys; sys.exit(not any(os.path.isdir(os.path.join(p, "cmeel.prefix")) for p in sys.path))'
  then
    python3 -m pip install --quiet 'cmeel-eigen>=3.4'
  fi
  cmake --preset asan -DPython_EXECUTABLE="$(python3 -c 'import sys; print(sys.executable)')" >/dev/null
  cmake --build --preset asan -j "$(nproc)"
}

# Exports what an interpreter needs to load the sanitized module from $1 in place of the
# installed one. The runtimes come from the compiler that built it; the interpreter itself
# is not instrumented, so its own allocations are not checked for leaks.
sanitizer_env() {
  local build cxx asan ubsan
  build=$(cd "$1" && pwd)
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  asan=$("$cxx" -print-file-name=libasan.so)
  ubsan=$("$cxx" -print-file-name=libubsan.so)
  if [ ! -f "$asan" ] || [ ! -f "$ubsan" ]; then
    echo "no libasan.so/libubsan.so next to $cxx: the sanitizer build needs gcc" >&2
    return 1
  fi
  export LD_PRELOAD="$asan $ubsan"
  # allocator_may_return_null: an absurd allocation is a MemoryError, as without ASan.
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"
  export QUAVEL_UBSAN_RUNTIME="$ubsan"
  # Every interpreter that finds the build on its path sets UBSan's report file.
  cp "$sanitizer_ci/ubsan_report_path.py" "$build/sitecustomize.py"
}

# Fails unless `python3` loads the module from $1 with the ASan runtime in the process.
sanitizer_check() {
  python3 "$sanitizer_ci/sanitizer_check.py" "$1"
}

if [[ "${BASH_SOURCE[0]}" != "$0" ]]; then
  return 0
fi
set -euo pipefail

cd "$(dirname "$0")/.."
start=$SECONDS
build=$sanitizer_dir

sanitizer_build
echo "sanitize: built in $((SECONDS - start)) s"
# The native tests, built with the module, reach what Python cannot.
ctest --preset asan
# And under ThreadSanitizer, which checks the worker threads' loops for races.
cmake --preset tsan -DPython_EXECUTABLE="$(python3 -c 'import sys; print(sys.executable)')" >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target test_operators test_reduction test_ranking test_build
ctest --preset tsan -R 'test_(operators|reduction|ranking|build)'
echo "sanitize: ThreadSanitizer's native tests passed in $((SECONDS - start)) s"
python3 -c 'import hypothesis' 2>/dev/null || python3 -m pip install --quiet 'hypothesis>=6'
sanitizer_env "$build"
sanitizer_check "$build"

# Reports go to files, so that one written by a child interpreter is not lost in its stderr.
reports="$PWD/$build/reports"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan"
export QUAVEL_UBSAN_LOG="$reports/ubsan"

tests_start=$SECONDS
set +e
# quavel's pool at two threads in each worker, so that the workers' code runs checked too; eight
# workers, as a sanitized worker holds up to 1.5 GB on the largest graphs.
QUAVEL_TEST_THREADS=${QUAVEL_TEST_THREADS:-2} python3 -m pytest -q -p no:cacheprovider -n 8 "$@"
status=$?
set -e

if compgen -G "$reports/*" >/dev/null; then
  echo "=== sanitizer reports:"
  for f in "$reports"/*; do
    echo "--- $f"
    cat "$f"
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED (pytest exit $status); tests $((SECONDS - tests_start)) s, total $((SECONDS - start)) s"
  exit 1
fi
echo "sanitize: passed with no sanitizer report; tests $((SECONDS - tests_start)) s, total $((SECONDS - start)) s"
