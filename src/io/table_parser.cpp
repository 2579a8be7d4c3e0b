#include "io/table_parser.hpp"

#include "graph/construction.hpp"
#include "runtime/callbacks.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

constexpr size_t chunk_bytes = size_t{1} << 22;
constexpr size_t no_event = SIZE_MAX;

using Stop = std::atomic<bool>;

// Runs task(i, stop) for i = 0 .. count - 1 on the worker threads, the calling thread checking
// for interruption meanwhile, also where one worker does it all: a single task may be long (the
// last merge of the ids). A task polls stop and returns early once it is set.
template <class Task>
void for_each_task(size_t count, Task task) {
    Stop stop{false};
    const size_t threads = std::min<size_t>(reader_threads(), count);
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished_one;
    size_t finished = 0;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (size_t i; !stop.load(std::memory_order_relaxed) && (i = next++) < count;) task(i, stop);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        finished_one.notify_one();
    };
    std::vector<std::thread> workers;
    const auto join = [&] {
        for (std::thread& worker : workers) worker.join();
    };
    try {
        for (size_t k = 0; k < threads; ++k) workers.emplace_back(work);
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            if (finished_one.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished == workers.size(); }))
                break;
            lock.unlock();
            check_interrupt();
        }
    } catch (...) {
        stop = true;
        join();
        throw;
    }
    join();
    if (failure) std::rethrow_exception(failure);
}

// The chunks: [start[k], start[k + 1]), each ending after a newline but the last.
std::vector<size_t> chunk_starts(std::string_view data, size_t from) {
    std::vector<size_t> starts{from};
    while (data.size() - starts.back() > chunk_bytes) {
        const size_t newline = data.find('\n', starts.back() + chunk_bytes);
        if (newline == std::string_view::npos || newline + 1 == data.size()) break;
        starts.push_back(newline + 1);
    }
    starts.push_back(data.size());
    return starts;
}

struct Chunk {
    unsigned long long lines = 0;
    unsigned long long entries = 0;  // data lines, read or refused
    std::vector<long long> source;
    std::vector<long long> target;
    std::vector<std::string_view> source_names;
    std::vector<std::string_view> target_names;
    std::deque<std::string> unquoted;
    std::vector<double> weight;
    long long low = LLONG_MAX;
    long long high = LLONG_MIN;
    unsigned long long bad = 0;
    std::optional<LineFault> fault;  // the first bad line, its number counted in the chunk
    bool met_name = false;           // reading ids, it met one that is not: the chunk stopped there
    size_t links() const { return std::max(source.size(), source_names.size()); }
};

enum class Reading { ids, names };

std::string shown(std::string_view text) { return std::string(text.substr(0, 1000)); }

class ChunkReader {
public:
    ChunkReader(const LinkRequest& request, Reading reading)
        : request_(request), layout_(request.layout.lines), reading_(reading) {
        if (const auto& header = request.layout.matrix_market) {
            one_based_ = true;
            limit_ = header->size;
            mirror_ = header->mirror;
        }
    }

    // False when it stopped at an event: a fault to raise, or a name where ids were read.
    bool read(std::string_view text, Chunk& chunk, const Stop& stop) {
        reserve(text.size(), chunk);
        const char* p = text.data();
        const char* end = p + text.size();
        const bool fast = fast_lines();
        while (p != end) {
            if (fast && fast_line(p, end, chunk)) {
                if ((chunk.lines & 0xffff) == 0 && stop.load(std::memory_order_relaxed)) return true;
                continue;
            }
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop_at = newline == nullptr ? end : newline;
            const std::string_view line(p, static_cast<size_t>(stop_at - p));
            p = newline == nullptr ? end : newline + 1;
            ++chunk.lines;
            if ((chunk.lines & 0xffff) == 0 && stop.load(std::memory_order_relaxed)) return true;
            const std::string_view kept = trimmed(line);
            if (kept.empty() || is_comment(kept, layout_.comments)) continue;
            ++chunk.entries;
            std::string reason;
            if (!take(kept, chunk, reason)) {
                if (chunk.met_name) return false;
                ++chunk.bad;
                if (!chunk.fault) chunk.fault = LineFault{chunk.lines, std::move(reason), shown(line)};
                if (request_.on_error == OnError::raise) return false;
            }
        }
        return true;
    }

private:
    // Room for as many links as the chunk can hold (a line takes 4 bytes at least), reserved and
    // not touched: growing the arrays instead would copy them, and the threads' calls for memory
    // would hold up each other's page faults.
    void reserve(size_t bytes, Chunk& chunk) const {
        const size_t most = (bytes / 4 + 1) * (mirror_ != 0 ? 2 : 1);
        if (reading_ == Reading::ids) {
            chunk.source.reserve(most);
            chunk.target.reserve(most);
        } else {
            chunk.source_names.reserve(most);
            chunk.target_names.reserve(most);
        }
        if (weighted()) chunk.weight.reserve(most);
    }

    // Most files are "id id" or "id id weight" lines, blank-separated: read those in one pass.
    // A line is taken here only as take() would take it; any other goes to take().
    bool fast_lines() const {
        const size_t fields = layout_.weight ? 3 : 2;
        return reading_ == Reading::ids && layout_.delimiter == '\0' && !layout_.dict_weight && layout_.source == 0 &&
               layout_.target == 1 && (!layout_.weight || *layout_.weight == 2) &&
               (layout_.exact_fields == 0 || layout_.exact_fields == fields) &&
               layout_.comments.find_first_of("-0123456789") == std::string::npos;
    }

    static bool is_space(char c) { return c == ' ' || c == '\t'; }

    // [-]digits, at most 18 of them: no overflow.
    static bool fast_integer(const char*& q, const char* end, long long& value) {
        const char* start = q;
        const bool negative = q != end && *q == '-';
        if (negative) ++q;
        const char* digits = q;
        long long x = 0;
        while (q != end && static_cast<unsigned>(*q - '0') < 10 && q - digits < 18) x = x * 10 + (*q++ - '0');
        if (q == digits || (q != end && static_cast<unsigned>(*q - '0') < 10)) {
            q = start;
            return false;
        }
        value = negative ? -x : x;
        return true;
    }

    bool in_range(long long id) const {
        if (one_based_) return id >= 1 && id <= limit_;
        return request_.relabel || (id >= 0 && id < max_nodes);
    }

    bool fast_line(const char*& p, const char* end, Chunk& chunk) {
        const char* q = p;
        long long from = 0;
        long long to = 0;
        if (!fast_integer(q, end, from) || q == end || !is_space(*q)) return false;
        while (q != end && is_space(*q)) ++q;
        if (!fast_integer(q, end, to)) return false;
        const char* after = q;
        while (q != end && is_space(*q)) ++q;
        double w = 1.0;
        if (layout_.weight) {
            if (q == after) return false;
            const char* stop = q;
            while (stop != end && !is_space(*stop) && *stop != '\r' && *stop != '\n') ++stop;
            const auto [parsed, error] = std::from_chars(q, stop, w);
            if (q == stop || error != std::errc() || parsed != stop) return false;
            q = stop;
            while (q != end && is_space(*q)) ++q;
        }
        if (q != end && *q == '\r') ++q;
        if ((q != end && *q != '\n') || !in_range(from) || !in_range(to)) return false;
        add_ids(chunk, from, to, w);
        ++chunk.lines;
        ++chunk.entries;
        p = q == end ? end : q + 1;
        return true;
    }

    bool take(std::string_view line, Chunk& chunk, std::string& reason) {
        if (!split_line(line, layout_, fields_)) {
            reason = "a quote is not closed, or text follows its closing quote";
            return false;
        }
        const size_t count = fields_.count;
        if (layout_.exact_fields != 0 ? count != layout_.exact_fields : count < layout_.needed_fields()) {
            reason = (layout_.exact_fields != 0
                          ? layout_.fields_rule
                          : "expected at least " + std::to_string(layout_.needed_fields()) + " fields") +
                     ", got " + std::to_string(count);
            return false;
        }
        if (std::max(layout_.needed_fields(), size_t{layout_.dict_weight ? 3u : 0u}) > SplitLine::kept) {
            reason = "a chosen column lies beyond the eighth";
            return false;
        }
        double w = 1.0;
        if (layout_.weight) {
            const std::string_view text = fields_.field[*layout_.weight];
            if (!parse_real(text, w)) {
                reason = "weight '" + std::string(text) + "' is not a number";
                return false;
            }
        } else if (layout_.dict_weight) {
            if (!dict_weight(fields_.field[2], layout_.dict_key, w)) {
                reason = "no number for '" + layout_.dict_key + "' in the attribute dict";
                return false;
            }
        }
        const size_t s = layout_.source;
        const size_t t = layout_.target;
        if (reading_ == Reading::names) {
            const std::string_view from = name(s, chunk);
            const std::string_view to = name(t, chunk);
            add_names(chunk, from, to, w);
            return true;
        }
        long long from = 0;
        long long to = 0;
        if (!id(s, from, one_based_ ? "row" : "source", chunk, reason) ||
            !id(t, to, one_based_ ? "column" : "target", chunk, reason))
            return false;
        add_ids(chunk, from, to, w);
        return true;
    }

    std::string_view name(size_t column, Chunk& chunk) {
        const std::string_view text = fields_.field[column];
        if (!fields_.quoted[column] || text.find('"') == std::string_view::npos) return text;
        return chunk.unquoted.emplace_back(unquote(text));
    }

    bool id(size_t column, long long& value, const char* what, Chunk& chunk, std::string& reason) {
        const std::string_view text = fields_.field[column];
        if (!parse_integer(text, value)) {
            if (request_.relabel && !one_based_) {
                chunk.met_name = true;
                return false;
            }
            reason = std::string(what) + " '" + std::string(text) + "' is not an integer" +
                     (one_based_ ? "" : " (relabel=False takes node numbers)");
            return false;
        }
        if (one_based_) {
            if (value < 1 || value > limit_) {
                reason = std::string(what) + " " + std::to_string(value) + " is outside 1 .. " +
                         std::to_string(limit_) + ", the size line's";
                return false;
            }
        } else if (!request_.relabel && (value < 0 || value >= max_nodes)) {
            reason = std::string(what) + " " + std::to_string(value) +
                     (value < 0 ? " is negative" : " exceeds " + std::to_string(max_nodes - 1)) +
                     " (relabel=False takes node numbers)";
            return false;
        }
        return true;
    }

    void add_ids(Chunk& chunk, long long from, long long to, double w) {
        chunk.low = std::min({chunk.low, from, to});
        chunk.high = std::max({chunk.high, from, to});
        chunk.source.push_back(from);
        chunk.target.push_back(to);
        if (weighted()) chunk.weight.push_back(w);
        if (mirror_ != 0 && from != to) {
            chunk.source.push_back(to);
            chunk.target.push_back(from);
            if (weighted()) chunk.weight.push_back(mirror_ * w);
        }
    }

    void add_names(Chunk& chunk, std::string_view from, std::string_view to, double w) {
        chunk.source_names.push_back(from);
        chunk.target_names.push_back(to);
        if (weighted()) chunk.weight.push_back(w);
    }

    bool weighted() const { return layout_.weight || layout_.dict_weight || mirror_ < 0; }

    const LinkRequest& request_;
    const LineLayout& layout_;
    Reading reading_;
    bool one_based_ = false;
    long long limit_ = 0;
    int mirror_ = 0;
    SplitLine fields_;
};

struct Chunks {
    std::vector<size_t> starts;
    std::vector<Chunk> chunks;
    size_t event = no_event;  // the first chunk that stopped at an event
};

Chunks read_chunks(const LinkRequest& request, Reading reading) {
    Chunks out;
    out.starts = chunk_starts(request.data, request.layout.data_offset);
    out.chunks.resize(out.starts.size() - 1);
    std::atomic<size_t> first_event{no_event};
    for_each_task(out.chunks.size(), [&](size_t k, const Stop& stop) {
        if (k > first_event.load()) return;  // after an event, which decides
        ChunkReader reader(request, reading);
        const std::string_view text = request.data.substr(out.starts[k], out.starts[k + 1] - out.starts[k]);
        Chunk& chunk = out.chunks[k];
        if (!reader.read(text, chunk, stop)) {
            size_t seen = first_event.load();
            while (k < seen && !first_event.compare_exchange_weak(seen, k)) {
            }
        }
    });
    out.event = first_event.load();
    return out;
}

// The number of the line after the chunks before k.
unsigned long long line_before(const LinkRequest& request, const Chunks& read, size_t k) {
    unsigned long long line = request.layout.first_data_line - 1;
    for (size_t j = 0; j < k; ++j) line += read.chunks[j].lines;
    return line;
}

LineFault global(LineFault fault, unsigned long long before) {
    fault.line += before;
    return fault;
}

// Sorted distinct values of the runs, merged pairwise on the workers.
template <class T>
std::vector<T> sorted_distinct(std::vector<std::vector<T>> runs) {
    for_each_task(runs.size(), [&](size_t k, const Stop&) {
        std::sort(runs[k].begin(), runs[k].end());
        runs[k].erase(std::unique(runs[k].begin(), runs[k].end()), runs[k].end());
    });
    while (runs.size() > 1) {
        std::vector<std::vector<T>> merged((runs.size() + 1) / 2);
        for_each_task(merged.size(), [&](size_t k, const Stop& stop) {
            if (2 * k + 1 == runs.size()) {
                merged[k] = std::move(runs[2 * k]);
                return;
            }
            const std::vector<T>& a = runs[2 * k];
            const std::vector<T>& b = runs[2 * k + 1];
            std::vector<T>& out = merged[k];
            out.reserve(a.size() + b.size());
            size_t i = 0;
            size_t j = 0;
            for (size_t n = 0; i < a.size() || j < b.size(); ++n) {
                if ((n & 0xffff) == 0 && stop.load(std::memory_order_relaxed)) return;
                if (j == b.size() || (i < a.size() && a[i] < b[j]))
                    out.push_back(a[i++]);
                else if (i == a.size() || b[j] < a[i])
                    out.push_back(b[j++]);
                else {
                    out.push_back(a[i++]);
                    ++j;
                }
            }
        });
        runs = std::move(merged);
    }
    return runs.empty() ? std::vector<T>{} : std::move(runs[0]);
}

// Offsets of each chunk's links in the joined arrays.
std::vector<size_t> link_offsets(const Chunks& read) {
    std::vector<size_t> offsets{0};
    for (const Chunk& chunk : read.chunks) offsets.push_back(offsets.back() + chunk.links());
    require_at_most_max("number of links", static_cast<long long>(offsets.back()));
    return offsets;
}

void join_weights(const Chunks& read, const std::vector<size_t>& offsets, LinkTable& table) {
    bool weighted = false;
    for (const Chunk& chunk : read.chunks) weighted = weighted || !chunk.weight.empty();
    if (!weighted) return;
    table.weight.resize(offsets.back());
    for_each_task(read.chunks.size(), [&](size_t k, const Stop&) {
        std::copy(read.chunks[k].weight.begin(), read.chunks[k].weight.end(), table.weight.begin() + offsets[k]);
    });
}

// Node numbers for ids: each id less `base`, or its place among the distinct ids.
void number_ids(const LinkRequest& request, Chunks& read, LinkTable& table) {
    const std::vector<size_t> offsets = link_offsets(read);
    const size_t m = offsets.back();
    table.source.resize(m);
    table.target.resize(m);
    long long low = LLONG_MAX;
    long long high = LLONG_MIN;
    for (const Chunk& chunk : read.chunks) {
        low = std::min(low, chunk.low);
        high = std::max(high, chunk.high);
    }
    const auto& header = request.layout.matrix_market;
    const auto remap = [&](auto code_of) {
        for_each_task(read.chunks.size(), [&](size_t k, const Stop&) {
            const Chunk& chunk = read.chunks[k];
            for (size_t i = 0; i < chunk.source.size(); ++i) {
                table.source[offsets[k] + i] = code_of(chunk.source[i]);
                table.target[offsets[k] + i] = code_of(chunk.target[i]);
            }
        });
    };
    if (!request.relabel) {
        const long long base = header ? 1 : 0;
        table.num_nodes = header ? header->size : (m == 0 ? 0 : high + 1);
        remap([base](long long id) { return static_cast<NodeIndex>(id - base); });
        return;
    }
    if (m == 0) return;
    const unsigned long long range = static_cast<unsigned long long>(high) - static_cast<unsigned long long>(low);
    if (range < 2 * m + (size_t{1} << 22)) {
        // Ids close together, as most files number their nodes: a table over the range.
        const size_t width = static_cast<size_t>(range) + 1;
        const std::unique_ptr<std::atomic<unsigned char>[]> seen(new std::atomic<unsigned char>[width]());
        // Read before written: threads storing into the same cache lines would take them from each other.
        const auto mark = [&seen, low](long long id) {
            std::atomic<unsigned char>& entry = seen[static_cast<size_t>(id - low)];
            if (entry.load(std::memory_order_relaxed) == 0) entry.store(1, std::memory_order_relaxed);
        };
        for_each_task(read.chunks.size(), [&](size_t k, const Stop&) {
            for (const long long id : read.chunks[k].source) mark(id);
            for (const long long id : read.chunks[k].target) mark(id);
        });
        std::vector<NodeIndex> code(width);
        InterruptPacer pacer;
        for (size_t i = 0; i < width; ++i) {
            pacer.tick();
            if (seen[i].load(std::memory_order_relaxed) == 0) continue;
            require_at_most_max("number of nodes", static_cast<long long>(table.ids.size()) + 1);
            code[i] = static_cast<NodeIndex>(table.ids.size());
            table.ids.push_back(low + static_cast<long long>(i));
        }
        remap([&](long long id) { return code[static_cast<size_t>(id - low)]; });
    } else {
        std::vector<std::vector<long long>> runs(read.chunks.size());
        for (size_t k = 0; k < runs.size(); ++k) {
            runs[k] = read.chunks[k].source;
            runs[k].insert(runs[k].end(), read.chunks[k].target.begin(), read.chunks[k].target.end());
        }
        table.ids = sorted_distinct(std::move(runs));
        require_at_most_max("number of nodes", static_cast<long long>(table.ids.size()));
        remap([&](long long id) {
            return static_cast<NodeIndex>(std::lower_bound(table.ids.begin(), table.ids.end(), id) - table.ids.begin());
        });
    }
    table.num_nodes = static_cast<long long>(table.ids.size());
}

// Name -> its number as first met, open addressing in one array: millions of names go in and
// out in one allocation, so that an interrupted call frees them at once.
class NameCodes {
public:
    NameCodes() : slots_(size_t{1} << 16) {}

    // The name's number, or `next` where the name is new.
    NodeIndex find_or_add(std::string_view name, NodeIndex next) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const size_t hash = std::hash<std::string_view>{}(name);
        Slot& slot = place(name, hash);
        if (slot.code < 0) {
            slot = Slot{name, hash, next};
            ++used_;
        }
        return slot.code;
    }

private:
    struct Slot {
        std::string_view name;
        size_t hash = 0;
        NodeIndex code = -1;
    };

    Slot& place(std::string_view name, size_t hash) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.code < 0 || (slot.hash == hash && slot.name == name)) return slot;
        }
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.code >= 0) place(slot.name, slot.hash) = slot;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Node numbers for names: numbered as first met, then renumbered in sorted order.
void number_names(Chunks& read, LinkTable& table) {
    const std::vector<size_t> offsets = link_offsets(read);
    table.source.resize(offsets.back());
    table.target.resize(offsets.back());
    NameCodes code;
    std::vector<std::string_view> met;
    InterruptPacer pacer(1 << 16);
    const auto code_of = [&](std::string_view name) {
        const NodeIndex found = code.find_or_add(name, static_cast<NodeIndex>(met.size()));
        if (found == static_cast<NodeIndex>(met.size())) {
            require_at_most_max("number of nodes", static_cast<long long>(met.size()) + 1);
            met.push_back(name);
        }
        return found;
    };
    for (size_t k = 0; k < read.chunks.size(); ++k) {
        const Chunk& chunk = read.chunks[k];
        for (size_t i = 0; i < chunk.source_names.size(); ++i) {
            pacer.tick();
            table.source[offsets[k] + i] = code_of(chunk.source_names[i]);
            table.target[offsets[k] + i] = code_of(chunk.target_names[i]);
        }
    }
    std::vector<std::vector<std::string_view>> runs;
    for (size_t i = 0; i < met.size(); i += size_t{1} << 16)
        runs.emplace_back(met.begin() + static_cast<std::ptrdiff_t>(i),
                          met.begin() + static_cast<std::ptrdiff_t>(std::min(met.size(), i + (size_t{1} << 16))));
    const std::vector<std::string_view> sorted = sorted_distinct(std::move(runs));
    std::vector<NodeIndex> place(met.size());
    for_each_task((met.size() + 0xffff) >> 16, [&](size_t k, const Stop&) {
        for (size_t i = k << 16; i < std::min(met.size(), (k + 1) << 16); ++i)
            place[i] = static_cast<NodeIndex>(std::lower_bound(sorted.begin(), sorted.end(), met[i]) - sorted.begin());
    });
    for (size_t i = 0; i < table.source.size(); ++i) {
        pacer.tick();
        table.source[i] = place[static_cast<size_t>(table.source[i])];
        table.target[i] = place[static_cast<size_t>(table.target[i])];
    }
    table.names.reserve(sorted.size());
    for (const std::string_view name : sorted) table.names.emplace_back(name);
    table.num_nodes = static_cast<long long>(sorted.size());
    table.named = true;
}

void check_entry_count(const LinkRequest& request, const Chunks& read) {
    const auto& header = request.layout.matrix_market;
    if (!header) return;
    unsigned long long entries = 0;
    for (const Chunk& chunk : read.chunks) entries += chunk.entries;
    if (entries == header->entries) return;
    const unsigned long long size_line = request.layout.first_data_line - 1;
    throw EdgeFileError(LineFault{size_line,
                                  "the size line declares " + std::to_string(header->entries) + " entries, but " +
                                      std::to_string(entries) + " follow",
                                  ""});
}

}  // namespace

unsigned reader_threads() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
}

LinkTable read_links(const LinkRequest& request) {
    Chunks read = read_chunks(request, Reading::ids);
    bool named = read.event != no_event && read.chunks[read.event].met_name;
    if (named) read = read_chunks(request, Reading::names);
    if (read.event != no_event) {
        const Chunk& chunk = read.chunks[read.event];
        throw EdgeFileError(global(*chunk.fault, line_before(request, read, read.event)));
    }
    check_entry_count(request, read);
    LinkTable table;
    for (size_t k = 0; k < read.chunks.size(); ++k) {
        const Chunk& chunk = read.chunks[k];
        if (chunk.bad != 0 && table.bad_lines == 0)
            table.first_bad = global(*chunk.fault, line_before(request, read, k));
        table.bad_lines += chunk.bad;
    }
    if (named)
        number_names(read, table);
    else
        number_ids(request, read, table);
    join_weights(read, link_offsets(read), table);
    return table;
}
