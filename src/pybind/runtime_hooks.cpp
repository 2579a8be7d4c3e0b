#include "dense/lapack.hpp"
#include "runtime/callbacks.hpp"
#include "bindings.hpp"
#include "progress.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace py = pybind11;

// What the core calls back into Python for: the check for Ctrl-C, the progress of a call,
// and the LAPACK and BLAS that SciPy is built with, reached through the function pointers that
// scipy.linalg.cython_lapack and cython_blas export for Cython code, with the BLAS's
// thread count. SciPy is a dependency already: nothing more to link or to load, and
// SciPy's own calls stay bound to the library they were built against.

namespace {

// Runs with the interpreter lock held, as every native call does: a pending Ctrl-C
// becomes KeyboardInterrupt, thrown through the core, which leaves the graph as it was.
void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// A wait in the system (open or read of a FIFO) with the lock released, so that the
// interpreter's other threads, the FIFO's writer among them, run meanwhile; taken back
// before the core goes on. A caller without the lock just waits.
void without_lock(void (*wait)(void*), void* context) {
    if (PyGILState_Check() == 0) return wait(context);
    const py::gil_scoped_release release;
    wait(context);
}

// Cython names the scalar types of these declarations __pyx_t_<module path>_d; they
// are read as their last letter, so that a declaration compares whatever the Cython
// version that built SciPy called them.
std::string plain_declaration(const char* name) {
    const std::string declaration(name);
    const std::string cython_type = "__pyx_t_";
    std::string plain;
    for (size_t i = 0; i < declaration.size();) {
        if (declaration.compare(i, cython_type.size(), cython_type) != 0) {
            plain += declaration[i++];
            continue;
        }
        size_t end = i;
        while (end < declaration.size() && (std::isalnum(static_cast<unsigned char>(declaration[end])) != 0 ||
                                            declaration[end] == '_'))
            ++end;
        plain += declaration[end - 1];
        i = end;
    }
    return plain;
}

// The routine's pointer when the module exports it with the declaration the core calls.
template <class Function>
bool take(const py::dict& exported, const char* routine, const char* declaration, Function& slot) {
    if (!exported.contains(routine)) return false;
    const py::object capsule = exported[routine];
    if (PyCapsule_CheckExact(capsule.ptr()) == 0) return false;
    const char* name = PyCapsule_GetName(capsule.ptr());
    if (name == nullptr || plain_declaration(name) != declaration) {
        PyErr_Clear();
        return false;
    }
    void* pointer = PyCapsule_GetPointer(capsule.ptr(), name);
    if (pointer == nullptr) {
        PyErr_Clear();
        return false;
    }
    slot = reinterpret_cast<Function>(pointer);
    return true;
}

// The thread count of the OpenBLAS that cython_blas calls: its symbols are prefixed in
// SciPy's wheels, plain in a system's build, suffixed in a 64-bit-integer one. They are
// looked up through the libraries the module was linked with, where its routines are.
// OpenBLAS's openblas_set_num_threads_local is no help: on pthreads, as in the wheels,
// it sets the count of every thread. Without these, the routines run as the caller set.
void take_thread_count(lapack::ThreadCount& count) {
    static const char* const names[][2] = {
        {"scipy_openblas_get_num_threads", "scipy_openblas_set_num_threads"},
        {"scipy_openblas_get_num_threads64_", "scipy_openblas_set_num_threads64_"},
        {"openblas_get_num_threads", "openblas_set_num_threads"},
        {"openblas_get_num_threads64_", "openblas_set_num_threads64_"},
    };
    try {
        const py::module_ ctypes = py::module_::import("ctypes");
        const py::object blas = py::module_::import("scipy.linalg.cython_blas");
        const py::object library = ctypes.attr("CDLL")(blas.attr("__file__"));
        const auto address = [&](const char* symbol) {
            return ctypes.attr("cast")(library.attr(symbol), ctypes.attr("c_void_p")).attr("value").cast<uintptr_t>();
        };
        for (const auto& pair : names) {
            if (!py::hasattr(library, pair[0]) || !py::hasattr(library, pair[1])) continue;
            count.get = reinterpret_cast<int (*)()>(address(pair[0]));
            count.set = reinterpret_cast<void (*)(int)>(address(pair[1]));
            return;
        }
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) throw;
        count = lapack::ThreadCount{};
    }
}

bool load_scipy_routines(lapack::Routines& f) {
    try {
        const py::dict lapack = py::module_::import("scipy.linalg.cython_lapack").attr("__pyx_capi__");
        const py::dict blas = py::module_::import("scipy.linalg.cython_blas").attr("__pyx_capi__");
        return take(lapack, "dgeev",
                    "void (char *, char *, int *, d *, int *, d *, d *, d *, int *, d *, int *, d *, int *, int *)",
                    f.dgeev) &&
               take(lapack, "dhseqr",
                    "void (char *, char *, int *, int *, int *, d *, int *, d *, d *, d *, int *, d *, int *, int *)",
                    f.dhseqr) &&
               take(lapack, "dgetrf", "void (int *, int *, d *, int *, int *, int *)", f.dgetrf) &&
               take(blas, "dtrsm", "void (char *, char *, char *, char *, int *, int *, d *, d *, int *, d *, int *)",
                    f.dtrsm) &&
               take(blas, "dgemm",
                    "void (char *, char *, int *, int *, int *, d *, d *, int *, d *, int *, d *, d *, int *)",
                    f.dgemm) &&
               take(blas, "dgemv", "void (char *, int *, int *, d *, d *, int *, d *, int *, d *, d *, int *)",
                    f.dgemv) &&
               take(lapack, "dgees",
                    "void (char *, char *, 2 *, int *, d *, int *, int *, d *, d *, d *, int *, d *, int *, int *, "
                    "int *)",
                    f.dgees) &&
               take(lapack, "dlahr2", "void (int *, int *, int *, d *, int *, d *, d *, int *, d *, int *)",
                    f.dlahr2) &&
               take(lapack, "dlarfb",
                    "void (char *, char *, char *, char *, int *, int *, int *, d *, int *, d *, int *, d *, int *, "
                    "d *, int *)",
                    f.dlarfb) &&
               take(lapack, "dgehd2", "void (int *, int *, int *, d *, int *, d *, d *, int *)", f.dgehd2) &&
               take(blas, "dtrmm", "void (char *, char *, char *, char *, int *, int *, d *, d *, int *, d *, int *)",
                    f.dtrmm) &&
               take(lapack, "dlarft", "void (char *, char *, int *, int *, d *, int *, d *, d *, int *)",
                    f.dlarft) &&
               take(lapack, "dorg2r", "void (int *, int *, int *, d *, int *, d *, d *, int *)", f.dorg2r) &&
               take(lapack, "dlaqr3",
                    "void (int *, int *, int *, int *, int *, int *, d *, int *, int *, int *, d *, int *, int *, "
                    "int *, d *, d *, d *, int *, int *, d *, int *, int *, d *, int *, d *, int *)",
                    f.dlaqr3) &&
               take(lapack, "dlaqr4",
                    "void (int *, int *, int *, int *, int *, d *, int *, d *, d *, int *, int *, d *, int *, d *, "
                    "int *, int *)",
                    f.dlaqr4) &&
               take(lapack, "dlaqr5",
                    "void (int *, int *, int *, int *, int *, int *, int *, d *, d *, d *, int *, int *, int *, d *, "
                    "int *, d *, int *, d *, int *, int *, d *, int *, int *, d *, int *)",
                    f.dlaqr5) &&
               take(lapack, "dlahqr",
                    "void (int *, int *, int *, int *, int *, d *, int *, d *, d *, int *, int *, d *, int *, int *)",
                    f.dlahqr) &&
               take(lapack, "dlanv2", "void (d *, d *, d *, d *, d *, d *, d *, d *, d *, d *)", f.dlanv2) &&
               take(lapack, "dtrevc",
                    "void (char *, char *, int *, int *, d *, int *, d *, int *, d *, int *, int *, int *, d *, int *)",
                    f.dtrevc) &&
               take(blas, "dnrm2", "d (int *, d *, int *)", f.dnrm2) &&
               take(lapack, "dgebak", "void (char *, char *, int *, int *, int *, d *, int *, d *, int *, int *)",
                    f.dgebak);
    } catch (py::error_already_set& e) {
        // Without SciPy's LAPACK the dense kernels run on Eigen; a Ctrl-C during the
        // import stops the call instead, and the next one tries again.
        if (e.matches(PyExc_KeyboardInterrupt)) throw;
        return false;
    }
}

bool load_scipy_lapack(lapack::Routines& f) {
    if (!load_scipy_routines(f)) return false;
    take_thread_count(f.threads);
    return true;
}

}  // namespace

// The reports of one call, passed on to Python. Reports come at every step of a loop; only
// the first and last of each stage and one every `interval` reach Python, the rest cost a
// clock reading and a comparison of names.
class ProgressDisplay {
public:
    ProgressDisplay(py::object callback, py::object bar_type)
        : callback_(std::move(callback)), bar_type_(std::move(bar_type)) {}

    void report(const Progress& p) {
        // Calls made from within the callback or the bar report to nothing.
        if (running_) return;
        const auto now = std::chrono::steady_clock::now();
        const bool first = p.step <= step_ || stage_ != p.stage;
        if (!first && !p.last && now - shown_ < interval) return;
        shown_ = now;
        step_ = p.last ? 0 : p.step;
        if (first) stage_ = p.stage;
        if (p.last) stage_.clear();
        const Running running(running_);
        const py::object total = p.total > 0 ? py::object(py::int_(p.total)) : py::none();
        if (bar_type_.is_none()) {
            callback_(py::arg("stage") = p.stage, py::arg("step") = p.step, py::arg("total") = total,
                      py::arg("change") = p.change);
            return;
        }
        if (first) {
            close_bar();
            bar_ = bar_type_(py::arg("total") = total, py::arg("desc") = p.stage);
            bar_step_ = 0;
        }
        bar_.attr("set_postfix")(py::arg("refresh") = false, py::arg("change") = p.change);
        bar_.attr("update")(p.step - bar_step_);
        bar_step_ = p.step;
        if (p.last) close_bar();
    }

    // A bar left open by a call that failed: what closing it raises cannot replace the failure.
    void close_quietly() noexcept {
        try {
            close_bar();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("closing the progress bar of a failed call");
        } catch (...) {
        }
    }

private:
    static constexpr std::chrono::milliseconds interval{100};

    struct Running {
        explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
        ~Running() { flag_ = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        bool& flag_;
    };

    void close_bar() {
        if (bar_.is_none()) return;
        const py::object bar = std::exchange(bar_, py::none());
        bar.attr("close")();
    }

    py::object callback_, bar_type_, bar_ = py::none();
    std::string stage_;
    unsigned long long step_ = 0, bar_step_ = 0;
    std::chrono::steady_clock::time_point shown_;
    bool running_ = false;
};

namespace {

thread_local ProgressDisplay* current_display = nullptr;

void show_progress(const Progress& progress) { current_display->report(progress); }

py::object tqdm_bar() {
    return import_optional("tqdm", "progress=True shows a tqdm progress bar, and tqdm is not installed: pip install tqdm")
        .attr("tqdm");
}

}  // namespace

ProgressScope::ProgressScope(const ProgressArgument& progress) {
    const py::object& value = progress.value;
    if (value.is_none() || value.ptr() == Py_False) return;
    if (value.ptr() == Py_True)
        display_ = std::make_unique<ProgressDisplay>(py::none(), tqdm_bar());
    else if (PyCallable_Check(value.ptr()) != 0)
        display_ = std::make_unique<ProgressDisplay>(value, py::none());
    else
        throw py::type_error("progress must be None, True, False or a callable, got " +
                             py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    outer_display_ = std::exchange(current_display, display_.get());
    outer_sink_ = set_progress_sink(&show_progress);
}

ProgressScope::~ProgressScope() {
    if (!display_) return;
    set_progress_sink(outer_sink_);
    current_display = outer_display_;
    display_->close_quietly();
}

void install_runtime_hooks() {
    set_interrupt_check(&check_signals);
    set_blocking_section(&without_lock);
    lapack::set_loader(&load_scipy_lapack);
}
