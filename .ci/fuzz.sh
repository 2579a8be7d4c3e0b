#!/usr/bin/env bash
# Fuzzes the edge-list reader and the Python entry points against the sanitizer build,
# for a bounded time each. A crash, a sanitizer report, an undocumented exception or a
# result that departs from the documented behaviour fails the run; the input is left in
# build/fuzz/artifacts-<target>/. Keep each such input: copy it into fuzz/corpus/<target>/
# under a name that says what it broke, and add the case to the tests.
#   bash .ci/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
seconds=${1:-60}
out=build/fuzz

# shellcheck source=.ci/sanitize.sh
source .ci/sanitize.sh
build=$sanitizer_dir
sanitizer_build
python3 -c 'import atheris' 2>/dev/null || python3 -m pip install --quiet atheris
sanitizer_env "$build"
sanitizer_check "$build"

# The interpreter itself, not a wrapper script: the preloads below are for it alone.
python=$(python3 -c 'import sys; print(sys.executable)')
# atheris's engine goes first, so that its coverage hooks win over the ASan runtime's
# (see load_atheris in fuzz/common.py); ASan then no longer comes first, which is fine
# as long as it is loaded before anything allocates.
engine=$(python3 -c 'import atheris, glob, os; print(glob.glob(os.path.join(os.path.dirname(atheris.__file__), "core_with_libfuzzer*.so"))[0])')

rm -rf "$out"
mkdir -p "$out/reports"
export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0:quarantine_size_mb=64:log_path=$PWD/$out/reports/asan"
# An abort, unlike UBSan's plain exit, makes libFuzzer save the input.
export UBSAN_OPTIONS="$UBSAN_OPTIONS:abort_on_error=1"
export QUAVEL_UBSAN_LOG="$PWD/$out/reports/ubsan"

failed=0
results=()
for target in reader api; do
  mkdir -p "$out/corpus-$target" "$out/artifacts-$target"
  t0=$SECONDS
  set +e
  # The seed corpus comes second: libFuzzer writes what it finds into the first folder only.
  env LD_PRELOAD="$engine $LD_PRELOAD" "$python" "fuzz/fuzz_$target.py" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts-$target/" "$out/corpus-$target" "fuzz/corpus/$target" \
    >"$out/$target.log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log")
  if [ -n "$runs" ]; then
    result="$target: $runs inputs in $((SECONDS - t0)) s"
  else
    result="$target: stopped after $((SECONDS - t0)) s"
  fi
  if [ "$status" -ne 0 ] || compgen -G "$out/artifacts-$target/*" >/dev/null; then
    failed=1
    result="$result, FAILED (exit $status)"
    echo "=== $target: last lines of $out/$target.log"
    grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse)' "$out/$target.log" | tail -40
    for f in "$out/artifacts-$target"/*; do
      if [ -e "$f" ]; then
        echo "input kept in $f:"
        head -c 300 "$f" | od -An -c | head -8
      fi
    done
  fi
  results+=("$result")
done

if compgen -G "$out/reports/*" >/dev/null; then
  failed=1
  for f in "$out/reports"/*; do
    echo "=== sanitizer report $f"
    head -60 "$f"
  done
fi

printf 'fuzz: %s\n' "${results[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED in $((SECONDS - start)) s"
  exit 1
fi
echo "fuzz: passed, no finding, in $((SECONDS - start)) s"
