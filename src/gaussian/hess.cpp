#include "hess.h"

#include "corr.h"
#include "dec.h"

// Products of more than two factors are taken left to right, as written.

hess_cs hess_mvg_cs(const std::vector<matrix>& x, const std::vector<matrix>& y, const matrix& beta,
                    double sigma2, double rho) {
  need_same_clusters(y, x);
  const int p = beta.rows;
  matrix hb = newmat(p, p);
  matrix hbr = newmat(p, 1);
  double hs = 0.0, hsr = 0.0, hr = 0.0;
  for (std::size_t k = 0; k < y.size(); ++k) {
    const int nk = x[k].rows;
    const matrix r = y[k] - x[k] * beta;
    const matrix rk = cs(rho, nk);
    const matrix v = sigma2 * rk;
    const matrix pk = d_cs_d_rho(nk);
    const matrix vr = sigma2 * pk;
    const matrix b = sweep(v);
    const matrix xb = transp(x[k]) * b;
    hb = hb - xb * x[k];
    hbr = hbr - ((xb * vr) * b) * r;
    const matrix kk = r * transp(r);
    const matrix d1 = 2 * kk - v;
    const double t1 = trace(((((b * vr) * b) * d1) * b) * vr);
    const double t2 = trace(((((b * rk) * b) * d1) * b) * rk);
    const double t3 = 0.5 * trace(((((b * vr) * b) * d1) * b) * rk);
    const double t4 = trace(((b * (kk - v)) * b) * pk);
    hr = hr - 0.5 * t1;
    hs = hs - 0.5 * t2;
    hsr = (hsr - t3) + 0.5 * t4;
  }
  return hess_cs{hb, hbr, hs, hsr, hr};
}

hess_dec hess_mvg_dec(const std::vector<matrix>& x, const std::vector<matrix>& y,
                      const std::vector<matrix>& times, const matrix& beta, double sigma2,
                      const matrix& params) {
  need_same_clusters(x, y);
  need_same_clusters(x, times);
  const int p = beta.rows;
  matrix hbg = newmat(p, 1), hbt = newmat(p, 1);
  double ss = 0.0, sg = 0.0, st = 0.0, gg = 0.0, gt = 0.0, tt = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const matrix& t = times[k];
    const matrix r = y[k] - x[k] * beta;
    const matrix rk = dec(params, t);
    const matrix v = sigma2 * rk;
    const matrix b = sweep(v);
    const matrix c1 = (b * ((2 * r) * transp(r) - v)) * b;
    const matrix c2 = (b * (r * transp(r) - v)) * b;
    const matrix vg = sigma2 * d_dec_d_gamma(params, t);
    const matrix vt = sigma2 * d_dec_d_theta(params, t);
    const matrix xb = transp(x[k]) * b;
    hbg = hbg - ((xb * vg) * b) * r;
    hbt = hbt - ((xb * vt) * b) * r;
    const double inv = 1.0 / sigma2;
    const matrix brc1 = (b * rk) * c1;
    const matrix c2s = c2 * sigma2;
    const double t_ss = -0.5 * trace(brc1 * rk);
    const double t_sg = 0.5 * trace((inv * c2) * vg) - 0.5 * trace(brc1 * vg);
    const double t_st = 0.5 * trace((inv * c2) * vt) - 0.5 * trace(brc1 * vt);
    const double t_gg =
        0.5 * trace(c2s * d2_dec_d_gamma2(params, t)) - 0.5 * trace(((b * vg) * c1) * vg);
    const double t_tt =
        0.5 * trace(c2s * d2_dec_d_theta2(params, t)) - 0.5 * trace(((b * vt) * c1) * vt);
    const double t_gt =
        0.5 * trace(c2s * d2_dec_d_gamma_d_theta(params, t)) - 0.5 * trace(((b * vt) * c1) * vg);
    ss = ss + t_ss;
    sg = sg + t_sg;
    st = st + t_st;
    gg = gg + t_gg;
    tt = tt + t_tt;
    gt = gt + t_gt;
  }
  matrix corr = newmat(2, 2);
  corr(0, 0) = gg;
  corr(0, 1) = gt;
  corr(1, 0) = gt;
  corr(1, 1) = tt;
  return hess_dec{hbg, hbt, ss, sg, st, corr};
}
