#pragma once

#include <string>

// The core knows nothing of the interpreter. The binding installs these at import:
// an interruption check that throws when the user asked to stop, a sink for warnings
// such as an iteration that did not converge, and a blocking section that runs a wait
// in the system with the interpreter's lock released, so that its other threads (the
// writer of a FIFO being read, say) go on meanwhile. Until then the first two do
// nothing and the wait runs as it is.
//
// Apart from those, a call may install a progress sink for its own duration, on its own
// thread: long loops report each step to it. Without one a report costs a test.
using InterruptCheck = void (*)();
using WarningSink = void (*)(const std::string& message);
using BlockingSection = void (*)(void (*wait)(void* context), void* context);

void set_interrupt_check(InterruptCheck check);
void set_warning_sink(WarningSink sink);
void set_blocking_section(BlockingSection section);

// One step of a long loop: what it is (a name that lives through the loop), the step from
// 1, the step limit (0 when it has none worth showing), the loop's own measure of how far
// it is from done (the change of a step, a residual), and whether the loop ends with it.
struct Progress {
    const char* stage;
    unsigned long long step;
    unsigned long long total;
    double change;
    bool last;
};
using ProgressSink = void (*)(const Progress& progress);

// The sink before; nullptr for none.
ProgressSink set_progress_sink(ProgressSink sink);

// Runs wait() in the blocking section. It must touch nothing Python can reach, call no
// other callback (check_interrupt needs the lock: check after it returns) and not throw.
void run_blocking(void (*wait)(void* context), void* context);
template <class Wait>
void blocking(Wait wait) {
    run_blocking([](void* context) { (*static_cast<Wait*>(context))(); }, &wait);
}

// Long loops call this every ~0.1 s of work at most; it may throw. On a worker thread
// it throws LoopCancelled once the loop it works for is cancelled, and nothing else.
struct LoopCancelled {};
void check_interrupt();
void warn(const std::string& message);
// Reports must change nothing the loop computes; the sink may throw, as check_interrupt.
void report_progress(const Progress& progress);

// "<what> did not converge in <steps> steps: last change <change>, tolerance <tolerance>"
void warn_not_converged(const std::string& what, unsigned long long steps, double change, double tolerance);

// For loops of many cheap steps: checks for interruption once per `period` units of
// work, rarely enough to cost nothing beside the work and often enough even where each
// unit is a random access to memory on a loaded machine.
class InterruptPacer {
public:
    explicit InterruptPacer(long long period = 1 << 18) : period_(period), left_(period) {}
    void tick(long long work = 1) {
        left_ -= work;
        if (left_ > 0) return;
        left_ = period_;
        check_interrupt();
    }

private:
    long long period_;
    long long left_;
};
