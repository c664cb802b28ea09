// Tolerances of the Gaussian-model tests, in one place.  All are relative:
// a comparison passes when |got - want| <= tol * (1 + |want|).
#ifndef VEMO_TESTS_GAUSSIAN_TOLERANCES_H
#define VEMO_TESTS_GAUSSIAN_TOLERANCES_H

namespace gauss_tol {
// Closed forms and hand-worked values: a few rounding steps.
constexpr double exact = 1e-14;
// Values through a sweep inverse or a reference solve of a small block.
constexpr double algebra = 1e-11;
// Structured forms (closed-form and tridiagonal inverses, pair sums)
// against the dense ones: the same quantities by other roundings.
constexpr double structured = 1e-12;
// Central differences: step and agreement.  The error of a central
// difference is O(h^2) from truncation plus O(eps / h) from rounding; with
// h = 1e-5 on quantities of order one both stay far below 1e-6.
constexpr double fd_step = 1e-5;
constexpr double fd_first = 1e-6;   // first derivatives of a formula or of a value
constexpr double fd_second = 1e-6;  // Hessian blocks from differences of scores
}  // namespace gauss_tol

#endif
