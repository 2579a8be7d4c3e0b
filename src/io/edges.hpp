#pragma once

#include "graph/types.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

// Links given as parallel arrays, as users keep them in edge tables and data frames: link k
// goes from node source[k] to node target[k].

enum class NumberType { int8, int16, int32, int64, uint8, uint16, uint32, uint64, float32, float64, long_double };

// A contiguous array of node numbers of any integer type, or of floating-point values that
// must each be a whole number. `name` is the array's name in error messages.
struct NodeArray {
    const void* data;
    NumberType type;
    size_t count;
    const char* name;
};

// The adjacency matrix in which A(target[k], source[k]) adds up the weights of all links
// from source[k] to target[k] (1.0 each when `weight` is null), in link order; canonical:
// each column sorted by row, each position once. N is num_nodes, or one more than the
// largest node number. Throws std::invalid_argument naming the first bad entry: unequal
// lengths, a negative or fractional node number, or one that is not below N. Each entry of
// source, target and weight is read once: arrays changed during the call (by a signal handler
// run in an interruption check) cannot bring an unchecked node number in.
SpMat adjacency_from_edges(const NodeArray& source, const NodeArray& target, const double* weight,
                           size_t weight_count, std::optional<long long> num_nodes);

// The same matrix from links whose node numbers the caller has checked to lie in 0 .. n - 1,
// read as they are: read_edges numbers its nodes itself.
SpMat adjacency_from_node_numbers(const NodeIndex* source, const NodeIndex* target, const double* weight,
                                  size_t count, NodeIndex n);

// The n columns are sorted a block of 2^shift columns at a time, about a thousand blocks at
// most: block b holds columns first(b) up to end(b), end(b) excluded; the last may be empty.
// n may be as large as 2147483647, where (b + 1) << shift no longer fits a NodeIndex.
struct ColumnBlocks {
    NodeIndex n;
    int shift;
    NodeIndex count;

    NodeIndex first(NodeIndex b) const { return b << shift; }
    NodeIndex end(NodeIndex b) const {
        return static_cast<NodeIndex>(std::min((static_cast<long long>(b) + 1) << shift, static_cast<long long>(n)));
    }
};

ColumnBlocks column_blocks(NodeIndex n);
