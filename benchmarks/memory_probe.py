"""Memory of one Graph(csc) construction and of its first compute_PCB, in a fresh process.

Usage: python3 memory_probe.py DIRECTORY  (holding indptr.npy, indices.npy, data.npy)
Prints one JSON object: resident bytes before the constructor, the high-water mark
reached during it and the resident bytes once the record is finished; then the
high-water mark during compute_PCB (which builds the cached copy of each rank type)
and the resident bytes after it.
"""

from __future__ import annotations

import ctypes
import gc
import json
import resource
import sys
from pathlib import Path


def _status_bytes(field: str) -> int | None:
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def _reset_high_water() -> bool:
    """Linux lets a process restart its VmHWM count; without it the peak includes loading."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def _release_free_heap() -> None:
    """The C library keeps freed heap pages resident; glibc can be asked to hand them back,
    so that the RSS counts what the record holds rather than what its build once used."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass


def main() -> None:
    from graphs import load_arrays

    import quavel

    A = load_arrays(Path(sys.argv[1]))
    gc.collect()
    before = _status_bytes("VmRSS")
    reset = _reset_high_water()
    if before is None:  # no /proc: fall back to getrusage, whose peak cannot be reset
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    g = quavel.Graph(A)
    peak = _status_bytes("VmHWM") if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    _release_free_heap()
    after = _status_bytes("VmRSS") or peak
    reset = _reset_high_water()
    g.compute_PCB()
    pcb_peak = _status_bytes("VmHWM") if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    _release_free_heap()
    pcb_after = _status_bytes("VmRSS") or pcb_peak
    print(
        json.dumps(
            {
                "before": before,
                "peak": peak,
                "after": after,
                "pcb_peak": pcb_peak,
                "pcb_after": pcb_after,
                "n": g.N,
                "links": int(A.nnz),
            }
        )
    )


if __name__ == "__main__":
    main()
