#pragma once

// Reads the data lines of a file held in memory into links between numbered nodes, on worker
// threads. The text is cut into chunks of about 4 MiB at newlines, fixed by the text alone;
// each chunk is read by one worker into its own arrays, and the chunks are joined in file
// order, so the result and the fault reported are the same for any number of threads. The
// workers touch nothing but the text and their chunks; the calling thread waits, checking
// for interruption, and stops them when the check throws.

#include "graph/types.hpp"
#include "io/edge_formats.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class OnError { raise, skip };

struct LinkRequest {
    std::string_view data;
    FileLayout layout;
    // Nodes as the distinct ids or names in sorted order, kept as labels; otherwise node = id
    // (less one in a Matrix Market file), N = the largest + 1 or the declared size.
    bool relabel = true;
    OnError on_error = OnError::raise;
};

// Leaves the entries of resize() unset: the workers write each once, and zeroing 10^8 of them
// first would cost as much as numbering them.
template <class T>
struct Unset : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Unset<U>;
    };
    Unset() = default;
    template <class U>
    Unset(const Unset<U>&) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
};

struct LinkTable {
    std::vector<NodeIndex, Unset<NodeIndex>> source;
    std::vector<NodeIndex, Unset<NodeIndex>> target;
    std::vector<double, Unset<double>> weight;  // empty when the file has no weights
    long long num_nodes = 0;
    // Node k's label when relabelled: ids[k] (integer ids), or names[k] when some id is not an
    // integer, all of them then read as names.
    std::vector<long long> ids;
    std::vector<std::string> names;
    bool named = false;
    unsigned long long bad_lines = 0;  // skipped, with on_error = skip
    LineFault first_bad;
};

// Throws EdgeFileError for the first bad line in file order when on_error is raise, and for a
// Matrix Market file whose entries are not as many as its size line declares.
LinkTable read_links(const LinkRequest& request);

// The threads that read_links runs: one per CPU the process may run on.
unsigned reader_threads();
