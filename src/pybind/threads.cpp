// The pool's size, as the module's functions set_num_threads and get_num_threads.
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi

#include "engine/thread_pool.hpp"

#include <string>

namespace py = pybind11;

namespace {

constexpr long long most_threads = 1 << 16;

void set_num_threads(long long count) {
    if (count < 1 || count > most_threads)
        throw py::value_error("set_num_threads takes 1 to " + std::to_string(most_threads) + " threads, got " +
                              std::to_string(count));
    engine::set_num_threads(static_cast<int>(count));
}

}  // namespace

void register_threads(py::module_& m) {
    m.def("set_num_threads", &set_num_threads, py::arg("n"), doc::set_num_threads);
    m.def("get_num_threads", &engine::num_threads, doc::get_num_threads);
}
