"""Fuzz target for the pickled states: Graph.__setstate__ and ReducedGoogleMatrix.__setstate__.

Each input takes the state of a small graph (of Graph or of a subclass with attributes,
with or without rankings) or of a reduced Google matrix, and crafts another from it: a
field replaced by a value of another type, size, sign, shape, layout or dtype, an entry of
an array changed, fields dropped or added, the tuple turned into a list; or it flips bytes
of a pickle (made as a graph's is, with lists for its arrays), which is then loaded by an
unpickler that can reach only the module's classes. A crafted state must be either restored
into an object that holds exactly what the state says (the model below derives that from the
documented layout), or refused with ValueError "cannot restore pickled state: ..." or
"malformed csc_matrix: ...", leaving the object unbuilt.

    python3 fuzz/fuzz_state.py [libFuzzer options] [corpus folders or files]
"""

import copy
import copyreg
import io
import operator
import os
import pickle
import pickletools
import sys
import warnings

import numpy as np
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import CtrlC, Finding, captured_stderr, expect, run_target  # noqa: E402

import quavel  # noqa: E402

VALUES = [1.0, 2.0, 0.5, -1.0, 0.0, float("nan"), float("inf"), 1e308]
FIELD_VALUES = [
    -1,
    0,
    1,
    2,
    3,
    2**31 - 1,
    2**31,
    2**63,
    -(2**63) - 1,
    True,
    2.0,
    float("nan"),
    0.25,
    "a",
    b"a",
    None,
    [],
    (),
    {},
    {"extra": 1},
    np.int64(2),
    np.float64(0.5),
    np.array([]),
    np.array([[1.0]]),
    np.zeros(3, dtype=np.int32),
    np.array([0, 1], dtype=np.int64),
    np.array(["0", "1"]),
    np.array([1j]),
    np.zeros(2, dtype=object),
    CtrlC(),
]
DTYPES = [
    np.int8,
    np.int16,
    np.int32,
    np.int64,
    np.uint8,
    np.uint32,
    np.uint64,
    np.float32,
    np.float64,
    object,
]
REFUSED = ("cannot restore pickled state: ", "malformed csc_matrix: ")
# What the pickles of _check_flipped name, for protocols 0 to 5. NumPy is left out: its arrays
# travel as lists there, since NumPy's own unpickling of a corrupted dtype state can crash.
PICKLED_NAMES = {
    ("_codecs", "encode"),
    ("copy_reg", "__newobj__"),
    ("copyreg", "__newobj__"),
    ("quavel", "Graph"),
    ("quavel", "ReducedGoogleMatrix"),
}


class Sub(quavel.Graph):
    """A subclass, whose instance attributes travel in the state."""


PICKLED_NAMES.add((__name__, "Sub"))


class _Unpickler(pickle.Unpickler):
    def find_class(self, module, name):
        if (module, name) not in PICKLED_NAMES:
            raise pickle.UnpicklingError(f"{module}.{name} is not in a pickled graph")
        return super().find_class(module, name)


def _graph(fdp):
    n = fdp.ConsumeIntInRange(0, 5)
    a = np.zeros((n, n))
    for _ in range(fdp.ConsumeIntInRange(0, n * n) if n else 0):
        a[fdp.ConsumeIntInRange(0, n - 1), fdp.ConsumeIntInRange(0, n - 1)] = fdp.PickValueInList(VALUES)
    cls = Sub if fdp.ConsumeBool() else quavel.Graph
    with captured_stderr([b""]):
        g = cls(sp.csc_matrix(a))
        g.alpha = fdp.PickValueInList([0.85, 0.0, 1.0, 0.5])
        if fdp.ConsumeBool():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                g.compute_PCB(1e-10, fdp.ConsumeIntInRange(0, 20))
    if cls is Sub and fdp.ConsumeBool():
        g.label = fdp.PickValueInList(["x", 1, None, [1, 2]])
    return g


def _changed_array(fdp, value):
    """value (an array or anything else) changed in one way the input picks."""
    a = np.array(value, copy=True) if isinstance(value, np.ndarray) else None
    if a is None or a.ndim != 1:
        return fdp.PickValueInList(FIELD_VALUES)
    how = fdp.ConsumeIntInRange(0, 9)
    if how == 0 and a.size:
        k = fdp.ConsumeIntInRange(0, a.size - 1)
        if a.dtype.kind in "iu":
            info = np.iinfo(a.dtype)
            a[k] = np.clip(fdp.PickValueInList([-1, 0, 1, 2, 3, 5, 100, 2**31 - 1]), info.min, info.max)
        else:
            a[k] = fdp.PickValueInList(VALUES)
        return a
    if how == 1:
        return a[: fdp.ConsumeIntInRange(0, a.size)]
    if how == 2:
        return np.concatenate([a, a[: fdp.ConsumeIntInRange(0, a.size)], np.zeros(1, dtype=a.dtype)])
    if how == 3:
        try:
            return a.astype(fdp.PickValueInList(DTYPES))
        except (OverflowError, ValueError):
            return a
    if how == 4:
        return a.reshape(1, -1) if fdp.ConsumeBool() else a.reshape(-1, 1)
    if how == 5:
        padded = np.zeros(2 * a.size, dtype=a.dtype)
        padded[::2] = a
        return padded[::2]
    if how == 6:
        a.flags.writeable = False
        return a
    if how == 7:
        return a.astype(a.dtype.newbyteorder())
    if how == 8:
        return a.tolist()
    return a[::-1]


def _crafted(fdp, state):
    fields = list(state)
    for _ in range(fdp.ConsumeIntInRange(1, 3)):
        how = fdp.ConsumeIntInRange(0, 9)
        if how == 0 and fields:
            del fields[fdp.ConsumeIntInRange(0, len(fields) - 1)]
        elif how == 1:
            fields.insert(fdp.ConsumeIntInRange(0, len(fields)), fdp.PickValueInList(FIELD_VALUES))
        elif fields:
            k = fdp.ConsumeIntInRange(0, len(fields) - 1)
            fields[k] = (
                _changed_array(fdp, fields[k]) if fdp.ConsumeBool() else fdp.PickValueInList(FIELD_VALUES)
            )
    kind = fdp.ConsumeIntInRange(0, 15)
    return fields if kind == 0 else tuple(fields)


class _Refused(Exception):
    """The model's verdict: no graph gives this state."""


class _Lenient(Exception):
    """The model's verdict: not what a graph gives, but harmless to read; either outcome will do."""


def _index(value):
    if isinstance(value, CtrlC):
        raise KeyboardInterrupt
    try:
        return operator.index(value)
    except TypeError as e:  # no __index__, or an array of more than one entry
        raise _Refused from e


def _floats(value, ndim):
    """value as the float64 array the state means, or _Refused; _Lenient for strings, complex
    numbers and objects, which NumPy's cast may read or a check may refuse."""
    seen = np.asarray(value)
    if seen.dtype == object and any(isinstance(x, CtrlC) for x in seen.ravel()):
        raise KeyboardInterrupt  # the cast calls its __float__
    if seen.dtype.kind in "USOc":
        if seen.ndim != ndim:
            raise _Refused
        raise _Lenient
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            a = np.array(value, dtype=np.float64)
        except (TypeError, ValueError, OverflowError) as e:
            raise _Refused from e
    if a.ndim != ndim:
        raise _Refused
    return a


def _integers(value):
    a = np.asarray(value)
    if a.dtype.kind not in "iu" or a.ndim == 0:
        raise _Refused
    return a


def _matrix_model(n, fields):
    """{(i, j): a_ij} of the CSC fields, summed in storage order, or _Refused / _Lenient."""
    if n == 0:
        empty = [np.asarray(f).size == (1 if k == 1 else 0) for k, f in enumerate(fields[1:4], 1)]
        if not all(empty):
            raise _Lenient  # an empty graph reads none of them
        return {}
    indptr, indices = _integers(fields[1]), _integers(fields[2])
    try:
        data, lenient = _floats(fields[3], np.asarray(fields[3]).ndim), False
    except _Lenient:  # the structure is checked all the same
        data, lenient = np.zeros(np.asarray(fields[3]).shape), True
    if indptr.ndim != 1 or len(indptr) != n + 1:
        raise _Refused
    indptr, nnz = [int(x) for x in indptr], len(indices)
    if indptr[0] != 0 or indptr[-1] != nnz or indices.size < nnz or data.size < nnz:
        raise _Refused
    indices, data = indices.ravel(), data.ravel()
    if any(indptr[j] > indptr[j + 1] for j in range(n)):
        raise _Refused
    entries = {}
    for j in range(n):
        for k in range(indptr[j], indptr[j + 1]):
            if not 0 <= indices[k] < n:
                raise _Refused
            position = (int(indices[k]), j)
            entries[position] = entries[position] + data[k] if position in entries else data[k]
    if lenient or np.asarray(fields[2]).ndim != 1 or np.asarray(fields[3]).ndim != 1 or data.size != nnz:
        raise _Lenient  # more values than entries, or arrays of two dimensions, read flat
    return entries


def _iterations_model(field, rankings, n):
    """The iterations a state's last field gives: step counts for stored rankings only (on an
    empty graph every ranking is as long as the graph: _Lenient)."""
    if not isinstance(field, dict):
        raise _Refused
    counts = {}
    for key, steps in field.items():
        if type(key) is not str or key not in ("Page", "Chei") or not hasattr(type(steps), "__index__"):
            raise _Refused
        steps = operator.index(steps)
        if not 0 <= steps <= 2**32 - 1:
            raise _Refused
        if rankings[key == "Chei"].size != n:
            raise _Refused
        counts[key] = steps
    if counts and n == 0:
        raise _Lenient
    return counts


def _graph_model(cls, fields, layout):
    """What a state means, field by field as __getstate__ lays them out: (N, {(i, j): a_ij},
    alpha, [PageRank, CheiRank, Balance], attributes, iterations); or _Refused, _Lenient or
    KeyboardInterrupt, raised in the order the fields are read. layout is the number of fields
    a real state has: 10, or 9 when it has no iterations (which a 10-field graph still reads), or
    11 with labels after the iterations."""
    if len(fields) not in ((9, 10, 11) if layout in (10, 11) else (layout,)):
        raise _Refused
    n = _index(fields[0])
    if not 0 <= n <= 2**31 - 1:
        raise _Refused
    lenient = False
    try:
        entries = _matrix_model(n, fields)
    except _Lenient:
        lenient, entries = True, None
    if isinstance(fields[4], CtrlC):
        raise KeyboardInterrupt
    if isinstance(fields[4], (str, bytes)):
        raise _Refused
    try:
        alpha = float(fields[4])
    except (TypeError, ValueError) as e:
        raise _Refused from e
    if not 0.0 <= alpha <= 1.0:
        raise _Refused
    rankings = []
    for value in fields[5:8]:
        try:
            v = _floats(value, 1)
        except _Lenient:
            lenient, v = True, np.empty(np.asarray(value).size)
        if v.size not in (0, n):
            raise _Refused
        rankings.append(v)
    attributes = fields[8]
    if not isinstance(attributes, dict):
        raise _Refused
    if attributes and cls is quavel.Graph:
        raise _Refused
    try:
        iterations = _iterations_model(fields[9], rankings, n) if len(fields) >= 10 else {}
    except _Lenient:
        lenient, iterations = True, None
    # Labels other than none have no model here: tests/test_labels.py checks them.
    if lenient or (len(fields) == 11 and fields[10] is not None):
        raise _Lenient
    return n, entries, alpha, rankings, attributes, iterations


def _holds_ctrl_c(value):
    if isinstance(value, CtrlC):
        return True
    if isinstance(value, dict):
        return any(_holds_ctrl_c(k) or _holds_ctrl_c(v) for k, v in value.items())
    if isinstance(value, np.ndarray):
        return value.dtype == object and any(_holds_ctrl_c(v) for v in value.ravel())
    if isinstance(value, (tuple, list)):
        return any(_holds_ctrl_c(v) for v in value)
    return False


def _check_graph(fdp):
    g = _graph(fdp)
    state = g.__getstate__()
    layout = len(state)
    fields = _crafted(fdp, state)
    cls = type(g)
    # Fields a later layout may add have no model: only the documented outcomes are asked for.
    known = layout in (9, 10, 11) and isinstance(fields, tuple)
    try:
        want = _graph_model(cls, list(fields), layout)
    except _Refused:
        want = "refused"
    except _Lenient:
        want = "either"
    except KeyboardInterrupt:
        want = "ctrl-c"
    if not known:
        want = "either"
    # A state with several faults may fail on any of them first: one that holds a Ctrl-C
    # may raise it, or be refused for another fault read before it.
    if want in ("refused", "ctrl-c") and _holds_ctrl_c(fields):
        want = "either"
    h = cls.__new__(cls)
    what = f"{cls.__name__}.__setstate__({fields!r})"
    try:
        with captured_stderr([b""]):
            h.__setstate__(fields)
    except KeyboardInterrupt:
        expect(want in ("ctrl-c", "either"), f"{what} raised KeyboardInterrupt")
        return
    except ValueError as e:
        expect(str(e).startswith(REFUSED), f"{what} raised ValueError({str(e)!r})")
        expect(want in ("refused", "either"), f"{what} refused a state a graph gives: {e}")
        try:
            _ = h.N
        except TypeError:
            return
        raise Finding(f"{what} was refused ({e}) but left a graph built") from None
    except TypeError as e:
        # pybind11's own refusal of an argument that is not a tuple.
        expect(
            not isinstance(fields, tuple) and "incompatible constructor arguments" in str(e), f"{what}: {e!r}"
        )
        return
    except MemoryError:
        return
    expect(isinstance(fields, tuple), f"{what} took a {type(fields).__name__}")
    expect(want not in ("refused", "ctrl-c"), f"{what} restored {h!r}, expected {want}")
    if want != "either":
        n, entries, alpha, rankings, attributes, iterations = want
        expect(h.N == n, f"{what}: N = {h.N}")
        stored = h.to_scipy()
        dense = np.zeros((n, n))
        for (i, j), v in entries.items():
            dense[i, j] = v
        expect(
            stored.nnz == len(entries) and np.array_equal(stored.toarray(), dense, equal_nan=True),
            f"{what}: A =\n{stored.toarray()}\nexpected\n{dense}",
        )
        expect(h.alpha == alpha, f"{what}: alpha = {h.alpha}, expected {alpha}")
        for name, v in zip(("PageRank", "CheiRank", "Balance"), rankings, strict=True):
            expect(
                np.array_equal(getattr(h, name), v, equal_nan=True), f"{what}: {name} = {getattr(h, name)}"
            )
        expect(getattr(h, "__dict__", {}) == attributes, f"{what}: attributes {getattr(h, '__dict__', {})}")
        expect(h.iterations == iterations, f"{what}: iterations {h.iterations}, expected {iterations}")
    _use(h, what)


def _use(h, what):
    """A restored graph must work like any other, and pickle again to the same state."""
    with captured_stderr([b""]), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        repr(h)
        again = pickle.loads(pickle.dumps(h))
        copied = copy.deepcopy(h)
        order = h.K()
        h.compute_PCB(1e-8, 30)
        h.reduced_google_matrix([0]) if h.N >= 2 else None
    expect(sorted(order) == list(range(h.N)), f"{what}: K() = {order}")
    for twin in (again, copied):
        expect(type(twin) is type(h) and twin.N == h.N, f"{what}: a copy of the restored graph differs")


def _reduced(fdp):
    if fdp.ConsumeBool():
        g = _graph(fdp)
        if g.N >= 2:
            with captured_stderr([b""]), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                try:
                    return g.reduced_google_matrix([fdp.ConsumeIntInRange(0, g.N - 1)])
                except ValueError:
                    pass
    k = fdp.ConsumeIntInRange(0, 3)
    r = quavel.ReducedGoogleMatrix.__new__(quavel.ReducedGoogleMatrix)
    r.__setstate__(tuple(np.full((k, k), fdp.PickValueInList(VALUES)) for _ in range(4)))
    return r


def _as_reduced(extra, n):
    """Whether nodes, alpha and labels are as a reduction of n nodes gives them."""
    nodes, alpha, labels = extra
    if nodes is not None and not (
        isinstance(nodes, np.ndarray)
        and nodes.dtype == np.int64
        and nodes.shape == (n,)
        and ((0 <= nodes) & (nodes < 2**31)).all()
    ):
        return False
    if alpha is not None and not (type(alpha) is float and 0.0 <= alpha <= 1.0):
        return False
    if labels is None:
        return True
    return (
        isinstance(labels, np.ndarray)
        and labels.shape == (n,)
        and labels.dtype.kind in "iO"
        and all(isinstance(x, (int, str)) for x in labels.tolist())
        and len(set(labels.tolist())) == n
    )


def _check_reduced(fdp):
    fields = _crafted(fdp, _reduced(fdp).__getstate__())
    what = f"ReducedGoogleMatrix.__setstate__({fields!r})"
    verdict, matrices = "refused", None
    sized = isinstance(fields, tuple) and len(fields) in (4, 7)
    if sized and not any(isinstance(m, CtrlC) for m in fields[:4]):
        try:
            matrices = [_floats(m, 2) for m in fields[:4]]
        except _Refused:
            pass
        except _Lenient:
            verdict = "either"
        else:
            # The four blocks of one set of nodes: square, all of one size.
            shapes = {m.shape for m in matrices}
            square = len(shapes) == 1 and matrices[0].shape[0] == matrices[0].shape[1]
            verdict = "valid" if square else "refused"
            if square and len(fields) == 7 and not _as_reduced(fields[4:], matrices[0].shape[0]):
                verdict = "either"  # the model judges only the nodes, alpha and labels a reduction gives
    r = quavel.ReducedGoogleMatrix.__new__(quavel.ReducedGoogleMatrix)
    try:
        r.__setstate__(fields)
    except KeyboardInterrupt:
        ctrl_c = isinstance(fields, tuple) and any(isinstance(m, CtrlC) for m in fields)
        expect(ctrl_c or verdict == "either", f"{what}: KeyboardInterrupt")
        return
    except ValueError as e:
        expect(str(e).startswith(REFUSED[0]), f"{what} raised ValueError({str(e)!r})")
        expect(verdict != "valid", f"{what} refused four matrices of one shape: {e}")
        return
    except TypeError as e:
        expect(
            not isinstance(fields, tuple) and "incompatible constructor arguments" in str(e), f"{what}: {e!r}"
        )
        return
    expect(verdict != "refused", f"{what} restored {r!r}, which no reduction gives")
    if verdict == "valid":
        for name, m in zip(("G_R", "G_rr", "G_pr", "G_qr"), matrices, strict=True):
            expect(
                np.array_equal(getattr(r, name), m, equal_nan=True), f"{what}: {name} = {getattr(r, name)}"
            )
    again = pickle.loads(pickle.dumps(r))
    expect(again.G_R.shape == r.G_R.shape, f"{what}: a copy differs")


class Listed(quavel.Graph):
    """Pickles as a graph does, with lists for its arrays."""

    def __getstate__(self):
        state = super().__getstate__()
        return tuple(field.tolist() if isinstance(field, np.ndarray) else field for field in state)


PICKLED_NAMES.add((__name__, "Listed"))


class _Pickled:
    """Pickles as a graph does (through __new__ and __setstate__), with lists for arrays."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    def __reduce__(self):
        return copyreg.__newobj__, (self.cls,), self.state


def _check_flipped(fdp):
    """A pickle with bytes changed: whatever unpickling makes of it, no crash, and an object
    that comes out is a working one."""
    obj = _graph(fdp) if fdp.ConsumeBool() else _reduced(fdp)
    protocol = fdp.ConsumeIntInRange(0, pickle.HIGHEST_PROTOCOL)
    if protocol >= 2 and isinstance(obj, quavel.Graph):
        # From protocol 2 on, the class named must be the object's own.
        listed = Listed.__new__(Listed)
        listed.__setstate__(obj.__getstate__()[:8] + ({},) + obj.__getstate__()[9:])
        pickled = listed
    else:
        protocol = min(protocol, 1)
        state = obj.__getstate__()
        pickled = _Pickled(type(obj), tuple(f.tolist() if isinstance(f, np.ndarray) else f for f in state))
    data = bytearray(pickle.dumps(pickled, protocol))
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        data[fdp.ConsumeIntInRange(0, len(data) - 1)] = fdp.ConsumeIntInRange(0, 255)
    # A length or a memo index changed into a huge one makes the unpickler allocate that much
    # before it reads on: pickle's cost, not the module's. pickletools reads only what is there.
    try:
        for op, arg, _ in pickletools.genops(bytes(data)):
            if "PUT" in op.name and arg > len(data):
                return
    except Exception:
        return
    try:
        with captured_stderr([b""]), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            loaded = _Unpickler(io.BytesIO(bytes(data))).load()
    except Exception:
        return
    if isinstance(loaded, quavel.Graph):
        try:
            _use(loaded, f"the flipped pickle {bytes(data)!r}")
        except TypeError as e:
            # Bytes that drop the call of __setstate__ leave what __new__ made, which says so.
            expect("is not initialised" in str(e), f"the flipped pickle {bytes(data)!r}: {e!r}")
    elif isinstance(loaded, quavel.ReducedGoogleMatrix):
        try:
            shapes = {getattr(loaded, name).shape for name in ("G_R", "G_rr", "G_pr", "G_qr")}
        except TypeError as e:
            expect("is not initialised" in str(e), f"the flipped pickle {bytes(data)!r}: {e!r}")
            return
        expect(len(shapes) == 1, f"the flipped pickle {bytes(data)!r} gave blocks of shapes {shapes}")


def check(data):
    """Runs one input; raises Finding (or lets an unexpected exception through)."""
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    how = fdp.ConsumeIntInRange(0, 3)
    if how <= 1:
        _check_graph(fdp)
    elif how == 2:
        _check_reduced(fdp)
    else:
        _check_flipped(fdp)


if __name__ == "__main__":
    run_target(
        check,
        _crafted,
        _changed_array,
        _graph_model,
        _matrix_model,
        _check_graph,
        _check_reduced,
        _check_flipped,
    )
