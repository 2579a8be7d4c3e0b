"""One matrix-free reduction in a fresh process: its time and the memory it adds.

Usage: python3 reduction_probe.py DIRECTORY quavel|scipy ALPHA i,j,k OUT.npz
DIRECTORY holds indptr.npy, indices.npy and data.npy. The graph is built first; then the RSS
high-water mark is reset and the reduction runs, so "peak" is what it needs beyond the graph.
Prints one JSON object ("time" wall-clock, "cpu" the process's CPU time over all its threads,
which a loaded machine inflates less) and saves G_R, G_rr, G_pr, G_qr into OUT.npz.
"""

from __future__ import annotations

import json
import sys
import time
from pathlib import Path

import numpy as np
from memory_probe import _release_free_heap, _reset_high_water, _status_bytes


def main() -> None:
    from graphs import load_arrays

    import quavel

    directory, who, alpha, chosen, out = sys.argv[1:6]
    A = load_arrays(Path(directory))
    indices = [int(i) for i in chosen.split(",")]
    g = None
    if who == "quavel":
        g = quavel.Graph(A)
        g.alpha = float(alpha)
    _release_free_heap()
    before = _status_bytes("VmRSS")
    _reset_high_water()
    start, cpu = time.perf_counter(), time.process_time()
    if g is not None:
        r = g.reduced_google_matrix(indices, method="sparse")
        parts = [r.G_R, r.G_rr, r.G_pr, r.G_qr]
        counts = {}
    else:
        from reduction_reference import reduced_google_matrix

        *parts, counts = reduced_google_matrix(A, indices, float(alpha))
    elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
    peak = _status_bytes("VmHWM")
    np.savez(out, *parts)
    peak = (peak or 0) - (before or 0)
    print(json.dumps({"time": elapsed, "cpu": cpu, "peak": peak, "n": A.shape[0], **counts}))


if __name__ == "__main__":
    main()
