#include "labels.hpp"

#include <pybind11/numpy.h>

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace py = pybind11;

namespace quavel_labels {

namespace {

struct Entry {
    py::object labels;
    py::object numbers = py::none();  // label -> node, built at the first lookup
};

// Keyed by the owner's address, and emptied by a weak reference when the owner dies.
// Never destroyed: it holds Python objects, which must not be released after finalisation.
std::unordered_map<PyObject*, Entry>& store() {
    static auto* entries = new std::unordered_map<PyObject*, Entry>();
    return *entries;
}

void forget_when_gone(py::handle owner) {
    PyObject* key = owner.ptr();
    py::cpp_function forget([key](py::handle reference) {
        store().erase(key);
        reference.dec_ref();
    });
    py::weakref(owner, forget).release();
}

bool is_integer(py::handle value) {
    return PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr()) && !PyBool_Check(value.ptr());
}

const py::dict& numbers_of(Entry& entry) {
    if (entry.numbers.is_none()) {
        py::dict numbers;
        const py::list labels = entry.labels.attr("tolist")();
        for (size_t i = 0; i < labels.size(); ++i) numbers[labels[i]] = py::int_(i);
        entry.numbers = std::move(numbers);
    }
    return reinterpret_cast<const py::dict&>(entry.numbers);
}

}  // namespace

bool is_number(py::handle value) {
    const PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
    return PyIndex_Check(value.ptr()) || (number != nullptr && number->nb_float != nullptr);
}

py::object get(py::handle owner) {
    const auto found = store().find(owner.ptr());
    return found == store().end() ? py::none() : found->second.labels;
}

void set(py::handle owner, py::object labels) {
    auto& entries = store();
    const auto found = entries.find(owner.ptr());
    if (labels.is_none()) {
        if (found != entries.end()) found->second.labels = py::none();
        return;
    }
    if (found == entries.end()) {
        forget_when_gone(owner);
        entries.emplace(owner.ptr(), Entry{std::move(labels)});
    } else {
        found->second = Entry{std::move(labels)};
    }
}

py::array label_array(const py::handle& labels) {
    const py::module_ np = py::module_::import("numpy");
    const auto items = py::list(py::reinterpret_borrow<py::object>(labels));
    bool integers = true;
    for (const py::handle item : items) integers = integers && is_integer(item);
    py::array array;
    if (integers) {
        try {
            array = np.attr("array")(items, py::arg("dtype") = "int64");
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_OverflowError)) throw;
            integers = false;
        }
    }
    if (!integers) {
        // Filled entry by entry: np.array would unpack tuples into a second dimension.
        array = np.attr("empty")(items.size(), py::arg("dtype") = "object");
        for (size_t i = 0; i < items.size(); ++i) array.attr("__setitem__")(i, items[i]);
    }
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

py::object labels_of(py::handle graph, const std::vector<int>& nodes) {
    const py::object labels = get(graph);
    if (labels.is_none()) return labels;
    py::array_t<int> places(static_cast<py::ssize_t>(nodes.size()), nodes.data());
    py::array subset = labels.attr("take")(places);
    subset.attr("setflags")(py::arg("write") = false);
    return subset;
}

std::optional<py::object> restored_labels(py::handle field, size_t n) {
    if (field.is_none()) return py::none();
    if (!py::isinstance<py::array>(field) && !PyList_Check(field.ptr()) && !PyTuple_Check(field.ptr()))
        return std::nullopt;
    if (static_cast<size_t>(PyObject_Length(field.ptr())) != n) return std::nullopt;
    if (py::isinstance<py::array>(field) && py::reinterpret_borrow<py::array>(field).ndim() != 1) return std::nullopt;
    py::array labels = label_array(py::isinstance<py::array>(field) ? field.attr("tolist")() : field);
    try {
        if (py::len(py::set(labels.attr("tolist")())) != n) return std::nullopt;  // each label names one node
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return std::nullopt;
    }
    return labels;
}

std::optional<int> node_of(py::handle graph, py::handle node, const std::string& what) {
    const auto not_a_node = [&](const char* why) {
        return py::value_error(what + " = " + py::repr(node).cast<std::string>() + why);
    };
    if (is_integer(node)) {
        // An array's __index__ refuses all but integer scalars: no node number, nor a label.
        const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(node.ptr()));
        if (!index) {
            py::error_already_set e;
            if (!e.matches(PyExc_TypeError)) throw;
            return std::nullopt;
        }
        int overflow = 0;
        const long long k = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
        // Beyond int, as the node-number overloads refuse them; the range is the caller's to check.
        if (overflow != 0 || k < std::numeric_limits<int>::min() || k > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(k);
    }
    const auto found = store().find(graph.ptr());
    if (found == store().end() || found->second.labels.is_none()) return std::nullopt;
    const py::dict& numbers = numbers_of(found->second);
    PyObject* number = PyDict_GetItemWithError(numbers.ptr(), node.ptr());
    if (number == nullptr) {
        if (PyErr_Occurred()) {
            py::error_already_set e;
            if (!e.matches(PyExc_TypeError)) throw;  // Ctrl-C in a label's __hash__ stays itself
            return std::nullopt;                     // unhashable: no node at all
        }
        throw not_a_node(" is not a label of the graph");
    }
    return py::handle(number).cast<int>();
}

}  // namespace quavel_labels
