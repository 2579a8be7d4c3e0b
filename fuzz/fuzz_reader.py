"""Fuzz target for the edge-list reader.

Each input is the whole text of an edge-list file. The native reader's result (the
exception, the lines on standard error, N, A and the degrees) must equal what
edgelist_model.py derives from the same bytes.

    python3 fuzz/fuzz_reader.py [libFuzzer options] [corpus folders or files]

(.ci/fuzz.sh runs it against the sanitizer build.) check() needs no fuzzer and is
also what the tests replay the corpus with.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import edgelist_model  # noqa: E402
from common import Finding, captured_stderr, load_atheris, scratch_file  # noqa: E402

import quavel  # noqa: E402

# Headers above this are not handed to the reader: it reserves room for `size` entries
# and N-sized vectors, which is a cost, not a fault. Larger valid sizes are covered
# by the 2147483648 and negative header cases, which fail before allocating.
SIZE_CAP = 1 << 16
# A is compared entry by entry up to this N; the degrees always.
DENSE_CAP = 64

_path = None


def _expect(condition, what, data):
    if not condition:
        raise Finding(f"{what}\ninput: {data!r}")


def _dense(entries, n):
    a = np.zeros((n, n))
    for (i, j), v in entries.items():
        a[i, j] = v
    return a


def _degrees(entries, n):
    """Column and row totals, each added up in the order of the stored entries."""
    col = np.zeros(n)
    row = np.zeros(n)
    with np.errstate(over="ignore", invalid="ignore"):  # totals of huge weights overflow, as natively
        for (i, j), v in sorted(entries.items(), key=lambda item: (item[0][1], item[0][0])):
            col[j] += v
            row[i] += v
    return col, row


def _dangling(entries, n):
    """Whether each column of A sums to 0.0, with the record's rule for a column whose
    plain sum overflows although its values are finite: it is summed scaled by its
    largest magnitude instead."""
    columns = [[] for _ in range(n)]
    for (_, j), v in sorted(entries.items(), key=lambda item: (item[0][1], item[0][0])):
        columns[j].append(v)
    flags = []
    for values in columns:
        total = 0.0
        for v in values:
            total += v
        if np.isinf(total) and all(np.isfinite(values)):
            largest = max(abs(v) for v in values)
            total = 0.0
            for v in values:
                total += v / largest
        flags.append(bool(total == 0.0))
    return flags


def check(data, how=0):
    """Runs the native reader on `data` and raises Finding where it departs from the model.

    `how` picks the entry point: from_edgelist or Graph, with a str or a bytes path.
    Returns the model's outcome, or None when the input was skipped for its size.
    """
    global _path
    expected = edgelist_model.read_edgelist(data)
    if expected.size is not None and expected.size > SIZE_CAP:
        return None
    if _path is None:
        _path = scratch_file("input.edges")
    with open(_path, "wb") as f:
        f.write(data)
    build = quavel.from_edgelist if how % 2 == 0 else quavel.Graph
    path = _path if how // 2 % 2 == 0 else os.fsencode(_path)

    err = [b""]
    graph = error = None
    with captured_stderr(err):
        try:
            graph = build(path)
        except (ValueError, MemoryError) as e:
            error = e
    stderr = err[0]

    if expected.error is not None:
        _expect(
            error is not None and (type(error).__name__, str(error)) == expected.error,
            f"expected {expected.error}, got {error!r}",
            data,
        )
        _expect(stderr == expected.stderr, f"stderr {stderr!r}, expected {expected.stderr!r}", data)
        return expected
    _expect(error is None, f"unexpected {error!r}", data)
    _expect(stderr == expected.stderr, f"stderr {stderr!r}\nexpected {expected.stderr!r}", data)
    n = expected.n
    _expect(graph.N == n, f"N = {graph.N}, expected {n}", data)

    col, row = _degrees(expected.entries, n)
    in_degree, out_degree = graph.in_degree(), graph.out_degree()
    _expect(in_degree.shape == (n,) and out_degree.shape == (n,), "degree shapes", data)
    for name, got, want in (("in_degree", in_degree, col), ("out_degree", out_degree, row)):
        close = np.isclose(got, want, rtol=1e-12, atol=0.0, equal_nan=True) | (got == want)
        _expect(close.all(), f"{name} {got}, expected {want}", data)
    _expect(
        graph.is_dangling == _dangling(expected.entries, n),
        f"is_dangling {graph.is_dangling} for column totals {in_degree}",
        data,
    )
    if n <= DENSE_CAP:
        a = graph.A
        want = _dense(expected.entries, n)
        _expect(a.shape == (n, n), f"A has shape {a.shape}", data)
        _expect(np.array_equal(a, want, equal_nan=True), f"A =\n{a}\nexpected\n{want}", data)
    return expected


def main():
    atheris = load_atheris()
    atheris.instrument_func(edgelist_model.extract_integer)
    atheris.instrument_func(edgelist_model.extract_double)
    atheris.instrument_func(edgelist_model.read_edgelist)

    def one_input(data):
        check(data, how=len(data))

    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
