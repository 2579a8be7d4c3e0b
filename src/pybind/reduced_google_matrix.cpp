#include "graph/graph.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi
#include "labels.hpp"
#include "reduction/derived_outputs.hpp"
#include "pickling.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using quavel_pickling::require_state;

namespace {

std::string reduced_repr(const ReducedGoogleMatrix& r) {
    return "<quavel.ReducedGoogleMatrix: " + std::to_string(r.G_R.rows()) + " x " + std::to_string(r.G_R.cols()) +
           ">";
}

py::object nodes_of(const ReducedGoogleMatrix& r) {
    if (r.nodes.size() != static_cast<size_t>(r.G_R.rows())) return py::none();
    return py::array_t<int64_t>(py::array_t<int>(static_cast<py::ssize_t>(r.nodes.size()), r.nodes.data()));
}

py::object alpha_of(const ReducedGoogleMatrix& r) {
    if (std::isnan(r.alpha)) return py::none();
    return py::float_(r.alpha);
}

// (G_R, G_rr, G_pr, G_qr, nodes, alpha, labels)
py::tuple reduced_state(py::handle self) {
    const auto& r = self.cast<const ReducedGoogleMatrix&>();
    return py::make_tuple(Eigen::MatrixXd(r.G_R), Eigen::MatrixXd(r.G_rr), Eigen::MatrixXd(r.G_pr),
                          Eigen::MatrixXd(r.G_qr), nodes_of(r), alpha_of(r), quavel_labels::get(self));
}

Eigen::MatrixXd matrix(py::handle m) {
    using Values = py::array_t<double, py::array::f_style | py::array::forcecast>;
    const auto values = quavel_pickling::numeric_array<Values>(m, "a ReducedGoogleMatrix holds matrices of numbers");
    require_state(values.ndim() == 2, "a ReducedGoogleMatrix holds two-dimensional matrices");
    return Eigen::Map<const Eigen::MatrixXd>(values.data(), values.shape(0), values.shape(1));
}

std::vector<int> chosen_nodes(py::handle field, Eigen::Index n) {
    if (field.is_none()) return {};
    using Values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
    const auto values = quavel_pickling::numeric_array<Values>(field, "the nodes must be node numbers");
    require_state(values.ndim() == 1 && values.size() == n, "the nodes must be n node numbers");
    std::vector<int> nodes;
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        require_state(values.data()[i] >= 0 && values.data()[i] <= std::numeric_limits<int>::max(),
                      "the nodes must be node numbers");
        nodes.push_back(static_cast<int>(values.data()[i]));
    }
    return nodes;
}

// Four fields: a state written before the record kept its nodes, restored without them.
ReducedGoogleMatrix reduced_from_state(const py::tuple& state) {
    require_state(state.size() == 4 || state.size() == 7, "a ReducedGoogleMatrix needs 4 matrices");
    ReducedGoogleMatrix r;
    r.G_R = matrix(state[0]);
    r.G_rr = matrix(state[1]);
    r.G_pr = matrix(state[2]);
    r.G_qr = matrix(state[3]);
    const Eigen::Index n = r.G_R.rows();
    for (const Eigen::MatrixXd* block : {&r.G_R, &r.G_rr, &r.G_pr, &r.G_qr})
        require_state(block->rows() == n && block->cols() == n, "the four matrices must be n x n for one n");
    if (state.size() == 7) {
        r.nodes = chosen_nodes(state[4], n);
        if (!state[5].is_none()) {
            py::detail::make_caster<double> alpha;
            require_state(alpha.load(state[5], true), "alpha is not a number");
            require_state(static_cast<double>(alpha) >= 0.0 && static_cast<double>(alpha) <= 1.0,
                          "alpha must lie in [0, 1]");
            r.alpha = alpha;
        }
        require_state(quavel_labels::restored_labels(state[6], static_cast<size_t>(n)).has_value(),
                      "the labels must be one distinct hashable label per node");
    }
    return r;
}

void restore_labels(py::handle self, const py::tuple& state) {
    if (state.size() == 7 && !state[6].is_none())
        quavel_labels::set(self, *quavel_labels::restored_labels(state[6], py::len(state[6])));
}

// Labels where the record has them, else node numbers, else places 0 .. n-1.
py::object axis_of(py::handle self) {
    const auto& r = self.cast<const ReducedGoogleMatrix&>();
    const py::object labels = quavel_labels::get(self);
    if (!labels.is_none()) return labels;
    const py::object nodes = nodes_of(r);
    if (!nodes.is_none()) return nodes;
    return py::module_::import("numpy").attr("arange")(r.G_R.rows());
}

// A copy of the matrix of that name (G_qrnd only with_qrnd); nothing for another name.
std::optional<Eigen::MatrixXd> part_named(const ReducedGoogleMatrix& r, const std::string& name, bool with_qrnd) {
    if (name == "G_R") return r.G_R;
    if (name == "G_rr") return r.G_rr;
    if (name == "G_pr") return r.G_pr;
    if (name == "G_qr") return r.G_qr;
    if (with_qrnd && name == "G_qrnd") return without_diagonal(r.G_qr);
    return std::nullopt;
}

py::object to_pandas(py::handle self, const std::string& matrix) {
    const auto& r = self.cast<const ReducedGoogleMatrix&>();
    const py::module_ pd = import_optional("pandas", "to_pandas needs pandas, which is not installed: pip install pandas");
    std::optional<Eigen::MatrixXd> part = part_named(r, matrix, false);
    if (!part) throw py::value_error("matrix must be 'G_R', 'G_rr', 'G_pr' or 'G_qr', got '" + matrix + "'");
    const py::object axis = pd.attr("Index")(axis_of(self), py::arg("name") = "node");
    return pd.attr("DataFrame")(std::move(*part), py::arg("index") = axis, py::arg("columns") = axis);
}

// An .npz of the seven fields; labels that are neither integers nor strings need pickle.
void save(py::handle self, const py::object& file) {
    const py::module_ np = py::module_::import("numpy");
    const py::tuple state = reduced_state(self);
    py::dict fields;
    const char* names[] = {"G_R", "G_rr", "G_pr", "G_qr"};
    for (size_t i = 0; i < 4; ++i) fields[names[i]] = state[i];
    if (!state[4].is_none()) fields["nodes"] = state[4];
    if (!state[5].is_none()) fields["alpha"] = state[5];
    if (!state[6].is_none()) {
        py::object labels = state[6];
        const py::list items = labels.attr("tolist")();
        bool strings = items.size() > 0;
        for (const py::handle item : items) strings = strings && PyUnicode_Check(item.ptr());
        fields["labels"] = strings ? np.attr("asarray")(items, py::arg("dtype") = "str") : labels;
    }
    np.attr("savez")(file, **fields);
}

py::object load(const py::object& cls, const py::object& file, bool allow_pickle) {
    const py::module_ np = py::module_::import("numpy");
    py::object archive = np.attr("load")(file, py::arg("allow_pickle") = allow_pickle);
    const auto field = [&](const char* name) -> py::object {
        if (!archive.attr("__contains__")(name).cast<bool>()) return py::none();
        return archive.attr("__getitem__")(name);
    };
    py::list fields;
    for (const char* name : {"G_R", "G_rr", "G_pr", "G_qr"}) {
        py::object part = field(name);
        if (part.is_none()) throw py::value_error(std::string("not a saved ReducedGoogleMatrix: no ") + name);
        fields.append(part);
    }
    const py::object alpha = field("alpha");
    fields.append(field("nodes"));
    fields.append(alpha.is_none() ? alpha : alpha.attr("item")());
    fields.append(field("labels"));
    archive.attr("close")();
    py::object r = cls.attr("__new__")(cls);
    r.attr("__setstate__")(py::tuple(fields));
    return r;
}

py::dict weights(const ReducedGoogleMatrix& r) {
    py::dict w;
    w["W_R"] = reduced_weight(r.G_R);
    w["W_rr"] = reduced_weight(r.G_rr);
    w["W_pr"] = reduced_weight(r.G_pr);
    w["W_qr"] = reduced_weight(r.G_qr);
    w["W_qrnd"] = reduced_weight(without_diagonal(r.G_qr));
    return w;
}

// A node of the record: a place 0 .. n-1, or a label of a labelled record.
int place_of(py::handle self, const py::object& node, const char* what) {
    const auto& r = self.cast<const ReducedGoogleMatrix&>();
    const bool integer = PyIndex_Check(node.ptr()) && !PyFloat_Check(node.ptr());
    if (integer) {
        int overflow = 0;
        const long long k = PyLong_AsLongLongAndOverflow(py::int_(node).ptr(), &overflow);
        if (overflow == 0 && k >= 0 && k < r.G_R.rows()) return static_cast<int>(k);
    }
    const py::object labels = quavel_labels::get(self);
    if (!integer && !labels.is_none()) {
        const py::list all = labels.attr("tolist")();
        for (size_t k = 0; k < all.size(); ++k)
            if (py::object(all[k]).equal(node)) return static_cast<int>(k);
    }
    throw py::value_error(std::string(what) + " = " + py::repr(node).cast<std::string>() +
                          " is neither a place 0 ... " + std::to_string(r.G_R.rows() - 1) +
                          " nor a label of the chosen nodes");
}

Eigen::VectorXd sensitivity(py::handle self, const py::object& row, const py::object& col) {
    const auto& r = self.cast<const ReducedGoogleMatrix&>();
    return reduced_sensitivity(r.G_R, place_of(self, row, "row"), place_of(self, col, "col"));
}

py::list links(py::handle self, long long k, const std::string& matrix) {
    const auto& r = self.cast<const ReducedGoogleMatrix&>();
    const std::optional<Eigen::MatrixXd> part = part_named(r, matrix, true);
    if (!part) throw py::value_error("matrix must be 'G_R', 'G_rr', 'G_pr', 'G_qr' or 'G_qrnd', got '" + matrix + "'");
    if (k < 0 || k > std::numeric_limits<int>::max())
        throw py::value_error("k must lie in 0 ... 2147483647, got " + std::to_string(k));
    const py::list names = axis_of(self).attr("tolist")();  // labels, else node numbers, else places
    py::list out;
    for (const ReducedLink& link : strongest_links(*part, static_cast<int>(k)))
        out.append(py::make_tuple(names[static_cast<size_t>(link.source)], names[static_cast<size_t>(link.target)],
                                  link.weight));
    return out;
}

}  // namespace

void register_reduced_google_matrix(py::module_& m) {
    using Reduced = ReducedGoogleMatrix;
    py::class_<Reduced> reduced(m, "ReducedGoogleMatrix", doc::ReducedGoogleMatrix::class_);
    // Each access returns a fresh copy, so writing into it leaves the record alone.
    reduced
        .def_property_readonly(
            "G_R", [](const Reduced& r) { return Eigen::MatrixXd(r.G_R); }, doc::ReducedGoogleMatrix::G_R)
        .def_property_readonly(
            "G_rr", [](const Reduced& r) { return Eigen::MatrixXd(r.G_rr); }, doc::ReducedGoogleMatrix::G_rr)
        .def_property_readonly(
            "G_pr", [](const Reduced& r) { return Eigen::MatrixXd(r.G_pr); }, doc::ReducedGoogleMatrix::G_pr)
        .def_property_readonly(
            "G_qr", [](const Reduced& r) { return Eigen::MatrixXd(r.G_qr); }, doc::ReducedGoogleMatrix::G_qr);
    reduced.attr("__repr__") = py::cpp_function(&reduced_repr, py::name("__repr__"), py::is_method(reduced));
    quavel_pickling::def_pickle(reduced, &reduced_state, &reduced_from_state, &restore_labels,
                                doc::ReducedGoogleMatrix::getstate, doc::ReducedGoogleMatrix::setstate);
    reduced.def("__reduce__", &quavel_pickling::reduce, doc::ReducedGoogleMatrix::reduce);
    reduced.def_property_readonly("nodes", &nodes_of, doc::ReducedGoogleMatrix::nodes)
        .def_property_readonly("labels", &quavel_labels::get, doc::ReducedGoogleMatrix::labels)
        .def_property_readonly("alpha", &alpha_of, doc::ReducedGoogleMatrix::alpha)
        .def("to_pandas", &to_pandas, py::kw_only(), py::arg("matrix") = "G_R", doc::ReducedGoogleMatrix::to_pandas)
        .def("save", &save, py::arg("file"), doc::ReducedGoogleMatrix::save)
        .def_static(
            "load", [](const py::object& file, bool allow_pickle) { return load(py::module_::import("quavel").attr("ReducedGoogleMatrix"), file, allow_pickle); },
            py::arg("file"), py::kw_only(), py::arg("allow_pickle") = false, doc::ReducedGoogleMatrix::load)
        .def_property_readonly(
            "G_qrnd", [](const Reduced& r) { return without_diagonal(r.G_qr); }, doc::ReducedGoogleMatrix::G_qrnd)
        .def("weights", &weights, doc::ReducedGoogleMatrix::weights)
        .def(
            "reduced_pagerank", [](const Reduced& r) { return reduced_pagerank(r.G_R); },
            doc::ReducedGoogleMatrix::reduced_pagerank)
        .def("sensitivity", &sensitivity, py::arg("row"), py::arg("col"), doc::ReducedGoogleMatrix::sensitivity)
        .def("strongest_links", &links, py::arg("k") = 5, py::kw_only(), py::arg("matrix") = "G_qrnd",
             doc::ReducedGoogleMatrix::strongest_links);
}
