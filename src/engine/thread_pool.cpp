#include "engine/thread_pool.hpp"

#include "runtime/callbacks.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

namespace {

struct Loop {
    Loop(void (*task)(void*, std::size_t), void* context, std::size_t count)
        : task(task), context(context), count(count) {}

    void (*task)(void*, std::size_t);
    void* context;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancel{false};
    std::mutex error_mutex;
    std::exception_ptr error;

    void fail(std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = e;
        }
        cancel = true;
    }
};

thread_local bool is_worker = false;
thread_local const Loop* worker_loop = nullptr;

// Takes tasks until none is left or the loop is cancelled. The caller checks for an
// interruption after each of its own.
void work(Loop& loop, bool caller) {
    while (!loop.cancel.load(std::memory_order_relaxed)) {
        const std::size_t i = loop.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= loop.count) return;
        try {
            loop.task(loop.context, i);
            if (caller) check_interrupt();
        } catch (...) {
            loop.fail(std::current_exception());
        }
    }
}

class Pool {
public:
    explicit Pool(int threads) : wanted_(threads) {}

    int threads() const { return wanted_.load(); }
    void set_threads(int count) { wanted_ = count; }

    void run(std::size_t count, void (*task)(void*, std::size_t), void* context) {
        const int threads = wanted_.load();
        if (count == 0) return;
        if (is_worker || threads <= 1 || count == 1 || !begin(count, threads)) return run_here(count, task, context);
        Loop loop(task, context, count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loop_ = &loop;
            joining_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads) - 1, count - 1));
            running_ = joining_;
            ++generation_;
        }
        wake_.notify_all();
        work(loop, true);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [this] { return running_ == 0; });
            loop_ = nullptr;
            busy_ = false;
        }
        if (loop.error) std::rethrow_exception(loop.error);
    }

private:
    static void run_here(std::size_t count, void (*task)(void*, std::size_t), void* context) {
        for (std::size_t i = 0; i < count; ++i) {
            task(context, i);
            if (!is_worker) check_interrupt();
        }
    }

    // Claims the pool for one loop, starting the workers it lacks; false when another
    // thread's loop holds it.
    bool begin(std::size_t count, int threads) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) return false;
        const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads) - 1, count - 1);
        while (workers_.size() < workers) {
            const int index = static_cast<int>(workers_.size());
            // Never joined: the workers wait for loops until the process ends.
            workers_.push_back(new std::thread([this, index] { serve(index); }));
        }
        busy_ = true;
        return true;
    }

    void serve(int index) {
        is_worker = true;
        unsigned long long seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= joining_) continue;
            Loop* loop = loop_;
            lock.unlock();
            worker_loop = loop;
            work(*loop, false);
            worker_loop = nullptr;
            lock.lock();
            if (--running_ == 0) finished_.notify_one();
        }
    }

    std::atomic<int> wanted_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread*> workers_;
    Loop* loop_ = nullptr;
    unsigned long long generation_ = 0;
    int joining_ = 0;  // workers 0 .. joining_ - 1 take part in the current loop
    int running_ = 0;  // of those, the ones still in it
    bool busy_ = false;
};

Pool* the_pool = nullptr;

// A child of fork() has none of the parent's workers: it starts a pool of its own, and
// the parent's, whose state the fork may have caught mid-loop, is left untouched.
void renew_after_fork() {
    if (the_pool) the_pool = new Pool(the_pool->threads());
}

Pool& pool() {
    static const bool registered = [] {
        the_pool = new Pool(available_cpus());
        pthread_atfork(nullptr, nullptr, renew_after_fork);
        return true;
    }();
    (void)registered;
    return *the_pool;
}

}  // namespace

int available_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int num_threads() { return pool().threads(); }

void set_num_threads(int count) { pool().set_threads(std::max(1, count)); }

bool on_worker() { return is_worker; }

bool cancelled() { return worker_loop != nullptr && worker_loop->cancel.load(std::memory_order_relaxed); }

void run_tasks(std::size_t count, void (*task)(void*, std::size_t), void* context) {
    pool().run(count, task, context);
}

}  // namespace engine
