// Correlation blocks of one cluster and their derivatives: compound symmetry
// (one parameter rho) and the damped exponential gamma^(d^theta), where d is
// the distance between two observation times.
//
// The damped-exponential functions read gamma from params(0, 0), theta from
// params(1, 0) (params needs at least two rows), the cluster size from the
// rows of times and the times from its first column.  The diagonal is 1 for
// dec and 0 for the derivatives.  Off the diagonal the exponent e stands for
// d^theta, chosen by strict comparisons with the constants below:
//   theta < 0.001           e = 1 (distance ignored)
//   0.999 < theta < 1.001   e = d
//   otherwise (and NaN)     e = pow(d, theta)
// The derivative formulas keep d^(2 theta) = pow(d, 2 theta) and the factors
// log d even where e is 1 or d, so in those bands they are not the exact
// derivatives of dec.
#ifndef VEMO_GAUSSIAN_DEC_H
#define VEMO_GAUSSIAN_DEC_H

#include "../matrix/matrix"

// The theta bands above.  They are part of the model: the bivariate model
// builds on the same blocks, and the R front end states the same numbers.
constexpr double dec_theta_flat_below = 0.001;    // theta below: e = 1
constexpr double dec_theta_linear_above = 0.999;  // strictly between these two: e = d
constexpr double dec_theta_linear_below = 1.001;

// The exponent e of a distance d, by the bands above.
double dec_expo(double d, double theta);

matrix cs(double rho, int n);  // 1 on the diagonal, rho elsewhere
matrix d_cs_d_rho(int n);      // J - I

matrix dec(const matrix& params, const matrix& times);
matrix d_dec_d_gamma(const matrix& params, const matrix& times);
matrix d_dec_d_theta(const matrix& params, const matrix& times);
matrix d2_dec_d_gamma2(const matrix& params, const matrix& times);
matrix d2_dec_d_theta2(const matrix& params, const matrix& times);
matrix d2_dec_d_gamma_d_theta(const matrix& params, const matrix& times);

// Several of the blocks above from one pass over the pairs of times: each
// non-null pointer receives the block its function gives, bit for bit.
struct dec_set {
  matrix* r = nullptr;    // dec
  matrix* dg = nullptr;   // d_dec_d_gamma
  matrix* dt = nullptr;   // d_dec_d_theta
  matrix* dgg = nullptr;  // d2_dec_d_gamma2
  matrix* dtt = nullptr;  // d2_dec_d_theta2
  matrix* dgt = nullptr;  // d2_dec_d_gamma_d_theta
};
void dec_blocks(const matrix& params, const matrix& times, const dec_set& out);

#endif
