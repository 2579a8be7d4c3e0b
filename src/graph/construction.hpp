#pragma once

#include "graph/types.hpp"

#include <utility>

// Sorts the rows of each column of a compressed matrix and adds up the entries stored
// at the same position, in storage order, as a fill from triplets would.
void sum_repeated_positions(SpMat& M);

// One column's part of that: sorts [first, last) by row, keeping repeats in their order,
// and writes the entries to inner and values from position `written` on, repeats added up.
// Returns the end of what was written.
using ColumnEntry = std::pair<NodeIndex, double>;  // (row, value)
NodeIndex write_summed_column(ColumnEntry* first, ColumnEntry* last, NodeIndex* inner, double* values,
                              NodeIndex written);

void require_square(Eigen::Index rows, Eigen::Index cols);
