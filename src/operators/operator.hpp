#pragma once

#include <Eigen/Dense>

#include <type_traits>
#include <utility>

// The operators that the solvers (power iterations, the reduction's series, Krylov-Schur)
// are written against provide
//   Eigen::Index size() const;
//   void apply(const Eigen::VectorXd& x, Eigen::VectorXd& y);             // y = M x
// and, where a solver also needs the transpose,
//   void apply_transposed(const Eigen::VectorXd& x, Eigen::VectorXd& y);  // y = M^T x
// with y already of size() entries; neither allocates. Each solver checks the members it
// uses with a static_assert on these traits.

template <class Op, class = void>
struct is_linear_operator : std::false_type {};

template <class Op>
struct is_linear_operator<
    Op, std::void_t<decltype(std::declval<const Op&>().size()),
                    decltype(std::declval<Op&>().apply(std::declval<const Eigen::VectorXd&>(),
                                                       std::declval<Eigen::VectorXd&>()))>>
    : std::is_convertible<decltype(std::declval<const Op&>().size()), Eigen::Index> {};

template <class Op, class = void>
struct is_transposable_operator : std::false_type {};

template <class Op>
struct is_transposable_operator<
    Op, std::void_t<decltype(std::declval<Op&>().apply_transposed(std::declval<const Eigen::VectorXd&>(),
                                                                  std::declval<Eigen::VectorXd&>()))>>
    : is_linear_operator<Op> {};

template <class Op>
constexpr bool is_linear_operator_v = is_linear_operator<Op>::value;

template <class Op>
constexpr bool is_transposable_operator_v = is_transposable_operator<Op>::value;

// The reduction's series run on a split operator instead: each product is scaled, and
// what lands on the chosen and closed nodes is taken into totals of type Totals.
//   void apply(double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y, Totals& totals);
//   void apply_transposed(double scale, const Eigen::VectorXd& x, Eigen::VectorXd& y);
template <class Op, class Totals, class = void>
struct is_series_operator : std::false_type {};

template <class Op, class Totals>
struct is_series_operator<
    Op, Totals,
    std::void_t<decltype(std::declval<const Op&>().size()),
                decltype(std::declval<Op&>().apply(0.0, std::declval<const Eigen::VectorXd&>(),
                                                   std::declval<Eigen::VectorXd&>(), std::declval<Totals&>())),
                decltype(std::declval<Op&>().apply_transposed(0.0, std::declval<const Eigen::VectorXd&>(),
                                                              std::declval<Eigen::VectorXd&>()))>> : std::true_type {};

template <class Op, class Totals>
constexpr bool is_series_operator_v = is_series_operator<Op, Totals>::value;
