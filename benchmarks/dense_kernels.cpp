// The dense kernels on SciPy's OpenBLAS, timed against the plain LAPACK calls, with the
// longest stretch between two interruption checks (the worst wait of a Ctrl-C).
// Built and run by benchmarks/dense_kernels.sh.
//   dense_kernels LIBRARY lu N...      blocked LU solve against dgetrf + dgetrs
//   dense_kernels LIBRARY spectra N... dense_eigenvalues / dense_eigenvectors
#include "runtime/callbacks.hpp"
#include "dense/eigen_decomposition.hpp"
#include "dense/lapack.hpp"
#include "dense/lu_solve.hpp"
#include "scipy_lapack.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Eigen::MatrixXd;
using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point last_check;
double longest_gap = 0.0;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void record_check() {
    longest_gap = std::max(longest_gap, seconds_since(last_check));
    last_check = Clock::now();
}

using Dgetrs = void (*)(char*, int*, int*, double*, int*, int*, double*, int*, int*);

// Seconds of dgetrf + dgetrs on copies of A and B; X receives the solution.
double plain_solve(const MatrixXd& A, const MatrixXd& B, MatrixXd& X) {
    const auto* f = lapack::routines();
    void* handle = dlopen(scipy_lapack::library, RTLD_NOW | RTLD_LOCAL);
    const auto dgetrs = reinterpret_cast<Dgetrs>(dlsym(handle, "scipy_dgetrs_"));
    MatrixXd LU = A;
    X = B;
    int n = static_cast<int>(A.rows()), columns = static_cast<int>(B.cols()), info = 0;
    std::vector<int> ipiv(static_cast<size_t>(n));
    char plain = 'N';
    const auto start = Clock::now();
    f->dgetrf(&n, &n, LU.data(), &n, ipiv.data(), &info);
    dgetrs(&plain, &n, &columns, LU.data(), &n, ipiv.data(), X.data(), &n, &info);
    return seconds_since(start);
}

template <class Call>
double timed(Call call) {
    longest_gap = 0.0;
    const auto start = Clock::now();
    last_check = start;
    call();
    record_check();  // the stretch from the last check to the end
    return seconds_since(start);
}

void lu(int n) {
    const MatrixXd A = MatrixXd::Random(n, n), B = MatrixXd::Random(n, 20);
    MatrixXd X_plain;
    const double plain = plain_solve(A, B, X_plain);
    MatrixXd LU = A, X = B;
    const double blocked = timed([&] { lu_solve_in_place(LU, X); });
    std::printf("lu n=%d  dgetrf+dgetrs %.3f s  blocked %.3f s  (%.3f)  longest gap %.3f s  |X - X_plain| %.1e\n",
                n, plain, blocked, blocked / plain, longest_gap, (X - X_plain).cwiseAbs().maxCoeff());
}

void spectra(int n) {
    // Column-stochastic like S and G, so that the solver meets the same kind of matrix.
    MatrixXd M = MatrixXd::Random(n, n).cwiseAbs();
    M = M.array().rowwise() / M.colwise().sum().array();
    const double values = timed([&] { dense_eigenvalues(M); });
    const double values_gap = longest_gap;
    const double vectors = timed([&] { dense_eigenvectors(M); });
    std::printf("spectra n=%d  eigenvalues %.3f s (longest gap %.3f s)  eigenvectors %.3f s (longest gap %.3f s)\n",
                n, values, values_gap, vectors, longest_gap);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LIBRARY lu|spectra N...\n", argv[0]);
        return 2;
    }
    scipy_lapack::library = argv[1];
    lapack::set_loader(&scipy_lapack::load);
    if (lapack::routines() == nullptr) {
        std::fprintf(stderr, "cannot load LAPACK from %s\n", scipy_lapack::library);
        return 1;
    }
    set_interrupt_check(&record_check);
    const std::string what = argv[2];
    for (int i = 3; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        if (what == "lu")
            lu(n);
        else
            spectra(n);
        std::fflush(stdout);
    }
    return 0;
}
