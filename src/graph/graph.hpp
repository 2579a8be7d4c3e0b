#pragma once

#include "graph/types.hpp"
#include "ranking/rank_cache.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct ReducedGoogleMatrix {
    Eigen::MatrixXd G_R;
    Eigen::MatrixXd G_rr;
    Eigen::MatrixXd G_pr;
    Eigen::MatrixXd G_qr;
    // The chosen nodes, in the order of the matrices, and the damping factor they were
    // reduced with; empty and NaN where they are not known (a record pickled without them).
    std::vector<int> nodes;
    double alpha = std::numeric_limits<double>::quiet_NaN();
};

class Graph {
public:
    int N = 0;
    SpMat A;
    SpMat semiS;
    SpMat semiS_T;
    double alpha = 0.85;
    std::vector<bool> is_dangling;
    Eigen::VectorXd PageRank;
    Eigen::VectorXd CheiRank;
    Eigen::VectorXd Balance;
    Eigen::VectorXd V;
    // Steps of the iteration behind the stored PageRank ("Page") and CheiRank ("Chei").
    std::map<std::string, uint32_t> iterations;
    // Built at the first ranking of each type; nothing else depends on it.
    RankCaches rank_caches;

    Graph() = default;
    Graph(const Graph&) = default;
    Graph& operator=(const Graph&) = default;
    // Member-wise, but Eigen 3.4's SparseMatrix has no move operations: its
    // members are swapped so that a move never copies the stored entries.
    Graph(Graph&& other) noexcept;
    Graph& operator=(Graph&& other) noexcept;
    ~Graph() = default;
    explicit Graph(const std::string& filename);
    explicit Graph(SpMat E);
    Graph(std::vector<uint32_t> row, std::vector<uint32_t> col, std::vector<double> value, uint32_t n);

    Eigen::VectorXd in_degree();
    Eigen::VectorXd out_degree();
    Eigen::MatrixXd StochMatrix();
    void build_semi_StochMatrix();
    void build_semi_StochMatrix_T();
    Eigen::MatrixXd GoogleMatrix();

    // personalization replaces V for this computation, start the uniform start vector,
    // dangling the distribution of the dangling nodes' score (V, or personalization, when
    // not given); all are non-negative weights, normalised to sum 1. method "power" or
    // "gmres" (the linear system, for alpha near 1).
    void rank(std::string rank_type, double tolerance, uint32_t max_iter,
              const std::optional<Eigen::VectorXd>& personalization = std::nullopt,
              const std::optional<Eigen::VectorXd>& start = std::nullopt,
              const std::optional<Eigen::VectorXd>& dangling = std::nullopt, const std::string& method = "power");
    void balance();
    void compute_PCB(double tolerance, uint32_t max_iter,
                     const std::optional<Eigen::VectorXd>& personalization = std::nullopt,
                     const std::optional<Eigen::VectorXd>& dangling = std::nullopt,
                     const std::string& method = "power");

    std::vector<int> K();
    std::vector<int> Ks();
    std::vector<int> Kb();
    std::tuple<std::vector<int>, std::vector<int>, std::vector<int>> all_K();
    std::vector<int> K2();

    Eigen::VectorXd multiply_G(const Eigen::VectorXd& x);
    Eigen::VectorXd multiply_G_T(const Eigen::VectorXd& x);

    ReducedGoogleMatrix reduced_google_matrix(std::vector<int> indices);
    // method "dense" is the call above, "sparse" works on semiS and vectors only, "auto"
    // takes the dense one up to dense_reduction_crossover nodes, when it fits in memory.
    // rank_type "Chei" reduces the Google matrix of the reversed graph instead (semiS_T,
    // the matrix CheiRank runs on), with no copy of A transposed.
    ReducedGoogleMatrix reduced_google_matrix(std::vector<int> indices, const std::string& method,
                                              const std::string& rank_type = "Page");
    // The reduction of the Google matrix of S (page) or of the reversed graph's.
    ReducedGoogleMatrix dense_reduction(const std::vector<int>& indices, bool page);
    void sparse_reduction_into(const std::vector<int>& indices, ReducedGoogleMatrix& result, bool page = true);
    // G_pr from the eigenpair of the sparse path, for the dense one: when its power
    // iterations missed their tolerance (settled false) or closed classes make
    // lambda_c (nearly) degenerate. Nothing otherwise.
    std::optional<Eigen::MatrixXd> mended_projector_part(const std::vector<int>& indices, bool settled,
                                                         bool page = true);
    // The dense Google matrix of the reversed graph, from semiS_T.
    Eigen::MatrixXd reversed_google_matrix();
    // Whether each column of semiS_T is empty: the dangling nodes of the reversed graph.
    std::vector<bool> reversed_dangling() const;

    Eigen::VectorXd linear_perturbation(const std::string& rank_type, int row, int col, double tolerance,
                                        uint32_t max_iter,
                                        const std::optional<Eigen::VectorXd>& personalization = std::nullopt,
                                        const std::optional<Eigen::VectorXd>& dangling = std::nullopt);
    // The same for several links at once, entry (rows[k], cols[k]) raised by a factor
    // 1 + eps factors[k]; the sum of their single-link responses, each times its factor.
    Eigen::VectorXd linear_response(const std::string& rank_type, const std::vector<int>& rows,
                                    const std::vector<int>& cols, const std::vector<double>& factors,
                                    double tolerance, uint32_t max_iter,
                                    const std::optional<Eigen::VectorXd>& personalization = std::nullopt,
                                    const std::optional<Eigen::VectorXd>& dangling = std::nullopt);

    Eigen::VectorXcd stoch_eigenvalues();
    Eigen::MatrixXcd stoch_eigenvectors();
    Eigen::VectorXcd google_eigenvalues();
    Eigen::MatrixXcd google_eigenvectors();
    // With k, the k eigenvalues (eigenvectors) of largest modulus, matrix-free (1 <= k <= N);
    // without, the dense decompositions above.
    Eigen::VectorXcd stoch_eigenvalues(std::optional<long long> k);
    Eigen::MatrixXcd stoch_eigenvectors(std::optional<long long> k);
    Eigen::VectorXcd google_eigenvalues(std::optional<long long> k);
    Eigen::MatrixXcd google_eigenvectors(std::optional<long long> k);
};
