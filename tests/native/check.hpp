// The checks every native test shares: a failed CHECK prints where and why and the run
// goes on; check_summary() prints the counts and gives main's exit status.
#pragma once

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

void record(bool ok, const char* expr, const char* file, int line, const std::string& context);
int check_summary();

// The macro captures the caller's text, file and line, which a function could not. The context is
// built on passes too. A condition with a comma inside braces needs its own parentheses, or the
// preprocessor splits it into two arguments.
#define CHECK_CTX(cond, ctx) record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, (ctx))
#define CHECK(cond) CHECK_CTX(cond, "")

// Passes when the statement throws exactly std::invalid_argument.
#define CHECK_INVALID(stmt)                                                           \
    do {                                                                              \
        bool thrown_ = false;                                                         \
        try {                                                                         \
            stmt;                                                                     \
        } catch (const std::invalid_argument&) {                                      \
            thrown_ = true;                                                           \
        } catch (...) {                                                               \
        }                                                                             \
        record(thrown_, "throws std::invalid_argument: " #stmt, __FILE__, __LINE__, ""); \
    } while (0)

// Vectors of different sizes are infinitely far apart, so close fails them for a finite tolerance.
// Empty ones return 0 early because maxCoeff needs at least one coefficient.
inline double max_abs_diff(const VectorXd& a, const VectorXd& b) {
    if (a.size() != b.size()) return INFINITY;
    return a.size() == 0 ? 0.0 : (a - b).cwiseAbs().maxCoeff();
}

// The bound is inclusive: a tolerance of 0.0 asks for equal values.
inline bool close(const VectorXd& a, const VectorXd& b, double atol) { return max_abs_diff(a, b) <= atol; }

// std::to_string prints six decimals, so 1e-7 shows as 0.000000 and two vectors that differ can
// read alike.
inline std::string describe(const VectorXd& v) {
    std::string s = "(";
    for (Eigen::Index i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + ")";
}

// Triplets are (row, column, value) with both indices below n; values given for the same position
// are added up.
inline SpMat sparse(int n, const std::vector<Eigen::Triplet<double>>& entries) {
    SpMat M(n, n);
    M.setFromTriplets(entries.begin(), entries.end());
    M.makeCompressed();
    return M;
}
