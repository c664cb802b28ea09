// Tolerances of the estimating-equations tests, in one place.
#ifndef VEMO_TESTS_GEE_TOLERANCES_H
#define VEMO_TESTS_GEE_TOLERANCES_H

namespace gee_tol {
// Closed forms and hand-worked values: a few rounding steps.
constexpr double exact = 1e-14;
// Values passed through a sweep inverse or several products.
constexpr double algebra = 1e-12;
// Forward differences with step 1e-6 against exact derivatives; also
// reference values computed in R with the same difference step
// (equi_reference.R).
constexpr double forward_difference = 1e-8;
// Central differences with step 1e-5 (times max(1, |x|)) against exact
// derivatives, relative to max(1, |derivative|): truncation about 1e-11,
// rounding about 1e-11.
constexpr double central_difference = 1e-8;
}  // namespace gee_tol

#endif
