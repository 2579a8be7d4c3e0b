#pragma once

// Invariant subspaces of S (Frahm, Georgeot and Shepelyansky, J. Phys. A 44, 465101 (2011)):
// sets of nodes that no link leaves. S is block triangular over them and the rest, the core
// space, so its spectrum is that of each subspace block, taken exactly, and that of the core
// block, where the gap to eigenvalue 1 is large.

#include <vector>

#include "graph/types.hpp"

struct InvariantSubspaces {
    std::vector<std::vector<NodeIndex>> subspaces;  // disjoint, each closed under out-links, sorted
    std::vector<NodeIndex> core;                    // every other node, sorted
    // The strong components that make up the subspaces: S on a subspace is block triangular
    // over them, so their blocks hold its eigenvalues. Each has at most max_size nodes.
    std::vector<std::vector<NodeIndex>> blocks;
};

// The nodes whose reachable set (following out-links) holds at most max_size nodes and no
// dangling node (whose column of S spreads over every node), grouped into the subspaces that
// the reachable sets sharing nodes form together. Linear in links, plus the union of the
// small reachable sets. S's column j holds the out-links of node j. max_size is at least 1.
InvariantSubspaces invariant_subspaces(const SpMat& S, const std::vector<bool>& is_dangling, long long max_size);
