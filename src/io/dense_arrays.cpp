#include "io/dense_arrays.hpp"

#include "runtime/callbacks.hpp"
#include "graph/memory.hpp"

#include <algorithm>

Eigen::MatrixXd dense_copy(const SpMat& M, const char* operation) {
    if (M.rows() <= 0 || M.cols() <= 0) return Eigen::MatrixXd(0, 0);
    require_dense_memory(operation, std::max(M.rows(), M.cols()), 1);
    Eigen::MatrixXd D(M.rows(), M.cols());
    InterruptPacer pacer;
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
        D.col(j).setZero();
        for (SpMat::InnerIterator it(M, j); it; ++it) D(it.row(), j) = it.value();
        pacer.tick(M.rows());
    }
    return D;
}
