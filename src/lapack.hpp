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
    // dgeev's steps, for a driver that can stop between them (dense_schur.cpp).
    void (*dlahr2)(int* n, int* k, int* nb, double* a, int* lda, double* tau, double* t, int* ldt, double* y,
                   int* ldy) = nullptr;
    void (*dlarfb)(char* side, char* trans, char* direct, char* storev, int* m, int* n, int* k, double* v, int* ldv,
                   double* t, int* ldt, double* c, int* ldc, double* work, int* ldwork) = nullptr;
    void (*dgehd2)(int* n, int* ilo, int* ihi, double* a, int* lda, double* tau, double* work, int* info) = nullptr;
    void (*dtrmm)(char* side, char* uplo, char* transa, char* diag, int* m, int* n, double* alpha, double* a,
                  int* lda, double* b, int* ldb) = nullptr;
    void (*dlarft)(char* direct, char* storev, int* n, int* k, double* v, int* ldv, double* tau, double* t,
                   int* ldt) = nullptr;
    void (*dorg2r)(int* m, int* n, int* k, double* a, int* lda, double* tau, double* work, int* info) = nullptr;
    void (*dlaqr3)(int* wantt, int* wantz, int* n, int* ktop, int* kbot, int* nw, double* h, int* ldh, int* iloz,
                   int* ihiz, double* z, int* ldz, int* ns, int* nd, double* sr, double* si, double* v, int* ldv,
                   int* nh, double* t, int* ldt, int* nv, double* wv, int* ldwv, double* work,
                   int* lwork) = nullptr;
    void (*dlaqr4)(int* wantt, int* wantz, int* n, int* ilo, int* ihi, double* h, int* ldh, double* wr, double* wi,
                   int* iloz, int* ihiz, double* z, int* ldz, double* work, int* lwork, int* info) = nullptr;
    void (*dlaqr5)(int* wantt, int* wantz, int* kacc22, int* n, int* ktop, int* kbot, int* nshfts, double* sr,
                   double* si, double* h, int* ldh, int* iloz, int* ihiz, double* z, int* ldz, double* v, int* ldv,
                   double* u, int* ldu, int* nv, double* wv, int* ldwv, int* nh, double* wh, int* ldwh) = nullptr;
    void (*dlahqr)(int* wantt, int* wantz, int* n, int* ilo, int* ihi, double* h, int* ldh, double* wr, double* wi,
                   int* iloz, int* ihiz, double* z, int* ldz, int* info) = nullptr;
    void (*dlanv2)(double* a, double* b, double* c, double* d, double* rt1r, double* rt1i, double* rt2r,
                   double* rt2i, double* cs, double* sn) = nullptr;
    void (*dtrevc)(char* side, char* howmny, int* select, int* n, double* t, int* ldt, double* vl, int* ldvl,
                   double* vr, int* ldvr, int* mm, int* m, double* work, int* info) = nullptr;
    double (*dnrm2)(int* n, double* x, int* incx) = nullptr;
    void (*dgebak)(char* job, char* side, int* n, int* ilo, int* ihi, double* scale, int* m, double* v, int* ldv,
                   int* info) = nullptr;
};

// Fills every slot and returns true, or returns false when no LAPACK can be had. It may
// throw (an interrupted import, say); it is then asked again at the next operation.
using Loader = bool (*)(Routines& routines);
void set_loader(Loader loader);

// The routines, loaded at the first call; nullptr when the kernels run on Eigen.
const Routines* routines();

}  // namespace lapack

// LAPACK takes 32-bit sizes; dense sizes are node counts, which fit.
inline int dim(Eigen::Index n) { return static_cast<int>(n); }

// The message of a failed dense eigen-decomposition.
extern const char* const dense_solver_failed;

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
