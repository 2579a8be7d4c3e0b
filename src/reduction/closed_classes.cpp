#include "reduction/closed_classes.hpp"

#include "engine/thread_pool.hpp"
#include "runtime/callbacks.hpp"

#include <utility>

namespace {

constexpr NodeIndex unvisited = -1;

// Tarjan's algorithm with an explicit stack of (node, next link to follow).
class Tarjan {
public:
    explicit Tarjan(const SpMat& T)
        : T_(T), order_(static_cast<size_t>(T.cols()), unvisited), low_(order_.size()), on_stack_(order_.size()) {
        result_.of.assign(order_.size(), unvisited);
    }

    Components run() {
        for (NodeIndex root = 0; root < static_cast<NodeIndex>(T_.cols()); ++root)
            if (order_[static_cast<size_t>(root)] == unvisited) visit(root);
        return std::move(result_);
    }

private:
    using Position = SpMat::StorageIndex;

    void enter(NodeIndex v) {
        order_[static_cast<size_t>(v)] = low_[static_cast<size_t>(v)] = next_++;
        stack_.push_back(v);
        on_stack_[static_cast<size_t>(v)] = 1;
        calls_.emplace_back(v, T_.outerIndexPtr()[v]);
    }

    void visit(NodeIndex root) {
        enter(root);
        while (!calls_.empty()) {
            pacer_.tick();
            auto& [v, next] = calls_.back();
            if (next < T_.outerIndexPtr()[v + 1]) {
                const NodeIndex w = T_.innerIndexPtr()[next++];
                if (order_[static_cast<size_t>(w)] == unvisited) {
                    enter(w);
                } else if (on_stack_[static_cast<size_t>(w)] != 0) {
                    lower(v, order_[static_cast<size_t>(w)]);
                }
                continue;
            }
            const NodeIndex done = v;
            calls_.pop_back();
            if (!calls_.empty()) lower(calls_.back().first, low_[static_cast<size_t>(done)]);
            if (low_[static_cast<size_t>(done)] == order_[static_cast<size_t>(done)]) pop_component(done);
        }
    }

    void lower(NodeIndex v, NodeIndex value) {
        NodeIndex& low = low_[static_cast<size_t>(v)];
        if (value < low) low = value;
    }

    void pop_component(NodeIndex head) {
        NodeIndex w;
        do {
            w = stack_.back();
            stack_.pop_back();
            on_stack_[static_cast<size_t>(w)] = 0;
            result_.of[static_cast<size_t>(w)] = result_.count;
        } while (w != head);
        ++result_.count;
    }

    const SpMat& T_;
    std::vector<NodeIndex> order_;
    std::vector<NodeIndex> low_;
    std::vector<char> on_stack_;
    std::vector<NodeIndex> stack_;
    std::vector<std::pair<NodeIndex, Position>> calls_;
    NodeIndex next_ = 0;
    Components result_;
    InterruptPacer pacer_;
};

}  // namespace

Components strong_components(const SpMat& T) { return Tarjan(T).run(); }

ClosedClasses closed_classes(const SpMat& T, const std::vector<bool>& is_dangling,
                             const std::vector<NodeIndex>& chosen) {
    const Components components = strong_components(T);
    // Whether each node leaves its component, on the pool; then its component marked
    // open, here, so that no two tasks write one entry.
    std::vector<char> leaves(static_cast<size_t>(T.cols()), 0);
    engine::for_chunks(static_cast<std::size_t>(T.cols()), [&](Eigen::Index first, Eigen::Index last) {
        for (auto j = static_cast<NodeIndex>(first); j < last; ++j) {
            const NodeIndex c = components.of[static_cast<size_t>(j)];
            char out = is_dangling[static_cast<size_t>(j)] ? 1 : 0;
            for (SpMat::InnerIterator it(T, j); it && out == 0; ++it)
                if (components.of[static_cast<size_t>(it.row())] != c) out = 1;
            leaves[static_cast<size_t>(j)] = out;
        }
    });
    std::vector<char> open(static_cast<size_t>(components.count), 0);
    for (NodeIndex j = 0; j < static_cast<NodeIndex>(T.cols()); ++j)
        if (leaves[static_cast<size_t>(j)] != 0) open[static_cast<size_t>(components.of[static_cast<size_t>(j)])] = 1;
    for (NodeIndex r : chosen) open[static_cast<size_t>(components.of[static_cast<size_t>(r)])] = 1;

    ClosedClasses closed;
    for (char o : open) closed.classes += o == 0 ? 1 : 0;
    for (NodeIndex j = 0; j < static_cast<NodeIndex>(T.cols()); ++j)
        if (open[static_cast<size_t>(components.of[static_cast<size_t>(j)])] == 0) closed.nodes.push_back(j);
    return closed;
}
