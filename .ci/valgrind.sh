#!/usr/bin/env bash
# Runs every method of the module on small graphs under valgrind's memcheck and fails on
# a block definitely lost, or on a memory error, whose stack passes through the module
# (its shared object, or a frame in src/). What the interpreter, NumPy or SciPy do on
# their own is not judged here.
#   bash .ci/valgrind.sh          the quavel that `python3` imports (the installed one)
# Set PYTHONPATH to a build folder to check that build instead; one configured with
# CMAKE_BUILD_TYPE=RelWithDebInfo names files and lines in the report.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
out=build/valgrind
mkdir -p "$out"
rm -f "$out"/memcheck.*.xml

command -v valgrind >/dev/null || { apt-get update -qq && apt-get install -y -qq valgrind >/dev/null; }
python=$(python3 -c 'import sys; print(sys.executable)')
echo "valgrind: checking $(python3 -c 'import quavel; print(quavel.__file__)')"

set +e
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40 --error-limit=no \
  --xml=yes --xml-file="$out/memcheck.%p.xml" \
  "$python" .ci/valgrind_exercise.py 2>"$out/valgrind.log"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  tail -30 "$out/valgrind.log"
  echo "valgrind: FAILED, the script exited $status, in $((SECONDS - start)) s"
  exit 1
fi

set +e
python3 .ci/valgrind_report.py "$out"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "valgrind: FAILED, see above and $out/, in $((SECONDS - start)) s"
  exit 1
fi
echo "valgrind: passed, nothing lost or misused in the module, in $((SECONDS - start)) s"
