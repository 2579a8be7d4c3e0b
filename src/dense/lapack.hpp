#pragma once

#include <Eigen/Dense>

// The dense kernels run on an optimised LAPACK and BLAS when the binding can supply
// them, and on Eigen otherwise. The binding installs a loader that fills the table of
// routines (Fortran calling convention, 32-bit integers) at the first dense operation;
// it may find none, and the core never asks for them itself.
namespace lapack {

// The BLAS's own thread count, when the binding can reach it: both or neither. A threaded
// BLAS splits its sums by thread count, which changes the rounding and with it the QR
// iteration's order of deflation, and its threads compete with the caller's for the
// cores. So each routine of the table runs on one BLAS thread, and the caller's count is
// back as it returns: between routines, where a call may fail or be interrupted, the
// caller's count stands.
struct ThreadCount {
    int (*get)() = nullptr;
    void (*set)(int count) = nullptr;
};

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
    // dgeev's steps, for a driver that can stop between them (eigen_decomposition.cpp).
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
    // Optional: without it the routines run on as many threads as the caller set.
    ThreadCount threads;
};

// Fills every slot and returns true, or returns false when no LAPACK can be had. It may
// throw (an interrupted import, say); it is then asked again at the next operation.
using Loader = bool (*)(Routines& routines);
void set_loader(Loader loader);

// The routines, loaded at the first call; nullptr when the kernels run on Eigen. With a
// thread count, each slot calls its routine on one BLAS thread.
const Routines* routines();

}  // namespace lapack

// LAPACK takes 32-bit sizes; dense sizes are node counts, which fit.
inline int dim(Eigen::Index n) { return static_cast<int>(n); }

// A leading dimension: at least 1, as LAPACK requires even of an empty matrix.
inline int leading(Eigen::Index rows) { return rows > 1 ? dim(rows) : 1; }
