#!/usr/bin/env bash
# Runs the whole test suite against a build of the module with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any sanitizer report, in pytest itself or in one of the
# interpreters the tests start, fails the run.
#   bash .ci/sanitize.sh [pytest arguments]
# Sourced (as .ci/fuzz.sh does), it only defines sanitizer_build, sanitizer_env and
# sanitizer_check, and leaves the shell's options alone.

# Builds the module with QUAVEL_SANITIZE into $1, finding pybind11 and Eigen as the
# wheel build does.
sanitizer_build() {
  local build=$1
  python3 -c 'import pybind11' 2>/dev/null || python3 -m pip install --quiet 'pybind11>=3'
  if ! python3 -c 'import os, sys; sys.exit(not any(os.path.isdir(os.path.join(p, "cmeel.prefix")) for p in sys.path))'
  then
    python3 -m pip install --quiet 'cmeel-eigen>=3.4'
  fi
  cmake -S . -B "$build" -DQUAVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$(python3 -c 'import sys; print(sys.executable)')" \
    -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
  cmake --build "$build" -j "$(nproc)"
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
  # Next to ASan, gcc's UBSan ignores log_path: when QUAVEL_UBSAN_LOG is set, every
  # interpreter that finds the build on its path sets UBSan's report file itself.
  cat >"$build/sitecustomize.py" <<'PY'
import ctypes
import os

if os.environ.get("QUAVEL_UBSAN_LOG"):
    ctypes.CDLL(os.environ["QUAVEL_UBSAN_RUNTIME"]).__sanitizer_set_report_path(
        os.environ["QUAVEL_UBSAN_LOG"].encode()
    )
PY
}

# Fails unless `python3` loads the module from $1 with the ASan runtime in the process.
sanitizer_check() {
  python3 - "$1" <<'EOF'
import os, sys
import quavel
build = os.path.realpath(sys.argv[1])
where = os.path.realpath(quavel.__file__)
assert where.startswith(build + os.sep), f"quavel comes from {where}, not from {build}"
assert "libasan.so" in open("/proc/self/maps").read(), "the ASan runtime is not loaded"
print(f"sanitized module: {where}")
EOF
}

if [[ "${BASH_SOURCE[0]}" != "$0" ]]; then
  return 0
fi
set -euo pipefail

cd "$(dirname "$0")/.."
start=$SECONDS
build=build/asan

sanitizer_build "$build"
echo "sanitize: built in $((SECONDS - start)) s"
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
python3 -m pytest -q -p no:cacheprovider "$@"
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
