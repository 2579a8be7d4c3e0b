"""The module's BLAS and LAPACK calls run on one BLAS thread, whatever the caller set: the
same bits at any OPENBLAS_NUM_THREADS, and the caller's thread count as it was after each call,
also after an interrupted one."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

# Each child builds its graphs from fixed seeds and saves its results in the file it is given.
# OPENBLAS_CORETYPE and the other variables of the parent are kept: only the thread count
# differs between the children.
CHILD = textwrap.dedent(
    """
    import ctypes
    import signal
    import sys

    import numpy as np
    import scipy.linalg.cython_blas as cython_blas
    import scipy.sparse as sp

    import quavel

    # The thread count of the OpenBLAS SciPy calls, under the names its builds give it.
    blas = ctypes.CDLL(cython_blas.__file__)
    for prefix, suffix in (("scipy_", ""), ("scipy_", "64_"), ("", ""), ("", "64_")):
        try:
            get_count = getattr(blas, f"{prefix}openblas_get_num_threads{suffix}")
            set_count = getattr(blas, f"{prefix}openblas_set_num_threads{suffix}")
            break
        except AttributeError:
            pass
    else:
        print("no thread count")
        sys.exit(0)
    set_count.argtypes = [ctypes.c_int]

    def checked(call, *args, **kwargs):
        before = get_count()
        result = call(*args, **kwargs)
        assert get_count() == before, (call, before, get_count())
        return result

    def graph(n, seed, density, cycles=()):
        # Cycles without a way out tie their nodes' moduli in the eigenvectors, where the
        # last bit decides which component is the largest.
        links = sp.random(n, n, density, format="csc", random_state=np.random.default_rng(seed))
        if not cycles:
            return quavel.Graph(links)
        dense = links.toarray()
        first = 0
        for size in cycles:
            members = np.arange(first, first + size)
            dense[:, members] = 0.0
            dense[np.roll(members, -1), members] = 1.0
            first += size
        return quavel.Graph(sp.csc_matrix(dense))

    out = {}
    cycles = graph(300, 5, 0.03, cycles=(3, 3, 4, 5, 2, 1))
    for name in ("stoch_eigenvalues", "stoch_eigenvectors", "google_eigenvalues", "google_eigenvectors"):
        out[name] = checked(getattr(cycles, name))
    sparse = graph(4000, 11, 0.002)
    out["leading_values"] = checked(sparse.google_eigenvalues, k=30)
    out["leading_vectors"] = checked(sparse.google_eigenvectors, k=30)
    # The dense reduction's LU solve: one dgetrf here, in blocks above about 2000 rows.
    for n, seed in ((700, 12), (2300, 13)):
        reduce = graph(n, seed, 0.01).reduced_google_matrix
        out[f"G_R_{n}"] = checked(reduce, range(0, n, 23), method="dense").G_R

    # Another count set by the caller, and a call interrupted between two of its routines.
    set_count(3)
    checked(cycles.stoch_eigenvectors)
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, interrupt)
    large = graph(1500, 14, 0.01)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        large.google_eigenvectors()
    except KeyboardInterrupt:
        pass
    else:
        raise AssertionError("not interrupted")
    assert get_count() == 3, get_count()

    np.savez(sys.argv[1], **out)
    print("saved")
    """
)


def run_child(threads, path):
    env = os.environ.copy()
    env["OPENBLAS_NUM_THREADS"] = str(threads)
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True, timeout=300, env=env
    )
    assert done.returncode == 0, done.stderr
    if done.stdout.strip() == "no thread count":
        pytest.skip("SciPy's BLAS exports no OpenBLAS thread count")
    assert done.stdout.strip() == "saved", done.stdout
    return np.load(path)


@pytest.mark.slow
def test_results_are_the_same_bits_on_four_blas_threads_as_on_one(tmp_path):
    one = run_child(1, tmp_path / "one.npz")
    four = run_child(4, tmp_path / "four.npz")
    assert sorted(one.files) == sorted(four.files)
    for name in one.files:
        np.testing.assert_array_equal(four[name], one[name], err_msg=name, strict=True)
