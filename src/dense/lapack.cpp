#include "dense/lapack.hpp"

#include <mutex>

namespace lapack {

namespace {

Loader loader = nullptr;
bool asked = false;
Routines table;
// The loader's routines, which the slots of `table` call on one thread.
Routines loaded;

// One BLAS thread while any routine of the table runs, in whichever thread: the count
// found by the first to enter is put back by the last to leave, so that routines
// running at once in two threads do not take one thread for the caller's count.
std::mutex count_lock;
int running = 0;
int callers_count = 1;

class OneThread {
public:
    OneThread() {
        const std::lock_guard<std::mutex> hold(count_lock);
        if (running++ > 0) return;
        callers_count = loaded.threads.get();
        if (callers_count != 1) loaded.threads.set(1);
    }
    ~OneThread() {
        const std::lock_guard<std::mutex> hold(count_lock);
        if (--running == 0 && callers_count != 1) loaded.threads.set(callers_count);
    }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
};

template <class Slot, Slot slot>
struct OnOneThread;

template <class Result, class... Arguments, Result (*Routines::*slot)(Arguments...)>
struct OnOneThread<Result (*Routines::*)(Arguments...), slot> {
    static Result call(Arguments... arguments) {
        const OneThread one;
        return (loaded.*slot)(arguments...);
    }
};

template <auto slot>
void on_one_thread(Routines& routines) {
    routines.*slot = &OnOneThread<decltype(slot), slot>::call;
}

// Each routine rather than each operation: every caller of the table is covered
// without knowing of it, and the count costs some nanoseconds to set.
Routines wrapped() {
    Routines w = loaded;
    on_one_thread<&Routines::dgeev>(w);
    on_one_thread<&Routines::dhseqr>(w);
    on_one_thread<&Routines::dgetrf>(w);
    on_one_thread<&Routines::dtrsm>(w);
    on_one_thread<&Routines::dgemm>(w);
    on_one_thread<&Routines::dgemv>(w);
    on_one_thread<&Routines::dgees>(w);
    on_one_thread<&Routines::dlahr2>(w);
    on_one_thread<&Routines::dlarfb>(w);
    on_one_thread<&Routines::dgehd2>(w);
    on_one_thread<&Routines::dtrmm>(w);
    on_one_thread<&Routines::dlarft>(w);
    on_one_thread<&Routines::dorg2r>(w);
    on_one_thread<&Routines::dlaqr3>(w);
    on_one_thread<&Routines::dlaqr4>(w);
    on_one_thread<&Routines::dlaqr5>(w);
    on_one_thread<&Routines::dlahqr>(w);
    on_one_thread<&Routines::dlanv2>(w);
    on_one_thread<&Routines::dtrevc>(w);
    on_one_thread<&Routines::dnrm2>(w);
    on_one_thread<&Routines::dgebak>(w);
    return w;
}

// A routine added to the table must be added to wrapped() too.
static_assert(sizeof(Routines) == 21 * sizeof(void (*)()) + sizeof(ThreadCount));

}  // namespace

void set_loader(Loader new_loader) {
    loader = new_loader;
    asked = false;
    table = Routines{};
    loaded = Routines{};
}

const Routines* routines() {
    if (!asked && loader != nullptr) {
        Routines found;
        const bool ok = loader(found);
        asked = true;
        if (ok) {
            loaded = found;
            table = found.threads.get != nullptr && found.threads.set != nullptr ? wrapped() : found;
        }
    }
    return table.dgeev != nullptr ? &table : nullptr;
}

}  // namespace lapack
