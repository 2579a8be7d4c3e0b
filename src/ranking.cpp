#include "common.hpp"
#include "google_operator.hpp"
#include "graph.hpp"
#include "callbacks.hpp"
#include "rank_cache.hpp"
#include "summation.hpp"

#include <cmath>
#include <stdexcept>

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

}  // namespace

void Graph::rank(std::string rank_type, double tolerance, uint32_t max_iter) {
    const bool page = is_page(rank_type);
    const SpMat& S = page ? semiS : semiS_T;
    // The iterates are in the cache's numbering until they are stored.
    CachedGoogleOperator G(rank_caches.of(*this, page), S, alpha, V);
    VectorXd x = VectorXd::Constant(N, 1.0 / N);
    VectorXd x_new = VectorXd::Zero(N);
    for (size_t iter = 0; iter < max_iter; ++iter) {
        const auto [diff, sum_x] = G.step(x, x_new);
        if (sum_x > 0.0) x_new /= sum_x;
        x.swap(x_new);
        if (diff < tolerance) break;
    }
    // Written into the stored vector, never swapped: Python holds live views of it.
    G.to_node_order(x, page ? PageRank : CheiRank);
}

void Graph::balance() {
    if (PageRank.size() == 0 || CheiRank.size() == 0) {
        report("PageRank and CheiRank need to be computed");
        return;
    }
    Balance.resize(PageRank.size());
    for (Eigen::Index i = 0; i < Balance.size(); ++i)
        Balance[i] = (PageRank[i] - CheiRank[i]) / (PageRank[i] + CheiRank[i]);
}

void Graph::compute_PCB(double tolerance, uint32_t max_iter) {
    rank("Page", tolerance, max_iter);
    rank("Chei", tolerance, max_iter);
    balance();
}

// Raising the weight of the link (row, col) by a factor 1 + eps moves column col of
// M by eps p (e_row - c), where c is that column and p = c(row). To first order the
// ranking r then moves by eps x, where x is the fixed point of
//   x = alpha M x + (1 - alpha)/N (sum of x) 1 + p r(col) (e_row - c),
// iterated below. The result is x / r, entry by entry: the relative response.
VectorXd Graph::linear_perturbation(const std::string& rank_type, int row, int col, double tolerance,
                                    uint32_t max_iter) {
    const bool page = is_page(rank_type);
    require_node("row", row, N);
    require_node("col", col, N);
    const VectorXd& r = page ? PageRank : CheiRank;
    if (r.size() == 0) rank(rank_type, 1e-10, 1000);
    const SpMat& M = page ? semiS : semiS_T;

    const VectorXd c = M.col(col);
    const double p = c[row];
    VectorXd new_column = VectorXd::Zero(N) - p * c;
    new_column[row] += p;
    // The products run on the ranking's cached copy of M, in its numbering.
    const RankCache& cache = rank_caches.of(*this, page);
    VectorXd rhs;
    cache.to_cache_order(new_column * r[col], rhs);

    const double spread = (1.0 - alpha) / N;
    VectorXd x = VectorXd::Zero(N);
    VectorXd x_new(N);
    VectorXd work(cache.work_size());
    for (uint32_t iter = 0; iter < max_iter; ++iter) {
        check_interrupt();
        cache.multiply(M, x.data(), x_new.data(), work.data());
        const double sum_x = accurate_sum(x.data(), 0, N);
        double squares = 0.0;
        for (Eigen::Index i = 0; i < N; ++i) {
            x_new[i] = (alpha * x_new[i] + spread * sum_x) + rhs[i];
            squares += (x_new[i] - x[i]) * (x_new[i] - x[i]);
        }
        x.swap(x_new);
        if (std::sqrt(squares) < tolerance) break;
    }
    VectorXd result;
    cache.to_node_order(x, result);
    return result.cwiseQuotient(r);
}
