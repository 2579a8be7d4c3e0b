// The member of Graph that chooses between the dense and the matrix-free reduction.
#include "graph/graph.hpp"
#include "graph/memory.hpp"
#include "reduction/dense_reduction.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

ReducedGoogleMatrix Graph::reduced_google_matrix(std::vector<int> indices, const std::string& method,
                                                 const std::string& rank_type) {
    if (method != "auto" && method != "dense" && method != "sparse")
        throw std::invalid_argument("method must be 'auto', 'dense' or 'sparse', got '" + method + "'");
    if (rank_type != "Page" && rank_type != "Chei") throw std::invalid_argument("rank_type is either 'Page' or 'Chei'");
    const bool page = rank_type == "Page";
    // "auto" holds the dense method to its own check, available memory included: where
    // that check would refuse, the sparse method still gives the answer.
    ReducedGoogleMatrix result;
    if (method == "dense" || (method == "auto" && N <= dense_reduction_crossover && dense_memory_fits(N, 2))) {
        result = page ? reduced_google_matrix(indices) : dense_reduction(indices, false);
    } else {
        check_reduction_indices(indices, N);
        if (!indices.empty()) sparse_reduction_into(indices, result, page);
    }
    result.nodes = std::move(indices);
    result.alpha = alpha;
    return result;
}
