#pragma once

#include "callbacks.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

// Runs the two halves of a product at once: half 0 on the calling thread, which alone
// checks for interruption, and half 1 on a helper thread that lives as long as this
// object. Without a second core both halves run on the calling thread in turn, so the
// numbers never depend on the machine.
class Halves {
public:
    // What a half reports as it goes. On the calling thread it checks for
    // interruption; on the helper it stops the half once the caller has given up.
    class Progress {
    public:
        // For work done on the calling thread outside run().
        static Progress here() { return Progress(nullptr); }
        void tick(long long work) {
            if (abandoned_ == nullptr) {
                pacer_.tick(work);
                return;
            }
            left_ -= work;
            if (left_ > 0) return;
            left_ = period;
            if (abandoned_->load(std::memory_order_relaxed)) throw Abandoned{};
        }

    private:
        friend class Halves;
        struct Abandoned {};
        static constexpr long long period = 1 << 18;
        explicit Progress(const std::atomic<bool>* abandoned) : abandoned_(abandoned) {}
        InterruptPacer pacer_;
        const std::atomic<bool>* abandoned_;
        long long left_ = period;
    };

    Halves();
    ~Halves();
    Halves(const Halves&) = delete;
    Halves& operator=(const Halves&) = delete;

    // task(half, progress) for half 0 and 1; returns when both are done. Allocates nothing.
    template <class Task>
    void run(Task& task) {
        run_erased(&call<Task>, &task);
    }

private:
    using Erased = void (*)(void* task, int half, Progress& progress);
    template <class Task>
    static void call(void* task, int half, Progress& progress) {
        (*static_cast<Task*>(task))(half, progress);
    }
    void run_erased(Erased fn, void* task);
    std::exception_ptr wait_for_helper();
    void serve();

    // Products follow each other within microseconds: each side spins this many
    // pauses for the other before it sleeps.
    static constexpr int spins = 1 << 12;

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Erased fn_ = nullptr;
    void* task_ = nullptr;
    std::atomic<unsigned long long> given_{0}, finished_{0};
    std::exception_ptr failure_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> closing_{false};
    std::thread helper_;
};
