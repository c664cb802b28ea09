#include "score.h"

#include "corr.h"
#include "dec.h"
#include "inplace.h"

// The terms that depend on the correlation block alone (V_k, B_k and the
// derivatives of V_k) are built again only when the block changes from one
// cluster to the next; the rest is computed into matrices kept across
// clusters.

namespace {
// m = (B (r r' - V)) B
void m_into(const matrix& b, const matrix& r, const matrix& v, matrix& kv, matrix& t, matrix& m) {
  outer_minus_into(r, r, v, kv);
  mult_into(b, kv, t);
  mult_into(t, b, m);
}
}  // namespace

score_cs score_mvg_cs(const clusters& x, const clusters& y, const matrix& beta, double sigma2,
                      double rho) {
  need_same_clusters(y, x);
  matrix g = newmat(beta.rows, 1);
  double s_sigma2 = 0.0, s_rho = 0.0;
  matrix c, v, b, dr, r, kv, t, m, ms, xb, term;
  int size = -1;
  for (std::size_t k = 0; k < y.size(); ++k) {
    const matrix& xk = x.piece(k);
    const int nk = xk.rows;
    resid_into(y.piece(k), xk, beta, r);
    if (nk != size) {
      c = cs(rho, nk);
      v = sigma2 * c;
      b = sweep(v);
      dr = d_cs_d_rho(nk);
      size = nk;
    }
    m_into(b, r, v, kv, t, m);
    scale_into(sigma2, m, ms);
    s_rho = s_rho + trace_of_prod(ms, dr);
    s_sigma2 = s_sigma2 + trace_of_prod(m, c);
    tmult_into(xk, b, xb);
    mult_into(xb, r, term);
    add_inplace(g, term);
  }
  return score_cs{g, 0.5 * s_sigma2, 0.5 * s_rho};
}

matrix score_mvg_dec(const clusters& x, const clusters& y, const clusters& times,
                     const matrix& beta, double sigma2, const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  double s_gamma = 0.0, s_theta = 0.0;
  matrix v, b, dg, dt, r, kv, t, m, ms;
  block_memo memo;
  for (std::size_t k = 0; k < x.size(); ++k) {
    resid_into(y.piece(k), x.piece(k), beta, r);
    const matrix& tk = times.piece(k);
    if (!reuse_block(memo, dec_block, tk)) {
      dec_set s;
      s.r = &v;
      s.dg = &dg;
      s.dt = &dt;
      dec_blocks(params, tk, s);
      scale_inplace(sigma2, v);
      copy_into(v, b);
      isweep(b);
    }
    m_into(b, r, v, kv, t, m);
    scale_into(sigma2, m, ms);
    s_gamma = s_gamma + trace_of_prod(ms, dg);
    s_theta = s_theta + trace_of_prod(ms, dt);
  }
  matrix out = newmat(2, 1);
  out(0, 0) = 0.5 * s_gamma;
  out(1, 0) = 0.5 * s_theta;
  return out;
}
