#include "halves.hpp"

#include <system_error>
#ifdef __linux__
#include <sched.h>
#endif
#include <utility>

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <class Ready>
bool spin_until(Ready ready, int spins) {
    for (int i = 0; i < spins; ++i) {
        if (ready()) return true;
        relax();
    }
    return ready();
}

// The cores this process may run on: a process bound to one core gets no helper, which
// would only take turns with it and spin.
unsigned available_cores() {
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

Halves::Halves() {
    if (available_cores() < 2) return;
    try {
        helper_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
        // no thread to be had (a process limit): the halves run here in turn
    }
}

Halves::~Halves() {
    if (!helper_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_.store(true);
    }
    wake_.notify_one();
    helper_.join();
}

void Halves::run_erased(Erased fn, void* task) {
    Progress here(nullptr);
    if (!helper_.joinable()) {
        fn(task, 0, here);
        fn(task, 1, here);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        task_ = task;
        given_.fetch_add(1);
    }
    wake_.notify_one();
    try {
        fn(task, 0, here);
    } catch (...) {
        abandoned_.store(true, std::memory_order_relaxed);
        wait_for_helper();
        abandoned_.store(false, std::memory_order_relaxed);
        throw;
    }
    if (std::exception_ptr failure = wait_for_helper()) std::rethrow_exception(failure);
}

std::exception_ptr Halves::wait_for_helper() {
    auto done = [this] { return finished_.load() == given_.load(); };
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!spin_until(done, spins)) {
        lock.lock();
        done_.wait(lock, done);
    } else {
        lock.lock();
    }
    return std::exchange(failure_, nullptr);
}

void Halves::serve() {
    unsigned long long seen = 0;
    auto given = [&] { return closing_.load() || given_.load() != seen; };
    for (;;) {
        Erased fn;
        void* task;
        if (!spin_until(given, spins)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, given);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_.load()) return;
            seen = given_.load();
            fn = fn_;
            task = task_;
        }
        std::exception_ptr failure;
        Progress away(&abandoned_);
        try {
            fn(task, 1, away);
        } catch (const Progress::Abandoned&) {
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = failure;
            finished_.store(seen);
        }
        done_.notify_one();
    }
}
