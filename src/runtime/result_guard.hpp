#pragma once

#include <Eigen/Dense>

#include <exception>

// Puts a result member (PageRank, CheiRank, Balance) back as it was when the scope is
// left by an exception, such as an interruption, so that a failed call leaves the
// graph as it found it. With `keep_values` it restores the values the member had;
// without, it only empties again a member that was empty, for calls that fill a
// missing ranking and otherwise leave it alone. Values are assigned back into the
// member's storage, never swapped in: Python may hold a live view of it.
class ResultGuard {
public:
    ResultGuard(Eigen::VectorXd& member, bool keep_values)
        : member_(member), was_empty_(member.size() == 0), unwinding_(std::uncaught_exceptions()) {
        if (keep_values && !was_empty_) before_ = member;
    }
    ResultGuard(const ResultGuard&) = delete;
    ResultGuard& operator=(const ResultGuard&) = delete;
    ~ResultGuard() {
        if (std::uncaught_exceptions() <= unwinding_) return;
        if (was_empty_)
            member_.resize(0);
        else if (before_.size() == member_.size())
            member_ = before_;  // same size: no allocation, nothing to throw
    }

private:
    Eigen::VectorXd& member_;
    Eigen::VectorXd before_;
    bool was_empty_;
    int unwinding_;
};
