#pragma once

#include <Eigen/Dense>

// The dense kernels run on an optimised LAPACK and BLAS when the binding can supply
// them, and on Eigen otherwise. The binding installs a loader that fills the table of
// routines (Fortran calling convention, 32-bit integers) at the first dense operation;
// it may find none, and the core never asks for them itself.
namespace lapack {

struct Routines {
    void (*dgeev)(char* jobvl, char* jobvr, int* n, double* a, int* lda, double* wr, double* wi, double* vl,
                  int* ldvl, double* vr, int* ldvr, double* work, int* lwork, int* info) = nullptr;
    void (*dgebal)(char* job, int* n, double* a, int* lda, int* ilo, int* ihi, double* scale,
                   int* info) = nullptr;
    void (*dgehrd)(int* n, int* ilo, int* ihi, double* a, int* lda, double* tau, double* work, int* lwork,
                   int* info) = nullptr;
    void (*dhseqr)(char* job, char* compz, int* n, int* ilo, int* ihi, double* h, int* ldh, double* wr,
                   double* wi, double* z, int* ldz, double* work, int* lwork, int* info) = nullptr;
    void (*dgetrf)(int* m, int* n, double* a, int* lda, int* ipiv, int* info) = nullptr;
    void (*dtrsm)(char* side, char* uplo, char* transa, char* diag, int* m, int* n, double* alpha, double* a,
                  int* lda, double* b, int* ldb) = nullptr;
    void (*dgemm)(char* transa, char* transb, int* m, int* n, int* k, double* alpha, double* a, int* lda,
                  double* b, int* ldb, double* beta, double* c, int* ldc) = nullptr;
    void (*dgemv)(char* trans, int* m, int* n, double* alpha, double* a, int* lda, double* x, int* incx,
                  double* beta, double* y, int* incy) = nullptr;
    void (*dgees)(char* jobvs, char* sort, void* select, int* n, double* a, int* lda, int* sdim, double* wr,
                  double* wi, double* vs, int* ldvs, double* work, int* lwork, int* bwork, int* info) = nullptr;
};

// Fills every slot and returns true, or returns false when no LAPACK can be had. It may
// throw (an interrupted import, say); it is then asked again at the next operation.
using Loader = bool (*)(Routines& routines);
void set_loader(Loader loader);

// The routines, loaded at the first call; nullptr when the kernels run on Eigen.
const Routines* routines();

}  // namespace lapack

// The eigenvalues of M in the order of the diagonal blocks of its real Schur form, a
// conjugate pair side by side with the positive imaginary part first. The reduction is
// the one dense_eigenvectors runs, so value k belongs to column k there. Both throw
// std::invalid_argument when M is not finite or the solver does not converge.
Eigen::VectorXcd dense_eigenvalues(Eigen::MatrixXd M);

// Unit-length eigenvectors of M, column k for value k of dense_eigenvalues; the two
// columns of a conjugate pair are conjugates.
Eigen::MatrixXcd dense_eigenvectors(Eigen::MatrixXd M);

// Floating-point operations between two interruption checks in the dense kernels: a few
// hundredths of a second for an optimised BLAS, about a tenth for Eigen's own kernels.
constexpr double dense_work_per_check = 1e9;

// Columns of a product of `rows` x `inner` by `inner` x columns that stay within `work`.
Eigen::Index chunk_columns(double work, Eigen::Index rows, Eigen::Index inner);

// B = A^-1 B by LU decomposition with partial pivoting; A is overwritten by its factors.
// A singular A gives infinite or NaN entries, as the plain arithmetic does. Blocked, and
// interruptible between blocks (lu_solve.cpp).
void lu_solve_in_place(Eigen::MatrixXd& A, Eigen::MatrixXd& B);

// The same with the work between two interruption checks given, in floating-point
// operations; the blocks follow from it. Tests make it small to cut a small matrix finely.
void lu_solve_in_place(Eigen::MatrixXd& A, Eigen::MatrixXd& B, double work_per_check);

// C = C + A B, interruptible between blocks of columns.
void add_product(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B, Eigen::MatrixXd& C);

// y = alpha A x + beta y, or with A^T when transposed.
void multiply_vector(bool transposed, double alpha, const Eigen::Ref<const Eigen::MatrixXd>& A,
                     const Eigen::Ref<const Eigen::VectorXd>& x, double beta, Eigen::Ref<Eigen::VectorXd> y);

// C = A B.
void multiply(const Eigen::Ref<const Eigen::MatrixXd>& A, const Eigen::Ref<const Eigen::MatrixXd>& B,
              Eigen::Ref<Eigen::MatrixXd> C);

// C = alpha A B + beta C, or with A^T when transposed.
void multiply(bool transposed, double alpha, const Eigen::Ref<const Eigen::MatrixXd>& A,
              const Eigen::Ref<const Eigen::MatrixXd>& B, double beta, Eigen::Ref<Eigen::MatrixXd> C);
