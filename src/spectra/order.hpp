#pragma once

#include <Eigen/Dense>

#include <complex>
#include <vector>

// Moduli closer than this tie.
constexpr double spectrum_tie = 1e-10;

// The order of the leading spectra: decreasing modulus; moduli within 1e-10 of each
// other tie and go by decreasing real part, then decreasing imaginary part, so that a
// conjugate pair stands together with the positive imaginary part first.
std::vector<Eigen::Index> spectrum_order(const Eigen::VectorXcd& values);

// Whether a comes before b in that order.
bool precedes(std::complex<double> a, std::complex<double> b);
