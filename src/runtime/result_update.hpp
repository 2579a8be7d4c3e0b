#pragma once

#include <Eigen/Dense>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

// The results of one call (PageRank, CheiRank, Balance and the step counts), held apart
// from the graph while the call can still fail and stored together by store(), which
// cannot: a call that ends in an exception, an interruption or a warning turned into an
// error has changed nothing, and the graph never shows half of a call.
//
// Python may hold live views of the members, so storage that has held values is never
// freed or exchanged: store() assigns new values into it, and only an empty member,
// whose views have no entries, takes over the new storage.
class ResultUpdate {
public:
    using Counts = std::map<std::string, uint32_t>;

    explicit ResultUpdate(Counts& counts) : counts_(counts) {}
    ResultUpdate(const ResultUpdate&) = delete;
    ResultUpdate& operator=(const ResultUpdate&) = delete;

    // Members hold no entry or one per node, so values has member's length, or member none.
    // At most three members (the three results) per update.
    void set(Eigen::VectorXd& member, Eigen::VectorXd values) {
        std::size_t slot = 0;
        while (slot < used_ && staged_[slot].member != &member) ++slot;
        if (slot == used_) {
            if (used_ == staged_.size()) throw std::logic_error("ResultUpdate holds three results at most");
            staged_[used_++].member = &member;
        }
        staged_[slot].values.swap(values);
    }
    void set_steps(const std::string& key, uint32_t steps) {
        if (!counts_after_) counts_after_ = counts_;
        (*counts_after_)[key] = steps;
    }
    // What member will hold after store().
    const Eigen::VectorXd& value_of(const Eigen::VectorXd& member) const {
        for (std::size_t slot = 0; slot < used_; ++slot)
            if (staged_[slot].member == &member) return staged_[slot].values;
        return member;
    }

    void store() noexcept {
        for (std::size_t slot = 0; slot < used_; ++slot) {
            Eigen::VectorXd& member = *staged_[slot].member;
            Eigen::VectorXd& values = staged_[slot].values;
            if (member.size() == values.size())
                member = values;  // same length: no allocation, the views see the new values
            else
                member.swap(values);  // an empty member, whose views have no entries to read
            staged_[slot] = Staged();
        }
        used_ = 0;
        if (counts_after_) counts_.swap(*counts_after_);
        counts_after_.reset();
    }

private:
    Counts& counts_;
    std::optional<Counts> counts_after_;
    struct Staged {
        Eigen::VectorXd* member = nullptr;
        Eigen::VectorXd values;
    };
    // Fixed slots: the references value_of returns stay valid while others are set.
    std::array<Staged, 3> staged_;
    std::size_t used_ = 0;
};
