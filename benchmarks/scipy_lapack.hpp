// SciPy's OpenBLAS as the core's LAPACK and BLAS, for the native benchmarks, which run
// the core without Python: the table the binding fills from scipy.linalg.
#pragma once

#include "dense/lapack.hpp"

#include <dlfcn.h>

namespace scipy_lapack {

// The shared library the routines come from; set before the first dense operation.
inline const char* library = nullptr;

template <class Function>
bool find(void* handle, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    return slot != nullptr;
}

// A lapack::Loader: every slot, or false.
inline bool load(lapack::Routines& f) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr && find(handle, "scipy_dgeev_", f.dgeev) && find(handle, "scipy_dhseqr_", f.dhseqr) &&
           find(handle, "scipy_dgetrf_", f.dgetrf) && find(handle, "scipy_dtrsm_", f.dtrsm) &&
           find(handle, "scipy_dgemm_", f.dgemm) && find(handle, "scipy_dgemv_", f.dgemv) &&
           find(handle, "scipy_dgees_", f.dgees) && find(handle, "scipy_dlahr2_", f.dlahr2) &&
           find(handle, "scipy_dlarfb_", f.dlarfb) && find(handle, "scipy_dgehd2_", f.dgehd2) &&
           find(handle, "scipy_dtrmm_", f.dtrmm) && find(handle, "scipy_dlarft_", f.dlarft) &&
           find(handle, "scipy_dorg2r_", f.dorg2r) &&
           find(handle, "scipy_dlaqr3_", f.dlaqr3) && find(handle, "scipy_dlaqr4_", f.dlaqr4) &&
           find(handle, "scipy_dlaqr5_", f.dlaqr5) && find(handle, "scipy_dlahqr_", f.dlahqr) &&
           find(handle, "scipy_dlanv2_", f.dlanv2) && find(handle, "scipy_dtrevc_", f.dtrevc) &&
           find(handle, "scipy_dnrm2_", f.dnrm2) && find(handle, "scipy_dgebak_", f.dgebak);
}

}  // namespace scipy_lapack
