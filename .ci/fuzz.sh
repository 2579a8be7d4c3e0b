#!/usr/bin/env bash
# Fuzzes the edge-list reader and the Python entry points against the sanitizer build,
# for a bounded time each. A crash, a sanitizer report, an undocumented exception or a
# result that departs from the documented behaviour fails the run; the input is left in
# build/fuzz/artifacts-<target>/. Keep each such input: copy it into fuzz/corpus/<target>/
# under a name that says what it broke, and add the case to the tests.
#   bash .ci/fuzz.sh [seconds per target, default 60] [target...]
# The targets are those of fuzz_targets below, all by default. QUAVEL_FUZZ_BUILD names a
# sanitizer build to use instead of building the asan preset into build/asan, and
# QUAVEL_FUZZ_OUT the folder for logs, generated inputs and artifacts (build/fuzz).
# Sourced, it only defines fuzz_targets, fuzz_setup and fuzz_target, and leaves the shell's
# options alone:
#   source .ci/fuzz.sh && fuzz_setup && fuzz_target hooks 30

fuzz_targets=(reader api builders state arguments hooks)
fuzz_ci=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Builds (or takes) the sanitizer build, installs atheris and exports what the targets need.
fuzz_setup() {
  cd "$fuzz_ci/.." || return 1
  # shellcheck source=.ci/sanitize.sh
  source "$fuzz_ci/sanitize.sh"
  fuzz_build=${QUAVEL_FUZZ_BUILD:-$sanitizer_dir}
  fuzz_out=${QUAVEL_FUZZ_OUT:-build/fuzz}
  mkdir -p "$fuzz_out" && fuzz_out=$(cd "$fuzz_out" && pwd) || return 1
  if [ -z "${QUAVEL_FUZZ_BUILD:-}" ]; then
    sanitizer_build || return 1
  fi
  python3 -c 'import atheris' 2>/dev/null || python3 -m pip install --quiet atheris
  python3 -c 'import networkx' 2>/dev/null || python3 -m pip install --quiet networkx
  sanitizer_env "$fuzz_build" || return 1
  sanitizer_check "$fuzz_build" || return 1

  # The interpreter itself, not a wrapper script: the preloads below are for it alone.
  fuzz_python=$(python3 -c 'import sys; print(sys.executable)')
  # atheris's engine goes first, so that its coverage hooks win over the ASan runtime's
  # (see load_atheris in fuzz/common.py); ASan then no longer comes first, which is fine
  # as long as it is loaded before anything allocates.
  fuzz_engine=$(python3 -c 'import atheris, glob, os; print(glob.glob(os.path.join(os.path.dirname(atheris.__file__), "core_with_libfuzzer*.so"))[0])')

  rm -rf "$fuzz_out"
  mkdir -p "$fuzz_out/reports"
  export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0:quarantine_size_mb=64:log_path=$fuzz_out/reports/asan"
  # An abort, unlike UBSan's plain exit, makes libFuzzer save the input.
  export UBSAN_OPTIONS="$UBSAN_OPTIONS:abort_on_error=1"
  export QUAVEL_UBSAN_LOG="$fuzz_out/reports/ubsan"
  fuzz_results=()
  fuzz_failed=0
}

# Runs one target for $2 seconds (60 by default); appends its line to fuzz_results and sets
# fuzz_failed on a finding. Returns 1 on a finding.
fuzz_target() {
  local target=$1 seconds=${2:-60} t0=$SECONDS status runs result f
  mkdir -p "$fuzz_out/corpus-$target" "$fuzz_out/artifacts-$target"
  # The seed corpus comes second: libFuzzer writes what it finds into the first folder only.
  # A fixed random seed (QUAVEL_FUZZ_SEED, 1 unless set; 0 draws one) makes a slower run
  # explore a prefix of what a faster one did, so a gate that passed here passes again.
  env LD_PRELOAD="$fuzz_engine $LD_PRELOAD" "$fuzz_python" "fuzz/fuzz_$target.py" \
    -seed="${QUAVEL_FUZZ_SEED:-1}" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$fuzz_out/artifacts-$target/" "$fuzz_out/corpus-$target" "fuzz/corpus/$target" \
    >"$fuzz_out/$target.log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$fuzz_out/$target.log")
  if [ -n "$runs" ]; then
    result="$target: $runs inputs in $((SECONDS - t0)) s"
  else
    result="$target: stopped after $((SECONDS - t0)) s"
  fi
  if [ "$status" -ne 0 ] || compgen -G "$fuzz_out/artifacts-$target/*" >/dev/null; then
    fuzz_failed=1
    result="$result, FAILED (exit $status)"
    echo "=== $target: last lines of $fuzz_out/$target.log"
    grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse)' "$fuzz_out/$target.log" | tail -40
    for f in "$fuzz_out/artifacts-$target"/*; do
      if [ -e "$f" ]; then
        echo "input kept in $f:"
        head -c 300 "$f" | od -An -c | head -8
      fi
    done
  fi
  fuzz_results+=("$result")
  [ "$status" -eq 0 ]
}

if [[ "${BASH_SOURCE[0]}" != "$0" ]]; then
  return 0
fi
set -euo pipefail
start=$SECONDS
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${fuzz_targets[@]}")
fi
for target in "${targets[@]}"; do
  if [[ ! " ${fuzz_targets[*]} " =~ " $target " ]]; then
    echo "no fuzz target '$target'; the targets are: ${fuzz_targets[*]}" >&2
    exit 2
  fi
done

fuzz_setup
for target in "${targets[@]}"; do
  fuzz_target "$target" "$seconds" || true
done

if compgen -G "$fuzz_out/reports/*" >/dev/null; then
  fuzz_failed=1
  for f in "$fuzz_out/reports"/*; do
    echo "=== sanitizer report $f"
    head -60 "$f"
  done
fi

printf 'fuzz: %s\n' "${fuzz_results[@]}"
if [ "$fuzz_failed" -ne 0 ]; then
  echo "fuzz: FAILED in $((SECONDS - start)) s"
  exit 1
fi
echo "fuzz: passed, no finding, in $((SECONDS - start)) s"
