"""Fuzz target for the builders from links: from_edges and from_networkx.

from_edges gets parallel source, target and weight sequences: lists, tuples and NumPy arrays
of every integer and floating-point type (strided, reversed, read-only, byte-swapped, of the
wrong dimension), object arrays, holding booleans, None, strings, complex, huge, negative and
fractional numbers and numbers whose conversion raises Ctrl-C, and num_nodes of every kind.
from_networkx gets a small graph of each of NetworkX's four classes, with labels of several
types, weights of every kind, a nodelist and an attribute name. The outcome must be the one
the documented rules give, derived here in pure Python: on success the same N and the same
stored entries of A; otherwise a documented exception. An input may hold several faults at
once, so for from_edges the model does not fix which one is reported, only that the message
names one that is there.

    python3 fuzz/fuzz_builders.py [libFuzzer options] [corpus folders or files]
"""

import math
import operator
import os
import re
import sys
from collections.abc import Hashable
from decimal import Decimal
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import CtrlC, Finding, captured_stderr, expect, odd_layout, run_target  # noqa: E402

import quavel  # noqa: E402

LARGEST_NODE = 2147483646

# Node numbers above 6 are all refused: a valid one would make the graph that large.
NODE_ITEMS = [
    *range(7),
    -1,
    -7,
    2.0,
    -0.0,
    0.5,
    float("nan"),
    float("inf"),
    float("-inf"),
    2147483647,
    2**31,
    2**63,
    2**64 - 1,
    10**30,
    True,
    False,
    np.True_,
    None,
    "a",
    "1",
    b"1",
    1j,
    np.int8(3),
    np.uint64(4),
    np.float32(1.0),
    Fraction(3),
    Fraction(1, 2),
    Decimal(2),
    CtrlC(),
]
NODE_DTYPES = [
    None,
    np.int8,
    np.int16,
    np.int32,
    np.int64,
    np.uint8,
    np.uint16,
    np.uint32,
    np.uint64,
    np.float16,
    np.float32,
    np.float64,
    np.longdouble,
    np.bool_,
    object,
    ">i4",
    ">i8",
    ">f8",
]
WEIGHT_ITEMS = [
    1.0,
    2.5,
    0.0,
    -0.0,
    -1.0,
    float("nan"),
    float("inf"),
    float("-inf"),
    1e308,
    5e-324,
    True,
    3,
    10**400,
    None,
    "1",
    1j,
    np.float32(0.5),
    Fraction(1, 3),
    Decimal("0.1"),
    CtrlC(),
]
WEIGHT_DTYPES = [
    None,
    np.float64,
    np.float32,
    np.float16,
    np.int64,
    np.uint8,
    np.bool_,
    object,
    complex,
    "<U3",
    ">f8",
]
NUM_NODES = [
    None,
    None,
    None,
    0,
    1,
    2,
    3,
    5,
    8,
    -1,
    2**31,
    2**63,
    True,
    np.int64(4),
    np.uint8(3),
    2.0,
    "3",
    CtrlC(),
]

ENTRY = re.compile(
    r"(source|target)\[(\d+)\] = .* (is negative|is not an integer|is not a node of a graph with \d+ nodes"
    r"|exceeds 2147483646, the largest node number)$",
    re.DOTALL,
)


def _container(fdp, items, dtypes):
    """items as a list, a tuple or an array of a chosen type and layout; and what the module
    reads from it: the items NumPy holds then, or the originals for a list or tuple."""
    how = fdp.ConsumeIntInRange(0, 9)
    if how == 0:
        return list(items), list(items)
    if how == 1:
        return tuple(items), list(items)
    try:
        a = np.array(items, dtype=fdp.PickValueInList(dtypes))
    except (TypeError, ValueError, OverflowError, KeyboardInterrupt):  # CtrlC converted here
        return list(items), list(items)
    if a.ndim != 1:
        return list(items), list(items)
    if 2 <= how <= 4:
        a = odd_layout(a, how - 2)
    elif how == 5:
        a = a.reshape(1, -1) if fdp.ConsumeBool() else a.reshape(-1, 1)
    elif how == 6 and a.size:
        a = a[:1].reshape(())
    if a.dtype.kind == "f":
        held = [float(x) for x in a.ravel()]
    elif a.dtype.kind in "iu":
        held = [int(x) for x in a.ravel()]
    else:
        held = list(a.ravel())
    return a, held


def _node_fault(item, num_nodes):
    """Why item is not a node number (a fault name as the messages word it), or None."""
    if isinstance(item, CtrlC):
        return "ctrl-c"
    if item is None or isinstance(item, (bool, np.bool_, str, bytes, complex, np.complexfloating)):
        return "is not an integer"
    if hasattr(type(item), "__index__"):
        value = operator.index(item)
    else:
        value = float(item)
        if math.isnan(value) or (math.isfinite(value) and math.floor(value) != value):
            return "is not an integer"
    if value < 0:
        return "is negative"
    if num_nodes is not None:
        return "is not a node" if value >= num_nodes else None
    return "exceeds" if value > LARGEST_NODE else None


def _weight_values(weight, held, links, faults):
    """The float64 weights the rules give, adding to faults what is wrong with them."""
    if weight is None:
        return [1.0] * links
    seen = np.asarray(weight)
    if seen.ndim != 1:
        faults.add(("dimensions", "weight", seen.ndim))
        return None
    if seen.dtype.kind in "cUSMmV":
        faults.add(("weight dtype", str(seen.dtype)))
        return None
    if len(held) != links:
        faults.add(("weight length", len(held), links))
    values = []
    for item in held:
        if isinstance(item, CtrlC):
            faults.add(("ctrl-c",))
        elif item is None or isinstance(item, (str, bytes, complex)):
            faults.add(("weight item",))
        else:
            try:
                values.append(float(item))
            except OverflowError:
                faults.add(("weight item",))
    return values


def _edges_model(source, held_s, target, held_t, weight, held_w, num_nodes):
    """(faults, N, {(row, col): value}); the entries are summed in link order."""
    faults = set()
    for name, given in (("source", source), ("target", target)):
        ndim = np.asarray(given).ndim if not isinstance(given, (list, tuple)) else 1
        if ndim != 1:
            faults.add(("dimensions", name, ndim))
    if isinstance(num_nodes, CtrlC):
        faults.add(("ctrl-c",))
        num_nodes = None
    elif num_nodes is not None:
        if not hasattr(type(num_nodes), "__index__"):
            faults.add(("num_nodes type",))
            num_nodes = None
        else:
            num_nodes = operator.index(num_nodes)
            if num_nodes < 0:
                faults.add(("num_nodes negative", num_nodes))
            elif num_nodes > 2147483647:
                faults.add(("num_nodes too large", num_nodes))
            if not 0 <= num_nodes <= 2147483647:
                num_nodes = None
    if len(held_s) != len(held_t):
        faults.add(("length", len(held_s), len(held_t)))
    nodes = {}
    for name, held in (("source", held_s), ("target", held_t)):
        for k, item in enumerate(held):
            why = _node_fault(item, num_nodes)
            if why == "ctrl-c":
                faults.add(("ctrl-c",))
            elif why is not None:
                faults.add(("entry", name, k, why))
            else:
                nodes[name, k] = int(
                    operator.index(item) if hasattr(type(item), "__index__") else float(item)
                )
    links = len(held_s)
    values = _weight_values(weight, held_w, links, faults)
    if faults:
        return faults, None, None
    n = num_nodes if num_nodes is not None else max(nodes.values(), default=-1) + 1
    entries = {}
    for k in range(links):
        position = (nodes["target", k], nodes["source", k])
        entries[position] = entries[position] + values[k] if position in entries else values[k]
    return faults, n, entries


def _object_entries(given):
    """The entries where the label rule reads them (a list, a tuple, a one-dimensional array of
    objects or strings), else None."""
    if isinstance(given, (list, tuple)):
        return list(given)
    a = np.asarray(given)
    return list(a.astype(object)) if a.ndim == 1 and a.dtype.kind in "OUS" else None


def _is_number(item):
    return hasattr(type(item), "__index__") or hasattr(type(item), "__float__")


def _names_labels(entries):
    """Whether the entries name nodes by label: some is no number, none is None, complex or
    unhashable."""
    if entries is None:
        return False
    for item in entries:
        if item is None or isinstance(item, (complex, np.complexfloating)):
            return False
        if not _is_number(item) and not isinstance(item, Hashable):
            return False
    return any(not _is_number(item) for item in entries)


def _labels_model(source, target, held_w, weight, num_nodes):
    """None where the links are node numbers; else (faults, labels, {(row, col): value})."""
    s, t = _object_entries(source), _object_entries(target)
    if not (_names_labels(s) or _names_labels(t)):
        return None
    faults = set()
    if num_nodes is not None:
        if isinstance(num_nodes, CtrlC):
            faults.add(("ctrl-c",))
        elif hasattr(type(num_nodes), "__index__") and -(2**63) <= operator.index(num_nodes) < 2**63:
            faults.add(("labels num_nodes",))
        else:
            faults.add(("num_nodes type",))
        return faults, None, None
    if s is None:
        s = _object_entries(np.asarray(source).astype(object))
    if t is None:
        t = _object_entries(np.asarray(target).astype(object))
    if s is None or t is None:
        return None  # read as numbers, whose rules name the fault
    if len(s) != len(t):
        return {("length", len(s), len(t))}, None, None
    codes, labels = {}, []
    for k in range(len(s)):
        for name, item in (("source", s[k]), ("target", t[k])):
            if item is None or not isinstance(item, Hashable):
                return {("label", name, k)}, None, None
            if item not in codes:
                codes[item] = len(labels)
                labels.append(item)
    try:
        order = sorted(labels)
    except Exception:  # whatever a comparison raises, the labels keep their first order
        order = labels
    place = {label: i for i, label in enumerate(order)}
    values = _weight_values(weight, held_w, len(s), faults)
    if faults:
        return faults, None, None
    entries = {}
    for k in range(len(s)):
        position = (place[t[k]], place[s[k]])
        entries[position] = entries[position] + values[k] if position in entries else values[k]
    return faults, order, entries


def _explained(error, faults):
    """Whether the exception is the documented one for one of the faults present."""
    text = str(error)
    if isinstance(error, KeyboardInterrupt):
        return ("ctrl-c",) in faults
    for fault in faults:
        kind = fault[0]
        if kind == "dimensions" and isinstance(error, ValueError):
            if text == f"{fault[1]} must be one-dimensional, got {fault[2]} dimensions":
                return True
        elif kind == "length" and isinstance(error, ValueError):
            if text == f"source and target must have the same length, got {fault[1]} and {fault[2]}":
                return True
        elif kind == "weight length" and isinstance(error, ValueError):
            links = f"{fault[2]} link" + ("" if fault[2] == 1 else "s")
            if text == f"weight must have one entry per link, got {fault[1]} for {links}":
                return True
        elif kind == "weight dtype" and isinstance(error, TypeError):
            if text == f"weight must hold real numbers, got dtype {fault[1]}":
                return True
        elif kind == "weight item" and isinstance(error, (TypeError, ValueError, OverflowError)):
            return True
        elif kind == "num_nodes negative" and isinstance(error, ValueError):
            if text == f"num_nodes must not be negative, got {fault[1]}":
                return True
        elif kind == "num_nodes too large":
            if isinstance(error, ValueError) and text == f"num_nodes {fault[1]} exceeds 2147483647":
                return True
            # Beyond a C long long the argument does not convert at all.
            if (
                isinstance(error, TypeError)
                and fault[1] >= 2**63
                and "incompatible function arguments" in text
            ):
                return True
        elif kind == "num_nodes type" and isinstance(error, TypeError):
            if "incompatible function arguments" in text:
                return True
        elif kind == "labels num_nodes" and isinstance(error, ValueError):
            if text == "num_nodes cannot be given for links between labels":
                return True
        elif kind == "label" and isinstance(error, ValueError):
            if text.startswith(f"{fault[1]}[{fault[2]}] = ") and text.endswith(" is not a node label"):
                return True
    found = ENTRY.match(text)
    if found and isinstance(error, ValueError):
        name, k, why = found.group(1), int(found.group(2)), found.group(3)
        why = "is not a node" if why.startswith("is not a node") else why.split(",")[0]
        why = "exceeds" if why.startswith("exceeds") else why
        return ("entry", name, k, why) in faults
    return False


def _same_entries(g, n, entries, what):
    expect(g.N == n, f"{what}: N = {g.N}, expected {n}")
    stored = g.to_scipy()
    expect(stored.nnz == len(entries), f"{what}: {stored.nnz} stored entries, expected {len(entries)}")
    want = np.zeros((n, n))
    for (i, j), v in entries.items():
        want[i, j] = v
    expect(
        np.array_equal(stored.toarray(), want, equal_nan=True),
        f"{what}: A =\n{stored.toarray()}\nexpected\n{want}",
    )


def _node_item(fdp):
    return (
        fdp.PickValueInList(NODE_ITEMS) if fdp.ConsumeIntInRange(0, 3) == 0 else fdp.ConsumeIntInRange(0, 6)
    )


def _built(args, kwargs, faults, call):
    """The graph from_edges builds, checked against the faults; None where it raised as they
    explain."""
    try:
        with captured_stderr([b""]):
            g = quavel.from_edges(*args, **kwargs)
    except (ValueError, TypeError, OverflowError, KeyboardInterrupt) as e:
        expect(faults, f"{call} raised {e!r} for links the rules accept")
        expect(_explained(e, faults), f"{call} raised {e!r}; the faults are {sorted(map(str, faults))}")
        return None
    expect(not faults, f"{call} built {g!r} although {sorted(map(str, faults))}")
    return g


def _check_labelled(args, kwargs, model, call):
    faults, labels, entries = model
    g = _built(args, kwargs, faults, call)
    if g is None:
        return
    _same_entries(g, len(labels), entries, call)
    got = list(g.labels)
    same = len(got) == len(labels) and all(
        a is b or a == b or (a != a and b != b)  # NaN labels
        for a, b in zip(got, labels, strict=True)
    )
    expect(same, f"{call}: labels {got!r}, expected {labels!r}")


def _from_edges(fdp):
    links = fdp.ConsumeIntInRange(0, 8)
    source, held_s = _container(fdp, [_node_item(fdp) for _ in range(links)], NODE_DTYPES)
    count = links if fdp.ConsumeIntInRange(0, 7) else fdp.ConsumeIntInRange(0, links + 1)
    target, held_t = _container(fdp, [_node_item(fdp) for _ in range(count)], NODE_DTYPES)
    weight = held_w = None
    if fdp.ConsumeBool():
        count = links if fdp.ConsumeIntInRange(0, 7) else fdp.ConsumeIntInRange(0, links + 1)
        values = [
            fdp.PickValueInList(WEIGHT_ITEMS)
            if fdp.ConsumeIntInRange(0, 2) == 0
            else fdp.ConsumeRegularFloat()
            for _ in range(count)
        ]
        weight, held_w = _container(fdp, values, WEIGHT_DTYPES)
    num_nodes = fdp.PickValueInList(NUM_NODES)
    kwargs = {} if num_nodes is None and fdp.ConsumeBool() else {"num_nodes": num_nodes}
    args = (source, target) if weight is None and fdp.ConsumeBool() else (source, target, weight)

    call = f"from_edges({source!r}, {target!r}, {weight!r}, num_nodes={num_nodes!r})"
    labelled = _labels_model(source, target, held_w, weight, num_nodes)
    if labelled is not None:
        _check_labelled(args, kwargs, labelled, call)
        return
    faults, n, entries = _edges_model(source, held_s, target, held_t, weight, held_w, num_nodes)
    g = _built(args, kwargs, faults, call)
    if g is not None:
        _same_entries(g, n, entries, call)


# ---------------------------------------------------------------- from_networkx

LABELS = [0, 1, 2, 3, "a", "b", (0, 1), frozenset({2}), 2.5, b"x", True]
NX_WEIGHTS = [
    1.0,
    2.5,
    -1.0,
    0.0,
    float("nan"),
    float("inf"),
    True,
    7,
    10**400,
    np.float32(2.0),
    np.int64(3),
    Fraction(1, 3),
    Decimal("1.5"),
    "2",
    None,
    1j,
    [1.0],
    CtrlC(),
]
ATTRIBUTES = ["weight", "weight", "w", None, "missing", 0, ["x"]]
NOT_GRAPHS = [{}, [], "G", None, 3]


class _Unhashable(list):
    pass


def _networkx_model(nx, G, weight, nodelist):
    """(exception type, exact message or None for any) or (None, N, entries)."""
    if not isinstance(G, nx.Graph):
        return TypeError, f"from_networkx expects a NetworkX graph, got {type(G).__name__}"
    nodes = list(G) if nodelist is None else list(nodelist)
    numbers = {}
    for k, node in enumerate(nodes):
        try:
            hash(node)
        except TypeError:
            return TypeError, None
        entry = f"nodelist[{k}] = {node!r}"
        if node in numbers:
            return ValueError, f"{entry} repeats nodelist[{numbers[node]}]"
        if nodelist is not None and node not in G:
            return ValueError, f"{entry} is not a node of G"
        numbers[node] = k
    try:
        edges = list(G.edges() if weight is None else G.edges(data=weight, default=1.0))
    except TypeError:  # an unhashable attribute name
        return TypeError, None
    links = []
    for edge in edges:
        u, v = edge[0], edge[1]
        if u not in numbers or v not in numbers:
            continue
        w = 1.0
        if weight is not None:
            value = edge[2]
            not_a_number = (TypeError, f"edge {(u, v)!r} has weight {value!r}, not a number")
            if isinstance(value, CtrlC):
                return KeyboardInterrupt, None
            if hasattr(type(value), "__float__") or hasattr(type(value), "__index__"):
                try:
                    w = float(value)
                except (TypeError, ValueError, OverflowError):
                    return not_a_number
            else:
                return not_a_number
        i, j = numbers[u], numbers[v]
        links.append((j, i, w))
        if not G.is_directed() and i != j:
            links.append((i, j, w))
    entries = {}
    for i, j, w in links:
        entries[i, j] = entries[i, j] + w if (i, j) in entries else w
    return None, len(numbers), entries


def _from_networkx(fdp):
    import networkx as nx

    if fdp.ConsumeIntInRange(0, 15) == 0:
        G = fdp.PickValueInList(NOT_GRAPHS)
    else:
        G = fdp.PickValueInList([nx.Graph, nx.DiGraph, nx.MultiGraph, nx.MultiDiGraph])()
        for _ in range(fdp.ConsumeIntInRange(0, 3)):
            G.add_node(fdp.PickValueInList(LABELS))
        for _ in range(fdp.ConsumeIntInRange(0, 8)):
            u, v = fdp.PickValueInList(LABELS), fdp.PickValueInList(LABELS)
            attributes = {}
            for name in ("weight", "w"):
                if fdp.ConsumeIntInRange(0, 2):
                    value = (
                        fdp.PickValueInList(NX_WEIGHTS) if fdp.ConsumeBool() else fdp.ConsumeRegularFloat()
                    )
                    attributes[name] = value
            G.add_edge(u, v, **attributes)
    weight = fdp.PickValueInList(ATTRIBUTES)
    nodelist = passed = None
    if fdp.ConsumeBool() and isinstance(G, nx.Graph):
        present = list(G)
        nodelist = []
        for _ in range(fdp.ConsumeIntInRange(0, len(present) + 1)):
            how = fdp.ConsumeIntInRange(0, 15)
            if how == 0:
                nodelist.append("not a node")
            elif how == 1:
                nodelist.append(_Unhashable([1]))
            elif present:
                nodelist.append(present[fdp.ConsumeIntInRange(0, len(present) - 1)])
        passed = fdp.PickValueInList([list, tuple, iter])(nodelist)
    edges = list(G.edges(data=True)) if isinstance(G, nx.Graph) else None
    call = f"from_networkx({G!r} with edges {edges}, {weight!r}, nodelist={nodelist!r})"
    expected = _networkx_model(nx, G, weight, nodelist)
    try:
        with captured_stderr([b""]):
            g = quavel.from_networkx(G, weight, passed)
    except (ValueError, TypeError, KeyboardInterrupt, OverflowError) as e:
        expect(expected[0] is not None, f"{call} raised {e!r} for a graph the rules accept")
        expect(
            type(e) is expected[0] and (expected[1] is None or str(e) == expected[1]),
            f"{call} raised {e!r}, expected {expected[0].__name__}({expected[1]!r})",
        )
        return
    if expected[0] is not None:
        raise Finding(f"{call} built {g!r}, expected {expected[0].__name__}({expected[1]!r})")
    _same_entries(g, expected[1], expected[2], call)


def check(data):
    """Runs one input; raises Finding (or lets an unexpected exception through)."""
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        if fdp.ConsumeIntInRange(0, 2):
            _from_edges(fdp)
        else:
            _from_networkx(fdp)


if __name__ == "__main__":
    run_target(check, _from_edges, _from_networkx, _edges_model, _networkx_model, _container, _explained)
