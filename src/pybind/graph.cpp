/*
 * Exposes the C++ Graph class to Python: constructors, properties, rankings, spectra, pickling and
 * export to SciPy and pandas. register_graph binds the helpers above it, which turn Python
 * arguments into what Graph takes and build Python objects from what it returns. Computations
 * bound through with_progress gain a last argument whose scope lasts as long as the call. Pickling
 * writes a tuple in graph_state and reads it back by position in graph_from_state; labels follow
 * in a separate step, because they are kept with the Python object and not in the Graph. Some
 * methods are registered twice, for plain numbers and then for labels, and pybind11 tries the
 * overloads in that order.
 */
#include "io/dense_arrays.hpp"
#include "graph/graph.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi
#include "casters/csc_matrix.hpp"
#include "labels.hpp"
#include "node_arguments.hpp"
#include "pickling.hpp"
#include "spectra/invariant_subspaces.hpp"
#include "spectra/leading_spectra.hpp"
#include "progress.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using quavel_pickling::require_state;

namespace {

// Hands the loaded matrix over without copying its entries.
Eigen::SparseMatrix<double> taken(CscMatrix& input) {
    // The swap leaves the empty matrix in input, so the argument must not be read again after this
    // call.
    Eigen::SparseMatrix<double> out;
    out.swap(input.matrix);
    return out;
}

// Read-only views of the result members; the returned array keeps the Graph alive.
const Eigen::VectorXd& page_rank(const Graph& g) { return g.PageRank; }
const Eigen::VectorXd& chei_rank(const Graph& g) { return g.CheiRank; }
const Eigen::VectorXd& balance_of(const Graph& g) { return g.Balance; }

// A damping factor; the message shows the value as Python writes it.
void set_alpha(Graph& g, double alpha) {
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // it, and the negation turns that into the error. The bounds 0 and 1 themselves are accepted.
    if (!(alpha >= 0.0 && alpha <= 1.0))
        throw py::value_error("alpha must lie in [0, 1], got " + py::repr(py::float_(alpha)).cast<std::string>());
    g.alpha = alpha;
}

// A new dict at each access, PageRank's count first.
py::dict iterations_of(const Graph& g) {
    py::dict counts;
    for (const char* key : {"Page", "Chei"}) {
        // find leaves the map as it is, so a ranking without a count gives no key in the dict
        // rather than a count of 0.
        const auto found = g.iterations.find(key);
        if (found != g.iterations.end()) counts[key] = found->second;
    }
    return counts;
}

using Places = py::typing::List<int>;

// Each node's place, as a list built here: pybind11's list caster reports a list or an
// int it cannot allocate as "Unable to convert function return value".
Places places(const std::vector<int>& place) {
    // The new list's slots are null until filled. If an int fails to allocate below, the owning
    // handle frees the half-filled list, which Python allows.
    auto list = py::reinterpret_steal<Places>(PyList_New(static_cast<py::ssize_t>(place.size())));
    if (!list) throw py::error_already_set();
    for (size_t i = 0; i < place.size(); ++i) {
        PyObject* item = PyLong_FromLong(place[i]);
        if (item == nullptr) throw py::error_already_set();
        // SET_ITEM takes over the reference to item, so no decref follows. It does not release an
        // old value either, which is right only because the slot is still empty.
        PyList_SET_ITEM(list.ptr(), static_cast<py::ssize_t>(i), item);
    }
    return list;
}

py::typing::Tuple<Places, Places, Places> all_places(Graph& g) {
    const auto [k, ks, kb] = g.all_K();
    // The three handles own their lists until the function returns. PyTuple_Pack takes references
    // of its own, so the lists live on in the tuple.
    const Places first = places(k), second = places(ks), third = places(kb);
    auto all = py::reinterpret_steal<py::typing::Tuple<Places, Places, Places>>(
        PyTuple_Pack(3, first.ptr(), second.ptr(), third.ptr()));
    if (!all) throw py::error_already_set();
    return all;
}

// A is compressed and canonical by construction, so its three arrays are a valid CSC
// matrix as they stand.
py::object to_scipy(const Graph& g) {
    // The arrays are copied into NumPy's memory, so the SciPy matrix shares nothing with the graph
    // and may outlive it or be edited freely.
    const SpMat& A = g.A;
    const auto cols = static_cast<py::ssize_t>(A.cols());
    const auto nnz = static_cast<py::ssize_t>(A.nonZeros());
    py::array_t<double> data(nnz);
    py::array_t<int32_t> indices(nnz);
    // One pointer per column and a final one equal to nnz: three columns holding 2, 0 and 1
    // entries give 0, 2, 2, 3.
    py::array_t<int32_t> indptr(cols + 1);
    std::copy(A.valuePtr(), A.valuePtr() + nnz, data.mutable_data());
    std::copy(A.innerIndexPtr(), A.innerIndexPtr() + nnz, indices.mutable_data());
    // Without columns the one pointer is written by hand, so that Eigen's outer index array is not
    // read for an empty matrix.
    if (cols == 0)
        indptr.mutable_data()[0] = 0;
    else
        std::copy(A.outerIndexPtr(), A.outerIndexPtr() + cols + 1, indptr.mutable_data());
    const py::object csc_matrix = py::module_::import("scipy.sparse").attr("csc_matrix");
    // The shape is given because SciPy would otherwise infer the row count from the largest row
    // index, and lose trailing rows that have no entry.
    py::object matrix = csc_matrix(py::make_tuple(data, indices, indptr),
                                   py::arg("shape") = py::make_tuple(A.rows(), A.cols()));
    // Tells SciPy that the indices are sorted and free of duplicates, which it would otherwise
    // scan the arrays to find out.
    matrix.attr("has_canonical_format") = true;
    return matrix;
}

// Only a count of exactly 1 stays singular: "1 link", but "0 links" and "2 links".
std::string counted(long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

py::str graph_repr(const py::object& self) {
    // self comes in as a Python object, not as a Graph, so that the type's name can be read from
    // it: a subclass shows its own module and name. Three nodes with one link, two of them
    // dangling, read "3 nodes, 1 link, 2 dangling" before alpha.
    const auto& g = self.cast<const Graph&>();
    const long long dangling = std::count(g.is_dangling.begin(), g.is_dangling.end(), true);
    const py::handle type = py::type::handle_of(self);
    return py::str("<{}.{}: {}, {}, {} dangling, alpha={}>")
        .format(type.attr("__module__"), type.attr("__qualname__"), counted(g.N, "node"),
                counted(g.A.nonZeros(), "link"), dangling, py::repr(py::float_(g.alpha)));
}

// A copy of the stored values, never a view: the state outlives the object.
template <class Vector>
py::array_t<typename Vector::Scalar> copied(const Vector& v) {
    // Given a pointer and no base object, array_t allocates its own buffer and copies the values
    // into it.
    return py::array_t<typename Vector::Scalar>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Python subclasses may carry attributes of their own.
py::dict attributes_of(py::handle self) {
    // An instance without a __dict__ yields an empty dict, so this field of the state is a dict in
    // either case, as graph_from_state requires.
    if (py::hasattr(self, "__dict__")) return py::dict(self.attr("__dict__"));
    return {};
}

Eigen::VectorXd ranking(py::handle v, int N) {
    using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;
    // The flags ask for contiguous doubles, converting where needed, which is what lets the Map
    // below read the data as one plain run.
    const auto values = quavel_pickling::numeric_array<Values>(v, "a ranking must hold numbers");
    // An empty array stands for a ranking that was not stored. With N = 4, shapes (0,) and (4,)
    // pass, while (3,) and (1, 4) are refused.
    require_state(values.ndim() == 1 && (values.size() == 0 || values.size() == N),
                  "a ranking needs no entry or one per node");
    // The return type is an owning vector, so the mapped values are copied before the array behind
    // them is released.
    return Eigen::Map<const Eigen::VectorXd>(values.data(), values.size());
}

// An integer as the integer arguments take one (an int or an object with __index__, never a
// float), PyLong_AsLongLongAndOverflow's way; nothing for any other object.
std::optional<long long> integer_of(py::handle v, int& overflow) {
    overflow = 0;
    // The float test comes first, so a float subclass that defines __index__ is still refused.
    if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr())) return std::nullopt;
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    // An __index__ that raises counts as no integer once no_match_unless_fatal has returned.
    if (!index) {
        quavel_detail::no_match_unless_fatal();
        return std::nullopt;
    }
    // A value beyond long long comes back as -1 with overflow set to 1 or -1 by its sign, so
    // callers must look at overflow before they trust a -1.
    return PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
}

// Compares sizes only. In the empty graph a vector of size 0 matches N = 0 and so counts as
// stored.
bool is_stored(const Eigen::VectorXd& ranking, const Graph& g) { return ranking.size() == g.N; }

// The counts of the stored rankings only: a state never pairs a count with no ranking.
py::dict stored_iterations(const Graph& g) {
    py::dict counts;
    // The pairs hold pointers, so that choosing a ranking does not copy its vector.
    for (const auto& [key, ranking] : {std::pair{"Page", &g.PageRank}, std::pair{"Chei", &g.CheiRank}}) {
        const auto found = g.iterations.find(key);
        // A count whose ranking has another size than N is left out here, because iterations_from
        // would refuse the whole state on loading.
        if (found != g.iterations.end() && is_stored(*ranking, g)) counts[key] = found->second;
    }
    return counts;
}

// (N, indptr, indices, data of A, alpha, PageRank, CheiRank, Balance, attributes, iterations),
// and the labels after them on a labelled graph.
py::tuple graph_state(py::handle self) {
    const Graph& g = self.cast<const Graph&>();
    const SpMat& A = g.A;
    const auto stored = static_cast<py::ssize_t>(A.nonZeros());
    // graph_from_state reads these fields by position, so a change in their order or number has to
    // be made in both functions, along with the size checks there and in restore_labels.
    py::tuple state = py::make_tuple(
        g.N, py::array_t<int>(A.outerSize() + 1, A.outerIndexPtr()), py::array_t<int>(stored, A.innerIndexPtr()),
        py::array_t<double>(stored, A.valuePtr()), g.alpha, copied(g.PageRank), copied(g.CheiRank),
        copied(g.Balance), attributes_of(self), stored_iterations(g));
    const py::object labels = quavel_labels::get(self);
    // An unlabelled graph gives 10 fields and a labelled one 11; the size alone tells them apart
    // on loading.
    if (labels.is_none()) return state;
    return state + py::make_tuple(labels);
}

int node_count(py::handle n) {
    int overflow = 0;
    const std::optional<long long> N = integer_of(n, overflow);
    // This check must come first: the two below dereference N.
    require_state(N.has_value(), "the node count is not an integer");
    // Too large a positive value is let through here, for its -1 would otherwise be reported as
    // negative. 2**70 gives overflow 1 and N = -1: it passes this line and fails the next as too
    // large. -2**70 gives overflow -1 and fails here.
    require_state(overflow > 0 || *N >= 0, "negative node count");
    require_state(overflow == 0 && *N <= std::numeric_limits<int>::max(), "node count exceeds 2147483647");
    return static_cast<int>(*N);
}

// As many stored entries as A has row indices.
py::ssize_t stored_count(py::handle indices) {
    // Any object with a length passes this step; the contents are left to csc_from_arrays. A
    // length of -1 means that Python has an error set, which is dealt with before the state is
    // reported as bad.
    const py::ssize_t count = PyObject_Length(indices.ptr());
    if (count < 0) {
        quavel_detail::no_match_unless_fatal();
        require_state(false, "the row indices of A are not an array");
    }
    return count;
}

// A's three arrays, checked as Graph(matrix) checks them; arrays NumPy cannot read as numbers
// are a bad state rather than NumPy's own error.
SpMat adjacency_of(int N, const py::tuple& state) {
    try {
        // N is both the row and the column count, as A is square. The state holds the arrays in
        // the order column pointers, row indices, values.
        return csc_from_arrays(N, N, stored_count(state[2]), state[1], state[2], state[3]);
    } catch (const py::error_already_set& e) {
        // Only Python errors are caught here, and those that must_propagate picks out are rethrown
        // unchanged; the others fall through to the message below.
        if (quavel_detail::must_propagate(e)) throw;
    }
    require_state(false, "the arrays of A must hold numbers");
    return {};
}

// What the alpha property takes; a str, None or an int beyond any double is no damping factor.
double damping(py::handle a) {
    py::detail::make_caster<double> alpha;
    // The second argument of load permits conversion, so an int is taken as well as a float.
    require_state(alpha.load(a, true), "alpha is not a number");
    // NaN fails both comparisons and is refused, as in set_alpha.
    require_state(static_cast<double>(alpha) >= 0.0 && static_cast<double>(alpha) <= 1.0, "alpha must lie in [0, 1]");
    return alpha;
}

// As the iterations property gives them, with a count only for a ranking the state holds.
std::map<std::string, uint32_t> iterations_from(py::handle field, const Graph& g) {
    const char* format = "iterations must map 'Page' or 'Chei' to a step count from 0 to 4294967295";
    require_state(PyDict_Check(field.ptr()), format);
    std::map<std::string, uint32_t> counts;
    for (const auto item : py::reinterpret_borrow<py::dict>(field)) {
        PyObject* key = item.first.ptr();
        // The type test has to come first, since PyUnicode_CompareWithASCIIString may be called
        // only on a str.
        const bool page = PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "Page") == 0;
        const bool chei = PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "Chei") == 0;
        int overflow = 0;
        // A value that is no integer becomes -1, so the range check below refuses it together with
        // the negative counts. Overflow is tested on its own because it too gives -1.
        const long long steps = integer_of(item.second, overflow).value_or(-1);
        require_state((page || chei) && overflow == 0 && steps >= 0 && steps <= std::numeric_limits<uint32_t>::max(),
                      format);
        // Reads the rankings from g, so the caller must have restored PageRank and CheiRank
        // before. The check above leaves "Chei" as the only other key when page is false.
        require_state(is_stored(page ? g.PageRank : g.CheiRank, g), "an iteration count needs its ranking");
        counts[page ? "Page" : "Chei"] = static_cast<uint32_t>(steps);
    }
    return counts;
}

std::pair<Graph, py::dict> graph_from_state(const py::tuple& state) {
    // Nine fields: a state written before iterations were kept, restored with none; eleven:
    // a labelled graph's.
    require_state(state.size() == 10 || state.size() == 9 || state.size() == 11, "a Graph needs 10 fields");
    // The node count is read first because the sizes of the matrix, the rankings and the labels
    // are checked against it.
    const int N = node_count(state[0]);
    // With N = 0 this default graph stays in place and the array fields of A are not looked at.
    Graph g;
    // The empty graph is the default one, without the builders' empty-graph lines.
    if (N > 0) g = Graph(adjacency_of(N, state));
    g.alpha = damping(state[4]);
    // The rankings go in before the iterations, which are checked against them. With the two the
    // other way round, a count in a state of a non-empty graph would be refused for want of its
    // ranking.
    g.PageRank = ranking(state[5], N);
    g.CheiRank = ranking(state[6], N);
    g.Balance = ranking(state[7], N);
    require_state(PyDict_Check(state[8].ptr()), "the instance attributes are not a dict");
    // A nine-field state ends with the attributes, so field 9 may be read only from ten fields on.
    if (state.size() >= 10) g.iterations = iterations_from(state[9], g);
    // The labels are only checked at this point. They are kept with the Python object, so
    // restore_labels sets them from the same state.
    if (state.size() == 11)
        require_state(quavel_labels::restored_labels(state[10], static_cast<size_t>(N)).has_value(),
                      "the labels must be one distinct hashable label per node");
    // The graph is moved into the pair, and the attributes are passed on for the Python object
    // that will hold it.
    return {std::move(g), py::reinterpret_borrow<py::dict>(state[8])};
}

// The member with its arguments as bound before, and a last one, progress, shown for the
// call's duration.
template <class Result, class... Args>
auto with_progress(Result (Graph::*member)(Args...)) {
    // The argument types are deduced from the member pointer, so the bound signature follows the
    // C++ one with progress added at the end. The pointer type is non-const: a const member would
    // not match this template.
    return [member](Graph& g, Args... args, const ProgressArgument& progress) -> Result {
        // scope has to be a named variable. A temporary would be destroyed at the end of this
        // statement, before the computation starts.
        const ProgressScope scope(progress);
        return (g.*member)(std::forward<Args>(args)...);
    };
}

// The same for a function of the graph.
template <class Result, class... Args>
auto with_progress(Result (*function)(Graph&, Args...)) {
    // The function must take Graph& first; that parameter becomes self in Python, and the
    // remaining ones keep their order.
    return [function](Graph& g, Args... args, const ProgressArgument& progress) -> Result {
        const ProgressScope scope(progress);
        return function(g, std::forward<Args>(args)...);
    };
}

// Dereferences the result of restored_labels without a test, so it relies on graph_from_state
// having accepted the same state. By then the length of the labels equals the node count. States
// of 9 or 10 fields set nothing.
void restore_labels(py::handle self, const py::tuple& state) {
    if (state.size() == 11 && !state[10].is_none())
        quavel_labels::set(self, *quavel_labels::restored_labels(state[10], py::len(state[10])));
}

// The Python object of a graph a method was called on.
py::object self_of(Graph& g) { return py::cast(&g, py::return_value_policy::reference); }

quavel_labels::Labelled<ReducedGoogleMatrix> reduced(Graph& g, std::vector<int> indices, const std::string& method,
                                                     const std::string& rank_type) {
    ReducedGoogleMatrix r = g.reduced_google_matrix(std::move(indices), method, rank_type);
    // Labels are looked up for r.nodes, the nodes as the result holds them, and before r is moved
    // from in the next line. self_of gets back the existing Python object, as pybind11 finds a
    // registered instance by its address, and with it the labels.
    py::object labels = quavel_labels::labels_of(self_of(g), r.nodes);
    return {std::move(r), std::move(labels)};
}

// One row per node; the rankings and balance are computed as K() and balance() would, where
// they are not stored.
py::object graph_to_pandas(Graph& g) {
    // Asked for first, so that a missing pandas is reported before any ranking is computed.
    const py::module_ pd = import_optional("pandas", "to_pandas needs pandas, which is not installed: pip install pandas");
    const py::module_ np = py::module_::import("numpy");
    // K and Ks run before the columns are built, because they may fill PageRank and CheiRank,
    // which are copied below.
    const std::vector<int> k = g.K();
    const std::vector<int> ks = g.Ks();
    // A size other than N means that the balance is not stored; on a graph that has it, the stored
    // values are used.
    if (g.Balance.size() != g.N) g.balance();
    const std::vector<int> k2 = g.K2();
    const auto column = [](const std::vector<int>& places) {
        // The inner array copies the C int values and the outer one widens them, so the place
        // columns are int64 on every platform.
        return py::array_t<int64_t>(py::array_t<int>(static_cast<py::ssize_t>(places.size()), places.data()));
    };
    // pandas takes the column order from the order of insertion, so moving a line below moves a
    // column.
    py::dict columns;
    columns["PageRank"] = copied(g.PageRank);
    columns["CheiRank"] = copied(g.CheiRank);
    columns["Balance"] = copied(g.Balance);
    columns["K"] = column(k);
    columns["Ks"] = column(ks);
    columns["K2"] = column(k2);
    // Named for the node: in_degree() and out_degree() give the column and row totals of A,
    // the weight of the links out of and into each node.
    columns["in_weight"] = copied(Eigen::VectorXd(g.out_degree()));
    // Example: a link of weight 2 from node 0 to node 1 is the entry A(1, 0). It adds 2 to the
    // total of column 0, so to out_weight of node 0, and 2 to the total of row 1, so to in_weight
    // of node 1.
    columns["out_weight"] = copied(Eigen::VectorXd(g.in_degree()));
    const py::object labels = quavel_labels::get(self_of(g));
    // Without labels the index is 0 to N - 1. With them, each row is named by its label in node
    // order, the order of the columns' values.
    const py::object index = pd.attr("Index")(labels.is_none() ? np.attr("arange")(g.N) : labels, py::arg("name") = "node");
    return pd.attr("DataFrame")(columns, py::arg("index") = index);
}

// The second overloads: nodes by label, weights by node (see node_arguments.hpp).
using quavel_nodes::Node;
using quavel_nodes::Nodes;
using quavel_nodes::Weights;

void rank_by_nodes(Graph& g, const std::string& rank_type, double tolerance, uint32_t max_iter,
                   const Weights& personalization, const Weights& start, const Weights& dangling,
                   const std::string& method) {
    // The weights are resolved against self, which gives access to the labels, and the rest is
    // left to Graph::rank. Both overloads thus run the same computation.
    const py::object self = self_of(g);
    g.rank(rank_type, tolerance, max_iter, quavel_nodes::weights_of(self, g.N, personalization, "personalization"),
           quavel_nodes::weights_of(self, g.N, start, "start"), quavel_nodes::weights_of(self, g.N, dangling, "dangling"),
           method);
}

void compute_pcb_by_nodes(Graph& g, double tolerance, uint32_t max_iter, const Weights& personalization,
                          const Weights& dangling, const std::string& method) {
    // As in rank_by_nodes, only the weights are converted; compute_PCB takes no start vector.
    const py::object self = self_of(g);
    g.compute_PCB(tolerance, max_iter, quavel_nodes::weights_of(self, g.N, personalization, "personalization"),
                  quavel_nodes::weights_of(self, g.N, dangling, "dangling"), method);
}

Eigen::VectorXd linear_perturbation_by_nodes(Graph& g, const std::string& rank_type, const Node& row, const Node& col,
                                             double tolerance, uint32_t max_iter, const Weights& personalization,
                                             const Weights& dangling) {
    // C++ does not fix the order in which the call's arguments are evaluated, so if several are
    // bad, which one is reported first is not determined.
    const py::object self = self_of(g);
    return g.linear_perturbation(rank_type, quavel_nodes::node_of(self, row, "row"),
                                 quavel_nodes::node_of(self, col, "col"), tolerance, max_iter,
                                 quavel_nodes::weights_of(self, g.N, personalization, "personalization"),
                                 quavel_nodes::weights_of(self, g.N, dangling, "dangling"));
}

Eigen::VectorXd linear_response(Graph& g, const std::string& rank_type, const py::object& links, double tolerance,
                                uint32_t max_iter, const std::optional<std::vector<double>>& factors,
                                const Weights& personalization, const Weights& dangling) {
    const py::object self = self_of(g);
    // rows and cols run in parallel: entry i of each describes link i, and the factor at i belongs
    // to it.
    const auto [rows, cols] = quavel_nodes::links_of(self, links);
    // Without factors each link gets 1.0, so three links give [1.0, 1.0, 1.0] and the size check
    // below holds by itself.
    const std::vector<double> f = factors.value_or(std::vector<double>(rows.size(), 1.0));
    // An explicit list must match the links: two factors for three links raise "got 2 for 3". An
    // empty list is not the same as None and fits only an empty set of links.
    if (f.size() != rows.size())
        throw py::value_error("factors must have one entry per link, got " + std::to_string(f.size()) + " for " +
                              std::to_string(rows.size()));
    return g.linear_response(rank_type, rows, cols, f, tolerance, max_iter,
                             quavel_nodes::weights_of(self, g.N, personalization, "personalization"),
                             quavel_nodes::weights_of(self, g.N, dangling, "dangling"));
}

py::array_t<int64_t> node_array(const std::vector<NodeIndex>& nodes) {
    // The array starts uninitialised and has the size of nodes, so the copy fills every entry,
    // widening the indices to int64 where NodeIndex is narrower.
    py::array_t<int64_t> out(static_cast<py::ssize_t>(nodes.size()));
    std::copy(nodes.begin(), nodes.end(), out.mutable_data());
    return out;
}

py::tuple subspaces_of(Graph& g, long long max_size) {
    // Works on the link structure in semiS and the dangling flags; alpha is not passed. The result
    // is a list with one index array per subspace, and then the array of core nodes.
    const InvariantSubspaces found = invariant_subspaces(g.semiS, g.is_dangling, max_size);
    py::list subspaces;
    for (const std::vector<NodeIndex>& nodes : found.subspaces) subspaces.append(node_array(nodes));
    return py::make_tuple(subspaces, node_array(found.core));
}

py::tuple subspace_eigenvalues(Graph& g, long long k, long long max_size, bool vectors) {
    SubspaceSpectrum spectrum = subspace_spectrum(g, "subspace_eigenvalues", k, max_size, vectors);
    // The flags are copied into a NumPy bool array, one entry for each entry of in_subspace.
    py::array_t<bool> flags(static_cast<py::ssize_t>(spectrum.in_subspace.size()));
    std::copy(spectrum.in_subspace.begin(), spectrum.in_subspace.end(), flags.mutable_data());
    // The length of the tuple depends on the argument: three items with vectors, two without. The
    // vectors are moved out, as spectrum is not used again.
    if (vectors) return py::make_tuple(spectrum.values, flags, std::move(spectrum.vectors));
    return py::make_tuple(spectrum.values, flags);
}

quavel_labels::Labelled<ReducedGoogleMatrix> reduced_by_nodes(Graph& g, const Nodes& indices,
                                                              const std::string& method, const std::string& rank_type) {
    // Once the nodes are turned into indices, this takes the same path as the first overload, so
    // results and labels are built in one place.
    return reduced(g, quavel_nodes::nodes_of(self_of(g), indices), method, rank_type);
}

}  // namespace

void register_graph(py::module_& m) {
    // This policy ties a returned view to the Graph that owns the data; the three ranking
    // properties use it.
    const auto reference = py::return_value_policy::reference_internal;
    py::class_<Graph> graph(m, "Graph", doc::Graph::class_);
    // pybind11 tries overloads in the order of registration, so constructors and methods of one
    // name must keep their sequence. The py::arg names have to follow the C++ parameter order,
    // with progress last where with_progress adds it, and arguments after py::kw_only can be given
    // by name only.
    graph.def(py::init<>(), doc::Graph::init_0)
        .def(py::init<const std::string&>(), doc::Graph::init_1)
        .def(py::init([](CscMatrix& input) { return new Graph(taken(input)); }), doc::Graph::init_2)
        // File names: any os.PathLike, besides the str, bytes and bytearray taken above.
        .def(py::init([](const FileName& file) { return new Graph(file.bytes); }), doc::Graph::init_1)
        .def_property_readonly(
            "N", [](const Graph& g) { return g.N; }, doc::Graph::N)
        .def_property(
            "alpha", [](const Graph& g) { return g.alpha; }, &set_alpha, doc::Graph::alpha)
        .def_property_readonly(
            "A", [](const Graph& g) { return dense_copy(g.A, "A"); }, doc::Graph::A)
        .def_property_readonly(
            "semiS", [](const Graph& g) { return dense_copy(g.semiS, "semiS"); }, doc::Graph::semiS)
        .def_property_readonly(
            "semiS_T", [](const Graph& g) { return dense_copy(g.semiS_T, "semiS_T"); }, doc::Graph::semiS_T)
        .def_property_readonly("PageRank", &page_rank, reference, doc::Graph::PageRank)
        .def_property_readonly("CheiRank", &chei_rank, reference, doc::Graph::CheiRank)
        .def_property_readonly("Balance", &balance_of, reference, doc::Graph::Balance)
        .def_property_readonly(
            "is_dangling", [](const Graph& g) { return g.is_dangling; }, doc::Graph::is_dangling)
        .def(
            "K", [](Graph& g) { return places(g.K()); }, doc::Graph::K)
        .def(
            "Ks", [](Graph& g) { return places(g.Ks()); }, doc::Graph::Ks)
        .def(
            "Kb", [](Graph& g) { return places(g.Kb()); }, doc::Graph::Kb)
        .def("stoch_eigenvalues", with_progress(py::overload_cast<std::optional<long long>>(&Graph::stoch_eigenvalues)),
             py::kw_only(), py::arg("k") = py::none(), py::arg("progress") = py::none(), doc::Graph::stoch_eigenvalues)
        .def("google_eigenvalues",
             with_progress(py::overload_cast<std::optional<long long>>(&Graph::google_eigenvalues)), py::kw_only(),
             py::arg("k") = py::none(), py::arg("progress") = py::none(), doc::Graph::google_eigenvalues)
        .def("stoch_eigenvectors",
             with_progress(py::overload_cast<std::optional<long long>>(&Graph::stoch_eigenvectors)), py::kw_only(),
             py::arg("k") = py::none(), py::arg("progress") = py::none(), doc::Graph::stoch_eigenvectors)
        .def("google_eigenvectors",
             with_progress(py::overload_cast<std::optional<long long>>(&Graph::google_eigenvectors)), py::kw_only(),
             py::arg("k") = py::none(), py::arg("progress") = py::none(), doc::Graph::google_eigenvectors)
        .def("stoch_matrix", &Graph::StochMatrix, doc::Graph::stoch_matrix)
        .def("google_matrix", &Graph::GoogleMatrix, doc::Graph::google_matrix)
        .def("balance", &Graph::balance, doc::Graph::balance)
        .def("compute_PCB", with_progress(&Graph::compute_PCB), py::arg("tolerance") = 1e-10,
             py::arg("max_iter") = 1000, py::kw_only(), py::arg("personalization") = py::none(),
             py::arg("dangling") = py::none(), py::arg("method") = "power", py::arg("progress") = py::none(),
             doc::Graph::compute_PCB_0)
        .def("rank", with_progress(&Graph::rank), py::arg("rank_type") = "Page", py::arg("tolerance") = 1e-10,
             py::arg("max_iter") = 1000, py::kw_only(), py::arg("personalization") = py::none(),
             py::arg("start") = py::none(), py::arg("dangling") = py::none(), py::arg("method") = "power",
             py::arg("progress") = py::none(), doc::Graph::rank_0)
        .def("linear_perturbation", with_progress(&Graph::linear_perturbation), py::arg("rank_type"), py::arg("row"),
             py::arg("col"), py::arg("tolerance") = 1e-10, py::arg("max_iter") = 1000, py::kw_only(),
             py::arg("personalization") = py::none(), py::arg("dangling") = py::none(), py::arg("progress") = py::none(),
             doc::Graph::linear_perturbation_0)
        .def("reduced_google_matrix", with_progress(&reduced), py::arg("indices"), py::kw_only(),
             py::arg("method") = "auto", py::arg("rank_type") = "Page", py::arg("progress") = py::none(),
             doc::Graph::reduced_google_matrix_0)
        .def("in_degree", &Graph::in_degree, doc::Graph::in_degree)
        .def("out_degree", &Graph::out_degree, doc::Graph::out_degree)
        .def("all_K", &all_places, doc::Graph::all_K)
        .def_property_readonly("iterations", &iterations_of, doc::Graph::iterations)
        .def(
            "K2", [](Graph& g) { return places(g.K2()); }, doc::Graph::K2)
        .def("to_scipy", &to_scipy, doc::Graph::to_scipy)
        .def("__repr__", &graph_repr);
    // The three functions form a set: graph_state writes the tuple, graph_from_state checks it and
    // builds the Graph and attributes, and restore_labels needs the finished Python object.
    quavel_pickling::def_pickle(graph, &graph_state, &graph_from_state, &restore_labels, doc::Graph::getstate,
                                doc::Graph::setstate);
    graph.def("__reduce__", &quavel_pickling::reduce, doc::Graph::reduce);
    // The getter takes the Python object itself, where the labels are found, rather than the
    // Graph. The property is read-only.
    graph.def_property_readonly("labels", &quavel_labels::get, doc::Graph::labels);
    // After the methods they extend, so that numbers and vectors take the first overload.
    graph.def("rank", with_progress(&rank_by_nodes), py::arg("rank_type") = "Page", py::arg("tolerance") = 1e-10,
              py::arg("max_iter") = 1000, py::kw_only(), py::arg("personalization") = py::none(),
              py::arg("start") = py::none(), py::arg("dangling") = py::none(), py::arg("method") = "power",
              py::arg("progress") = py::none(), doc::Graph::rank_1)
        .def("compute_PCB", with_progress(&compute_pcb_by_nodes), py::arg("tolerance") = 1e-10,
             py::arg("max_iter") = 1000, py::kw_only(), py::arg("personalization") = py::none(),
             py::arg("dangling") = py::none(), py::arg("method") = "power", py::arg("progress") = py::none(),
             doc::Graph::compute_PCB_1)
        .def("linear_perturbation", with_progress(&linear_perturbation_by_nodes), py::arg("rank_type"), py::arg("row"),
             py::arg("col"), py::arg("tolerance") = 1e-10, py::arg("max_iter") = 1000, py::kw_only(),
             py::arg("personalization") = py::none(), py::arg("dangling") = py::none(), py::arg("progress") = py::none(),
             doc::Graph::linear_perturbation_1)
        .def("reduced_google_matrix", with_progress(&reduced_by_nodes), py::arg("indices"), py::kw_only(),
             py::arg("method") = "auto", py::arg("rank_type") = "Page", py::arg("progress") = py::none(),
             doc::Graph::reduced_google_matrix_1);
    // Not wrapped in with_progress, so a ranking that has to be computed for the table runs
    // without a progress argument.
    graph.def("to_pandas", &graph_to_pandas, doc::Graph::to_pandas);
    graph.def("invariant_subspaces", &subspaces_of, py::kw_only(), py::arg("max_size") = 1000,
              doc::Graph::invariant_subspaces);
    // The argument names match the parameters after Graph&: k, max_size and vectors, and then the
    // progress that the wrapper appends.
    graph.def("subspace_eigenvalues", with_progress(&subspace_eigenvalues), py::kw_only(), py::arg("k") = 50,
              py::arg("max_size") = 1000, py::arg("vectors") = false, py::arg("progress") = py::none(),
              doc::Graph::subspace_eigenvalues_0);
    // Has a single overload: links arrives as a plain object and links_of resolves it. factors
    // defaults to None, which linear_response turns into 1.0 per link.
    graph.def("linear_response", with_progress(&linear_response), py::arg("rank_type"), py::arg("links"),
              py::arg("tolerance") = 1e-10, py::arg("max_iter") = 1000, py::kw_only(), py::arg("factors") = py::none(),
              py::arg("personalization") = py::none(), py::arg("dangling") = py::none(),
              py::arg("progress") = py::none(), doc::Graph::linear_response);
}
