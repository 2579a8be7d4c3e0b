#!/usr/bin/env bash
# CPython 3.14 leg: build the extension with CMake and run the test suite
# inside a Debian forky chroot (forky ships python3 3.14, Eigen 5, pybind11 3).
#
# Usage (from the repo root):  bash .ci/py314.sh
#
# Environment knobs:
#   QUAVEL_SRC      source tree to test (default: the repo root this script lives in)
#   QUAVEL_CHROOT   chroot location (default: /var/cache/quavel/forky-chroot)
#   QUAVEL_JOBS     parallel build jobs (default: 2)
#   QUAVEL_REBUILD_CHROOT=1  throw the chroot away and make it anew
#
# The chroot lives outside the clone and is reused between runs. A marker file
# is written only at the very end of its setup, so a half-made chroot (an
# interrupted debootstrap, say) is detected and rebuilt. The marker also
# records the package list: changing the list below rebuilds the chroot.
set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "${QUAVEL_SRC:-$SCRIPT_DIR/..}" && pwd)
CHROOT=${QUAVEL_CHROOT:-/var/cache/quavel/forky-chroot}
JOBS=${QUAVEL_JOBS:-2}
SUITE=forky
MARKER="$CHROOT/.quavel-chroot-complete"
LOCK="$(dirname "$CHROOT")/.$(basename "$CHROOT").lock"
INNER_SRC=/root/quavel

PACKAGES=(
  python3 python3-dev python3-numpy python3-scipy python3-pytest python3-pytest-xdist python3-hypothesis python3-matplotlib
  pybind11-dev libeigen3-dev g++ cmake make
)

log() { printf '[py314] %s\n' "$*"; }
die() { printf '[py314] ERROR: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
[[ -f "$SRC/CMakeLists.txt" ]] || die "no CMakeLists.txt in $SRC"

mkdir -p "$(dirname "$CHROOT")"
# One run at a time per chroot: a second run waits instead of racing the setup.
exec 9>"$LOCK"
flock 9

apt_updated=0
ensure_host_tool() { # ensure_host_tool COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  log "installing $2 on the host"
  if [[ $apt_updated -eq 0 ]]; then
    apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}

# The Debian mirror the host already uses (deb822 .sources first, then the
# one-line format), so the chroot comes from the same place as the host's apt.
find_mirror() {
  local uris=() f line
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    while IFS= read -r line; do
      line=${line%%#*}
      if [[ $line =~ ^[[:space:]]*URIs:[[:space:]]*(.*)$ ]]; then
        # shellcheck disable=SC2206
        uris+=(${BASH_REMATCH[1]})
      fi
    done <"$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    while IFS= read -r line; do
      line=${line%%#*}
      # deb [options] URI suite components...
      if [[ $line =~ ^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+) ]]; then
        uris+=("${BASH_REMATCH[2]}")
      fi
    done <"$f"
  done
  shopt -u nullglob
  local u
  # Prefer deb.debian.org/debian, then any other main archive ending in /debian.
  for u in "${uris[@]}"; do
    [[ $u =~ ^https?://deb\.debian\.org/debian/?$ ]] && { echo "${u%/}"; return 0; }
  done
  for u in "${uris[@]}"; do
    [[ $u =~ ^https?://[^[:space:]]+/debian/?$ ]] && { echo "${u%/}"; return 0; }
  done
  return 1
}

# Unmount anything mounted at or below the chroot (deepest first).
unmount_under() {
  local root=$1 mp
  [[ -d $root ]] || return 0
  root=$(readlink -f "$root")
  awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts |
    sort -r | while IFS= read -r mp; do
      umount "$mp" 2>/dev/null || umount -l "$mp" || true
    done
}

marker_content() {
  printf 'suite=%s\npackages=%s\n' "$SUITE" "${PACKAGES[*]}"
}

chroot_ready() {
  [[ -f $MARKER ]] && [[ "$(cat "$MARKER")" == "$(marker_content)" ]] &&
    [[ -x $CHROOT/usr/bin/python3 ]]
}

create_chroot() {
  ensure_host_tool debootstrap debootstrap
  local script=/usr/share/debootstrap/scripts/sid
  [[ -f $script ]] || die "debootstrap has no sid script at $script"
  local mirror
  mirror=$(find_mirror) || die "no Debian mirror (a URI ending in /debian) found in the host's apt sources"

  if [[ -e $CHROOT ]]; then
    log "removing incomplete or outdated chroot at $CHROOT"
    unmount_under "$CHROOT"
    rm -rf --one-file-system "$CHROOT"
  fi
  mkdir -p "$CHROOT"

  local include
  include=$(IFS=,; echo "${PACKAGES[*]}")
  log "creating $SUITE chroot at $CHROOT from $mirror (packages: ${PACKAGES[*]})"
  local t0=$SECONDS dblog
  dblog="$CHROOT.debootstrap.log"
  if ! debootstrap --variant=minbase --include="$include" \
      "$SUITE" "$CHROOT" "$mirror" "$script" >"$dblog" 2>&1; then
    tail -n 40 "$dblog" >&2 || true
    die "debootstrap failed (full log: $dblog)"
  fi
  # Drop the downloaded .deb files; nothing inside needs them again.
  rm -f "$CHROOT"/var/cache/apt/archives/*.deb
  marker_content >"$MARKER"
  log "chroot ready in $((SECONDS - t0)) s"
}

if [[ ${QUAVEL_REBUILD_CHROOT:-0} == 1 ]]; then
  rm -f "$MARKER"
fi
if chroot_ready; then
  log "reusing chroot at $CHROOT"
else
  create_chroot
fi

# Fresh copy of the source tree. In a git checkout copy the tracked files only
# (as they are in the work tree); otherwise copy everything but build output.
DEST="$CHROOT$INNER_SRC"
rm -rf --one-file-system "$DEST"
mkdir -p "$DEST"
if git -C "$SRC" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  log "copying tracked files of $SRC ($(git -C "$SRC" rev-parse --short HEAD 2>/dev/null || echo 'no commit'))"
  (
    cd "$SRC"
    git ls-files -z --cached |
      while IFS= read -r -d '' f; do
        [[ -e $f || -L $f ]] && printf '%s\0' "$f"
      done |
      tar --null --no-recursion -T - -cf -
  ) | tar -xf - -C "$DEST"
else
  log "copying $SRC (not a git work tree)"
  tar -C "$SRC" --exclude=./.git --exclude=./build --exclude='./.venv' -cf - . | tar -xf - -C "$DEST"
fi
[[ -f $DEST/CMakeLists.txt ]] || die "CMakeLists.txt did not make it into the chroot copy (is it tracked?)"

cleanup() {
  unmount_under "$CHROOT"
}
trap cleanup EXIT
unmount_under "$CHROOT"
mount -t proc proc "$CHROOT/proc"

# Inner step: a clean environment, nothing of the host's Python setup leaks in.
inner_env=(
  env -i
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=dumb
  JOBS="$JOBS" SRCDIR="$INNER_SRC"
)
[[ -n ${CI:-} ]] && inner_env+=(CI="$CI")

set +e
"${inner_env[@]}" chroot "$CHROOT" /bin/bash -euo pipefail -c '
cd "$SRCDIR"
echo "[py314] inside chroot: $(. /etc/os-release; echo "$PRETTY_NAME")"
echo "[py314] python: $(/usr/bin/python3 -c "import sys; print(sys.version.replace(chr(10), \" \"))")"
/usr/bin/python3 -c "import sys; assert sys.version_info[:2] == (3, 14), sys.version" ||
  { echo "[py314] ERROR: /usr/bin/python3 is not CPython 3.14" >&2; exit 1; }
echo "[py314] numpy $(python3 -c "import numpy; print(numpy.__version__)"), scipy $(python3 -c "import scipy; print(scipy.__version__)"), pytest $(python3 -c "import pytest; print(pytest.__version__)"), $(cmake --version | head -n1), $(g++ --version | head -n1)"

echo "[py314] configuring"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
echo "[py314] building"
cmake --build build -j"$JOBS"

echo "[py314] running the test suite"
rc=0
PYTHONPATH="$PWD/build" /usr/bin/python3 -m pytest -q || rc=$?
if [[ $rc -eq 5 ]]; then
  echo "[py314] ERROR: pytest collected no tests" >&2
fi
exit "$rc"
'
rc=$?
set -e

if [[ $rc -ne 0 ]]; then
  die "CPython 3.14 leg FAILED (exit $rc)"
fi
log "CPython 3.14 leg passed"
