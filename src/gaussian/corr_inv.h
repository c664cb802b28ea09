// The inverse W = R^-1 of one cluster's correlation block, held in the form
// the block's structure allows, with log det R:
//   equicorrelation (compound symmetry, and the damped exponential with
//     theta in its flat band): W = a I + b J, O(n) to apply;
//   the damped exponential with theta in its linear band, times finite and
//     distinct: R_ij = gamma^|t_i - t_j| is a Markov correlation whose
//     inverse is tridiagonal in the order of the times, O(n) to apply;
//   anything else (other theta, tied or missing times, gamma outside (0, 1),
//     other models): W dense, from the sweep of the block as built.
// The structured forms are the inverse of the block the builders give, to
// rounding.  A singular block is left to the dense form, which gives what
// the sweep gives.
#ifndef VEMO_GAUSSIAN_CORR_INV_H
#define VEMO_GAUSSIAN_CORR_INV_H

#include <vector>

#include "../matrix/matrix"
#include "corr.h"

enum inv_form { form_equi, form_tridiag, form_dense };

struct corr_inv {
  inv_form form = form_dense;
  int n = 0;
  double logdet = 0.0;      // log det R
  double a = 0.0, b = 0.0;  // equi
  // tridiag: rows in ascending time; W(ord[k], ord[k]) = diag[k] and
  // W(ord[k], ord[k + 1]) = off[k]; pos is the inverse of ord
  std::vector<int> ord, pos;
  std::vector<double> diag, off;
  std::vector<double> lag;  // tridiag: gamma^(t(ord[k + 1]) - t(ord[k]))
  matrix w;                 // dense
};

// Compound symmetry of size n.
void inv_equi(double rho, int n, corr_inv& out);
// The block f builds from piece, as above.
void inv_of(corr_block f, const matrix& par, const matrix& piece, corr_inv& out);

// out = W x (x has n rows); out must not be x.
void inv_apply(const corr_inv& f, const matrix& x, matrix& out);
// W(i, j)
double inv_at(const corr_inv& f, int i, int j);

// log det by the sweep's pivots, summed as logarithms (no underflow of the
// product at large n); NaN for a negative product, -Inf for a zero pivot.
// a becomes its inverse, as isweep leaves it.
double isweep_logdet(matrix& a);

#endif
