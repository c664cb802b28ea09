// The derivative blocks of the damped exponential (dec.h) in products, from
// passes over the pairs of times that never form a block: D u for columns u,
// and trace(W D) for an inverse W.  Every entry is the one the block
// functions give (same formula, same exponent bands); the blocks have zero
// diagonals and are symmetric, so each pair is computed once.
#ifndef VEMO_GAUSSIAN_DEC_PAIRS_H
#define VEMO_GAUSSIAN_DEC_PAIRS_H

#include "../matrix/matrix"
#include "corr_inv.h"

// The derivatives in the order they are asked for: the first `count`.
enum dec_deriv { dec_dg, dec_dt, dec_dgg, dec_dtt, dec_dgt, dec_nderiv };

// du[k] = D_k u (n x c) for k < count.  With the tridiagonal form of the
// block's inverse (theta in the linear band), the pairs are taken in the
// order of the times and each power of gamma is the one before times a lag
// correlation (no power function per pair; the rounding of a product over
// the lags between the pair); once a power underflows to 0 the pairs beyond
// it add nothing and are skipped.
void dec_apply(const matrix& par, const matrix& times, const matrix& u, int count, matrix* du,
               const corr_inv* w = nullptr);

// tr[k] = trace(W D_k) for k < count: O(n) for the tridiagonal form, O(n^2)
// otherwise.
void dec_traces(const matrix& par, const matrix& times, const corr_inv& w, int count, double* tr);

#endif
