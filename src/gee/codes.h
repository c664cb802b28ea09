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
};

#endif
