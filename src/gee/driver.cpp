#include "driver.h"

#include <cmath>
#include <vector>

#include "basic_corr.h"
#include "equi.h"
#include "markov.h"
#include "pieces.h"
#include "secant.h"

bool gee_corr_select(int code, gee_corr* out) {
  switch (code) {
    case 1: *out = gee_corr{1, zeralp, nullptr, mident}; return true;
    case 2: *out = gee_corr{2, LZ_exchalp, nullptr, exinv}; return true;
    case 3: *out = gee_corr{3, nullptr, UJ_fom_eval, fominv}; return true;
    case 4: *out = gee_corr{4, nullptr, UG_fom_eval, fominv}; return true;
    case 5: *out = gee_corr{5, nullptr, UQ_fom_eval, fominv}; return true;
    case 6: *out = gee_corr{6, Pomrel_unstr, nullptr, unstrinv}; return true;
    case 7: *out = gee_corr{7, nullptr, UJ_equi_eval, exinv}; return true;
    case 8: *out = gee_corr{8, nullptr, UJ_equi_eval, exinv}; return true;
    default: return false;
  }
}

namespace {
struct clusters {
  int count;
  std::vector<matrix> x, y, t, m, o;
};

clusters cut_all(const gee_data& d) {
  clusters c;
  c.count = cluscount(d.id);
  c.x = cluster_pieces(d.x, d.id, c.count);
  c.y = cluster_pieces(d.y, d.id, c.count);
  c.t = cluster_pieces(d.times, d.id, c.count);
  c.m = cluster_pieces(d.mult, d.id, c.count);
  c.o = cluster_pieces(d.offset, d.id, c.count);
  return c;
}
}  // namespace

gee_result gee_fit(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                   const matrix& beta_start, const matrix& alpha_start, const gee_control& ctl) {
  const int n_obs = d.x.rows, p = d.x.cols;
  const int code = corr.code;
  matrix beta = beta_start;
  double alpha = first_of(alpha_start);
  const clusters cl = cut_all(d);

  matrix h = newmat(p, p), g = newmat(p, 1), mid = newmat(p, p), a;
  int iter = 0;
  double aux[3] = {0, 0, 0}, ql = 0, quad = 0, phi = 0;

  if (ctl.tol < 1.0 && ctl.max_iter > 0) {
    for (;;) {
      // residuals of the whole fit, for the scale and alpha
      const matrix eta = d.x * beta + d.offset;
      const matrix mu = apply_elwise(eta, fam.linkinv);
      const matrix e = d.y - mu;
      const matrix v = mult_like_S(apply_elwise(mu, fam.variance), d.mult);
      const matrix s = apply_elwise(v, reciproot);
      const matrix r = mult_like_S(e, s);

      phi = LZ_scalefun(r, d.id, d.times, p);
      if (ctl.fix_scale == 1 || code == 8) phi = 1;

      if (corr.estfun)
        a = kro_secant_solve(corr.estfun, code == 8 ? e : r, d.id, d.times, phi, p, mat11(alpha),
                             ctl.grid_lo, ctl.grid_hi, ctl.grid_n, ctl.secant_step,
                             ctl.solver_tol, ctl.solver_max_iter);
      else
        a = corr.direct(r, d.id, d.times, phi, p, alpha_start, ctl.solver_tol,
                        ctl.solver_max_iter);

      alpha = first_of(a);
      if (code == 5) alpha = 2 * alpha / (alpha * alpha + 1);
      if (code == 3 || code == 4 || code == 7)
        for (int k = 0; k < 3; ++k) aux[k] = element_or_zero(a, k + 1);

      h = h * 0.0;
      g = g * 0.0;
      mid = mid * 0.0;
      ql = 0;
      quad = 0;

      ++iter;
      if (ctl.verbose != 0) kelm_printf_out("starting iter %d\n", iter);

      const matrix alpha11 = mat11(alpha);
      for (int k = 0; k < cl.count; ++k) {
        const matrix& xk = cl.x[k];
        const int nk = cl.y[k].rows;
        const matrix etak = xk * beta + cl.o[k];
        const matrix muk = apply_elwise(etak, fam.linkinv);
        const matrix dk = apply_elwise(etak, fam.mu_eta);
        const matrix vk = mult_like_S(apply_elwise(muk, fam.variance), cl.m[k]);
        const matrix sk = apply_elwise(vk, reciproot);
        const matrix bk = mult_like_S(sk, mult_like_S(dk, xk));
        const matrix rk = mult_like_S(cl.y[k] - muk, sk);
        const matrix rinv = code == 6 ? unstrinv(a, nk, cl.t[k]) : corr.inverse(alpha11, nk, cl.t[k]);

        const matrix bt_rinv = transp(bk) * rinv;
        const matrix rkt = transp(rk);
        const matrix score = bt_rinv * rk;
        h += bt_rinv * bk;
        g += score;
        const double qk = ((rkt * rinv) * rk)(0, 0);
        const double lk = elsum(dapply_elwise(cl.y[k], muk, fam.quasi));
        mid += ((score * rkt) * rinv) * bk;
        quad = quad + qk;
        ql = ql + lk;
      }

      const matrix delta = sweep(h) * g;
      const double change = matmaxabs(delta);
      beta = beta + delta;
      if (!(change > ctl.tol && iter < ctl.max_iter)) break;
    }
  }

  const matrix hinv = sweep(h);
  gee_result res;
  res.beta = beta;
  res.iterations = iter;
  if (code == 6)
    res.alpha = a;
  else
    res.alpha = mat11(alpha);
  res.scale = phi;
  res.naive_var = phi * hinv;
  res.robust_var = (hinv * mid) * hinv;
  for (int k = 0; k < 3; ++k) res.aux[k] = aux[k];
  res.quadform = quad;
  const double tr = trace(mid * hinv);
  const double nd = n_obs;
  if (fam.code == 1)  // -2L is then the residual sum of squares
    res.criterion = nd * std::log(-2 * ql / nd) + 2 * tr;
  else
    res.criterion = -2 * ql + 2 * tr;
  return res;
}
