#pragma once

#include "graph/types.hpp"

#include <vector>

// Strongly connected components of the graph whose links are the stored entries of
// T (column j holds the links out of node j). Iterative, so that a long chain cannot
// overflow the call stack; linear in nodes and links.
struct Components {
    std::vector<NodeIndex> of;  // component of each node, 0 ... count - 1
    NodeIndex count = 0;
};

Components strong_components(const SpMat& T);

// The nodes of the closed classes of T that hold no chosen node: components that no
// link leaves and that hold no dangling node. A walk that enters one never leaves it,
// and every column among them sums to 1. `classes` counts them.
struct ClosedClasses {
    std::vector<NodeIndex> nodes;
    NodeIndex classes = 0;
};

ClosedClasses closed_classes(const SpMat& T, const std::vector<bool>& is_dangling,
                             const std::vector<NodeIndex>& chosen);
