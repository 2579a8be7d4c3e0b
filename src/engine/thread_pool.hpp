#pragma once

#include <cstddef>
#include <type_traits>

// The worker threads of the native calls. The calling thread hands out the tasks of a
// loop, runs tasks itself, and alone talks to the interpreter: it checks for an
// interruption between its tasks, and the loop's callers warn and report progress
// around it. Workers run plain arithmetic; on a worker, check_interrupt() only stops a
// task of a loop that is being cancelled.
//
// A loop's tasks are fixed by the data (a band of rows, a segment of columns), never by
// the number of threads, and each task writes its own outputs; sums over tasks are
// combined by the caller in task order. So results do not depend on the thread count.
namespace engine {

// The threads a loop runs on, the caller's included: at first, the CPUs the process
// may run on.
int num_threads();
// count >= 1. The threads are started at the first loop that needs them.
void set_num_threads(int count);
// The CPUs in the process's affinity mask.
int available_cpus();
// Whether this thread is one of the pool's workers.
bool on_worker();
// On a worker: whether the loop it works for is being cancelled.
bool cancelled();

// Runs task(context, i) for every i in [0, count), each exactly once, and returns when
// all have run. The first exception of a task or of an interruption check cancels the
// tasks not yet begun and is rethrown here once the others have stopped. A loop started
// on a worker, or while another thread's loop runs, runs on the calling thread alone.
void run_tasks(std::size_t count, void (*task)(void* context, std::size_t i), void* context);

template <class Task>
void parallel_for(std::size_t count, Task&& task) {
    using Body = std::remove_reference_t<Task>;
    run_tasks(count, [](void* context, std::size_t i) { (*static_cast<Body*>(context))(i); },
              const_cast<void*>(static_cast<const void*>(&task)));
}

// f(first, last) over [0, n) in pieces of chunk entries (fixed, whatever the threads).
constexpr std::size_t chunk = 1 << 16;
template <class F>
void for_chunks(std::size_t n, F&& f) {
    parallel_for((n + chunk - 1) / chunk, [&](std::size_t t) { f(t * chunk, t * chunk + chunk < n ? t * chunk + chunk : n); });
}

}  // namespace engine
