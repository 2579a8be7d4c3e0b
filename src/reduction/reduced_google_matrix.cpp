// The member of Graph that chooses between the dense and the matrix-free reduction.
#include "graph/graph.hpp"
#include "graph/memory.hpp"
#include "reduction/dense_reduction.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

ReducedGoogleMatrix Graph::reduced_google_matrix(std::vector<int> indices, const std::string& method) {
    if (method != "auto" && method != "dense" && method != "sparse")
        throw std::invalid_argument("method must be 'auto', 'dense' or 'sparse', got '" + method + "'");
    // "auto" holds the dense method to its own check, available memory included: where
    // that check would refuse, the sparse method still gives the answer.
    ReducedGoogleMatrix result;
    if (method == "dense" || (method == "auto" && N <= dense_reduction_crossover && dense_memory_fits(N, 2))) {
        result = reduced_google_matrix(indices);
    } else {
        check_reduction_indices(indices, N);
        if (!indices.empty()) sparse_reduction_into(indices, result);
    }
    result.nodes = std::move(indices);
    result.alpha = alpha;
    return result;
}
