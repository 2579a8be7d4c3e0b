// quavel._RowBlock: a block of rows of S for the workers of quavel_dask, which pickle it
// to move it between processes. Private: quavel_dask is its only user.
#include "ranking/row_block.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;

namespace {

template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// An array that Dask unpickled from a buffer may start at any byte: such a one is copied
// before its entries are read.
template <class T>
Array<T> aligned(Array<T> a) {
    if (!a || reinterpret_cast<std::uintptr_t>(a.data()) % alignof(T) == 0) return a;
    return Array<T>(a.size(), a.data());
}

template <class T>
std::vector<T> to_vector(const Array<T>& given) {
    const Array<T> a = aligned(given);
    if (a.ndim() != 1) throw py::value_error("expected a one-dimensional array");
    return std::vector<T>(a.data(), a.data() + a.size());
}

template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

RowBlock from_links(const Array<int64_t>& bounds, int64_t first, int64_t last, const Array<int64_t>& given_rows,
                    const Array<int64_t>& given_cols, const Array<double>& given_weights,
                    const Array<double>& given_totals) {
    const Array<int64_t> rows = aligned(given_rows), cols = aligned(given_cols);
    const Array<double> weights = aligned(given_weights), totals = aligned(given_totals);
    const py::ssize_t count = rows.size();
    if (rows.ndim() != 1 || cols.ndim() != 1 || weights.ndim() != 1 || totals.ndim() != 1 || cols.size() != count ||
        weights.size() != count || totals.size() != count)
        throw py::value_error("rows, cols, weights and totals must be one-dimensional and of one length");
    return RowBlock(to_vector(bounds), first, last, rows.data(), cols.data(), weights.data(), totals.data(),
                    static_cast<std::size_t>(count));
}

std::vector<Array<double>> checked_parts(const RowBlock& block, const py::sequence& parts) {
    const std::vector<std::size_t>& sources = block.sources();
    if (py::len(parts) != sources.size())
        throw py::value_error("the block reads " + std::to_string(sources.size()) + " parts of x, got " +
                              std::to_string(py::len(parts)));
    std::vector<Array<double>> held;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        held.push_back(aligned(Array<double>::ensure(parts[s])));
        const py::ssize_t expected = block.bounds()[sources[s] + 1] - block.bounds()[sources[s]];
        if (!held.back() || held.back().ndim() != 1 || held.back().size() != expected)
            throw py::value_error("part " + std::to_string(s) + " of x must be a vector of " +
                                  std::to_string(expected) + " entries");
    }
    return held;
}

py::array_t<double> multiply(const RowBlock& block, const py::sequence& parts, bool pool) {
    const std::vector<Array<double>> held = checked_parts(block, parts);
    std::vector<const double*> data;
    for (const Array<double>& part : held) data.push_back(part.data());
    std::vector<double> gathered(block.entries().needed.size());
    py::array_t<double> y(static_cast<py::ssize_t>(block.last() - block.first()));
    double* out = y.mutable_data();
    // With the interpreter's lock held, as every call: the product is a few milliseconds.
    block.multiply(data, gathered.data(), out, pool);
    return y;
}

// A vector of the block's rows, or one value for every row (no vector).
using PerRow = std::pair<std::optional<Array<double>>, double>;

PerRow per_row(const RowBlock& block, const py::handle& value, const char* what) {
    if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))
        return {std::nullopt, value.cast<double>()};
    Array<double> a = aligned(Array<double>::ensure(value));
    if (!a || a.ndim() != 1 || a.size() != block.last() - block.first())
        throw py::value_error(std::string(what) + " must be a number or a vector of the block's rows");
    return {std::move(a), 0.0};
}

// y = S_rows x, then finish_step: the block's part of a power step.
py::tuple step(const RowBlock& block, const py::sequence& parts, const Array<double>& given_x,
               const py::array_t<bool, py::array::c_style | py::array::forcecast>& dangling, const py::object& v,
               const py::object& d, double a, double beta, double teleport, double scale, bool pool) {
    const py::ssize_t rows = block.last() - block.first();
    const Array<double> x = aligned(given_x);
    if (x.ndim() != 1 || x.size() != rows || dangling.ndim() != 1 || dangling.size() != rows)
        throw py::value_error("x and dangling must be vectors of the block's rows");
    const PerRow v_rows = per_row(block, v, "v");
    const PerRow d_rows = d.is_none() ? v_rows : per_row(block, d, "d");
    py::array_t<double> y = multiply(block, parts, pool);
    const auto data = [](const PerRow& p) { return p.first ? p.first->data() : nullptr; };
    const RowBlock::StepWeights w{a, beta, teleport, scale, data(v_rows), v_rows.second, data(d_rows), d_rows.second};
    const RowBlock::StepTotals t = block.finish_step(y.mutable_data(), x.data(), dangling.data(), w);
    py::array_t<double> totals(3);
    double* out = totals.mutable_data();
    out[0] = t.change;
    out[1] = t.sum;
    out[2] = t.dangling;
    return py::make_tuple(y, totals);
}

py::tuple state(const RowBlock& block) {
    const RowBlock::Entries& e = block.entries();
    return py::make_tuple(to_array(block.bounds()), block.first(), block.last(), to_array(e.row_start),
                          to_array(e.column), to_array(e.value), to_array(e.needed));
}

RowBlock from_state(const py::tuple& t) {
    if (t.size() != 7) throw py::value_error("cannot restore pickled state: a row block has 7 fields");
    RowBlock::Entries e{to_vector(t[3].cast<Array<int64_t>>()), to_vector(t[4].cast<Array<uint32_t>>()),
                        to_vector(t[5].cast<Array<double>>()), to_vector(t[6].cast<Array<int64_t>>())};
    return RowBlock(to_vector(t[0].cast<Array<int64_t>>()), t[1].cast<int64_t>(), t[2].cast<int64_t>(), std::move(e));
}

}  // namespace

void register_row_block(py::module_& m) {
    py::class_<RowBlock>(m, "_RowBlock")
        .def(py::init(&from_links), py::arg("bounds"), py::arg("first"), py::arg("last"), py::arg("rows"),
             py::arg("cols"), py::arg("weights"), py::arg("totals"))
        .def_property_readonly("first", &RowBlock::first)
        .def_property_readonly("last", &RowBlock::last)
        .def_property_readonly("entries", [](const RowBlock& b) { return b.entries().value.size(); })
        .def_property_readonly("needed", [](const RowBlock& b) { return to_array(b.entries().needed); })
        .def_property_readonly("sources", &RowBlock::sources)
        .def_property_readonly("needed_from_sources", &RowBlock::needed_from_sources)
        .def("multiply", &multiply, py::arg("parts"), py::kw_only(), py::arg("pool") = true)
        .def("step", &step, py::arg("parts"), py::arg("x"), py::arg("dangling"), py::arg("v"), py::arg("d"),
             py::arg("a"), py::arg("beta"), py::arg("teleport"), py::arg("scale"), py::kw_only(),
             py::arg("pool") = true)
        .def(py::pickle(&state, &from_state));
}
