// The family and working-correlation codes of the engine's entry point.
// The host passes them as plain integers; the numbers are part of that
// interface and must not change.
#ifndef VEMO_GEE_CODES_H
#define VEMO_GEE_CODES_H

enum gee_family_code : int {
  family_gaussian = 1,  // identity link, constant variance
  family_binomial = 2,  // logit link, mu (1 - mu)
  family_poisson = 3,   // log link, mu
  family_gamma = 4,     // inverse link, mu^2
  // further links of the same four variance functions
  family_gamma_log = 5,         // log link, mu^2
  family_binomial_log = 6,      // log link, mu (1 - mu): risk ratios
  family_binomial_probit = 7,   // probit link, mu (1 - mu)
  family_binomial_cloglog = 8,  // complementary log-log link, mu (1 - mu)
  family_poisson_identity = 9,  // identity link, mu
  family_poisson_sqrt = 10,     // square-root link, mu
  family_gaussian_log = 11,     // log link, constant variance
  // a fifth variance function
  family_inverse_gaussian = 12,      // 1 / mu^2 link, mu^3
  family_inverse_gaussian_log = 13,  // log link, mu^3
  family_last = family_inverse_gaussian_log,
};

enum gee_corr_code : int {
  corr_independence = 1,
  corr_exchangeable = 2,
  corr_markov = 3,
  corr_markov_gaussian = 4,
  corr_markov_quadratic = 5,
  corr_unstructured = 6,
  corr_equi = 7,      // equicorrelation
  corr_equi_raw = 8,  // equicorrelation on the raw residuals, scale fixed at 1
  corr_ar1 = 9,       // alpha^|w_j - w_k| over whole-number waves, least squares on all pairs
  corr_fixed = 10,    // a T x T correlation the caller gives
  corr_unstructured_corr = 11,  // unstructured correlation, unit diagonal
  corr_last = corr_unstructured_corr,
};

// Codes whose alpha is a T x T matrix over positions (or distinct times).
inline bool corr_alpha_matrix(int code) {
  return code == corr_unstructured || code == corr_fixed || code == corr_unstructured_corr;
}

#endif
