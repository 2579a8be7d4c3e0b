#include "graph.hpp"

#include "util.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;

namespace {

void report(const char* message) { std::cerr << message << std::endl; }

// Sums in storage order, the order a sparse product with a ones vector uses.
VectorXd column_sums(const SpMat& M) {
    VectorXd sums = VectorXd::Zero(M.cols());
    for (Eigen::Index j = 0; j < M.outerSize(); ++j)
        for (SpMat::InnerIterator it(M, j); it; ++it) sums[j] += it.value();
    return sums;
}

VectorXd row_sums(const SpMat& M) {
    VectorXd sums = VectorXd::Zero(M.rows());
    for (Eigen::Index j = 0; j < M.outerSize(); ++j)
        for (SpMat::InnerIterator it(M, j); it; ++it) sums[it.row()] += it.value();
    return sums;
}

// Divides each column of canonical M by its sum and drops the columns whose sum is
// exactly 0.0, straight into compressed storage; transposing on the way if asked.
// Rows of the transpose are filled in increasing column order, so they come out
// sorted too.
SpMat column_normalised(const SpMat& M, const VectorXd& sums, bool transpose) {
    const int* outer = M.outerIndexPtr();
    const int* inner = M.innerIndexPtr();
    const double* values = M.valuePtr();
    const Eigen::Index n = transpose ? M.rows() : M.cols();
    std::vector<int> start(static_cast<size_t>(n) + 1, 0);
    for (Eigen::Index j = 0; j < M.outerSize(); ++j)
        for (int k = outer[j]; k < outer[j + 1]; ++k) {
            const Eigen::Index target = transpose ? inner[k] : j;
            if (sums[target] != 0.0) ++start[static_cast<size_t>(target) + 1];
        }
    for (size_t t = 0; t < static_cast<size_t>(n); ++t) start[t + 1] += start[t];

    SpMat out(transpose ? M.cols() : M.rows(), n);
    out.resizeNonZeros(start.back());
    std::copy(start.begin(), start.end(), out.outerIndexPtr());
    int* out_inner = out.innerIndexPtr();
    double* out_values = out.valuePtr();
    for (Eigen::Index j = 0; j < M.outerSize(); ++j)
        for (int k = outer[j]; k < outer[j + 1]; ++k) {
            const Eigen::Index target = transpose ? inner[k] : j;
            const double sum = sums[target];
            if (sum == 0.0) continue;
            const int pos = start[static_cast<size_t>(target)]++;
            out_inner[pos] = static_cast<int>(transpose ? j : inner[k]);
            out_values[pos] = values[k] / sum;
        }
    return out;
}

bool is_canonical(const SpMat& M) {
    const int* outer = M.outerIndexPtr();
    const int* inner = M.innerIndexPtr();
    for (Eigen::Index j = 0; j < M.outerSize(); ++j)
        for (int k = outer[j] + 1; k < outer[j + 1]; ++k)
            if (inner[k - 1] >= inner[k]) return false;
    return true;
}

void require_square(Eigen::Index rows, Eigen::Index cols) {
    if (rows != cols)
        throw std::invalid_argument("adjacency matrix must be square, got " + std::to_string(rows) + " x " +
                                    std::to_string(cols));
}

// y = (alpha S) x + beta V + (alpha dangling_sum) V for a fixed S, alpha and V.
// The dangling nodes are those whose column of S has no stored entry: for semiS
// the nodes flagged in is_dangling, for semiS_T the nodes of the reversed graph
// without out-links. Built once per call so that each step allocates nothing.
//
// Most columns hold one value throughout (every link of an unweighted node), so
// their terms are alpha S(., j) x(j), one number per column. When the other
// semi-stochastic matrix R stores exactly the transposed pattern of S (no column
// or row of A cancels to zero), the rows of S are the columns of R, and y gathers
// those numbers along rows, reading four bytes per link; the remaining columns
// are scattered on top. Otherwise the product is a plain column-by-column scatter.
class GoogleOperator {
public:
    GoogleOperator(const SpMat& S, const SpMat& R, Eigen::Index stored_in_A, double alpha, const VectorXd& V)
        : S_(S), R_(R), alpha_(alpha), V_(V) {
        gather_ = S.nonZeros() == stored_in_A && R.nonZeros() == stored_in_A;
        if (gather_) {
            weight_ = VectorXd::Zero(S.outerSize());
            scaled_.resize(S.outerSize());
            shared_.assign(static_cast<size_t>(S.outerSize()), 0);
        }
        const int* outer = S.outerIndexPtr();
        const double* values = S.valuePtr();
        for (Eigen::Index j = 0; j < S.outerSize(); ++j) {
            const double* first = values + outer[j];
            const double* last = values + outer[j + 1];
            if (first == last) {
                dangling_.push_back(static_cast<int>(j));
            } else if (gather_ && std::all_of(first, last, [first](double v) { return same_bits(v, *first); })) {
                shared_[static_cast<size_t>(j)] = 1;
                weight_[j] = alpha * *first;
            } else {
                scattered_.push_back(static_cast<int>(j));
            }
        }
    }

    void apply(const VectorXd& x, VectorXd& y) {
        double dangling_sum = 0.0;
        for (int i : dangling_) dangling_sum += x[i];
        if (gather_)
            gather(x, y);
        else
            y.setZero();
        scatter(x, y);
        const double beta = 1.0 - alpha_;
        const double teleport = alpha_ * dangling_sum;
        for (Eigen::Index i = 0; i < y.size(); ++i) y[i] = (y[i] + beta * V_[i]) + teleport * V_[i];
    }

private:
    static bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

    void gather(const VectorXd& x, VectorXd& y) {
        for (Eigen::Index j = 0; j < scaled_.size(); ++j)
            scaled_[j] = shared_[static_cast<size_t>(j)] ? weight_[j] * x[j] : 0.0;
        const int* outer = R_.outerIndexPtr();
        const int* columns = R_.innerIndexPtr();
        for (Eigen::Index i = 0; i < R_.outerSize(); ++i) {
            double sum = 0.0;
            for (int k = outer[i]; k < outer[i + 1]; ++k) sum += scaled_[columns[k]];
            y[i] = sum;
        }
    }

    void scatter(const VectorXd& x, VectorXd& y) const {
        const int* outer = S_.outerIndexPtr();
        const int* inner = S_.innerIndexPtr();
        const double* values = S_.valuePtr();
        for (int j : scattered_) {
            const double xj = x[j];
            for (int k = outer[j]; k < outer[j + 1]; ++k) y[inner[k]] += (alpha_ * values[k]) * xj;
        }
    }

    const SpMat& S_;
    const SpMat& R_;
    double alpha_;
    const VectorXd& V_;
    bool gather_;
    std::vector<int> dangling_;
    std::vector<int> scattered_;  // columns added one entry at a time
    std::vector<char> shared_;    // columns whose term is weight_ x(j)
    VectorXd weight_;             // alpha times the value the column holds throughout
    VectorXd scaled_;             // weight_ x for the gather
};

bool is_page(const std::string& rank_type) {
    if (rank_type == "Page") return true;
    if (rank_type == "Chei") return false;
    throw std::invalid_argument("rank_type is either 'Page' or 'Chei'");
}

// An integer key whose increasing order is the decreasing order of the values, with
// NaN after every number (equal values, -0.0 and 0.0 among them, may come either way).
uint64_t descending_key(double v) {
    if (std::isnan(v)) return UINT64_MAX;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    return ~ascending;
}

// Each node's place in decreasing order of values, by a least-significant-digit radix
// sort of the keys: linear in n, and a digit that every key shares costs no pass.
std::vector<int> ordering(const VectorXd& values) {
    constexpr int bits = 11;
    constexpr int passes = (64 + bits - 1) / bits;
    constexpr uint64_t mask = (uint64_t{1} << bits) - 1;
    const size_t n = static_cast<size_t>(values.size());
    std::vector<uint64_t> keys(n), keys_out(n);
    std::vector<int> nodes(n), nodes_out(n);
    std::vector<size_t> count(size_t{passes} << bits, 0);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = descending_key(values[static_cast<Eigen::Index>(i)]);
        nodes[i] = static_cast<int>(i);
        for (int p = 0; p < passes; ++p) ++count[(size_t(p) << bits) + ((keys[i] >> (p * bits)) & mask)];
    }
    for (int p = 0; p < passes; ++p) {
        size_t* start = count.data() + (size_t(p) << bits);
        if (std::find(start, start + (size_t{1} << bits), n) != start + (size_t{1} << bits)) continue;
        size_t offset = 0;
        for (size_t d = 0; d <= mask; ++d) offset += std::exchange(start[d], offset);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = start[(keys[i] >> (p * bits)) & mask]++;
            keys_out[at] = keys[i];
            nodes_out[at] = nodes[i];
        }
        keys.swap(keys_out);
        nodes.swap(nodes_out);
    }
    std::vector<int> place(n);
    for (size_t p = 0; p < n; ++p) place[static_cast<size_t>(nodes[p])] = static_cast<int>(p);
    return place;
}

void require_node(const char* what, int value, int N) {
    if (value < 0 || value >= N)
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " is not a node of a graph with " +
                                    std::to_string(N) + " nodes");
}

}  // namespace

// ---------------------------------------------------------------- construction

Graph::Graph(SpMat E) {
    require_square(E.rows(), E.cols());
    A.swap(E);
    A.makeCompressed();
    // SciPy lets a column list a row twice or out of order and means the sum; the
    // record keeps every column sorted with each position once, which the rest relies on.
    if (!is_canonical(A)) sum_repeated_positions(A);
    N = static_cast<int>(A.rows());
    build_semi_StochMatrix();
    build_semi_StochMatrix_T();
    const VectorXd sums = column_sums(A);
    is_dangling.assign(static_cast<size_t>(N), false);
    for (int j = 0; j < N; ++j) is_dangling[static_cast<size_t>(j)] = sums[j] == 0.0;
    V = VectorXd::Constant(N, 1.0 / N);
}

Graph::Graph(const std::string& filename) : Graph(read_sparse_matrix_from_file(filename)) {}

namespace {

SpMat from_triplets(const std::vector<uint32_t>& row, const std::vector<uint32_t>& col,
                    const std::vector<double>& value, uint32_t n) {
    if (n > static_cast<uint32_t>(INT_MAX))
        throw std::invalid_argument("node count " + std::to_string(n) + " exceeds 2147483647");
    if (row.size() < value.size() || col.size() < value.size())
        throw std::invalid_argument("row and col need at least as many entries as value");
    const int size = static_cast<int>(n);
    Eigen::VectorXi per_column = Eigen::VectorXi::Zero(size);
    for (size_t k = 0; k < value.size(); ++k) {
        if (row[k] >= n || col[k] >= n)
            throw std::invalid_argument("entry " + std::to_string(k) + " at (" + std::to_string(row[k]) + ", " +
                                        std::to_string(col[k]) + ") lies outside a graph with " +
                                        std::to_string(n) + " nodes");
        ++per_column[col[k]];
    }
    SpMat M(size, size);
    M.reserve(per_column);
    for (size_t k = 0; k < value.size(); ++k)
        M.coeffRef(static_cast<int>(row[k]), static_cast<int>(col[k])) = value[k];
    return M;
}

}  // namespace

Graph::Graph(std::vector<uint32_t> row, std::vector<uint32_t> col, std::vector<double> value, uint32_t n)
    : Graph(from_triplets(row, col, value, n)) {}

void Graph::build_semi_StochMatrix() {
    if (semiS.rows() * semiS.cols() > 0) return;
    semiS.resize(N, N);
    if (A.rows() * A.cols() == 0) {
        report("StockMatrix Error : Empty Graph");
        return;
    }
    SpMat built = column_normalised(A, column_sums(A), false);
    semiS.swap(built);
}

void Graph::build_semi_StochMatrix_T() {
    if (semiS_T.rows() * semiS_T.cols() > 0) return;
    semiS_T.resize(N, N);
    if (A.rows() * A.cols() == 0) {
        report("StockMatrix Error : Empty Graph");
        return;
    }
    SpMat built = column_normalised(A, row_sums(A), true);
    semiS_T.swap(built);
}

Graph::Graph(Graph&& other) noexcept
    : N(other.N),
      alpha(other.alpha),
      is_dangling(std::move(other.is_dangling)),
      PageRank(std::move(other.PageRank)),
      CheiRank(std::move(other.CheiRank)),
      Balance(std::move(other.Balance)),
      V(std::move(other.V)) {
    A.swap(other.A);
    semiS.swap(other.semiS);
    semiS_T.swap(other.semiS_T);
}

Graph& Graph::operator=(Graph&& other) noexcept {
    N = other.N;
    A.swap(other.A);
    semiS.swap(other.semiS);
    semiS_T.swap(other.semiS_T);
    alpha = other.alpha;
    is_dangling = std::move(other.is_dangling);
    PageRank = std::move(other.PageRank);
    CheiRank = std::move(other.CheiRank);
    Balance = std::move(other.Balance);
    V = std::move(other.V);
    return *this;
}

// ---------------------------------------------------------------- dense operators

VectorXd Graph::in_degree() { return column_sums(A); }

VectorXd Graph::out_degree() { return row_sums(A); }

MatrixXd Graph::StochMatrix() {
    MatrixXd S = MatrixXd::Zero(N, N);
    if (A.rows() * A.cols() < 1) {
        report("StockMatrix Error : Empty Graph");
        return S;
    }
    const VectorXd sums = column_sums(A);
    for (Eigen::Index j = 0; j < A.cols(); ++j) {
        const double c = sums[j];
        if (c == 0.0) {
            S.col(j).setConstant(1.0 / N);
            continue;
        }
        for (SpMat::InnerIterator it(A, j); it; ++it) S(it.row(), j) = it.value() / c;
    }
    return S;
}

// G is formed in place over S: every entry is alpha S(i, j) + beta (1/N).
MatrixXd Graph::GoogleMatrix() {
    MatrixXd G = StochMatrix();
    const double beta = 1.0 - alpha;
    const double teleport = beta * (1.0 / N);
    G.array() = alpha * G.array() + teleport;
    return G;
}

VectorXd Graph::multiply_G(const VectorXd& x) {
    VectorXd y(N);
    GoogleOperator(semiS, semiS_T, A.nonZeros(), alpha, V).apply(x, y);
    return y;
}

VectorXd Graph::multiply_G_T(const VectorXd& x) {
    VectorXd y(N);
    GoogleOperator(semiS_T, semiS, A.nonZeros(), alpha, V).apply(x, y);
    return y;
}

// ---------------------------------------------------------------- ranking

void Graph::rank(std::string rank_type, double tolerance, uint32_t max_iter) {
    const bool page = is_page(rank_type);
    GoogleOperator G(page ? semiS : semiS_T, page ? semiS_T : semiS, A.nonZeros(), alpha, V);
    VectorXd x = VectorXd::Constant(N, 1.0 / N);
    VectorXd x_new = VectorXd::Zero(N);
    for (size_t iter = 0; iter < max_iter; ++iter) {
        G.apply(x, x_new);
        double diff = 0.0;
        double sum_x = 0.0;
        for (Eigen::Index i = 0; i < N; ++i) {
            diff += std::abs(x_new[i] - x[i]);
            sum_x += x_new[i];
        }
        if (sum_x > 0.0) x_new /= sum_x;
        x.swap(x_new);
        if (diff < tolerance) break;
    }
    (page ? PageRank : CheiRank) = x;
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

std::vector<int> Graph::K() {
    if (PageRank.size() == 0) rank("Page", 1e-10, 1000);
    return ordering(PageRank);
}

std::vector<int> Graph::Ks() {
    if (CheiRank.size() == 0) rank("Chei", 1e-10, 1000);
    return ordering(CheiRank);
}

std::vector<int> Graph::Kb() {
    if (Balance.size() == 0) {
        report("Empty Balance");
        return {};
    }
    return ordering(Balance);
}

std::tuple<std::vector<int>, std::vector<int>, std::vector<int>> Graph::all_K() {
    std::vector<int> kb = Kb();
    std::vector<int> ks = Ks();
    std::vector<int> k = K();
    return {std::move(k), std::move(ks), std::move(kb)};
}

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
    const VectorXd rhs = new_column * r[col];

    const double spread = (1.0 - alpha) / N;
    VectorXd x = VectorXd::Zero(N);
    VectorXd x_new(N);
    for (uint32_t iter = 0; iter < max_iter; ++iter) {
        x_new.noalias() = M * x;
        double sum_x = 0.0;
        for (Eigen::Index i = 0; i < N; ++i) sum_x += x[i];
        double squares = 0.0;
        for (Eigen::Index i = 0; i < N; ++i) {
            x_new[i] = (alpha * x_new[i] + spread * sum_x) + rhs[i];
            squares += (x_new[i] - x[i]) * (x_new[i] - x[i]);
        }
        x.swap(x_new);
        if (std::sqrt(squares) < tolerance) break;
    }
    return x.cwiseQuotient(r);
}

// ---------------------------------------------------------------- reduction

ReducedGoogleMatrix Graph::reduced_google_matrix(std::vector<int> indices) {
    const auto nothing_outside = [] {
        return std::invalid_argument("reduced_google_matrix needs at least one node outside indices");
    };
    if (!indices.empty() && N == 0) throw nothing_outside();
    const std::vector<int> anti_indices = anti_index(indices, N);
    if (!indices.empty() && anti_indices.empty()) throw nothing_outside();

    MatrixXd G = GoogleMatrix();
    if (indices.empty()) return {};  // nothing chosen, nothing to reduce to
    const MatrixXd G_rr = G(indices, indices);
    const MatrixXd G_rs = G(indices, anti_indices);
    const MatrixXd G_sr = G(anti_indices, indices);
    MatrixXd G_ss = G(anti_indices, anti_indices);
    G.resize(0, 0);

    const auto [lambda_c, psi_R_unit] = power_iteration(G_ss, 1e-10, 1000);
    G_ss.transposeInPlace();
    VectorXd psi_L = power_iteration(G_ss, 1e-10, 1000).second;
    G_ss.transposeInPlace();

    const VectorXd psi_R = psi_R_unit / psi_R_unit.maxCoeff();
    psi_L /= psi_L.dot(psi_R);

    ReducedGoogleMatrix result;
    // Rank one: (G_rs psi_R)(G_sr^T psi_L)^T, never the n_s x n_s outer product.
    const VectorXd left = G_rs * psi_R;
    const VectorXd right = G_sr.transpose() * psi_L;
    result.G_pr = (left * right.transpose()) / (1.0 - lambda_c);

    // (I - G_ss)^-1 G_sr through the LU factors, computed over G_ss in place.
    G_ss = -G_ss;
    G_ss.diagonal().array() += 1.0;
    Eigen::PartialPivLU<Eigen::Ref<MatrixXd>> lu(G_ss);
    result.G_R = G_rs * lu.solve(G_sr) + G_rr;
    result.G_rr = G_rr;
    result.G_qr = (result.G_R - result.G_pr) - result.G_rr;
    return result;
}

// ---------------------------------------------------------------- spectra

namespace {

Eigen::EigenSolver<MatrixXd> solved(const MatrixXd& S, bool vectors) {
    Eigen::EigenSolver<MatrixXd> es(S, vectors);
    if (es.info() != Eigen::Success)
        throw std::invalid_argument(
            "the eigen-decomposition failed: the matrix holds NaN or infinity, or the solver did not converge");
    return es;
}

// A graph without nodes has nothing to decompose: its spectrum is empty.
Eigen::VectorXcd eigenvalues_of(const MatrixXd& S) {
    if (S.size() == 0) return {};
    return solved(S, false).eigenvalues();
}

Eigen::MatrixXcd eigenvectors_of(const MatrixXd& S) {
    if (S.size() == 0) return {};
    return solved(S, true).eigenvectors();
}

}  // namespace

Eigen::VectorXcd Graph::stoch_eigenvalues() { return eigenvalues_of(StochMatrix()); }

Eigen::MatrixXcd Graph::stoch_eigenvectors() { return eigenvectors_of(StochMatrix()); }

Eigen::VectorXcd Graph::google_eigenvalues() { return eigenvalues_of(GoogleMatrix()); }

Eigen::MatrixXcd Graph::google_eigenvectors() { return eigenvectors_of(GoogleMatrix()); }
