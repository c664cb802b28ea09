// The derivative blocks of the damped exponential (dec.h) in products, from
// passes over the pairs of times that never form a block: D u for columns u,
// and trace(W D) for an inverse W.  Every entry is the one the block
// functions give (same formula, same exponent bands); the blocks have zero
// diagonals and are symmetric, so each pair is computed once.
#ifndef VEMO_GAUSSIAN_DEC_PAIRS_H
#define VEMO_GAUSSIAN_DEC_PAIRS_H

#include <vector>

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

// The pairs dec_apply visits in a block, in its order, with their first
// `count` entries: formed once for times that repeat from cluster to
// cluster (where the block's inverse is reused too), so that the clusters
// after the second take the products alone, without the powers and
// logarithms of every pair.  Blocks of more than dec_list_max times are
// not listed (n = -1): dec_apply_list then forms their pairs as dec_apply
// does.
constexpr int dec_list_max = 256;
struct dec_pair_list {
  int n = -1, count = 0;
  bool tried = false;     // listed (or found too large) for the present times
  std::vector<int> ij;    // i and j of each pair
  std::vector<double> v;  // count entries a pair
};
void dec_list_pairs(const matrix& par, const matrix& times, int count, const corr_inv* w,
                    dec_pair_list& out);
// Before a cluster's products: a block of new times (fresh, as inv_for says)
// drops the list; the second cluster of the same times lists them.  Times
// that never repeat are thus never listed, and cost what dec_apply costs.
void dec_list_update(dec_pair_list& pl, bool fresh, const matrix& par, const matrix& times,
                     int count, const corr_inv* w);
// dec_apply(par, times, u, count, du, w) from the list of these times.
void dec_apply_list(const dec_pair_list& pl, const matrix& par, const matrix& times,
                    const matrix& u, int count, matrix* du, const corr_inv* w);
// dec_apply_list on u (n x 1) and wx (n x p) in one pass over the pairs,
// whose entries (powers and logarithms) are then formed once: du[k] = D_k u
// and dx[k] = D_k wx for k < count.  Columns are separate sums, so the
// numbers are those of two calls.  uc and dc[count] are work space.
void dec_apply_both(const dec_pair_list& pl, const matrix& par, const matrix& times,
                    const corr_inv& w, const matrix& u, const matrix& wx, int count, matrix& uc,
                    matrix* dc, matrix* du, matrix* dx);

// tr[k] = trace(W D_k) for k < count: O(n) for the tridiagonal form, O(n^2)
// otherwise.
void dec_traces(const matrix& par, const matrix& times, const corr_inv& w, int count, double* tr);

#endif
