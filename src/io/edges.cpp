#include "io/edges.hpp"

#include "runtime/callbacks.hpp"
#include "graph/column_tasks.hpp"
#include "graph/construction.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Calls f with a value of the array's element type.
template <class F>
auto visit(NumberType type, F f) {
    switch (type) {
        case NumberType::int8: return f(int8_t{});
        case NumberType::int16: return f(int16_t{});
        case NumberType::int32: return f(int32_t{});
        case NumberType::int64: return f(int64_t{});
        case NumberType::uint8: return f(uint8_t{});
        case NumberType::uint16: return f(uint16_t{});
        case NumberType::uint32: return f(uint32_t{});
        case NumberType::uint64: return f(uint64_t{});
        case NumberType::float32: return f(float{});
        case NumberType::long_double: return f(static_cast<long double>(0));
        case NumberType::float64: break;
    }
    return f(double{});
}

template <class Value>
bool is_whole(Value v) {
    if constexpr (std::is_floating_point_v<Value>)
        return std::floor(v) == v;  // false for NaN; infinities fail the range test
    else
        return true;
}

template <class Value>
bool is_negative(Value v) {
    if constexpr (std::is_signed_v<Value>)
        return v < 0;
    else
        return false;
}

// v < limit for a whole, non-negative v of any type; limit is at most max_nodes.
template <class Value>
bool is_below(Value v, long long limit) {
    if constexpr (std::is_floating_point_v<Value>)
        return static_cast<double>(v) < static_cast<double>(limit);
    else if constexpr (std::is_unsigned_v<Value>)
        return static_cast<unsigned long long>(v) < static_cast<unsigned long long>(limit);
    else
        return static_cast<long long>(v) < limit;
}

template <class Value>
std::string text(Value v) {
    if constexpr (std::is_floating_point_v<Value>) {
        char buffer[64];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, v);
        return std::string(buffer, written.ptr);
    } else {
        return std::to_string(v);
    }
}

struct Scan {
    size_t first_bad;  // the end of the part scanned when every entry is a node number
    long long largest;
    std::string fault;  // the first bad entry and why it is not a node number
};

template <class Value>
std::string fault(Value v, std::optional<long long> num_nodes) {
    std::string why;
    if (!is_whole(v))
        why = "is not an integer";
    else if (is_negative(v))
        why = "is negative";
    else if (num_nodes)
        why = "is not a node of a graph with " + std::to_string(*num_nodes) + " nodes";
    else
        why = "exceeds " + std::to_string(max_nodes - 1) + ", the largest node number";
    return text(v) + " " + why;
}

// One pass over entries first .. last - 1 that checks each as it copies it into `nodes`, and
// reads it nowhere else: the caller's array may change under the pass (a Python signal handler
// runs inside the interruption checks), and a value read twice could differ from the one checked.
template <class Value>
Scan scan(const NodeArray& array, size_t first, size_t last, std::optional<long long> num_nodes, NodeIndex* nodes) {
    const Value* values = static_cast<const Value*>(array.data);
    const long long limit = num_nodes.value_or(max_nodes);
    long long largest = -1;
    for (size_t k = first; k < last; ++k) {
        const Value v = values[k];
        if (!is_whole(v) || is_negative(v) || !is_below(v, limit))
            return {k, largest, std::string(array.name) + "[" + std::to_string(k) + "] = " + fault(v, num_nodes)};
        const auto node = static_cast<NodeIndex>(v);
        nodes[k] = node;
        largest = std::max<long long>(largest, node);
    }
    return {last, largest, {}};
}

// Links per task of the passes over the links.
constexpr size_t link_chunk = size_t{1} << 20;

// The scan of the first `count` entries, a chunk of links per task: the first bad entry of
// the first chunk that has one, and the largest node number of all.
Scan scan_chunks(const NodeArray& array, size_t count, std::optional<long long> num_nodes, NodeIndex* nodes) {
    std::vector<Scan> parts((count + link_chunk - 1) / link_chunk);
    for_chunks(count, link_chunk, [&](size_t c, size_t first, size_t last) {
        parts[c] =
            visit(array.type, [&](auto tag) { return scan<decltype(tag)>(array, first, last, num_nodes, nodes); });
    });
    Scan whole{count, -1, {}};
    for (size_t c = 0; c < parts.size(); ++c) {
        whole.largest = std::max(whole.largest, parts[c].largest);
        if (parts[c].first_bad < std::min(count, (c + 1) * link_chunk))
            return {parts[c].first_bad, whole.largest, parts[c].fault};
    }
    return whole;
}

void check_sizes(const NodeArray& source, const NodeArray& target, const double* weight, size_t weight_count,
                 std::optional<long long> num_nodes) {
    if (source.count != target.count)
        throw std::invalid_argument(std::string(source.name) + " and " + target.name +
                                    " must have the same length, got " + std::to_string(source.count) + " and " +
                                    std::to_string(target.count));
    if (weight != nullptr && weight_count != source.count)
        throw std::invalid_argument("weight must have one entry per link, got " + std::to_string(weight_count) +
                                    " for " + std::to_string(source.count) + (source.count == 1 ? " link" : " links"));
    if (num_nodes) {
        if (*num_nodes < 0)
            throw std::invalid_argument("num_nodes must not be negative, got " + std::to_string(*num_nodes));
        require_at_most_max("num_nodes", *num_nodes);
    }
    require_at_most_max("number of links", static_cast<long long>(source.count));
}

// Compressed columns in which column = source and row = target, each column sorted by row
// with repeated links added up in link order. Scattering links in random order straight
// into their columns would miss the cache at every link. Instead they are first dealt out,
// in link order, to their block's part of the storage (the source kept aside), then each
// block is sorted into columns in a scratch buffer and written back, summed, from its start;
// last the blocks move down over the gaps that summing left. Chunks of links deal on the
// pool from starts counted chunk by chunk in order, blocks are sorted on the pool.
SpMat assemble(const NodeIndex* source, const NodeIndex* target, const double* weight, size_t count, NodeIndex n) {
    const ColumnBlocks blocks = column_blocks(n);
    const int shift = blocks.shift;
    const auto block_count = static_cast<size_t>(blocks.count);
    const size_t chunks = (count + link_chunk - 1) / link_chunk;
    // next[c * block_count + b]: where chunk c deals its next link of block b.
    std::vector<NodeIndex> next(chunks * block_count, 0);
    for_chunks(count, link_chunk, [&](size_t c, size_t first, size_t last) {
        NodeIndex* own = next.data() + c * block_count;
        for (size_t k = first; k < last; ++k) ++own[source[k] >> shift];
    });
    std::vector<NodeIndex> block_start(block_count + 1, 0);
    NodeIndex dealt = 0;
    for (size_t b = 0; b < block_count; ++b) {
        block_start[b] = dealt;
        for (size_t c = 0; c < chunks; ++c) dealt += std::exchange(next[c * block_count + b], dealt);
    }
    block_start[block_count] = dealt;

    SpMat A(n, n);
    A.resizeNonZeros(static_cast<Eigen::Index>(count));
    NodeIndex* outer = A.outerIndexPtr();
    NodeIndex* inner = A.innerIndexPtr();
    double* values = A.valuePtr();
    const std::unique_ptr<NodeIndex[]> column_of(new NodeIndex[count]);
    for_chunks(count, link_chunk, [&](size_t c, size_t first, size_t last) {
        NodeIndex* at = next.data() + c * block_count;
        for (size_t k = first; k < last; ++k) {
            const NodeIndex s = source[k];
            const NodeIndex pos = at[s >> shift]++;
            column_of[static_cast<size_t>(pos)] = s;
            inner[pos] = target[k];
            values[pos] = weight != nullptr ? weight[k] : 1.0;
        }
    });
    next = {};

    std::vector<NodeIndex> written_end(block_count);
    engine::parallel_for(block_count, [&](size_t b) {
        const NodeIndex first = blocks.first(static_cast<NodeIndex>(b));
        const NodeIndex last = blocks.end(static_cast<NodeIndex>(b));
        const NodeIndex base = block_start[b], end = block_start[b + 1];
        std::vector<NodeIndex> start(static_cast<size_t>(last - first) + 1, 0);
        const auto local_column = [&](NodeIndex k) {
            return static_cast<size_t>(column_of[static_cast<size_t>(k)] - first);
        };
        for (NodeIndex k = base; k < end; ++k) ++start[local_column(k) + 1];
        for (size_t j = 1; j < start.size(); ++j) start[j] += start[j - 1];
        std::vector<NodeIndex> at(start.begin(), start.end() - 1);
        std::vector<ColumnEntry> scratch(static_cast<size_t>(end - base));
        for (NodeIndex k = base; k < end; ++k)
            scratch[static_cast<size_t>(at[local_column(k)]++)] = ColumnEntry(inner[k], values[k]);
        // written never passes the block's start, so the block's storage is free to overwrite.
        NodeIndex written = base;
        for (NodeIndex j = first; j < last; ++j) {
            const auto i = static_cast<size_t>(j - first);
            outer[j] = written;
            written = write_summed_column(scratch.data() + start[i], scratch.data() + start[i + 1], inner, values,
                                          written);
        }
        written_end[b] = written;
    });

    NodeIndex written = 0;
    InterruptPacer pacer;
    for (size_t b = 0; b < block_count; ++b) {
        const NodeIndex base = block_start[b], length = written_end[b] - base;
        pacer.tick(length);
        if (written != base) {
            std::memmove(inner + written, inner + base, sizeof(NodeIndex) * static_cast<size_t>(length));
            std::memmove(values + written, values + base, sizeof(double) * static_cast<size_t>(length));
            const NodeIndex moved = base - written;
            for (NodeIndex j = blocks.first(static_cast<NodeIndex>(b)); j < blocks.end(static_cast<NodeIndex>(b)); ++j)
                outer[j] -= moved;
        }
        written += length;
    }
    outer[n] = written;
    A.resizeNonZeros(written);
    return A;
}

}  // namespace

// At most about a thousand blocks, so that dealing the links out to them writes to that many
// places in order, each block small enough to sort in cache.
ColumnBlocks column_blocks(NodeIndex n) {
    int shift = 10;
    while ((static_cast<long long>(n) >> shift) >= 1024) ++shift;
    return {n, shift, (n >> shift) + 1};
}

SpMat adjacency_from_edges(const NodeArray& source, const NodeArray& target, const double* weight,
                           size_t weight_count, std::optional<long long> num_nodes) {
    check_sizes(source, target, weight, weight_count, num_nodes);
    const std::unique_ptr<NodeIndex[]> sources(new NodeIndex[source.count]);
    const std::unique_ptr<NodeIndex[]> targets(new NodeIndex[target.count]);
    const Scan s = scan_chunks(source, source.count, num_nodes, sources.get());
    // The link met first names the fault; on the same link, its source: target is read only
    // up to source's first bad entry.
    const Scan t = scan_chunks(target, s.first_bad, num_nodes, targets.get());
    if (t.first_bad < s.first_bad) throw std::invalid_argument(t.fault);
    if (s.first_bad < source.count) throw std::invalid_argument(s.fault);
    const auto n = static_cast<NodeIndex>(num_nodes.value_or(std::max(s.largest, t.largest) + 1));
    return assemble(sources.get(), targets.get(), weight, source.count, n);
}

SpMat adjacency_from_node_numbers(const NodeIndex* source, const NodeIndex* target, const double* weight,
                                  size_t count, NodeIndex n) {
    require_at_most_max("number of links", static_cast<long long>(count));
    return assemble(source, target, weight, count, n);
}
