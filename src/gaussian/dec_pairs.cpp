/*
 * Multiplies the derivative blocks of the damped-exponential correlation by a matrix, and takes
 * their traces against W, without forming the n x n blocks. One walk over the pairs of times
 * computes the entries of each pair and hands them to a visitor, which either adds them into the
 * products or stores them in a list. A list lets later products with the same block skip the
 * powers and logarithms; where it does not fit the request, the product walks the pairs again. The
 * form of W decides whether the walk follows the time order or the row order.
 */
#include "dec_pairs.h"

#include <cmath>
#include <cstddef>

#include "dec.h"
#include "inplace.h"

namespace {

// The entries of the first `count` derivative blocks at distance d, by the
// formulas of dec_blocks.
struct pair_terms {
  // lg is log g, or 0 when count or n leaves it unread.
  double g, theta, lg;
  int count;
  void at(double d, double* v) const {
    const double e = dec_expo(d, theta);
    const double pw = std::pow(g, e);
    v[dec_dg] = pw * e / g;
    // The early returns skip the logarithm and the power that only later entries need. Past the
    // last one all three second derivatives are written, so v needs room for them whatever count
    // is.
    if (count <= dec_dt) return;
    const double ld = std::log(d);
    v[dec_dt] = e * pw * ld * lg;
    if (count <= dec_dgg) return;
    const double d2t = std::pow(d, 2 * theta);
    v[dec_dgg] = (d2t - e) * std::pow(g, e - 2);
    v[dec_dtt] = ld * ld * pw * lg * (lg * d2t + e);
    v[dec_dgt] = ld * std::pow(g, e - 1) * (lg * d2t + e);
  }
};

// The same in the linear band (e = d) from pw = gamma^d: the powers of
// gamma divided out of pw, d^(2 theta) as d * d at theta = 1.
void at_linear(const pair_terms& pt, double d, double pw, double* v) {
  const double g = pt.g, lg = pt.lg;
  v[dec_dg] = pw * d / g;
  if (pt.count <= dec_dt) return;
  const double ld = std::log(d);
  v[dec_dt] = d * pw * ld * lg;
  if (pt.count <= dec_dgg) return;
  const double d2t = pt.theta == 1.0 ? d * d : std::pow(d, 2 * pt.theta);
  v[dec_dgg] = (d2t - d) * (pw / (g * g));
  v[dec_dtt] = ld * ld * pw * lg * (lg * d2t + d);
  v[dec_dgt] = ld * (pw / g) * (lg * d2t + d);
}

// row i += v u_j and row j += v u_i for the first count derivatives
inline void add_pair(int i, int j, const double* v, int count, const matrix& u, matrix* du) {
  // The blocks are symmetric with a zero diagonal, so one entry serves both rows and no row i term
  // in u_i arises. du must not share storage with u, which is still being read.
  const int c = u.cols;
  for (int k = 0; k < count; ++k) {
    double* ri = du[k].data + static_cast<std::size_t>(i) * c;
    double* rj = du[k].data + static_cast<std::size_t>(j) * c;
    const double* ui = u.data + static_cast<std::size_t>(i) * c;
    const double* uj = u.data + static_cast<std::size_t>(j) * c;
    for (int l = 0; l < c; ++l) {
      ri[l] = ri[l] + v[k] * uj[l];
      rj[l] = rj[l] + v[k] * ui[l];
    }
  }
}

pair_terms terms_of(const matrix& par, int n, int count) {
  const double g = par(0, 0);
  return pair_terms{g, par(1, 0), count > dec_dg && n > 1 ? std::log(g) : 0.0, count};
}

}  // namespace

namespace {

// du[k] = 0 (n x c) for k < count.
void zero_products(int n, int c, int count, matrix* du) {
  for (int k = 0; k < count; ++k) {
    if (du[k].rows != n || du[k].cols != c) du[k] = newmat(n, c);
    for (int i = 0; i < n * c; ++i) du[k].data[i] = 0.0;
  }
}

// Every pair of the block in dec_apply's order, with its entries: visit(i,
// j, v).
template <class F>
void each_pair(const matrix& par, const matrix& times, int count, const corr_inv* w, F visit) {
  const int n = times.rows;
  const pair_terms pt = terms_of(par, n, count);
  double v[dec_nderiv];
  // ord is in ascending time, so the product of successive lags is gamma^(t_j - t_i) and the
  // difference needs no fabs. With gamma 0.5 and times 0, 1, 3 the lags are 0.5 and 0.25, and the
  // outer pair gets 0.125 = 0.5^3.
  if (w && w->form == form_tridiag) {
    const std::vector<int>& o = w->ord;
    for (int a = 0; a < n; ++a) {
      const int i = o[a];
      double pw = 1.0;
      for (int b = a + 1; b < n; ++b) {
        pw = pw * w->lag[b - 1];
        // Once the product underflows it stays 0 for all later b, and every entry of at_linear has
        // it as a factor.
        if (pw == 0.0) break;
        const int j = o[b];
        at_linear(pt, times(j, 0) - times(i, 0), pw, v);
        visit(i, j, v);
      }
    }
    return;
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      pt.at(std::fabs(times(j, 0) - times(i, 0)), v);
      visit(i, j, v);
    }
}

}  // namespace

void dec_apply(const matrix& par, const matrix& times, const matrix& u, int count, matrix* du,
               const corr_inv* w) {
  if (u.rows != times.rows) kelm_raise(30);
  zero_products(times.rows, u.cols, count, du);
  each_pair(par, times, count, w,
            [&](int i, int j, const double* v) { add_pair(i, j, v, count, u, du); });
}

void dec_list_pairs(const matrix& par, const matrix& times, int count, const corr_inv* w,
                    dec_pair_list& out) {
  out.ij.clear();
  out.v.clear();
  out.count = count;
  // n = -1 marks that no list is held; it matches no row count, so dec_apply_list then falls back
  // to dec_apply.
  out.n = times.rows <= dec_list_max ? times.rows : -1;
  if (out.n < 0) return;
  each_pair(par, times, count, w, [&](int i, int j, const double* v) {
    out.ij.push_back(i);
    out.ij.push_back(j);
    out.v.insert(out.v.end(), v, v + count);
  });
}

void dec_list_update(dec_pair_list& pl, bool fresh, const matrix& par, const matrix& times,
                     int count, const corr_inv* w) {
  // The list is built on the first call after the fresh one, so a block used once never pays for
  // it. tried also stops repeated attempts on a block too large to list.
  if (fresh) {
    pl.n = -1;
    pl.tried = false;
  } else if (!pl.tried) {
    dec_list_pairs(par, times, count, w, pl);
    pl.tried = true;
  }
}

void dec_apply_list(const dec_pair_list& pl, const matrix& par, const matrix& times,
                    const matrix& u, int count, matrix* du, const corr_inv* w) {
  // Only the size and count are compared: the caller must signal a change of par or times through
  // dec_list_update.
  if (pl.n != times.rows || pl.count != count) {
    dec_apply(par, times, u, count, du, w);
    return;
  }
  if (u.rows != times.rows) kelm_raise(30);
  zero_products(times.rows, u.cols, count, du);
  const std::size_t pairs = pl.ij.size() / 2;
  for (std::size_t q = 0; q < pairs; ++q)
    add_pair(pl.ij[2 * q], pl.ij[2 * q + 1], pl.v.data() + q * count, count, u, du);
}

void dec_apply_both(const dec_pair_list& pl, const matrix& par, const matrix& times,
                    const corr_inv& w, const matrix& u, const matrix& wx, int count, matrix& uc,
                    matrix* dc, matrix* du, matrix* dx) {
  const int n = u.rows, p = wx.cols;
  // Column 0 of u and the columns of wx are joined so that one pass over the pairs serves both; dc
  // holds the joint products until they are split.
  reshape(uc, n, p + 1);
  for (int i = 0; i < n; ++i) {
    uc(i, 0) = u(i, 0);
    for (int j = 0; j < p; ++j) uc(i, j + 1) = wx(i, j);
  }
  dec_apply_list(pl, par, times, uc, count, dc, &w);
  for (int k = 0; k < count; ++k) {
    reshape(du[k], n, 1);
    reshape(dx[k], n, p);
    for (int i = 0; i < n; ++i) {
      du[k](i, 0) = dc[k](i, 0);
      for (int j = 0; j < p; ++j) dx[k](i, j) = dc[k](i, j + 1);
    }
  }
}

void dec_traces(const matrix& par, const matrix& times, const corr_inv& w, int count, double* tr) {
  const int n = times.rows;
  for (int k = 0; k < count; ++k) tr[k] = 0.0;
  const pair_terms pt = terms_of(par, n, count);
  double v[dec_nderiv];
  if (w.form == form_tridiag) {
    // tr(W D) is the sum of W_ij D_ij, and W is zero beyond neighbours in time, so n - 1 pairs
    // suffice.
    for (int k = 0; k + 1 < n; ++k) {
      const int i = w.ord[k], j = w.ord[k + 1];
      pt.at(std::fabs(times(j, 0) - times(i, 0)), v);
      for (int l = 0; l < count; ++l) tr[l] = tr[l] + w.off[k] * v[l];
    }
  } else {
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        pt.at(std::fabs(times(j, 0) - times(i, 0)), v);
        const double wij = inv_at(w, i, j);
        for (int l = 0; l < count; ++l) tr[l] = tr[l] + wij * v[l];
      }
  }
  // Each pair was counted once but stands on both sides of the diagonal. For two times at distance
  // 1 and gamma 0.5, W_01 = -2/3 and the gamma entry is 1, giving -4/3.
  for (int k = 0; k < count; ++k) tr[k] = 2 * tr[k];
}
