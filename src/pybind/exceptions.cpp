#include "io/edgelist.hpp"
#include "runtime/callbacks.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi

#include <cstring>
#include <string>

namespace py = pybind11;

namespace {

PyObject* convergence_warning = nullptr;

// A warning turned into an error by the warnings filter propagates as that error.
void convergence_warn(const std::string& message) {
    if (PyErr_WarnEx(convergence_warning, message.c_str(), 1) != 0) throw py::error_already_set();
}

// OSError(errno, strerror, filename), which Python turns into the subclass for
// the error number, as its own file reading raises it.
void translate_file_read_error(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const FileReadError& e) {
        const py::object filename = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(e.filename.data(), static_cast<Py_ssize_t>(e.filename.size())));
        if (!filename) return;  // the decoding error is set instead
        const py::tuple args = py::make_tuple(e.error_number, std::strerror(e.error_number), filename);
        PyErr_SetObject(PyExc_OSError, args.ptr());
    }
}

}  // namespace

void register_exceptions(py::module_& m) {
    convergence_warning = PyErr_NewExceptionWithDoc("quavel.ConvergenceWarning", doc::ConvergenceWarning::class_,
                                                    PyExc_RuntimeWarning, nullptr);
    if (convergence_warning == nullptr) throw py::error_already_set();
    m.add_object("ConvergenceWarning", py::handle(convergence_warning));
    set_warning_sink(&convergence_warn);
    py::register_local_exception_translator(&translate_file_read_error);
}
