#include "spectra/invariant_subspaces.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

#include "reduction/closed_classes.hpp"
#include "runtime/callbacks.hpp"

namespace {

// Union-find over components, with path halving.
struct Groups {
    explicit Groups(NodeIndex n) : parent(static_cast<size_t>(n)) { std::iota(parent.begin(), parent.end(), 0); }
    NodeIndex root(NodeIndex c) {
        while (parent[static_cast<size_t>(c)] != c)
            c = parent[static_cast<size_t>(c)] = parent[static_cast<size_t>(parent[static_cast<size_t>(c)])];
        return c;
    }
    void join(NodeIndex a, NodeIndex b) {
        a = root(a);
        b = root(b);
        if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
    std::vector<NodeIndex> parent;
};

}  // namespace

InvariantSubspaces invariant_subspaces(const SpMat& S, const std::vector<bool>& is_dangling, long long max_size) {
    if (max_size < 1) throw std::invalid_argument("max_size must be at least 1, got " + std::to_string(max_size));
    const auto N = static_cast<NodeIndex>(S.cols());
    const Components components = strong_components(S);
    const auto count = static_cast<size_t>(components.count);
    std::vector<std::vector<NodeIndex>> members(count);
    for (NodeIndex j = 0; j < N; ++j) members[static_cast<size_t>(components.of[static_cast<size_t>(j)])].push_back(j);

    // Tarjan's numbering puts every component after those it reaches: one ascending pass
    // sees the children first. reach[c] lists the components c reaches, itself included,
    // while c is small; big[c] once it reaches a dangling node or more than max_size nodes.
    std::vector<char> big(count, 0);
    std::vector<std::vector<NodeIndex>> reach(count);
    std::vector<NodeIndex> children;
    InterruptPacer pacer;
    Groups groups(components.count);
    for (size_t c = 0; c < count; ++c) {
        children.clear();
        for (const NodeIndex j : members[c]) {
            pacer.tick(S.outerIndexPtr()[j + 1] - S.outerIndexPtr()[j] + 1);
            if (is_dangling[static_cast<size_t>(j)]) big[c] = 1;
            for (SpMat::InnerIterator it(S, j); it; ++it) {
                const NodeIndex d = components.of[static_cast<size_t>(it.row())];
                if (static_cast<size_t>(d) != c) children.push_back(d);
            }
        }
        for (const NodeIndex d : children) big[c] = big[c] || big[static_cast<size_t>(d)];
        if (big[c]) continue;
        std::vector<NodeIndex>& reached = reach[c];
        reached.push_back(static_cast<NodeIndex>(c));
        for (const NodeIndex d : children)
            reached.insert(reached.end(), reach[static_cast<size_t>(d)].begin(), reach[static_cast<size_t>(d)].end());
        std::sort(reached.begin(), reached.end());
        reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
        long long nodes = 0;
        for (const NodeIndex d : reached) nodes += static_cast<long long>(members[static_cast<size_t>(d)].size());
        if (nodes > max_size) {
            big[c] = 1;
            std::vector<NodeIndex>().swap(reached);
            continue;
        }
        for (const NodeIndex d : children) groups.join(static_cast<NodeIndex>(c), d);
    }

    InvariantSubspaces out;
    std::vector<NodeIndex> subspace_of(count, -1);
    for (NodeIndex j = 0; j < N; ++j) {
        const auto c = static_cast<size_t>(components.of[static_cast<size_t>(j)]);
        if (big[c]) {
            out.core.push_back(j);
            continue;
        }
        NodeIndex& s = subspace_of[static_cast<size_t>(groups.root(static_cast<NodeIndex>(c)))];
        if (s < 0) {
            s = static_cast<NodeIndex>(out.subspaces.size());
            out.subspaces.emplace_back();
        }
        out.subspaces[static_cast<size_t>(s)].push_back(j);
    }
    for (size_t c = 0; c < count; ++c)
        if (!big[c]) out.blocks.push_back(std::move(members[c]));
    return out;
}
