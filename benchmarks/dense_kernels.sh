#!/usr/bin/env bash
# Times the blocked LU solve against dgetrf + dgetrs, and the dense spectra, on SciPy's
# OpenBLAS, with the longest stretch between two interruption checks of each call.
#   bash benchmarks/dense_kernels.sh lu 2000 5000 10000
#   bash benchmarks/dense_kernels.sh spectra 1000 2000 3000
# Needs the core built by the release preset (bash tests/native/run.sh release).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
library=$(python3 -c 'import glob, os, scipy; print(glob.glob(os.path.join(os.path.dirname(scipy.__file__), "..", "scipy.libs", "libscipy_openblas*.so"))[0])')
eigen=$(python3 -c 'import os, sys; print(next(os.path.join(p, "cmeel.prefix", "include", "eigen3") for p in sys.path if os.path.isdir(os.path.join(p, "cmeel.prefix"))))')
program=build/release/dense_kernels
g++ -std=c++17 -O3 -DNDEBUG -Isrc -isystem "$eigen" benchmarks/dense_kernels.cpp build/release/libquavel_core.a -ldl -o "$program"
"$program" "$library" "$@"
