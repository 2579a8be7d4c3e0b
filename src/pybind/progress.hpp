#pragma once

// The progress argument of the long calls, and what shows their progress while they run.

#include "runtime/callbacks.hpp"

#include <pybind11/pybind11.h>

#include <memory>

// Whatever was passed: ProgressScope checks it, so that a bad value gets its own TypeError
// rather than pybind11's list of signatures.
struct ProgressArgument {
    pybind11::object value;
};

namespace pybind11::detail {

template <>
struct type_caster<ProgressArgument> {
    bool load(handle src, bool) {
        value.value = reinterpret_borrow<object>(src);
        return true;
    }
    PYBIND11_TYPE_CASTER(ProgressArgument, io_name("bool | collections.abc.Callable[..., object] | None", "None"));
};

}  // namespace pybind11::detail

class ProgressDisplay;

// For its lifetime, the core's progress reports on this thread go where the argument asks:
// nowhere for None or False, a tqdm bar for True, keyword calls progress(stage=..., step=...,
// total=..., change=...) of a callable. Shown at most ten times a second, besides each
// stage's first and last step. Raises ImportError for True without tqdm, TypeError for
// anything else, before the call starts.
class ProgressScope {
public:
    explicit ProgressScope(const ProgressArgument& progress);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    std::unique_ptr<ProgressDisplay> display_;
    ProgressDisplay* outer_display_ = nullptr;
    ProgressSink outer_sink_ = nullptr;
};
