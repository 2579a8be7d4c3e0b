#!/usr/bin/env bash
# Builds the read-bandwidth probe and runs it: DRAM read rate at each thread count given.
#   bash benchmarks/bandwidth.sh 1 8                  # a 2 GiB array, far beyond the L3
#   bash benchmarks/bandwidth.sh --mib 64 --passes 3 1 2
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
program=build/bench/bandwidth
mkdir -p "$(dirname "$program")"
if [ ! -x "$program" ] || [ benchmarks/bandwidth.cpp -nt "$program" ]; then
  g++ -std=c++17 -O3 -march=native -pthread benchmarks/bandwidth.cpp -o "$program"
fi
"$program" "$@"
