#!/usr/bin/env bash
# The longest stretches between two interruption checks in the core's long calls, with
# the functions at both ends, on SciPy's OpenBLAS.
#   bash benchmarks/interrupt_gaps.sh graph 1000000
#   bash benchmarks/interrupt_gaps.sh reduction 10000
#   OPENBLAS_NUM_THREADS=1 bash benchmarks/interrupt_gaps.sh spectra 2000
# Needs the core built by the release preset (bash tests/native/run.sh release).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
library=$(python3 -c 'import glob, os, scipy; print(glob.glob(os.path.join(os.path.dirname(scipy.__file__), "..", "scipy.libs", "libscipy_openblas*.so"))[0])')
eigen=$(python3 -c 'import os, sys; print(next(os.path.join(p, "cmeel.prefix", "include", "eigen3") for p in sys.path if os.path.isdir(os.path.join(p, "cmeel.prefix"))))')
program=build/release/interrupt_gaps
# -rdynamic and no PIE, so that the stack frames are named.
g++ -std=c++17 -O2 -DNDEBUG -Isrc -isystem "$eigen" benchmarks/interrupt_gaps.cpp build/release/libquavel_core.a \
    -ldl -rdynamic -no-pie -o "$program"
"$program" "$library" "$@" | c++filt
