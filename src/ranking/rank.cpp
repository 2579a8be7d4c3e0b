// The members of Graph for PageRank, CheiRank, balance and linear response.
#include "runtime/callbacks.hpp"
#include "graph/types.hpp"
#include "graph/graph.hpp"
#include "operators/cached_google_operator.hpp"
#include "ranking/linear_system.hpp"
#include "ranking/rank.hpp"
#include "runtime/result_update.hpp"
#include "graph/summation.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using Eigen::VectorXd;

namespace {

bool is_page(const std::string& rank_type) {
    if (rank_type == "Page") return true;
    if (rank_type == "Chei") return false;
    throw std::invalid_argument("rank_type is either 'Page' or 'Chei'");
}

void require_node(const char* what, int value, int N) {
    if (value < 0 || value >= N)
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " is not a node of a graph with " +
                                    std::to_string(N) + " nodes");
}

// Weights given for every node (a personalization or a start vector), checked and scaled
// to sum 1. Dividing by the largest weight first keeps huge weights from overflowing the sum.
VectorXd distribution(const std::string& what, const VectorXd& weights, int N) {
    if (weights.size() != N)
        throw std::invalid_argument(what + " has " + std::to_string(weights.size()) + " entries, the graph has " +
                                    std::to_string(N) + " nodes");
    for (Eigen::Index i = 0; i < N; ++i) {
        if (!std::isfinite(weights[i]))
            throw std::invalid_argument(what + " has a NaN or infinite entry at node " + std::to_string(i));
        if (weights[i] < 0.0)
            throw std::invalid_argument(what + " has a negative entry at node " + std::to_string(i));
    }
    if (N == 0) return weights;
    const double largest = weights.maxCoeff();
    if (largest == 0.0) throw std::invalid_argument(what + " is all zeros");
    VectorXd p = weights / largest;
    p /= p.sum();
    return p;
}

const char* name_of(bool page) { return page ? "Page" : "Chei"; }

RankMethod rank_method(const std::string& method) {
    if (method == "power") return RankMethod::power;
    if (method == "gmres") return RankMethod::gmres;
    throw std::invalid_argument("method must be 'power' or 'gmres', got '" + method + "'");
}

// A NaN tolerance can never be met: the iteration would run all max_iter steps for nothing.
void require_tolerance(double tolerance) {
    if (std::isnan(tolerance)) throw std::invalid_argument("tolerance must not be NaN");
}

// tolerance <= 0 asks for exactly max_iter steps; an empty graph has nothing to converge.
// Zero steps (max_iter 0) converge nothing either, and have no last change to show.
void warn_unless_converged(const std::string& what, bool converged, uint32_t steps, double change,
                           double tolerance, int N) {
    if (converged || !(tolerance > 0.0) || N == 0) return;
    warn_not_converged(what, steps, steps > 0 ? change : std::numeric_limits<double>::quiet_NaN(), tolerance);
}

// (page - chei) / (page + chei) node by node, into the storage of out when it has the length.
void balance_into(const VectorXd& page, const VectorXd& chei, VectorXd& out) {
    out.resize(page.size());
    for (Eigen::Index i = 0; i < out.size(); ++i) out[i] = (page[i] - chei[i]) / (page[i] + chei[i]);
}

}  // namespace

void iterate_ranking(Graph& g, ResultUpdate& update, bool page, double tolerance, uint32_t max_iter,
                     const RankVectors& vectors, RankMethod method) {
    // The iterates are in the cache's numbering until they are stored.
    const VectorXd& teleport = vectors.teleport ? *vectors.teleport : g.V;
    CachedGoogleOperator G(g.rank_caches.of(g, page), page ? g.semiS : g.semiS_T, g.alpha, teleport,
                           vectors.dangling);
    VectorXd x = VectorXd::Constant(g.N, 1.0 / g.N);
    if (vectors.start) G.to_cache_order(*vectors.start, x);
    const char* stage = page ? "rank('Page')" : "rank('Chei')";
    uint32_t steps = 0;
    double diff = 0.0;
    bool converged = false;
    if (method == RankMethod::gmres) {
        VectorXd teleport_cached;
        G.to_cache_order(teleport, teleport_cached);
        const LinearSolve solve = gmres_ranking(G, teleport_cached, x, tolerance, max_iter, stage);
        steps = solve.steps;
        diff = solve.change;
        converged = solve.converged;
    } else {
        G.start(x);
        while (steps < max_iter && !converged) {
            diff = G.advance();
            ++steps;
            converged = diff < tolerance;
            report_progress({stage, steps, max_iter, diff, converged || steps == max_iter});
        }
        G.current(x);
    }
    VectorXd values;
    G.to_node_order(x, values);
    // Before anything is set: a warning turned into an error leaves the update as it was.
    warn_unless_converged(std::string("rank('") + name_of(page) + "')", converged, steps, diff, tolerance, g.N);
    update.set(page ? g.PageRank : g.CheiRank, std::move(values));
    update.set_steps(name_of(page), steps);
}

const VectorXd& ranking_of(Graph& g, ResultUpdate& update, bool page, const RankVectors& vectors) {
    const VectorXd& member = page ? g.PageRank : g.CheiRank;
    if (update.value_of(member).size() == 0)
        iterate_ranking(g, update, page, 1e-10, 1000, {vectors.teleport, nullptr, vectors.dangling});
    return update.value_of(member);
}

namespace {

// The given distributions, checked and normalised, and pointers to those that were given.
struct CheckedVectors {
    VectorXd teleport, start, dangling;
    RankVectors given;

    CheckedVectors(const std::optional<VectorXd>& p, const std::optional<VectorXd>& s,
                   const std::optional<VectorXd>& d, int N) {
        if (p) teleport = distribution("personalization", *p, N);
        if (s) this->start = distribution("start", *s, N);
        if (d) this->dangling = distribution("dangling", *d, N);
        given = {p ? &teleport : nullptr, s ? &this->start : nullptr, d ? &this->dangling : nullptr};
    }
};

}  // namespace

void Graph::rank(std::string rank_type, double tolerance, uint32_t max_iter,
                 const std::optional<VectorXd>& personalization, const std::optional<VectorXd>& start,
                 const std::optional<VectorXd>& dangling, const std::string& method) {
    const bool page = is_page(rank_type);
    const RankMethod how = rank_method(method);
    require_tolerance(tolerance);
    const CheckedVectors vectors(personalization, start, dangling, N);
    ResultUpdate update(iterations);
    iterate_ranking(*this, update, page, tolerance, max_iter, vectors.given, how);
    update.store();
}

void Graph::balance() {
    if (PageRank.size() == 0 || CheiRank.size() == 0) {
        report("PageRank and CheiRank need to be computed");
        return;
    }
    balance_into(PageRank, CheiRank, Balance);
}

// Both rankings and the balance are stored together at the end, or, when anything in
// between fails, none of them.
void Graph::compute_PCB(double tolerance, uint32_t max_iter, const std::optional<VectorXd>& personalization,
                        const std::optional<VectorXd>& dangling, const std::string& method) {
    const RankMethod how = rank_method(method);
    require_tolerance(tolerance);
    const CheckedVectors vectors(personalization, std::nullopt, dangling, N);
    ResultUpdate update(iterations);
    iterate_ranking(*this, update, true, tolerance, max_iter, vectors.given, how);
    iterate_ranking(*this, update, false, tolerance, max_iter, vectors.given, how);
    const VectorXd& page = update.value_of(PageRank);
    const VectorXd& chei = update.value_of(CheiRank);
    if (page.size() == 0 || chei.size() == 0) {
        report("PageRank and CheiRank need to be computed");
    } else {
        VectorXd balance;
        balance_into(page, chei, balance);
        update.set(Balance, std::move(balance));
    }
    update.store();
}

// Raising the weight of the link (row, col) by a factor 1 + eps moves column col of
// M by eps p (e_row - c), where c is that column and p = c(row), and the Google matrix
// G of the ranking by eps alpha p (e_row - c) e_col^T. To first order the ranking r then
// moves by eps alpha x, where x is the fixed point of
//   x = L x + p r(col) (e_row - c),
// L being G as a linear map: alpha M x + v (alpha (x over the dangling nodes) + (1 - alpha) sum of x)
// (the dangling part spread by the dangling distribution where one is given). The source
// sums to zero, so x does too. The result is x / r, entry by entry. Several links at once
// add their sources: a column whose entries i are raised by factors 1 + eps f_i moves by
// eps (c o f - (c . f) c).
namespace {

struct Perturbation {
    bool page;
    double tolerance;
    uint32_t max_iter;
    const char* name;  // the call, for its stage and its warning
};

// x / r for the fixed point x of x = L x + source (source in node order, r the ranking).
VectorXd response(Graph& g, const Perturbation& how, const VectorXd& r, const VectorXd& v, const VectorXd* dangling,
                  const VectorXd& source) {
    const Eigen::Index N = g.N;
    // The products run on the ranking's cached copy of M, in its numbering.
    CachedGoogleOperator G(g.rank_caches.of(g, how.page), how.page ? g.semiS : g.semiS_T, g.alpha, v, dangling);
    VectorXd rhs, v_cached;
    G.to_cache_order(source, rhs);
    G.to_cache_order(v, v_cached);

    // G.apply is the ranking's step, which adds (1 - alpha) v as if x summed to 1;
    // the shift turns that into (1 - alpha) (sum of x) v.
    const double beta = 1.0 - g.alpha;
    const std::string stage = std::string(how.name) + "('" + name_of(how.page) + "')";
    VectorXd x = VectorXd::Zero(N);
    VectorXd x_new(N);
    std::vector<double> square_parts, sum_parts;
    double sum_x = 0.0;
    double error = 0.0;
    uint32_t steps = 0;
    bool converged = false;
    while (steps < how.max_iter && !converged) {
        G.apply(x, x_new);
        const double shift = beta * (sum_x - 1.0);
        double squares = 0.0;
        std::tie(squares, sum_x) =
            paired_block_sums(N, block_task_span, square_parts, sum_parts, [&](Eigen::Index first, Eigen::Index last) {
                double square = 0.0, sum = 0.0;
                for (Eigen::Index i = first; i < last; ++i) {
                    x_new[i] = (x_new[i] + shift * v_cached[i]) + rhs[i];
                    square += (x_new[i] - x[i]) * (x_new[i] - x[i]);
                    sum += x_new[i];
                }
                return std::make_pair(square, sum);
            });
        x.swap(x_new);
        ++steps;
        error = std::sqrt(squares);
        converged = error < how.tolerance;
        report_progress({stage.c_str(), steps, how.max_iter, error, converged || steps == how.max_iter});
    }
    warn_unless_converged(stage, converged, steps, error, how.tolerance, g.N);
    VectorXd result;
    G.to_node_order(x, result);
    return result.cwiseQuotient(r);
}

}  // namespace

namespace {

// The response to the links whose source source_of(M, r) gives, M the matrix the ranking r
// runs on. A missing ranking is stored only with the response: a failure in between stores
// nothing.
template <class Source>
VectorXd perturbation_response(Graph& g, const Perturbation& how, const std::optional<VectorXd>& personalization,
                               const std::optional<VectorXd>& dangling, Source source_of) {
    require_tolerance(how.tolerance);
    const CheckedVectors vectors(personalization, std::nullopt, dangling, g.N);
    const VectorXd& v = personalization ? vectors.teleport : g.V;
    ResultUpdate update(g.iterations);
    const VectorXd& r = ranking_of(g, update, how.page, vectors.given);
    VectorXd result = response(g, how, r, v, vectors.given.dangling, source_of(how.page ? g.semiS : g.semiS_T, r));
    // r may be the update's own vector, which store() hands over to the member.
    update.store();
    return result;
}

}  // namespace

VectorXd Graph::linear_perturbation(const std::string& rank_type, int row, int col, double tolerance,
                                    uint32_t max_iter, const std::optional<VectorXd>& personalization,
                                    const std::optional<VectorXd>& dangling) {
    const bool page = is_page(rank_type);
    require_node("row", row, N);
    require_node("col", col, N);
    return perturbation_response(*this, {page, tolerance, max_iter, "linear_perturbation"}, personalization, dangling,
                                 [&](const SpMat& M, const VectorXd& r) {
                                     const VectorXd c = M.col(col);
                                     const double p = c[row];
                                     VectorXd new_column = VectorXd::Zero(N) - p * c;
                                     new_column[row] += p;
                                     return VectorXd(new_column * r[col]);
                                 });
}

VectorXd Graph::linear_response(const std::string& rank_type, const std::vector<int>& rows,
                                const std::vector<int>& cols, const std::vector<double>& factors, double tolerance,
                                uint32_t max_iter, const std::optional<VectorXd>& personalization,
                                const std::optional<VectorXd>& dangling) {
    const bool page = is_page(rank_type);
    if (rows.size() != cols.size() || rows.size() != factors.size())
        throw std::invalid_argument("each link needs a row, a column and a factor");
    for (size_t k = 0; k < rows.size(); ++k) {
        require_node("row", rows[k], N);
        require_node("col", cols[k], N);
        if (!std::isfinite(factors[k]))
            throw std::invalid_argument("factor " + std::to_string(k) + " is NaN or infinite");
    }
    // Column by column: c o f - (c . f) c, times r(col); links that are not stored add nothing.
    std::map<int, std::map<int, double>> raised;
    for (size_t k = 0; k < rows.size(); ++k) raised[cols[k]][rows[k]] += factors[k];
    return perturbation_response(*this, {page, tolerance, max_iter, "linear_response"}, personalization, dangling,
                                 [&](const SpMat& M, const VectorXd& r) {
                                     VectorXd source = VectorXd::Zero(N);
                                     for (const auto& [col, entries] : raised) {
                                         const VectorXd c = M.col(col);
                                         double along = 0.0;
                                         for (const auto& [row, f] : entries) along += c[row] * f;
                                         VectorXd moved = -along * c;
                                         for (const auto& [row, f] : entries) moved[row] += c[row] * f;
                                         source += moved * r[col];
                                     }
                                     return source;
                                 });
}
