#include "score.h"

#include "blocks.h"
#include "corr.h"
#include "inplace.h"
#include "score_terms.h"

// With W = R_k^-1 and u = W r_k / sigma2, M_k = u u' - W / sigma2, so that
//   sigma2 trace(M_k D) = sigma2 u' D u - trace(W D)
// for a correlation derivative D, and trace(M_k R_k) = r' W r / sigma2^2 -
// n / sigma2: nothing but W applied to the residuals, D applied to u, and
// trace(W D), which depends on the block alone.

namespace {
double dot(const matrix& a, const matrix& b) {
  double s = 0.0;
  for (int i = 0; i < a.rows; ++i) s = s + a(i, 0) * b(i, 0);
  return s;
}
}  // namespace

double score_cs_cluster(score_cs_work& c, const matrix& xk, const matrix& yk, const matrix& beta,
                        double sigma2, double rho, bool first) {
  const int nk = xk.rows;
  resid_into(yk, xk, beta, c.r);
  if (nk != c.w.n || first) inv_equi(rho, nk, c.w);
  inv_apply(c.w, c.r, c.u);
  scale_inplace(1.0 / sigma2, c.u);
  // D = J - I: u' D u = (1'u)^2 - u'u, trace(W D) = n (n - 1) b
  double su = 0.0;
  for (int i = 0; i < nk; ++i) su = su + c.u(i, 0);
  return sigma2 * (su * su - dot(c.u, c.u)) - nk * (nk - 1.0) * c.w.b;
}

const corr_inv& score_dec_cluster(score_dec_work& c, const matrix& xk, const matrix& yk,
                                  const matrix& tk, const matrix& beta, double sigma2,
                                  const matrix& params, double* t, matrix* wx, matrix* dx) {
  resid_into(yk, xk, beta, c.r);
  const corr_inv& w = inv_for(c.im, dec_block, params, tk);
  if (c.im.fresh) dec_traces(params, tk, w, 2, c.tr);
  dec_list_update(c.pl, c.im.fresh, params, tk, 2, &w);
  inv_apply(w, c.r, c.u);
  scale_inplace(1.0 / sigma2, c.u);
  if (wx) {
    inv_apply(w, xk, *wx);
    dec_apply_both(c.pl, params, tk, w, c.u, *wx, 2, c.uc, c.dc, c.du, dx);
  } else {
    dec_apply_list(c.pl, params, tk, c.u, 2, c.du, &w);
  }
  t[0] = sigma2 * dot(c.u, c.du[0]) - c.tr[0];
  t[1] = sigma2 * dot(c.u, c.du[1]) - c.tr[1];
  return w;
}

score_cs score_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                      double rho) {
  need_same_clusters(y, x);
  const block_sums s = block_sum(
      y.size(), block_sums(2, {newmat(beta.rows, 1)}), [&](int k0, int k1, block_sums& acc) {
        const clusters xb = x, yb = y;
        score_cs_work c;
        matrix term;
        for (int k = k0; k < k1; ++k) {
          const matrix& xk = xb.piece(k);
          const int nk = xk.rows;
          const double t = score_cs_cluster(c, xk, yb.piece(k), beta, sigma2, rho, k == k0);
          const double ru = dot(c.r, c.u);
          acc.s[0] = acc.s[0] + (ru / sigma2 - nk / sigma2);
          acc.s[1] = acc.s[1] + t;
          tmult_into(xk, c.u, term);
          plus_inplace(acc.m[0], term);
        }
      });
  return score_cs{s.m[0], 0.5 * s.s[0], 0.5 * s.s[1]};
}

matrix score_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                     const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const block_sums s = block_sum(x.size(), block_sums(2, {}), [&](int k0, int k1, block_sums& acc) {
    const clusters xb = x, yb = y, tb = times;
    score_dec_work c;
    double t[2];
    for (int k = k0; k < k1; ++k) {
      score_dec_cluster(c, xb.piece(k), yb.piece(k), tb.piece(k), beta, sigma2, params, t);
      acc.s[0] = acc.s[0] + t[0];
      acc.s[1] = acc.s[1] + t[1];
    }
  });
  matrix out = newmat(2, 1);
  out(0, 0) = 0.5 * s.s[0];
  out(1, 0) = 0.5 * s.s[1];
  return out;
}
