"""PageRank calculation using C++ sparse matrix implementation"""

import os
from collections.abc import Callable, Hashable, Iterable, Mapping
from typing import Any, Literal, SupportsFloat, SupportsIndex, final, overload

import numpy as np
import numpy.typing as npt

_Float64Vector = np.ndarray[tuple[int], np.dtype[np.float64]]
_Float64Matrix = np.ndarray[tuple[int, int], np.dtype[np.float64]]
_Complex128Vector = np.ndarray[tuple[int], np.dtype[np.complex128]]
_Complex128Matrix = np.ndarray[tuple[int, int], np.dtype[np.complex128]]
_FileName = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]
# A length-N vector, {node: weight}, or seed nodes (a set, or a sequence of labels).
_Weights = npt.ArrayLike | Mapping[Hashable, SupportsFloat | SupportsIndex] | Iterable[Hashable]
_Progress = bool | Callable[..., object] | None

__version__: str

@final
class ReducedGoogleMatrix:
    """The reduced Google matrix of a set of nodes and its three parts, as returned by
    Graph.reduced_google_matrix. Row and column k of every matrix belong to node indices[k]."""

    @property
    def G_R(self) -> _Float64Matrix:
        """The reduced Google matrix G_rr + G_rs (I - G_ss)^-1 G_sr of the chosen nodes r (s: all
        others), a new float64 (n, n) array at each access; with distinct indices every column
        sums to 1."""
    @property
    def G_rr(self) -> _Float64Matrix:
        """The block of the Google matrix among the chosen nodes: the direct transitions."""
    @property
    def G_pr(self) -> _Float64Matrix:
        """The projector part of the indirect transitions, G_rs psi_R psi_L^T G_sr / (1 - lambda_c),
        with lambda_c the leading eigenvalue of G_ss; rank one, its entries may exceed 1."""
    @property
    def G_qr(self) -> _Float64Matrix:
        """The remainder G_R - G_pr - G_rr; its entries may be negative."""
    def __getstate__(self) -> tuple[_Float64Matrix, _Float64Matrix, _Float64Matrix, _Float64Matrix]:
        """(G_R, G_rr, G_pr, G_qr) as new float64 (n, n) arrays: the state that pickle, copy.copy
        and copy.deepcopy keep."""
    def __setstate__(self, state: tuple[Any, ...], /) -> None:
        """Restores the four matrices of a state that __getstate__ gave, on an object made by
        ReducedGoogleMatrix.__new__. Raises ValueError "cannot restore pickled state: ..." for
        another state (not 4 matrices, one that is not two-dimensional, or matrices that are not
        all n x n for one n), and TypeError "__setstate__() called on a ReducedGoogleMatrix that
        is already built" on a built one."""
    def __reduce__(self) -> tuple[Any, ...]:
        """(copyreg.__newobj__, (type(self),), self.__getstate__()): every pickle protocol, 0 to 5,
        rebuilds the object through __new__ and __setstate__."""
    @property
    def nodes(self) -> np.ndarray[tuple[int], np.dtype[np.int64]] | None:
        """The node numbers of the chosen nodes, in the order of the matrices' rows and columns,
        as a new int64 (n,) array; None for a record pickled without them."""
    @property
    def labels(self) -> npt.NDArray[Any] | None:
        """The labels of the chosen nodes, in the same order, where the graph had labels; None
        otherwise."""
    @property
    def alpha(self) -> float | None:
        """The damping factor of the Google matrix that was reduced; None for a record pickled
        without it."""
    def to_pandas(self, *, matrix: Literal["G_R", "G_rr", "G_pr", "G_qr"] = "G_R") -> Any:
        """One of the four matrices as a pandas DataFrame whose index and columns are the chosen
        nodes' labels (their node numbers on a graph without labels): entry (i, j) is the
        transition from column node j to row node i. Needs pandas (ImportError otherwise);
        ValueError for another matrix name."""
    def save(self, file: _FileName | Any) -> None:
        """Writes the record to an .npz file (a path or an open binary file, as numpy.savez takes
        it): the four matrices, nodes, alpha and labels. Labels that are neither all strings nor
        all integers are stored as pickled objects, which load() reads only with
        allow_pickle=True."""
    @staticmethod
    def load(file: _FileName | Any, *, allow_pickle: bool = False) -> ReducedGoogleMatrix:
        """The record that save() wrote. Raises ValueError for a file that holds no such record
        ("not a saved ReducedGoogleMatrix: ..." or "cannot restore pickled state: ...")."""
    @property
    def G_qrnd(self) -> _Float64Matrix:
        """G_qr without its diagonal: the hidden links between distinct chosen nodes, a new
        float64 (n, n) array at each access."""
    def weights(self) -> dict[str, float]:
        """The weight of each matrix, the sum of its entries divided by n, as the literature
        gives them: {"W_R": ..., "W_rr": ..., "W_pr": ..., "W_qr": ..., "W_qrnd": ...};
        W_rr + W_pr + W_qr = W_R = 1 for distinct nodes."""
    def reduced_pagerank(self) -> _Float64Vector:
        """The stationary vector of G_R, a float64 (n,) array summing to 1: the chosen nodes'
        PageRank relative to one another (the graph's PageRank of those nodes, divided by its
        sum, to the accuracy of the reduction)."""
    def sensitivity(self, row: SupportsIndex | Hashable, col: SupportsIndex | Hashable) -> _Float64Vector:
        """d ln P_i / d eps for the reduced PageRank P when the link of G_R from col to row
        (entry (row, col)) is multiplied by 1 + eps and its column renormalised, as a float64
        (n,) array: linear_perturbation("Page", row, col) of Graph(G_R) with alpha = 1, solved
        exactly. row and col are places 0 ... n - 1 in the matrices, or labels of the chosen
        nodes; ValueError for anything else."""
    def strongest_links(
        self, k: SupportsIndex = 5, *, matrix: Literal["G_R", "G_rr", "G_pr", "G_qr", "G_qrnd"] = "G_qrnd"
    ) -> list[tuple[Any, Any, float]]:
        """For each chosen node, its k strongest links to the other chosen nodes in matrix
        (G_rr: direct links, G_qrnd: hidden ones, the literature's friendship networks), as
        (source, target, weight) tuples, source by source in the order of the matrices and then by
        decreasing weight (ties by place); zero and negative entries are left out. Nodes are named
        by label, else by node number. ValueError for another matrix name or a negative k."""

class Graph:
    """A directed weighted graph of N nodes numbered 0 ... N - 1 and its Google-matrix analysis.
    Entry A[i, j] of the adjacency matrix is the weight of the link from node j to node i: column
    j holds node j's out-links. NetworkX, igraph and SciPy's csgraph put the source in the row
    instead; from_edges and from_networkx take links the way those libraries give them."""

    @overload
    def __init__(self) -> None:
        """A graph with no nodes."""
    @overload
    def __init__(self, filename: _FileName, /) -> None:
        """The graph of an edge-list file, as from_edgelist reads it."""
    @overload
    def __init__(self, matrix: Any, /) -> None:
        """The graph of adjacency matrix A: a scipy.sparse.csc_matrix or anything
        scipy.sparse.csc_matrix() accepts (CSR, COO, dense arrays, nested lists), converted to
        float64 and copied. Every stored entry is kept, a position stored twice counts once with
        the sum. A[i, j] is the link from j to i, so a matrix from NetworkX, igraph or SciPy's
        csgraph must be transposed first. Raises ValueError "adjacency matrix must be square, got
        R x C", "malformed csc_matrix: ..." and "array is not writeable" (a read-only float64
        data, or int32 indices or indptr, array); TypeError for what SciPy cannot convert."""
    @property
    def N(self) -> int:
        """The number of nodes; read-only."""
    @property
    def alpha(self) -> float:
        """The damping factor of the Google matrix G = alpha S + (1 - alpha)/N, 0.85 at
        construction; writeable with a value in [0, 1] (ValueError otherwise, the old value
        stays); used by every later computation."""
    @alpha.setter
    def alpha(self, value: SupportsFloat | SupportsIndex) -> None: ...
    @property
    def A(self) -> _Float64Matrix:
        """The adjacency matrix as a new dense float64 (N, N) array at each access (8 N^2 bytes);
        to_scipy() gives it sparse."""
    @property
    def semiS(self) -> _Float64Matrix:
        """A with each column divided by its total, dense (N, N); columns summing to 0.0
        (dangling nodes) are all zero."""
    @property
    def semiS_T(self) -> _Float64Matrix:
        """The same for the transpose of A, dense (N, N): column i is row i of A divided by its
        total, all zero for a row summing to 0.0."""
    @property
    def PageRank(self) -> _Float64Vector:
        """The PageRank vector, a read-only float64 view of shape (N,) that keeps the graph alive
        and shows later recomputations; shape (0,) until rank() or compute_PCB() has run."""
    @property
    def CheiRank(self) -> _Float64Vector:
        """The CheiRank vector (PageRank of the reversed graph), a read-only view like PageRank;
        shape (0,) until rank("Chei") or compute_PCB() has run."""
    @property
    def Balance(self) -> _Float64Vector:
        """(PageRank - CheiRank) / (PageRank + CheiRank) node by node, a read-only view like
        PageRank; shape (0,) until balance() or compute_PCB() has run."""
    @property
    def is_dangling(self) -> list[bool]:
        """A new list of N flags: True where column j of A (node j's out-links) sums to exactly 0.0."""
    def K(self) -> list[int]:
        """Each node's place by decreasing PageRank, 0 for the highest: entry i is node i's place
        (numpy.argsort gives the nodes in ranked order). Computes PageRank (tolerance 1e-10, 1000
        steps) if none is stored, and stores it as the call returns: a K() that fails stores
        nothing."""
    def Ks(self) -> list[int]:
        """Each node's place by decreasing CheiRank, 0 for the highest. Computes CheiRank if none
        is stored, as K() does PageRank."""
    def Kb(self) -> list[int]:
        """Each node's place by decreasing Balance, 0 for the highest. Never computes the balance:
        without one it writes "Empty Balance" to standard error and returns []."""
    def stoch_eigenvalues(
        self, *, k: SupportsIndex | None = None, progress: _Progress = None
    ) -> _Complex128Vector:
        """Every eigenvalue of the dense stochastic matrix S, unsorted, as a complex128 (N,) array.
        O(N^3). Raises ValueError when S holds NaN or infinity or the solver fails.

        With k (1 <= k <= N): the k eigenvalues of largest modulus, as a complex128 (k,) array
        sorted by decreasing modulus; moduli within 1e-10 of each other go by decreasing real
        part, then decreasing imaginary part (a conjugate pair: positive imaginary part first).
        Multiple eigenvalues appear as often as they occur (1 once per closed class of nodes).
        Computed matrix-free by Krylov-Schur restarts: memory O(N (2k + 20)), no N x N matrix.
        Warns quavel.ConvergenceWarning when the restarts run out, and then returns the best
        approximations. k outside [1, N] raises ValueError, a non-integer k, or one beyond 64
        bits, TypeError.

        progress: as in rank(). With k each Krylov-Schur restart is a step, named after the
        method, total 500, change the largest residual of the values it still looks for; without
        k nothing is reported."""
    def google_eigenvalues(
        self, *, k: SupportsIndex | None = None, progress: _Progress = None
    ) -> _Complex128Vector:
        """Every eigenvalue of the dense Google matrix G for the current alpha, unsorted, as a
        complex128 (N,) array. O(N^3). Raises ValueError when G holds NaN or infinity or the
        solver fails.

        With k: the k eigenvalues of G of largest modulus, matrix-free, in the order and with
        the memory of stoch_eigenvalues(k=k): 1, then alpha times the other leading eigenvalues
        of S.

        progress: as in rank(). With k each Krylov-Schur restart is a step, named after the
        method, total 500, change the largest residual of the values it still looks for; without
        k nothing is reported."""
    def stoch_eigenvectors(
        self, *, k: SupportsIndex | None = None, progress: _Progress = None
    ) -> _Complex128Matrix:
        """The eigenvectors of S as the columns of a complex128 (N, N) array, each of Euclidean
        length 1; column k belongs to eigenvalue k of stoch_eigenvalues(). O(N^3).

        With k: a complex128 (N, k) array, column j of unit length for eigenvalue j of
        stoch_eigenvalues(k=k), each with residual ||S v - lambda v|| <= 1e-10; matrix-free.

        progress: as in rank(). With k each Krylov-Schur restart is a step, named after the
        method, total 500, change the largest residual of the values it still looks for; without
        k nothing is reported."""
    def google_eigenvectors(
        self, *, k: SupportsIndex | None = None, progress: _Progress = None
    ) -> _Complex128Matrix:
        """The eigenvectors of G as the columns of a complex128 (N, N) array, each of Euclidean
        length 1; column k belongs to eigenvalue k of google_eigenvalues(). O(N^3).

        With k: a complex128 (N, k) array, column j of unit length for eigenvalue j of
        google_eigenvalues(k=k); matrix-free. Column 0 is PageRank scaled to unit length.

        progress: as in rank(). With k each Krylov-Schur restart is a step, named after the
        method, total 500, change the largest residual of the values it still looks for; without
        k nothing is reported."""
    def stoch_matrix(self) -> _Float64Matrix:
        """The dense column-stochastic matrix S, float64 (N, N): A with each column divided by its
        total, and 1/N in every entry of a dangling node's column."""
    def google_matrix(self) -> _Float64Matrix:
        """The dense Google matrix G = alpha S + (1 - alpha)/N for the current alpha, float64 (N, N);
        every column sums to 1."""
    def balance(self) -> None:
        """Computes Balance from the stored PageRank and CheiRank. Without both it writes
        "PageRank and CheiRank need to be computed" to standard error and leaves Balance as it is."""
    @overload
    def compute_PCB(
        self,
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        personalization: npt.ArrayLike | None = None,
        dangling: npt.ArrayLike | None = None,
        method: Literal["power", "gmres"] = "power",
        progress: _Progress = None,
    ) -> None:
        """rank("Page"), rank("Chei") with the given tolerance, max_iter and personalization,
        then balance(). The three results and their iterations are stored together as the call
        returns: a call that fails (an error, Ctrl-C, a warning turned into an error) changes
        nothing.

        progress: as in rank(), with the stages "rank('Page')" and "rank('Chei')"."""
    @overload
    def compute_PCB(
        self,
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        personalization: _Weights | None = None,
        dangling: _Weights | None = None,
        method: Literal["power", "gmres"] = "power",
        progress: _Progress = None,
    ) -> None:
        """compute_PCB() with personalization given per node, as rank() takes it."""
    @overload
    def rank(
        self,
        rank_type: str | bytes | bytearray = "Page",
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        personalization: npt.ArrayLike | None = None,
        start: npt.ArrayLike | None = None,
        dangling: npt.ArrayLike | None = None,
        method: Literal["power", "gmres"] = "power",
        progress: _Progress = None,
    ) -> None:
        """Computes PageRank ("Page", on the out-links in the columns of A) or CheiRank ("Chei",
        on the reversed graph) by power iteration from the uniform vector (or the normalised
        start), stopping when the L1 change of a step falls below tolerance or after max_iter
        steps (0 to 4294967295), and stores it. personalization (N non-negative finite weights,
        not all zero, one-dimensional like start) replaces the uniform teleport and dangling
        vector for this call. Warns ConvergenceWarning when max_iter steps (0 included) did not
        reach tolerance; tolerance <= 0 asks for exactly max_iter steps and never warns. A call
        that fails, a warning turned into an error included, stores nothing. Raises ValueError
        "rank_type is either 'Page' or 'Chei'", "tolerance must not be NaN", or for a bad
        personalization or start; TypeError for one that is not a one-dimensional array-like.
        dangling (N weights, checked as personalization is) spreads the dangling nodes' score in
        place of personalization, as NetworkX's pagerank(G, dangling=...) does.
        method "gmres" solves the linear system (I - alpha S) x = (1 - alpha) v by restarted
        GMRES instead of iterating, for alpha near 1 (0.99 and beyond), where the power
        iteration needs about 1/(1 - alpha) steps: the same stopping rule (the L1 change a power
        step would make from x, below tolerance), steps counting products with G as the power
        steps do, and about 8 N * 36 bytes beyond the graph. ValueError for another method.

        progress: None or False (the default) reports nothing. True shows a tqdm progress bar
        on standard error (ImportError "... pip install tqdm" when tqdm is missing). A callable is
        called on the calling thread as progress(stage=..., step=..., total=..., change=...):
        here stage "rank('Page')" or "rank('Chei')", step k = 1, 2, ..., total max_iter and
        change the L1 change of step k; at the first and the last step, and between them at
        most about ten times a second, so that the last call has the step count of iterations
        and, when the call converged, a change below tolerance. Anything else raises TypeError.
        What the callable raises stops the call and propagates; the call then stores nothing.
        Results are the same to the bit with or without progress."""
    @overload
    def rank(
        self,
        rank_type: str | bytes | bytearray = "Page",
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        personalization: _Weights | None = None,
        start: _Weights | None = None,
        dangling: _Weights | None = None,
        method: Literal["power", "gmres"] = "power",
        progress: _Progress = None,
    ) -> None:
        """rank() with personalization and start given per node: a dict {node: weight} (nodes not in
        it weigh 0; a node given twice, by number and by label, adds up), or seed nodes of weight
        1 each, as a set or as a sequence of labels. A node is a node number (an integer) or, on a
        labelled graph, a label; ValueError names one that is neither. A sequence of numbers is a
        vector, as above, so seed nodes given by number go in a set.

        dangling, given the same ways, spreads the score of the dangling nodes (of the graph the
        ranking runs on) instead of personalization or the uniform vector, as NetworkX's
        pagerank(G, dangling=...) does; checked and normalised as personalization is."""
    @overload
    def linear_perturbation(
        self,
        rank_type: str | bytes | bytearray,
        row: SupportsIndex,
        col: SupportsIndex,
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        personalization: npt.ArrayLike | None = None,
        dangling: npt.ArrayLike | None = None,
        progress: _Progress = None,
    ) -> _Float64Vector:
        """The relative first-order response of every node's PageRank ("Page") or CheiRank
        ("Chei") to the weight of the link at (row, col) of the matrix that ranking runs on,
        divided by alpha, as a float64 (N,) array; iterated to tolerance (Euclidean change) or
        max_iter steps, with ConvergenceWarning as in rank(). A missing ranking is computed first,
        and stored only when the call succeeds. Raises ValueError for a bad rank_type or
        personalization, a NaN tolerance, or a row or col outside 0 ... N - 1.

        progress: as in rank(), with the stage "linear_perturbation('Page')" or
        "linear_perturbation('Chei')" and the Euclidean change, after the stage of rank() when
        the ranking is computed first."""
    @overload
    def linear_perturbation(
        self,
        rank_type: str | bytes | bytearray,
        row: SupportsIndex | Hashable,
        col: SupportsIndex | Hashable,
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        personalization: _Weights | None = None,
        dangling: _Weights | None = None,
        progress: _Progress = None,
    ) -> _Float64Vector:
        """linear_perturbation() with row and col given as node numbers or labels of a labelled graph
        (the link from col to row), and personalization as rank() takes it."""
    @overload
    def reduced_google_matrix(
        self,
        indices: Iterable[SupportsIndex],
        *,
        method: Literal["auto", "dense", "sparse"] = "auto",
        rank_type: str | bytes | bytearray = "Page",
        progress: _Progress = None,
    ) -> ReducedGoogleMatrix:
        """The reduced Google matrix of the nodes in indices (any iterable of node numbers except
        str), in that order; the record keeps the nodes, their labels and alpha.

        method "dense" forms the N x N Google matrix (about 16 N^2 bytes at its peak), for graphs
        of up to a few thousand nodes. "sparse" uses only products with semiS and rank-one terms,
        never an N x N matrix: at most 8 N (n + 8) bytes beyond the graph for n chosen nodes
        (and at most 8 N * 32), a copy of semiS by rows for the worker threads while the series
        run (8 bytes per link, 12 when a row or column of A sums to 0, plus 4 per node), and the
        ranking cache of semiS that PageRank uses, which it builds when missing; closed groups
        of nodes (which no link leaves) enter through their totals, and the leading eigenpair
        of G_ss comes from the secular equation of its rank-one part, so G_pr is reproducible
        however close lambda_c lies to the next eigenvalue. "auto" takes the dense
        method up to 1000 nodes (when it fits in memory) and the sparse one beyond. Both agree to
        1e-12 on G_R. Warns (ConvergenceWarning) when lambda_c is degenerate to working accuracy,
        as G_pr and G_qr are then one choice among many. Raises ValueError for an unknown method,
        an index outside 0 ... N - 1, or when indices leave no node out.

        rank_type "Chei" reduces the Google matrix of the reversed graph instead, the one
        CheiRank is the PageRank of (its S from semiS_T, with its own dangling nodes, those
        without in-links), by the same methods and with no copy of A transposed: G_R of the
        CheiRank side, as the literature pairs it with the PageRank side. ValueError "rank_type
        is either 'Page' or 'Chei'" for another.

        progress: as in rank(). Each series of the sparse method is a stage, named after what it
        sums ("reduced_google_matrix: the series for G_R, columns 1-8 of 20", ...), with total
        None and change the size of its last term (relative to the sum for the eigenvectors);
        the dense method reports its two power iterations on G_ss (total 1000, change the
        distance moved), the eigenvector series where it takes G_pr from them, and nothing
        during its LU solve."""
    @overload
    def reduced_google_matrix(
        self,
        indices: Iterable[SupportsIndex | Hashable],
        *,
        method: Literal["auto", "dense", "sparse"] = "auto",
        rank_type: str | bytes | bytearray = "Page",
        progress: _Progress = None,
    ) -> ReducedGoogleMatrix:
        """reduced_google_matrix() of nodes given as node numbers or labels of a labelled graph (ValueError
        for an object that is neither); the record keeps their labels."""
    def in_degree(self) -> _Float64Vector:
        """The column totals of A as a float64 (N,) array: entry j is the total weight of node j's
        out-links (column j)."""
    def out_degree(self) -> _Float64Vector:
        """The row totals of A as a float64 (N,) array: entry i is the total weight of the links
        into node i (row i)."""
    def all_K(self) -> tuple[list[int], list[int], list[int]]:
        """(K(), Ks(), Kb()); Kb() is evaluated first. Missing rankings are stored together as the
        call returns."""
    @property
    def iterations(self) -> dict[str, int]:
        """The steps behind each stored ranking, e.g. {"Page": 83, "Chei": 94}; a new dict. A call
        that fails leaves it as it was."""
    def K2(self) -> list[int]:
        """Each node's place in the 2DRank order: nodes enter the growing square K <= k, Ks <= k
        by max(K, Ks), ties by min(K, Ks), then by K. Computes missing rankings, stored together
        as the call returns."""
    def to_scipy(self) -> Any:
        """The adjacency matrix A as a new scipy.sparse.csc_matrix.

        float64, N x N, in canonical form (rows sorted within each column, each position stored
        once), int32 indices; A[i, j] is the weight of the link from node j to node i, so Graph(g.to_scipy())
        rebuilds the same graph. NetworkX, igraph and SciPy's csgraph put a link's source in the row
        instead: use g.to_scipy().T for them.
        """
    def __getstate__(self) -> tuple[Any, ...]:
        """The state that pickle, copy.copy and copy.deepcopy keep: (N, indptr, indices and data of
        A in CSC form, alpha, PageRank, CheiRank, Balance, the instance attributes of a subclass,
        iterations), new arrays and dicts; everything else is derived from A again."""
    def __setstate__(self, state: tuple[Any, ...], /) -> None:
        """Restores a state that __getstate__ gave, on an object made by Graph.__new__; the state is
        checked as Graph(matrix) checks its input; a state of nine fields, without iterations, as
        earlier versions wrote it, restores with iterations {}. Raises ValueError "cannot restore
        pickled state: ..." (or "malformed csc_matrix: ...") for a state that no graph gave, and
        TypeError "__setstate__() called on a Graph that is already built" on a built graph."""
    def __reduce__(self) -> tuple[Any, ...]:
        """(copyreg.__newobj__, (type(self),), self.__getstate__()): every pickle protocol, 0 to 5,
        rebuilds the graph through __new__ and __setstate__, so a subclass keeps its class and its
        instance attributes."""
    def to_pandas(self) -> Any:
        """A pandas DataFrame with one row per node, indexed by label (by node number on a graph
        without labels), with the columns PageRank, CheiRank, Balance, K, Ks, K2, as the
        properties and methods of those names give them, and in_weight and out_weight, the total
        weight of the links into and out of the node (out_degree() and in_degree(), which give
        the row and column totals of A); rankings and balance
        that are not stored are computed first with the defaults of rank() and stored. Needs
        pandas (ImportError otherwise)."""
    def invariant_subspaces(
        self, *, max_size: SupportsIndex = 1000
    ) -> tuple[list[np.ndarray[tuple[int], np.dtype[np.int64]]], np.ndarray[tuple[int], np.dtype[np.int64]]]:
        """(subspaces, core): the invariant subspaces of S, sets of nodes that no link leaves,
        each as a sorted int64 array of node numbers, and the core space, every other node.
        A node belongs to a subspace when the nodes it reaches by following links number at
        most max_size and hold no dangling node (whose column of S reaches every node); reachable
        sets that share nodes form one subspace, which may then exceed max_size. S is block
        triangular over them, so its spectrum is that of each subspace block and of the core
        block (Frahm, Georgeot and Shepelyansky, J. Phys. A 44, 465101 (2011)). Linear in the
        links, plus the union of the small reachable sets. ValueError for max_size below 1."""
    @overload
    def subspace_eigenvalues(
        self,
        *,
        k: SupportsIndex = 50,
        max_size: SupportsIndex = 1000,
        vectors: Literal[False] = False,
        progress: _Progress = None,
    ) -> tuple[_Complex128Vector, np.ndarray[tuple[int], np.dtype[np.bool_]]]:
        """(values, in_subspace): every eigenvalue of every invariant subspace of S
        (invariant_subspaces(max_size=max_size)), from the dense blocks of their strong
        components (S is block triangular over them), so with its multiplicity (each closed
        class gives one copy of 1), and the k eigenvalues of largest modulus of the core block by
        Krylov-Schur, where the gap to 1 is large; together in the order of stoch_eigenvalues,
        with in_subspace True for a subspace's value. Memory: one component's dense block at a
        time (at most 8 max_size^2 bytes) and, for the core, a copy of its links (12 bytes each)
        and the Krylov basis of 2 k + 21 vectors of its size. progress reports the Krylov
        restarts, as stoch_eigenvalues does. ValueError for k outside 0 ... the core's size or
        max_size below 1.

        vectors=True adds a third item: their unit eigenvectors, a complex128 array of N rows
        and one column per value, column j for values[j]. A subspace value's vector is the
        eigenvector of its strong component's block there, extended to the components that
        component links into, x_B = (lambda I - S_BB)^-1 S_BA x_A, and zero elsewhere; a core
        value's vector is the core eigenvector from the Krylov-Schur run (residual at most 1e-10
        on the core block), extended in the same way to the subspaces that the core links into
        (its dangling nodes reach all of them). When the value is also an eigenvalue, to 1e-10,
        of a component further along, that solve is singular: where it still has a solution (to
        1e-10) the column takes the one of least norm; where it has none, the value is defective
        (such as the 0 of a chain of lone nodes ending in a cycle), the column is the vector of
        that lower copy, and one quavel.ConvergenceWarning counts such columns. Repeated values
        within one component get the vectors np.linalg.eig gives its block. Memory beyond the
        values: 16 N bytes per value for the result, 24 bytes per core node and core value
        while the core's vectors are formed, and the blocks of the components (24 bytes per
        squared component size)."""
    @overload
    def subspace_eigenvalues(
        self,
        *,
        k: SupportsIndex = 50,
        max_size: SupportsIndex = 1000,
        vectors: Literal[True],
        progress: _Progress = None,
    ) -> tuple[_Complex128Vector, np.ndarray[tuple[int], np.dtype[np.bool_]], _Complex128Matrix]:
        """(values, in_subspace): every eigenvalue of every invariant subspace of S
        (invariant_subspaces(max_size=max_size)), from the dense blocks of their strong
        components (S is block triangular over them), so with its multiplicity (each closed
        class gives one copy of 1), and the k eigenvalues of largest modulus of the core block by
        Krylov-Schur, where the gap to 1 is large; together in the order of stoch_eigenvalues,
        with in_subspace True for a subspace's value. Memory: one component's dense block at a
        time (at most 8 max_size^2 bytes) and, for the core, a copy of its links (12 bytes each)
        and the Krylov basis of 2 k + 21 vectors of its size. progress reports the Krylov
        restarts, as stoch_eigenvalues does. ValueError for k outside 0 ... the core's size or
        max_size below 1.

        vectors=True adds a third item: their unit eigenvectors, a complex128 array of N rows
        and one column per value, column j for values[j]. A subspace value's vector is the
        eigenvector of its strong component's block there, extended to the components that
        component links into, x_B = (lambda I - S_BB)^-1 S_BA x_A, and zero elsewhere; a core
        value's vector is the core eigenvector from the Krylov-Schur run (residual at most 1e-10
        on the core block), extended in the same way to the subspaces that the core links into
        (its dangling nodes reach all of them). When the value is also an eigenvalue, to 1e-10,
        of a component further along, that solve is singular: where it still has a solution (to
        1e-10) the column takes the one of least norm; where it has none, the value is defective
        (such as the 0 of a chain of lone nodes ending in a cycle), the column is the vector of
        that lower copy, and one quavel.ConvergenceWarning counts such columns. Repeated values
        within one component get the vectors np.linalg.eig gives its block. Memory beyond the
        values: 16 N bytes per value for the result, 24 bytes per core node and core value
        while the core's vectors are formed, and the blocks of the components (24 bytes per
        squared component size)."""
    @overload
    def subspace_eigenvalues(
        self,
        *,
        k: SupportsIndex = 50,
        max_size: SupportsIndex = 1000,
        vectors: bool,
        progress: _Progress = None,
    ) -> (
        tuple[_Complex128Vector, np.ndarray[tuple[int], np.dtype[np.bool_]]]
        | tuple[_Complex128Vector, np.ndarray[tuple[int], np.dtype[np.bool_]], _Complex128Matrix]
    ):
        """(values, in_subspace): every eigenvalue of every invariant subspace of S
        (invariant_subspaces(max_size=max_size)), from the dense blocks of their strong
        components (S is block triangular over them), so with its multiplicity (each closed
        class gives one copy of 1), and the k eigenvalues of largest modulus of the core block by
        Krylov-Schur, where the gap to 1 is large; together in the order of stoch_eigenvalues,
        with in_subspace True for a subspace's value. Memory: one component's dense block at a
        time (at most 8 max_size^2 bytes) and, for the core, a copy of its links (12 bytes each)
        and the Krylov basis of 2 k + 21 vectors of its size. progress reports the Krylov
        restarts, as stoch_eigenvalues does. ValueError for k outside 0 ... the core's size or
        max_size below 1.

        vectors=True adds a third item: their unit eigenvectors, a complex128 array of N rows
        and one column per value, column j for values[j]. A subspace value's vector is the
        eigenvector of its strong component's block there, extended to the components that
        component links into, x_B = (lambda I - S_BB)^-1 S_BA x_A, and zero elsewhere; a core
        value's vector is the core eigenvector from the Krylov-Schur run (residual at most 1e-10
        on the core block), extended in the same way to the subspaces that the core links into
        (its dangling nodes reach all of them). When the value is also an eigenvalue, to 1e-10,
        of a component further along, that solve is singular: where it still has a solution (to
        1e-10) the column takes the one of least norm; where it has none, the value is defective
        (such as the 0 of a chain of lone nodes ending in a cycle), the column is the vector of
        that lower copy, and one quavel.ConvergenceWarning counts such columns. Repeated values
        within one component get the vectors np.linalg.eig gives its block. Memory beyond the
        values: 16 N bytes per value for the result, 24 bytes per core node and core value
        while the core's vectors are formed, and the blocks of the components (24 bytes per
        squared component size)."""
    def linear_response(
        self,
        rank_type: str | bytes | bytearray,
        links: Iterable[tuple[SupportsIndex | Hashable, SupportsIndex | Hashable]],
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_iter: SupportsIndex = 1000,
        *,
        factors: Iterable[SupportsFloat] | None = None,
        personalization: _Weights | None = None,
        dangling: _Weights | None = None,
        progress: _Progress = None,
    ) -> _Float64Vector:
        """The relative first-order response of every node's PageRank ("Page") or CheiRank
        ("Chei") when the weight of each link (row, col) in links is multiplied by
        1 + eps * factors[k] (1 for every link when factors is None) and the columns are
        renormalised, divided by alpha, as a float64 (N,) array: d ln r_i / d eps / alpha. The
        sum of linear_perturbation's single-link responses, each times its factor, from one
        iteration (tolerance, max_iter, ConvergenceWarning, personalization and progress as
        there; the stage is "linear_response('Page')"). (row, col) is the entry of the matrix the
        ranking runs on, as in linear_perturbation; nodes are node numbers or labels. Raises
        ValueError for a link that is no pair or names no node, a node outside 0 ... N - 1,
        factors of another length or a NaN or infinite factor."""
    @property
    def labels(self) -> npt.NDArray[Any] | None:
        """The node labels, a read-only (N,) array (int64 when every label is an integer, object
        otherwise) whose entry i labels node i; None for a graph built from node numbers. Given
        by from_edges with labels or relabel=True, from_networkx and read_edges; kept by pickling
        and copying. Where a method takes nodes, an integer is a node number on every graph and
        any other object is a label: g.labels[k] names node k, so a graph whose labels are
        integers is given node numbers (np.searchsorted(g.labels, ids) finds them, the labels
        being sorted there)."""
    def eigs(
        self,
        k: SupportsIndex,
        *,
        matrix: Literal["S", "G"] = "S",
        ncv: SupportsIndex | None = None,
        tolerance: SupportsFloat | SupportsIndex = 1e-10,
        max_restarts: SupportsIndex = 500,
        vectors: bool = True,
        left: bool = False,
        progress: _Progress = None,
    ) -> EigenResult:
        """The k eigenvalues of largest modulus of the stochastic matrix S (matrix="S") or of the
        Google matrix G for the current alpha ("G"), with their eigenvectors, residuals and
        condition estimates from one run, as an EigenResult; values in the order of
        stoch_eigenvalues(k=k). Matrix-free Krylov-Schur restarts on the operator rank() uses.

        ncv: the vectors of the Krylov basis, at least k + 2; 2k + 20 when None. A larger basis
        takes fewer restarts and more memory; one as large as the space it lives in (below)
        decomposes the matrix densely, O(N^3). tolerance: a value has converged when
        ||M v - lambda v|| <= tolerance for its unit eigenvector v (Schur vectors are locked at
        tolerance / 100).
        max_restarts: the restart limit (at least 1). When it is reached, the call still returns:
        every value, converged or the best approximation, with converged False for those whose
        residual is above tolerance, and one quavel.ConvergenceWarning that counts them.
        vectors=False leaves vectors None (residuals are still computed, a few vectors at a time).

        left=True adds left_vectors and left_residuals: a second Krylov-Schur run, on M^T, of the
        same k, ncv, tolerance and max_restarts, its values matched to the right ones by distance;
        among copies of one eigenvalue the left vectors are made biorthogonal to the right ones, so
        that column j belongs to value j. Left vectors whose residual for values[j] exceeds
        tolerance get a ConvergenceWarning of their own (those of a value not determined to the
        tolerance among them: the two runs then find different values).

        condition[j] = ||x|| ||y|| / |y^H x| for the right and left eigenvectors x and y of lambda_j
        in the projected matrix Q^T M Q of the Schur vectors Q: a lower bound of the condition of
        lambda_j as an eigenvalue of M (that condition itself for a dense decomposition of a graph
        whose nodes all have in-links); with left=True, the larger of that and 1 / |y^H x| for the
        unit left and right vectors of M. To first order the error of lambda_j is at most
        condition[j] times the residual. When that bound, condition[j] * max(residuals[j], 2.2e-16),
        exceeds tolerance for a converged value, the value is not determined to the tolerance (a
        defective or nearly multiple eigenvalue, such as the eigenvalue 0 of many networks): one
        quavel.ConvergenceWarning (a RuntimeWarning) counts those values and gives the largest
        bound. Copies of a multiple eigenvalue whose eigenvectors are independent (1 for every
        closed class) keep a small condition.

        Memory beyond the graph, in bytes: 8 N (ncv + 2k + 20) with vectors, 8 N (ncv + 50) without,
        and 8 N (ncv + 4k + 30) with left vectors, plus 32 KiB per basis vector and per value for
        blocks of rows; besides the operator's cache of S (4 bytes per link and 12 per node), built
        by the first rank() or eigs() and kept for both. No copy of the links. The basis for the
        right vectors holds only one coordinate for all the nodes without in-links (exact: every
        product of S or G is constant over them). With ncv at least that basis's size, five dense
        matrices of its size instead.

        progress: as in rank(), each restart a step of stage "eigs" (the left run's "eigs (left
        vectors)"), total max_restarts, change the largest residual of the values still looked
        for. Interruptible by Ctrl-C between products. Raises ValueError for k outside
        [1, N], ncv below k + 2, a tolerance that is not positive and finite, max_restarts
        below 1, another matrix, or S holding NaN or infinity."""

def from_numpy(matrix: npt.ArrayLike, /) -> Graph:
    """Create Graph from numpy array

    The graph whose adjacency matrix A is the given square array, read as float64 (other dtypes,
    bools and nested lists are cast; the input is only read). A[i, j] is the weight of the link
    from node j to node i, so column j holds the out-links of node j. Only entries with
    |value| > 1e-12 are stored: zeros, tiny values and NaN are dropped, infinities kept. Raises
    ValueError for an array that is not two-dimensional ("from_numpy expects a two-dimensional
    array, got N dimensions") or not square ("adjacency matrix must be square, got R x C"),
    before any entry is read, and MemoryError when the stored entries do not fit.
    """

def from_edgelist(filename: _FileName, /) -> Graph:
    """Create Graph from edgelist file

    Reads the module's own edge-list format: a first line giving the node count N, then one link
    per line as "i j value", meaning A[i, j] += value, a link from node j to node i (repeated
    links add up). filename is a str, bytes, bytearray or os.PathLike. A file that cannot be
    opened prints "Error: Could not open file Ostrel" and the name, and gives an empty graph; a
    malformed or out-of-range line is skipped with a warning on standard error. A read error part
    way through raises OSError naming the file; a NUL byte in the name raises ValueError
    ("embedded null byte").
    """

class ConvergenceWarning(RuntimeWarning):
    """An iteration stopped at its step limit before its change fell below the tolerance."""

def from_edges(
    source: npt.ArrayLike,
    target: npt.ArrayLike,
    weight: npt.ArrayLike | None = None,
    *,
    num_nodes: SupportsIndex | None = None,
    relabel: bool = False,
) -> Graph:
    """Build a Graph from parallel arrays of links.

    Link k goes from node source[k] to node target[k] with weight weight[k] (1.0 for every
    link when weight is None), so it becomes the entry A[target[k], source[k]] of the adjacency
    matrix; repeated links add up. source and target are one-dimensional integer array-likes
    of equal length (NumPy arrays of any integer type, pandas Series, lists; floating-point
    values are accepted when they are whole numbers, booleans are not); weight is an array-like
    of real numbers, stored as given (zeros, negative values, NaN and infinities included).
    num_nodes defaults to the largest node number + 1. Raises ValueError naming the first bad
    entry: a negative or fractional node number, one not below num_nodes, unequal lengths, such
    as "source[3] = -1 is negative", "target[5] = 7 is not a node of a graph with 5 nodes" or
    "source[1] = 1.5 is not an integer"; TypeError for a weight that is not a number, such as
    "weight[1] = None is not a number".

    Nodes may also be named by labels: any hashable objects but None (strings, tuples, integers
    beside them), given as lists, tuples, pandas Series or arrays of objects or strings. The
    distinct labels of source and target become the nodes, numbered in sorted order of their
    labels, or in order of first appearance (link by link, source before target) when the
    labels do not sort, such as strings mixed with numbers; the graph keeps them as labels.
    relabel=True does the same for integer node numbers with gaps (the ids of a SNAP file, say):
    node k is the k-th smallest id, and the ids are the labels. num_nodes cannot be given with
    labels or with relabel=True (ValueError).
    """

def from_networkx(
    G: Any, weight: Hashable | None = "weight", nodelist: Iterable[Hashable] | None = None
) -> Graph:
    """Build a Graph from a NetworkX graph.

    Node i of the result is nodelist[i], or list(G)[i] when nodelist is None, and is labelled
    with that NetworkX node; edges that touch
    a node outside nodelist are left out. An edge u -> v becomes the entry A[i(v), i(u)];
    undirected edges give both directions (a self-loop once), and the edges of a multigraph
    between the same nodes add up. Edge weights are read from the attribute named by weight,
    1.0 when the attribute is absent or weight is None. NetworkX is needed only for this
    function: ImportError when it is not installed, TypeError when G is not a NetworkX graph or
    a weight is not a number, ValueError when nodelist repeats a node or names one that G does not have.
    """

def read_edges(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    *,
    format: Literal["snap", "csv", "tsv", "mtx"] | None = None,
    relabel: bool | None = None,
    weighted: bool | None = None,
    delimiter: str | None = None,
    source: str | SupportsIndex | None = None,
    target: str | SupportsIndex | None = None,
    weight: str | SupportsIndex | None = None,
    comments: str | None = "#%",
    on_error: Literal["raise", "warn"] = "raise",
    progress: _Progress = None,
) -> Graph:
    """Read a Graph from a file of links in one of the field's formats.

    format is "snap" (whitespace edge lists: SNAP, KONECT and NetworkX's, one "source target"
    or "source target weight" line per link, or NetworkX's "u v {'weight': w}"), "csv" or "tsv"
    (a header row, then one link per row; fields may be double-quoted), or "mtx" (Matrix Market
    coordinate: real, integer or pattern, general, symmetric or skew-symmetric; entry (i, j, w)
    is a link from node i to node j, 1-based). None guesses it from the extension (.csv, .tsv,
    .mtx and .mm; anything else is snap) after taking off .gz, .bz2 or .xz, and a first line
    starting "%%MatrixMarket" is always mtx. Files compressed with gzip, bzip2 or xz are
    recognised by their first bytes and decompressed with Python's own modules. Repeated links
    add up, as in from_edges; a link from u to v becomes A[v, u].

    The nodes: with relabel=None or True (None means False for mtx), the distinct ids of the
    file in increasing order, node k being the k-th smallest, kept as g.labels (int64); when
    some id is not an integer, every id is read as a name (str) and the names are the nodes in
    sorted order, kept as an object array. No node is made up for a gap between ids.
    relabel=False takes integer ids as node numbers (N = the largest + 1, or the size line's
    for mtx, node k being row k + 1) and gives no labels.

    Columns: source and target default to the first two fields and the weight to the third,
    when a line has one (snap: every line then needs three) or, in CSV and TSV, when the first
    row's third field is a number; the weight is 1.0 otherwise. source, target and weight may
    name a column by its place from 0, or in CSV and TSV by its header name; weight may also
    name the key of NetworkX's attribute dicts. weighted=False ignores any weight, True needs
    one. delimiter replaces the format's separator (blanks for snap, "," for csv, tab for tsv).
    A line whose first non-blank character is in comments is skipped, as are blank lines; in
    snap files a field starting with one ends its line. Matrix Market comments are "%" lines.

    Errors: a missing file raises FileNotFoundError, as open() does. A bad line raises ValueError
    naming the file and line and showing the line, such as "edges.csv, line 17: expected 3
    fields, as the header (line 1) has, got 1: 'abc'"; so do a bad header, a Matrix Market size
    line that is not square or declares another number of entries than follow, and compressed
    data cut short. on_error="warn" skips bad lines instead, with one RuntimeWarning that counts
    them and shows the first. A file without links gives a graph without links (N = 0, or the
    declared size for mtx). Nothing is written to standard error. The lines are read on as many
    threads as the process has CPUs, with the same result for any number of them.

    progress: as in Graph.rank(), with the stage "read_edges: reading the links" (and "read_edges:
    reading the names" where the ids are names), step the chunks of 4 MiB read so far, total
    their count, and change NaN (reading has no measure of its own).
    """

def set_num_threads(n: SupportsIndex) -> None:
    """Run quavel's native calls on n threads, the calling thread included (1 to 65536).

    The default is every CPU the process may run on (its affinity mask). The calling thread
    keeps the interpreter's lock throughout a call and alone runs Python (interruption checks,
    warnings, progress); the other threads only compute. The work is cut into pieces fixed by
    the graph, never by the thread count, and every sum is combined in a fixed order, so the
    results are bit for bit the same on any number of threads. The setting is per process and
    takes effect at the next call; a child made by fork() starts its own threads, with the
    parent's setting.

    Processes that share a machine (pytest-xdist workers, multiprocessing pools, Dask workers)
    should share its cores: set_num_threads(os.cpu_count() // processes) in each. quavel's
    threads are its own, not OpenMP's or the BLAS's, so threadpoolctl neither sees nor limits
    them; its dense kernels run the BLAS on one thread whatever the caller's BLAS setting.

    n outside [1, 65536] raises ValueError, a non-integer TypeError.
    """

def get_num_threads() -> int:
    """The number of threads quavel's native calls run on, as set by set_num_threads()."""

@final
class EigenResult:
    """The leading eigenpairs of S or G from one run of Graph.eigs, entry j of every array
    belonging to eigenvalue j. The arrays are read-only views of the record."""

    @property
    def values(self) -> _Complex128Vector:
        """The eigenvalues, complex128 (k,), by decreasing modulus as stoch_eigenvalues(k=k)
        orders them."""
    @property
    def vectors(self) -> _Complex128Matrix | None:
        """The right eigenvectors M v = lambda v as the columns of a complex128 (N, k) array,
        each of unit length, a conjugate pair's columns conjugates; None for vectors=False."""
    @property
    def left_vectors(self) -> _Complex128Matrix | None:
        """The left eigenvectors y^H M = lambda y^H (as scipy.linalg.eig(left=True) gives them)
        as the columns of a complex128 (N, k) array, each of unit length; None unless
        left=True."""
    @property
    def residuals(self) -> _Float64Vector:
        """||M v - lambda v|| for each value and its unit right eigenvector v, float64 (k,),
        computed by a product with M after the run."""
    @property
    def left_residuals(self) -> _Float64Vector | None:
        """||y^H M - lambda y^H|| for each value and its unit left eigenvector y, float64 (k,);
        None unless left=True."""
    @property
    def converged(self) -> np.ndarray[tuple[int], np.dtype[np.bool_]]:
        """Whether each residual is at most the tolerance, a new bool (k,) array."""
    @property
    def condition(self) -> _Float64Vector:
        """The condition estimate of each value, float64 (k,): 1 / |y^H x| for its unit right
        and left eigenvectors in the projected matrix (see Graph.eigs); inf where they are
        orthogonal to working accuracy."""
    @property
    def matrix(self) -> Literal["S", "G"]:
        """The matrix whose eigenpairs these are."""
    @property
    def restarts(self) -> int:
        """The Krylov-Schur restarts of the run for the right eigenvectors (0 when the matrix
        was decomposed densely)."""
    @property
    def products(self) -> int:
        """The products of M, or M^T, by a vector in all: the runs', the residuals' and, for a
        dense decomposition, one per column."""
