"""Result rows and the one table they are printed as."""

from __future__ import annotations

import math
from dataclasses import dataclass, field

LEGEND = """\
Times are the best of the repeats, single-threaded; quavel's and a reference's runs alternate within
each round. Every ratio is quavel's time / the other's, below 1 meaning quavel is faster: in brackets
after each peer's time, and in "q/ref" for the reference the target names, compared with the bound in
"target". Rankings to 1e-10 start from a fresh Graph, so their time includes building the cached copy
of the product structure; per-iteration times are on a Graph that has it. "check" is the largest L1
distance between quavel's vector and any peer's (all must be ≤ 1e-8), or another agreement test;
"it" = SciPy iterations, |Σ−1| = exact sum of the stored PageRank minus 1.
Memory: RSS high-water of a fresh process during Graph(csc), minus its RSS before the call; "kept" is the
RSS the finished record holds; B/l = bytes per link. Budget: 40 bytes per link + 64 bytes per node.
The cached copies: RSS added by compute_PCB beyond its three result vectors; budget 4 bytes per link +
16 bytes per node for each rank type."""


@dataclass
class Row:
    task: str
    size: str
    quavel: float | None  # seconds (or the unit named by `unit`)
    peers: dict[str, float | str] = field(default_factory=dict)  # time, or why it did not run
    target: str = "—"
    ratio: float | None = None  # quavel / reference
    bound: float | None = None  # met when ratio <= bound (or < bound when strict)
    strict: bool = False
    unit: str = "s"
    memory: str = ""
    check: str = ""
    check_ok: bool = True

    @property
    def met(self) -> str:
        if self.ratio is None or self.bound is None:
            return "—"
        ok = self.ratio < self.bound if self.strict else self.ratio <= self.bound
        return "yes" if ok and self.check_ok else "NO"


def seconds(t: float | None, unit: str = "s") -> str:
    if t is None or (isinstance(t, float) and math.isnan(t)):
        return "—"
    if unit == "ms/it":
        return f"{t * 1e3:.3g} ms/it"
    if t >= 1.0:
        return f"{t:.3g} s"
    if t >= 1e-3:
        return f"{t * 1e3:.3g} ms"
    return f"{t * 1e6:.3g} µs"


def peers_cell(row: Row) -> str:
    parts = []
    for name, t in row.peers.items():
        if isinstance(t, str):
            parts.append(f"{name} {t}")
        elif row.quavel:
            parts.append(f"{name} {seconds(t, row.unit)} ({row.quavel / t:.2g})")
        else:
            parts.append(f"{name} {seconds(t, row.unit)}")
    return "; ".join(parts)


def render(rows: list[Row]) -> str:
    header = [
        "task",
        "size",
        "quavel",
        "peers (time, quavel/peer)",
        "target",
        "q/ref",
        "met",
        "memory",
        "check",
    ]
    body = [
        [
            r.task,
            r.size,
            seconds(r.quavel, r.unit),
            peers_cell(r),
            r.target,
            "—" if r.ratio is None else f"{r.ratio:.2f}",
            r.met,
            r.memory or "—",
            (r.check or "—") + ("" if r.check_ok else " FAIL"),
        ]
        for r in rows
    ]
    widths = [max(len(line[i]) for line in [header, *body]) for i in range(len(header))]

    def fmt(cells: list[str]) -> str:
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths, strict=True)) + " |"

    lines = [fmt(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    lines += [fmt(line) for line in body]
    return "\n".join(lines)
