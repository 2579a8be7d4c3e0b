/*
 * Builds a sparse adjacency matrix from two parallel arrays of node numbers, held in one of
 * several numeric types, with optional weights. Sizes are checked first, then each array is
 * scanned for validity and converted where its type is not NodeIndex, and the earliest bad entry
 * is reported with its array, position and reason. The assembly uses the numbers as indices
 * without further checks, so it must run only after both scans have passed.
 */
#include "edges.hpp"

#include "record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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
    // Each kind of number is compared in its own domain: a uint64 of 2^64-1 cast to long long
    // would become -1 and pass as below the limit.
    if constexpr (std::is_floating_point_v<Value>)
        return static_cast<double>(v) < static_cast<double>(limit);
    else if constexpr (std::is_unsigned_v<Value>)
        return static_cast<unsigned long long>(v) < static_cast<unsigned long long>(limit);
    else
        return static_cast<long long>(v) < limit;
}

// to_chars writes the shortest form that reads back as the same value, so 2.5 appears as 2.5;
// to_string promotes 8-bit integers to int, so they print as numbers and not as characters.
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

// nodes is null when the scan stopped at a bad entry; otherwise it borrows memory that must
// outlive its use. largest is -1 for an empty array.
struct Scan {
    size_t first_bad;  // count when every entry is a node number
    long long largest;
    const NodeIndex* nodes;  // the entries as NodeIndex: the input itself, or `converted`
};

// One pass over the entries: the first that is not a node number below limit, the largest
// one before it, and, for arrays of other types than NodeIndex, the entries converted.
template <class Value>
Scan scan(const NodeArray& array, long long limit, std::vector<NodeIndex>& converted) {
    const Value* values = static_cast<const Value*>(array.data);
    constexpr bool as_is = std::is_same_v<Value, NodeIndex>;
    if constexpr (!as_is) converted.resize(array.count);
    long long largest = -1;
    for (size_t k = 0; k < array.count; ++k) {
        const Value v = values[k];
        // The tests come before the cast because converting a NaN or an out-of-range floating
        // value to an integer is undefined behaviour.
        if (!is_whole(v) || is_negative(v) || !is_below(v, limit)) return {k, largest, nullptr};
        const auto node = static_cast<NodeIndex>(v);
        if constexpr (!as_is) converted[k] = node;
        largest = std::max<long long>(largest, node);
    }
    return {array.count, largest, as_is ? static_cast<const NodeIndex*>(array.data) : converted.data()};
}

// Repeats the tests in scan's order so that the message names the one that failed: with num_nodes
// 5, an entry of 5 is whole and not negative, so it is reported as not a node of a graph with 5
// nodes. k must be a position that scan refused, since the last two branches take the value to be
// too large.
[[noreturn]] void reject(const NodeArray& array, size_t k, std::optional<long long> num_nodes) {
    const std::string reason = visit(array.type, [&](auto tag) -> std::string {
        using Value = decltype(tag);
        const Value v = static_cast<const Value*>(array.data)[k];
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
    });
    throw std::invalid_argument(std::string(array.name) + "[" + std::to_string(k) + "] = " + reason);
}

// Equal counts let the caller compare positions across the two arrays and let one loop run over
// both. When weight is null, weight_count is ignored.
void check_sizes(const NodeArray& source, const NodeArray& target, const double* weight, size_t weight_count,
                 std::optional<long long> num_nodes) {
    if (source.count != target.count)
        throw std::invalid_argument(std::string(source.name) + " and " + target.name +
                                    " must have the same length, got " + std::to_string(source.count) + " and " +
                                    std::to_string(target.count));
    if (weight != nullptr && weight_count != source.count)
        throw std::invalid_argument("weight must have one entry per link, got " + std::to_string(weight_count) +
                                    " for " + std::to_string(source.count) + " links");
    if (num_nodes) {
        if (*num_nodes < 0)
            throw std::invalid_argument("num_nodes must not be negative, got " + std::to_string(*num_nodes));
        require_at_most_max("num_nodes", *num_nodes);
    }
    require_at_most_max("number of links", static_cast<long long>(source.count));
}

// Scatters the links into their columns (column = source), then sorts each column by row
// and adds up repeated positions in link order.
SpMat assemble(const NodeIndex* source, const NodeIndex* target, const double* weight, size_t count, NodeIndex n) {
    SpMat A(n, n);
    NodeIndex* outer = A.outerIndexPtr();
    // The counts sit one slot to the right, so the running sum gives column starts: sources 1, 0,
    // 1 with n = 2 give 0 1 2, then 0 1 3, and the links land at positions 1, 0 and 2.
    for (size_t k = 0; k < count; ++k) ++outer[source[k] + 1];
    for (NodeIndex j = 0; j < n; ++j) outer[j + 1] += outer[j];
    A.resizeNonZeros(static_cast<Eigen::Index>(count));
    std::vector<NodeIndex> next(outer, outer + n);
    NodeIndex* inner = A.innerIndexPtr();
    double* values = A.valuePtr();
    for (size_t k = 0; k < count; ++k) {
        const NodeIndex pos = next[static_cast<size_t>(source[k])]++;
        inner[pos] = target[k];
        values[pos] = weight != nullptr ? weight[k] : 1.0;
    }
    sum_repeated_positions(A);
    return A;
}

}  // namespace

SpMat adjacency_from_edges(const NodeArray& source, const NodeArray& target, const double* weight,
                           size_t weight_count, std::optional<long long> num_nodes) {
    check_sizes(source, target, weight, weight_count, num_nodes);
    const long long limit = num_nodes.value_or(max_nodes);
    std::vector<NodeIndex> source_copy;
    std::vector<NodeIndex> target_copy;
    const Scan s = visit(source.type, [&](auto tag) { return scan<decltype(tag)>(source, limit, source_copy); });
    const Scan t = visit(target.type, [&](auto tag) { return scan<decltype(tag)>(target, limit, target_copy); });
    // The link met first names the fault; on the same link, its source.
    if (s.first_bad < source.count || t.first_bad < target.count) {
        // The counts are equal and at least one position is below them, so the smaller one is a
        // real entry. reject does not return, so the target is named only when its fault comes
        // strictly first.
        if (s.first_bad <= t.first_bad) reject(source, s.first_bad, num_nodes);
        reject(target, t.first_bad, num_nodes);
    }
    // Without num_nodes the largest node number sets the size: a largest of 4 gives 5 nodes, and
    // two empty arrays give -1 + 1 = 0.
    const long long n = num_nodes.value_or(std::max(s.largest, t.largest) + 1);
    return assemble(s.nodes, t.nodes, weight, source.count, static_cast<NodeIndex>(n));
}
