#include "dense/multishift_qr.hpp"
#include "dense/fortran.hpp"

#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// LAPACK's recommended number of shifts per QR sweep for an active block of nh rows
// (IPARMQ), in its single-precision logarithm.
int recommended_shifts(int nh) {
    int ns = 2;
    if (nh >= 30) ns = 4;
    if (nh >= 60) ns = 10;
    if (nh >= 150)
        ns = std::max(10, nh / static_cast<int>(std::lround(std::log(static_cast<float>(nh)) / std::log(2.0f))));
    if (nh >= 590) ns = 64;
    if (nh >= 3000) ns = 128;
    if (nh >= 6000) ns = 256;
    return std::max(2, ns - ns % 2);
}

// dlaqr0's driver loop, with an interruption check per iteration: aggressive early
// deflation by dlaqr3, then, unless enough eigenvalues deflated, a sweep of dlaqr5
// with the shifts it left, or exceptional ones when nothing deflated for a while. The
// whole Schur form is computed; Z (rows ilo..ihi) is updated when given.
class MultishiftQr {
public:
    MultishiftQr(const lapack::Routines& f, MatrixXd& H, MatrixXd* Z, int ilo, int ihi, double* wr, double* wi,
                 int lwork)
        : f_(f), h_{H.data(), std::max(1, dim(H.rows()))}, n_(dim(H.rows())), ilo_(ilo), ihi_(ihi), wr_(wr),
          wi_(wi), wantz_(Z != nullptr ? 1 : 0), z_(Z != nullptr ? Z->data() : &no_z_),
          ldz_(Z != nullptr ? h_.ld : 1), lwork_(lwork), work_(static_cast<size_t>(std::max(1, lwork))) {}

    // 0, or the last row of the block left unconverged.
    int run() {
        const int nh = ihi_ - ilo_ + 1, ns = recommended_shifts(nh);
        nwr_ = std::min({nh, (n_ - 1) / 3, std::max(2, nh <= 500 ? ns : 3 * ns / 2)});
        nsr_ = std::min({ns, (n_ - 3) / 6, ihi_ - ilo_});
        nsr_ = std::max(2, nsr_ - nsr_ % 2);
        kacc22_ = ns >= 14 ? 2 : 0;
        nwmax_ = std::min({(n_ - 1) / 3, lwork_ / 2, window_limit()});
        nw_ = nwmax_;
        nsmax_ = std::min((n_ - 3) / 6, 2 * lwork_ / 3);
        nsmax_ -= nsmax_ % 2;
        kbot_ = ihi_;
        const long long itmax = static_cast<long long>(std::max(30, 2 * exceptional_shifts)) * std::max(10, nh);
        for (long long it = 1; it <= itmax; ++it) {
            check_interrupt();
            if (kbot_ < ilo_) return 0;
            iterate();
        }
        return kbot_;
    }

private:
    static constexpr int exceptional_window = 5, exceptional_shifts = 6, small_block = 75, nibble = 14;

    double& wr(int i) { return wr_[i - 1]; }
    double& wi(int i) { return wi_[i - 1]; }

    void iterate() {
        int ktop = kbot_;
        while (ktop > ilo_ && h_(ktop, ktop - 1) != 0.0) --ktop;
        const int nw = window(ktop);
        int kv = n_ - nw + 1, kt = nw + 1, nho = (n_ - nw - 1) - kt + 1, kwv = nw + 2, nve = (n_ - nw) - kwv + 1;
        int ls = 0, ld = 0, nw_arg = nw, ldh = h_.ld;
        f_.dlaqr3(&wantt_, &wantz_, &n_, &ktop, &kbot_, &nw_arg, h_.a, &ldh, &ilo_, &ihi_, z_, &ldz_, &ls, &ld, wr_,
                  wi_, h_.at(kv, 1), &ldh, &nho, h_.at(kv, kt), &ldh, &nve, h_.at(kwv, 1), &ldh, work_.data(),
                  &lwork_);
        kbot_ -= ld;
        // Skip the sweep when many eigenvalues just deflated and the block left is small.
        if (ld == 0 || (100 * ld <= nw * nibble && kbot_ - ktop + 1 > std::min(small_block, nwmax_))) {
            int ns = std::min({nsmax_, nsr_, std::max(2, kbot_ - ktop)});
            ns -= ns % 2;
            int ks = kbot_ - ls + 1;
            if (ndfl_ % exceptional_shifts == 0)
                ks = exceptional(ktop, ns);
            else
                ks = deflation_shifts(ks, ns);
            if (kbot_ - ks + 1 == 2 && wi(kbot_) == 0.0) {
                // Two real shifts: the one nearer the corner, twice.
                if (std::abs(wr(kbot_) - h_(kbot_, kbot_)) < std::abs(wr(kbot_ - 1) - h_(kbot_, kbot_)))
                    wr(kbot_ - 1) = wr(kbot_);
                else
                    wr(kbot_) = wr(kbot_ - 1);
            }
            ns = std::min(ns, kbot_ - ks + 1);
            ns -= ns % 2;
            sweep(ktop, ns, kbot_ - ns + 1);
        }
        ndfl_ = ld > 0 ? 1 : ndfl_ + 1;
    }

    // The deflation window grows while the iteration stagnates, and dlaqr3 deflates it in
    // one call of about 10 nw^3 + 6 n nw^2 operations (its QR iteration and the updates
    // beyond it). It grows only as far as that stays within the work between two
    // interruption checks: left to grow, a stagnating cycle's window takes a large share of
    // its rows into one call, deaf to a Ctrl-C throughout.
    int window_limit() const {
        const auto work = [this](double nw) { return 10.0 * nw * nw * nw + 6.0 * n_ * nw * nw; };
        int nw = nwr_;
        while (nw < n_ && work(nw + 1) <= dense_work_per_check) ++nw;
        return nw;
    }

    // The deflation window: usually nwr or nwr + 1 rows (or the whole active block);
    // after exceptional_window iterations without deflation, doubled up to the maximum,
    // then shrunk step by step.
    int window(int ktop) {
        const int nh = kbot_ - ktop + 1, upper = std::min(nh, nwmax_);
        nw_ = ndfl_ < exceptional_window ? std::min(upper, nwr_) : std::min(upper, 2 * nw_);
        if (nw_ < nwmax_) {
            if (nw_ >= nh - 1) {
                nw_ = nh;
            } else {
                const int kwtop = kbot_ - nw_ + 1;
                if (std::abs(h_(kwtop, kwtop - 1)) > std::abs(h_(kwtop - 1, kwtop - 2))) ++nw_;
            }
        }
        if (ndfl_ < exceptional_window) {
            ndec_ = -1;
        } else if (ndec_ >= 0 || nw_ >= upper) {
            ++ndec_;
            if (nw_ - ndec_ < 2) ndec_ = 0;
            nw_ -= ndec_;
        }
        return nw_;
    }

    // Ad hoc shifts from the subdiagonal that break a rare stagnation; returns ks.
    int exceptional(int ktop, int ns) {
        const int ks = kbot_ - ns + 1;
        for (int i = kbot_; i >= std::max(ks + 1, ktop + 2); i -= 2) {
            const double ss = std::abs(h_(i, i - 1)) + std::abs(h_(i - 1, i - 2));
            double aa = 0.75 * ss + h_(i, i), bb = ss, cc = -0.4375 * ss, dd = aa, cs = 0.0, sn = 0.0;
            f_.dlanv2(&aa, &bb, &cc, &dd, &wr(i - 1), &wi(i - 1), &wr(i), &wi(i), &cs, &sn);
        }
        if (ks == ktop) {
            wr(ks + 1) = h_(ks + 1, ks + 1);
            wi(ks + 1) = 0.0;
            wr(ks) = wr(ks + 1);
            wi(ks) = wi(ks + 1);
        }
        return ks;
    }

    // The shifts dlaqr3 left in wr(ks..kbot), or, with ns/2 or fewer of them, the
    // eigenvalues of the trailing ns x ns block; sorted by modulus (largest first) when
    // there are more than ns, then pairs of real shifts and conjugate pairs side by side.
    int deflation_shifts(int ks, int ns) {
        if (kbot_ - ks + 1 <= ns / 2) ks = trailing_block_shifts(ns);
        if (kbot_ - ks + 1 > ns) {
            bool sorted = false;
            for (int k = kbot_; k >= ks + 1 && !sorted; --k) {
                sorted = true;
                for (int i = ks; i <= k - 1; ++i) {
                    if (std::abs(wr(i)) + std::abs(wi(i)) < std::abs(wr(i + 1)) + std::abs(wi(i + 1))) {
                        sorted = false;
                        std::swap(wr(i), wr(i + 1));
                        std::swap(wi(i), wi(i + 1));
                    }
                }
            }
        }
        for (int i = kbot_; i >= ks + 2; i -= 2) {
            if (wi(i) != -wi(i - 1)) {
                const double r = wr(i), m = wi(i);
                wr(i) = wr(i - 1);
                wr(i - 1) = wr(i - 2);
                wr(i - 2) = r;
                wi(i) = wi(i - 1);
                wi(i - 1) = wi(i - 2);
                wi(i - 2) = m;
            }
        }
        return ks;
    }

    // The eigenvalues of the trailing ns x ns block, computed in a copy in the scratch
    // rows under the subdiagonal; those of the last 2 x 2 block when that fails.
    int trailing_block_shifts(int ns) {
        int ks = kbot_ - ns + 1;
        const int kt = n_ - ns + 1;
        for (int j = 0; j < ns; ++j)
            for (int i = 0; i < ns; ++i) h_(kt + i, 1 + j) = h_(ks + i, ks + j);
        int no = 0, one = 1, inf = 0, ldh = h_.ld, order = ns;
        double zdum = 0.0;
        if (ns > small_block)
            f_.dlaqr4(&no, &no, &order, &one, &order, h_.at(kt, 1), &ldh, &wr(ks), &wi(ks), &one, &one, &zdum, &one,
                      work_.data(), &lwork_, &inf);
        else
            f_.dlahqr(&no, &no, &order, &one, &order, h_.at(kt, 1), &ldh, &wr(ks), &wi(ks), &one, &one, &zdum, &one,
                      &inf);
        ks += inf;
        if (ks >= kbot_) {
            double aa = h_(kbot_ - 1, kbot_ - 1), cc = h_(kbot_, kbot_ - 1), bb = h_(kbot_ - 1, kbot_),
                   dd = h_(kbot_, kbot_), cs = 0.0, sn = 0.0;
            f_.dlanv2(&aa, &bb, &cc, &dd, &wr(kbot_ - 1), &wi(kbot_ - 1), &wr(kbot_), &wi(kbot_), &cs, &sn);
            ks = kbot_ - 1;
        }
        return ks;
    }

    // A small-bulge multishift sweep over rows ktop..kbot, its work arrays in the
    // scratch space under the subdiagonal.
    void sweep(int ktop, int ns, int ks) {
        int kdu = 2 * ns, ku = n_ - kdu + 1, kwh = kdu + 1, nho = (n_ - kdu + 1 - 4) - (kdu + 1) + 1,
            kwv = kdu + 4, nve = n_ - kdu - kwv + 1, three = 3, ldh = h_.ld;
        f_.dlaqr5(&wantt_, &wantz_, &kacc22_, &n_, &ktop, &kbot_, &ns, &wr(ks), &wi(ks), h_.a, &ldh, &ilo_, &ihi_,
                  z_, &ldz_, work_.data(), &three, h_.at(ku, 1), &ldh, &nve, h_.at(kwv, 1), &ldh, &nho,
                  h_.at(ku, kwh), &ldh);
    }

    const lapack::Routines& f_;
    Fortran h_;
    int n_, ilo_, ihi_;
    double* wr_;
    double* wi_;
    int wantt_ = 1, wantz_;
    double no_z_ = 0.0;
    double* z_;
    int ldz_, lwork_;
    std::vector<double> work_;
    int nwr_ = 0, nsr_ = 0, kacc22_ = 0, nwmax_ = 0, nw_ = 0, nsmax_ = 0, kbot_ = 0, ndfl_ = 1, ndec_ = -1;
};

// Matrices up to this order go to dlahqr inside dhseqr (ILAENV's NMIN): short enough to
// need no checks, not worth a driver of their own.
constexpr int dhseqr_small = 75;

}  // namespace

// dhseqr's job "S": T in H, the eigenvalues in wr, wi, and Z updated when given.
void schur_iterate(const lapack::Routines& f, MatrixXd& H, MatrixXd* Z, DenseSchur& s, int lwork) {
    int n = dim(H.rows()), ld = std::max(1, n), info = 0;
    s.wr.resize(n);
    s.wi.resize(n);
    if (n <= dhseqr_small) {
        char schur = 'S', compz = Z != nullptr ? 'V' : 'N';
        int one = 1;
        double no_z = 0.0;
        std::vector<double> work(static_cast<size_t>(std::max(1, lwork)));
        f.dhseqr(&schur, &compz, &n, &s.ilo, &s.ihi, H.data(), &ld, s.wr.data(), s.wi.data(),
                 Z != nullptr ? Z->data() : &no_z, Z != nullptr ? &ld : &one, work.data(), &lwork, &info);
        if (info != 0) throw std::invalid_argument(dense_solver_failed);
        return;
    }
    // The eigenvalues dgebal isolated.
    for (int i = 0; i < n; ++i) {
        if (i + 1 >= s.ilo && i + 1 <= s.ihi) continue;
        s.wr[i] = H(i, i);
        s.wi[i] = 0.0;
    }
    if (s.ilo == s.ihi) {
        s.wr[s.ilo - 1] = H(s.ilo - 1, s.ilo - 1);
        s.wi[s.ilo - 1] = 0.0;
        return;
    }
    info = MultishiftQr(f, H, Z, s.ilo, s.ihi, s.wr.data(), s.wi.data(), lwork).run();
    if (info != 0) throw std::invalid_argument(dense_solver_failed);
    // The scratch space under the subdiagonal.
    for (Index j = 0; j + 2 < n; ++j) H.col(j).tail(n - j - 2).setZero();
}
