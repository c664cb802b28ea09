// Tolerances of the bivariate-model tests.
#ifndef VEMO_TEST_BIVARIATE_TOLERANCES_H
#define VEMO_TEST_BIVARIATE_TOLERANCES_H

namespace biv_tol {
constexpr double exact = 0.0;
constexpr double rounding = 1e-14;  // a few ulps on values of order ten
// Sums over some tens of clusters taken in another order or from other
// products, relative to the largest entry.
constexpr double sum_order = 1e-12;
// Central differences: step relative to max(1, |parameter|); truncation
// error ~ step^2 and cancellation ~ 1e-16 / step, both far below fd, which is
// relative to the largest entry of the quantity compared.
constexpr double fd_step = 1e-5;
constexpr double fd = 1e-7;
// Monte Carlo: an average is accepted within this many of its standard
// errors (plus a floor for entries whose spread is ~0).
constexpr double mc_se = 4.5;
constexpr double mc_floor = 1e-10;
}  // namespace biv_tol

#endif
