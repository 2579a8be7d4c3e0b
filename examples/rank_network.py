"""Rank the shipped Debian package dependency network by PageRank and CheiRank."""

import gzip
import shutil
import tempfile
from pathlib import Path

import quavel

DATA = Path(__file__).resolve().parent.parent / "data"


def main() -> None:
    names = gzip.open(DATA / "debian-bookworm-depends.names.gz", "rt").read().split("\n")
    with tempfile.TemporaryDirectory() as tmp:
        edges = Path(tmp) / "edges.txt"
        with gzip.open(DATA / "debian-bookworm-depends.edges.gz", "rb") as src, open(edges, "wb") as dst:
            shutil.copyfileobj(src, dst)
        g = quavel.from_edgelist(str(edges))
    g.compute_PCB()
    print(f"{g.N} packages, {int((g.in_degree() != 0).sum())} with dependencies")
    for title, order in (("PageRank", g.K()), ("CheiRank", g.Ks())):
        top = sorted(range(g.N), key=order.__getitem__)[:10]
        print(f"top 10 by {title}:", ", ".join(names[i] for i in top))


if __name__ == "__main__":
    main()
