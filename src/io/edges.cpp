#include "io/edges.hpp"

#include "runtime/callbacks.hpp"
#include "graph/construction.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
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
    size_t first_bad;  // count when every entry is a node number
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

// One pass over the first `count` entries that checks each as it copies it into `nodes`, and
// reads it nowhere else: the caller's array may change under the pass (a Python signal handler
// runs inside the interruption checks), and a value read twice could differ from the one checked.
template <class Value>
Scan scan(const NodeArray& array, size_t count, std::optional<long long> num_nodes, NodeIndex* nodes) {
    const Value* values = static_cast<const Value*>(array.data);
    const long long limit = num_nodes.value_or(max_nodes);
    long long largest = -1;
    InterruptPacer pacer;
    for (size_t k = 0; k < count; ++k) {
        pacer.tick();
        const Value v = values[k];
        if (!is_whole(v) || is_negative(v) || !is_below(v, limit))
            return {k, largest, std::string(array.name) + "[" + std::to_string(k) + "] = " + fault(v, num_nodes)};
        const auto node = static_cast<NodeIndex>(v);
        nodes[k] = node;
        largest = std::max<long long>(largest, node);
    }
    return {count, largest, {}};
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
// block is sorted into columns in a scratch buffer and written back, summed, in place.
SpMat assemble(const NodeIndex* source, const NodeIndex* target, const double* weight, size_t count, NodeIndex n) {
    SpMat A(n, n);
    NodeIndex* outer = A.outerIndexPtr();
    InterruptPacer pacer;
    for (size_t k = 0; k < count; ++k) {
        pacer.tick();
        ++outer[source[k] + 1];
    }
    for (NodeIndex j = 0; j < n; ++j) outer[j + 1] += outer[j];
    A.resizeNonZeros(static_cast<Eigen::Index>(count));
    NodeIndex* inner = A.innerIndexPtr();
    double* values = A.valuePtr();

    const ColumnBlocks blocks = column_blocks(n);
    const int shift = blocks.shift;
    std::vector<NodeIndex> block_next(static_cast<size_t>(blocks.count));
    for (NodeIndex b = 0; b < blocks.count; ++b) block_next[static_cast<size_t>(b)] = outer[blocks.first(b)];
    const std::unique_ptr<NodeIndex[]> column_of(new NodeIndex[count]);
    for (size_t k = 0; k < count; ++k) {
        pacer.tick();
        const NodeIndex s = source[k];
        const NodeIndex pos = block_next[static_cast<size_t>(s >> shift)]++;
        column_of[static_cast<size_t>(pos)] = s;
        inner[pos] = target[k];
        values[pos] = weight != nullptr ? weight[k] : 1.0;
    }

    std::vector<ColumnEntry> scratch;
    std::vector<NodeIndex> next;
    NodeIndex written = 0;
    for (NodeIndex b = 0; b < blocks.count; ++b) {
        const NodeIndex first = blocks.first(b);
        const NodeIndex last = blocks.end(b);
        const NodeIndex base = outer[first];
        pacer.tick(2 * static_cast<long long>(outer[last] - base) + (last - first));
        scratch.resize(static_cast<size_t>(outer[last] - base));
        next.assign(outer + first, outer + last);
        for (NodeIndex k = base; k < outer[last]; ++k) {
            const NodeIndex pos = next[static_cast<size_t>(column_of[static_cast<size_t>(k)] - first)]++;
            scratch[static_cast<size_t>(pos - base)] = ColumnEntry(inner[k], values[k]);
        }
        // written never passes the block's start, so the block's storage is free to overwrite.
        for (NodeIndex j = first; j < last; ++j) {
            ColumnEntry* column = scratch.data() + (outer[j] - base);
            ColumnEntry* end = scratch.data() + (outer[j + 1] - base);
            outer[j] = written;
            written = write_summed_column(column, end, inner, values, written);
        }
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
    const auto scan_array = [&](const NodeArray& array, size_t count, NodeIndex* nodes) {
        return visit(array.type, [&](auto tag) { return scan<decltype(tag)>(array, count, num_nodes, nodes); });
    };
    const Scan s = scan_array(source, source.count, sources.get());
    // The link met first names the fault; on the same link, its source: target is read only
    // up to source's first bad entry.
    const Scan t = scan_array(target, s.first_bad, targets.get());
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
