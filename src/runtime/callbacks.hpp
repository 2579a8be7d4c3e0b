#pragma once

#include <string>

// The core knows nothing of the interpreter. The binding installs these at import:
// an interruption check that throws when the user asked to stop, and a sink for
// warnings such as an iteration that did not converge. Until then both do nothing.
using InterruptCheck = void (*)();
using WarningSink = void (*)(const std::string& message);

void set_interrupt_check(InterruptCheck check);
void set_warning_sink(WarningSink sink);

// Long loops call this every ~0.1 s of work at most; it may throw.
void check_interrupt();
void warn(const std::string& message);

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
