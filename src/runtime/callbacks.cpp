#include "runtime/callbacks.hpp"

#include "engine/thread_pool.hpp"

#include <cassert>

#include <sstream>
#include <utility>

namespace {

InterruptCheck interrupt_check = nullptr;
WarningSink warning_sink = nullptr;
BlockingSection blocking_section = nullptr;
// Per thread: a call on another thread, while this one's sink runs Python, reports to its own.
thread_local ProgressSink progress_sink = nullptr;

}  // namespace

void set_interrupt_check(InterruptCheck check) { interrupt_check = check; }

void set_warning_sink(WarningSink sink) { warning_sink = sink; }

void set_blocking_section(BlockingSection section) { blocking_section = section; }

ProgressSink set_progress_sink(ProgressSink sink) { return std::exchange(progress_sink, sink); }

void report_progress(const Progress& progress) {
    if (progress_sink != nullptr) progress_sink(progress);
}

void run_blocking(void (*wait)(void* context), void* context) {
    if (blocking_section != nullptr)
        blocking_section(wait, context);
    else
        wait(context);
}

// The hooks run Python: a worker thread only learns that its loop is being cancelled.
void check_interrupt() {
    if (engine::on_worker()) {
        if (engine::cancelled()) throw LoopCancelled();
        return;
    }
    if (interrupt_check != nullptr) interrupt_check();
}

void warn(const std::string& message) {
    assert(!engine::on_worker());
    if (warning_sink != nullptr && !engine::on_worker()) warning_sink(message);
}

void warn_not_converged(const std::string& what, unsigned long long steps, double change, double tolerance) {
    std::ostringstream message;
    message << what << " did not converge in " << steps << " steps: last change " << change << ", tolerance "
            << tolerance;
    warn(message.str());
}
