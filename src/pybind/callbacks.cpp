#include "runtime/callbacks.hpp"

#include "bindings.hpp"

namespace py = pybind11;

namespace {

PyObject* convergence_warning = nullptr;

// Runs with the interpreter lock held, as every native call does: a pending Ctrl-C
// becomes KeyboardInterrupt, thrown through the core, which leaves the graph as it was.
void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// A warning turned into an error by the warnings filter propagates as that error.
void convergence_warn(const std::string& message) {
    if (PyErr_WarnEx(convergence_warning, message.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace

void register_callbacks(py::module_& m) {
    convergence_warning = PyErr_NewExceptionWithDoc(
        "quavel.ConvergenceWarning",
        "An iteration stopped at its step limit before its change fell below the tolerance.", PyExc_RuntimeWarning,
        nullptr);
    if (convergence_warning == nullptr) throw py::error_already_set();
    m.add_object("ConvergenceWarning", py::handle(convergence_warning));
    set_interrupt_check(&check_signals);
    set_warning_sink(&convergence_warn);
}
