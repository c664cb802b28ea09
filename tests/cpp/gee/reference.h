// The engine as first written: one matrix per cluster piece and per product,
// the residuals cut into clusters at every evaluation of an estimating
// function.  The engine computes the same numbers without those copies; the
// tests compare the two bit for bit.
#ifndef VEMO_TESTS_GEE_REFERENCE_H
#define VEMO_TESTS_GEE_REFERENCE_H

#include <cmath>
#include <vector>

#include "gee/gee.h"
#include "gee/pieces.h"

namespace ref {

// Fits a marginal regression by alternating two steps: gee_fit forms residuals at the current beta
// and estimates the correlation parameter from them, then sums the clusters' scores and
// information and moves beta by one solve. corr_of picks how the parameter is found: a direct
// estimator returns it in one call, while an estimating function goes to kro_secant_solve, which
// starts at the best grid point. Unused arguments stay unnamed so that functions of one kind fit
// the same pointer type. The order of operands fixes the rounding, so regrouping a sum or product
// can break bitwise equality.
inline matrix LZ_exchalp(const matrix& r, const matrix& id, const matrix&, double phi, int p,
                         const matrix&, double, int) {
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  double cross = 0.0, pairs = 0.0;
  for (int k = 0; k < m; ++k) {
    const matrix& rc = rs[k];
    if (rc.rows < 2) continue;
    // The sum of all products less the squares, halved, is the sum over distinct pairs. For
    // residuals 1, 2, 3 that is (36 - 14) / 2 = 11 = 2 + 3 + 6.
    const double all = elsum(rc * transp(rc));
    const double diag = (transp(rc) * rc)(0, 0);
    cross = cross + (all - diag) * 0.5;
    const double n = rc.rows;
    pairs = pairs + n * 0.5 * (n - 1);
  }
  return mat11(cross / (phi * (pairs - p)));
}

// Turns a time into a zero-based index by dropping the fraction, so 2.9 gives 2. The negated test
// also rejects NaN, for which both comparisons are false.
inline int position(double t, int dim, int code) {
  const double u = std::trunc(t);
  if (!(u >= 0 && u < dim)) kelm_raise(code);
  return static_cast<int>(u);
}

inline matrix Pomrel_unstr(const matrix& r, const matrix& id, const matrix& times, double, int p,
                           const matrix&, double, int) {
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  const std::vector<matrix> ts = cluster_pieces(times, id, m);
  double top = 0;
  for (int k = 0; k < m; ++k) {
    const matrix& tc = ts[k];
    if (tc.rows < 1) continue;
    // Only the last row of each cluster is read, so it must carry the cluster's largest time; a
    // larger index in an earlier row makes position raise if it falls outside dim.
    const double last = std::trunc(tc(tc.rows - 1, 0));
    if (last > top) top = last;
  }
  // Keeps dim at 46340 or less, whose square, 2147395600, still fits a 32-bit int.
  if (!(top < 46340)) kelm_raise(43);
  const int dim = 1 + static_cast<int>(top);
  matrix a = newmat(dim, dim), c = newmat(dim, dim);
  for (int k = 0; k < m; ++k) {
    const matrix &rc = rs[k], &tc = ts[k];
    if (rc.rows < 2) continue;
    for (int j = 0; j < rc.rows; ++j) {
      const int u = position(tc(j, 0), dim, 43);
      // Starting at l = j stores each pair once, along with the squares; adding the transpose
      // below fills in the other half.
      for (int l = j; l < rc.rows; ++l) {
        const int v = position(tc(l, 0), dim, 44);
        a(u, v) = a(u, v) + rc(j, 0) * rc(l, 0);
        c(u, v) = c(u, v) + 1;
      }
    }
  }
  a = a + transp(a);
  c = c + transp(c);
  // Adding the transpose doubled the diagonal, so the sums are halved back, and the diagonal count
  // becomes the number of clusters.
  for (int d = 0; d < dim; ++d) {
    c(d, d) = m;
    a(d, d) = a(d, d) / 2;
  }
  for (int u = 0; u < dim; ++u)
    for (int v = 0; v < dim; ++v) a(u, v) = a(u, v) / (c(u, v) - p);
  return a;
}

// What one pair adds: u to the estimating function, i to the information sum. Only uj_pair gives a
// nonzero i.
struct pair_terms {
  double u, i;
};
typedef pair_terms (*pair_fn)(double d, double a, double g, double h, double phi);
struct pair_parts {
  double p1, w, cross, sq;
};

// Shared pieces for two residuals g and h a lag d apart, with correlation p1 = a^d. For a = 0.5, d
// = 1, g = 1, h = 2: p1 = 0.5, w = 0.75, cross = -1.5 and sq = 0 + 2.25. The callers divide by w,
// so a^(2d) must differ from 1, which rules out d = 0.
inline pair_parts parts(double d, double a, double g, double h) {
  pair_parts q;
  q.p1 = std::pow(a, d);
  const double p2 = std::pow(a, 2 * d);
  q.w = 1 - p2;
  q.cross = (q.p1 * h - g) * h + (q.p1 * g - h) * g;
  const double e1 = g - q.p1 * h, e2 = h - q.p1 * g;
  q.sq = e1 * e1 + e2 * e2;
  return q;
}

// With the numbers worked at parts, u = -1.5 / 0.75 = -2 and i = 1 / 0.75.
inline pair_terms uj_pair(double d, double a, double g, double h, double) {
  const pair_parts q = parts(d, a, g, h);
  return {d * std::pow(a, d - 1) * q.cross / q.w, d * d * std::pow(a, 2 * d - 2) / q.w};
}

// Adds a term in sq to the u of uj_pair. In the same example it is 0.5 * 2.25 / 0.5625 = 2, so u
// becomes 0 and a = 0.5 is a root for that pair.
inline pair_terms uq_pair(double d, double a, double g, double h, double) {
  const pair_parts q = parts(d, a, g, h);
  return {d * std::pow(a, d - 1) * q.cross / q.w + d * std::pow(a, 2 * d - 1) * q.sq / (q.w * q.w),
          0};
}

// Differs from uq_pair by subtracting 2 * phi * w from sq, which makes the root depend on the
// scale.
inline pair_terms ug_pair(double d, double a, double g, double h, double phi) {
  const pair_parts q = parts(d, a, g, h);
  return {d * std::pow(a, d - 1) * q.cross / q.w +
              d * std::pow(a, 2 * d - 1) * (q.sq - 2 * phi * q.w) / (q.w * q.w),
          0};
}

// Sums f over neighbouring rows of each cluster, not over all pairs, so rows must be in time order
// for the lags to be positive. The later residual is passed as g, the earlier as h.
inline matrix walk_pairs(pair_fn f, bool with_info, const matrix& r, const matrix& id,
                         const matrix& times, double phi, const matrix& alpha) {
  const double a = first_of(alpha);
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  const std::vector<matrix> ts = cluster_pieces(times, id, m);
  double u = 0, info = 0, w = 0;
  for (int k = 0; k < m; ++k) {
    const matrix &rc = rs[k], &tc = ts[k];
    double total = 0;
    if (rc.rows >= 2) {
      for (int j = 1; j < rc.rows; ++j) {
        const double d = tc(j, 0) - tc(j - 1, 0);
        const pair_terms t = f(d, a, rc(j, 0), rc(j - 1, 0), phi);
        u = u + t.u;
        info = info + t.i;
        total = total + t.u;
      }
    }
    // Squared per cluster, after its pairs are summed, so w adds up squared cluster totals and not
    // squared pair terms.
    w = w + total * total;
  }
  if (!with_info) return transp(make_row(u, 0.0, 0.0));
  return transp(make_row(u, (phi + phi) * info, w));
}

inline matrix UJ_fom_eval(const matrix& r, const matrix& id, const matrix& t, double phi, int,
                          const matrix& alpha) {
  return walk_pairs(uj_pair, true, r, id, t, phi, alpha);
}
inline matrix UG_fom_eval(const matrix& r, const matrix& id, const matrix& t, double phi, int,
                          const matrix& alpha) {
  return walk_pairs(ug_pair, false, r, id, t, phi, alpha);
}
inline matrix UQ_fom_eval(const matrix& r, const matrix& id, const matrix& t, double, int,
                          const matrix& alpha) {
  // uq_pair ignores its phi argument, so the zero has no effect.
  return walk_pairs(uq_pair, false, r, id, t, 0.0, alpha);
}

// Each cluster adds two quadratic forms in its residuals: one from the factors of s, the other
// from those of s multiplied by k on both sides. All of these matrices are rebuilt at every call,
// thus at every trial alpha of the solver.
inline matrix UJ_equi_eval(const matrix& r, const matrix& id, const matrix& times, double, int,
                           const matrix& alpha) {
  const double h = 1e-6;
  const int m = cluscount(id);
  const std::vector<matrix> rs = cluster_pieces(r, id, m);
  const std::vector<matrix> ts = cluster_pieces(times, id, m);
  double u = 0;
  for (int c = 0; c < m; ++c) {
    const matrix &rc = rs[c], &tc = ts[c];
    const int n = rc.rows;
    const matrix k = Kmat(n);
    const matrix rt = transp(rc);
    const matrix dl = diffL(exinv, alpha, n, tc, h);
    const matrix s = exinv(alpha, n, tc);
    const matrix ld = LDLt(s);
    const matrix d = form_diag(extract_diag(ld));
    const matrix l = lowutri(ld);
    const matrix du = diffLK(exinv, alpha, n, tc, h);
    const matrix sk = (k * s) * k;
    const matrix ldk = LDLt(sk);
    const matrix dk = form_diag(extract_diag(ldk));
    const matrix lk = lowutri(ldk);
    const matrix ut = transp((k * lk) * k);
    const double t1 = ((((rt * dl) * d) * transp(l)) * rc)(0, 0);
    const double t2 = ((((((rt * du) * k) * dk) * k) * ut) * rc)(0, 0);
    // The two terms are added to each other before the running sum; (u + t1) + t2 could round
    // differently.
    u = (t1 + t2) + u;
  }
  return transp(make_row(u, 0.0, 0.0));
}

// Tries n points from lo upwards and leaves out hi: 0 to 1 with n = 4 gives 0, 0.25, 0.5, 0.75.
// The first of equal minima wins. If no absolute value is below 100000, or every value is NaN, the
// answer is 0.
inline matrix kro_grid_minabs(gee_estfun f, const matrix& r, const matrix& id, const matrix& t,
                              double phi, int p, double lo, double hi, int n) {
  const double step = (hi - lo) / static_cast<double>(n);
  if (n < 1) return mat11(0.0);
  double x = lo, best = 0, b = 100000.0;
  for (int i = 0; i < n; ++i) {
    const double u = first_of(f(r, id, t, phi, p, mat11(x)));
    if (std::fabs(u) < b) {
      b = std::fabs(u);
      best = x;
    }
    // Repeated addition accumulates rounding, so lo + i * step need not give the same bits.
    x = x + step;
  }
  return mat11(best);
}

inline matrix kro_secant_solve(gee_estfun f, const matrix& r, const matrix& id, const matrix& t,
                               double phi, int p, double lo, double hi, int n, double step,
                               double tol, int max_iter) {
  double x0 = first_of(kro_grid_minabs(f, r, id, t, phi, p, lo, hi, n));
  double x1 = x0 + step;
  // Starts above a positive tol, so the first step is taken even when the two starting points
  // already lie within tol.
  double fx = 100 * tol;
  matrix e;
  for (int steps = 0; std::fabs(x0 - x1) > tol || std::fabs(fx) > tol; ++steps) {
    if (max_iter < 1 || steps >= max_iter) break;
    const double f0 = first_of(f(r, id, t, phi, p, mat11(x0)));
    e = f(r, id, t, phi, p, mat11(x1));
    fx = first_of(e);
    // The zero of the line through both points. For f(x) = x - 0.5 from 0.2 and 0.3, x2 = 0.3 -
    // 0.1 * (-0.2) / 0.1 = 0.5.
    const double x2 = x1 - (x1 - x0) * fx / (fx - f0);
    x0 = x1;
    x1 = x2;
  }
  // The values of e belong to the point before the last update, not to the x1 returned beside
  // them.
  return transp(make_row(x1, element_or_zero(e, 0), element_or_zero(e, 1), element_or_zero(e, 2)));
}

// The estimators and estimating functions of a correlation code, as above.
inline gee_corr corr_of(int code) {
  // Each entry sets exactly one of the direct estimator and the estimating function, and gee_fit
  // tests the latter to choose its route. Any code not listed ends up as corr_equi_raw.
  switch (code) {
    case corr_independence: return gee_corr{corr_independence, zeralp, nullptr, mident};
    case corr_exchangeable: return gee_corr{corr_exchangeable, LZ_exchalp, nullptr, exinv};
    case corr_markov: return gee_corr{corr_markov, nullptr, UJ_fom_eval, fominv};
    case corr_markov_gaussian: return gee_corr{corr_markov_gaussian, nullptr, UG_fom_eval, fominv};
    case corr_markov_quadratic:
      return gee_corr{corr_markov_quadratic, nullptr, UQ_fom_eval, fominv};
    case corr_unstructured: return gee_corr{corr_unstructured, Pomrel_unstr, nullptr, unstrinv};
    case corr_equi: return gee_corr{corr_equi, nullptr, UJ_equi_eval, exinv};
    default: return gee_corr{corr_equi_raw, nullptr, UJ_equi_eval, exinv};
  }
}

inline gee_result gee_fit(const gee_family& fam, int code, const gee_data& d,
                          const matrix& beta_start, const matrix& alpha_start,
                          const gee_control& ctl) {
  const gee_corr corr = corr_of(code);
  const int n_obs = d.x.rows, p = d.x.cols;
  matrix beta = beta_start;
  double alpha = first_of(alpha_start);
  const int count = cluscount(d.id);
  const std::vector<matrix> xs = cluster_pieces(d.x, d.id, count);
  const std::vector<matrix> ys = cluster_pieces(d.y, d.id, count);
  const std::vector<matrix> ts = cluster_pieces(d.times, d.id, count);
  const std::vector<matrix> ms = cluster_pieces(d.mult, d.id, count);
  const std::vector<matrix> os = cluster_pieces(d.offset, d.id, count);

  matrix h = newmat(p, p), g = newmat(p, 1), mid = newmat(p, p), a;
  int iter = 0;
  double aux[3] = {0, 0, 0}, ql = 0, quad = 0, phi = 0;
  // When this fails no pass is made: beta and alpha keep their starting values and iterations is
  // 0.
  if (ctl.tol < 1.0 && ctl.max_iter > 0) {
    for (;;) {
      const matrix eta = d.x * beta + d.offset;
      const matrix mu = apply_elwise(eta, fam.linkinv);
      const matrix e = d.y - mu;
      const matrix v = mult_like_S(apply_elwise(mu, fam.variance), d.mult);
      const matrix s = apply_elwise(v, reciproot);
      const matrix r = mult_like_S(e, s);
      phi = LZ_scalefun(r, d.id, d.times, p);
      if (ctl.fix_scale == 1 || code == corr_equi_raw) phi = 1;
      // corr_equi_raw solves on the raw residuals e with phi fixed at 1; the other codes use the
      // standardized r.
      if (corr.estfun)
        a = kro_secant_solve(corr.estfun, code == corr_equi_raw ? e : r, d.id, d.times, phi, p,
                             ctl.grid_lo, ctl.grid_hi, ctl.grid_n, ctl.secant_step, ctl.solver_tol,
                             ctl.solver_max_iter);
      else
        a = corr.direct(r, d.id, d.times, phi, p, alpha_start, ctl.solver_tol, ctl.solver_max_iter);
      alpha = first_of(a);
      // Maps the root of the quadratic function to the correlation used from here on: 0.5 becomes
      // 1 / 1.25 = 0.8.
      if (code == corr_markov_quadratic) alpha = 2 * alpha / (alpha * alpha + 1);
      // Rows 1 to 3 of the solver's result are the function's value, information term and squared
      // cluster totals; UG_fom_eval and UJ_equi_eval leave the last two at zero.
      if (code == corr_markov || code == corr_markov_gaussian || code == corr_equi)
        for (int k = 0; k < 3; ++k) aux[k] = element_or_zero(a, k + 1);
      h = h * 0.0;
      g = g * 0.0;
      mid = mid * 0.0;
      ql = 0;
      quad = 0;
      ++iter;
      const matrix alpha11 = mat11(alpha);
      for (int k = 0; k < count; ++k) {
        const matrix& xk = xs[k];
        const int nk = ys[k].rows;
        const matrix etak = xk * beta + os[k];
        const matrix muk = apply_elwise(etak, fam.linkinv);
        const matrix dk = apply_elwise(etak, fam.mu_eta);
        const matrix vk = mult_like_S(apply_elwise(muk, fam.variance), ms[k]);
        const matrix sk = apply_elwise(vk, reciproot);
        const matrix bk = mult_like_S(sk, mult_like_S(dk, xk));
        const matrix rk = mult_like_S(ys[k] - muk, sk);
        // The unstructured code needs the whole matrix a; the others need only the scalar, after
        // any mapping above.
        const matrix rinv =
            code == corr_unstructured ? unstrinv(a, nk, ts[k]) : corr.inverse(alpha11, nk, ts[k]);
        const matrix bt_rinv = transp(bk) * rinv;
        const matrix rkt = transp(rk);
        const matrix score = bt_rinv * rk;
        h += bt_rinv * bk;
        g += score;
        const double qk = ((rkt * rinv) * rk)(0, 0);
        const double lk = elsum(dapply_elwise(ys[k], muk, fam.quasi));
        // The cluster's score times its own transpose, given a symmetric rinv; this is the middle
        // of the robust variance.
        mid += ((score * rkt) * rinv) * bk;
        quad = quad + qk;
        ql = ql + lk;
      }
      const matrix delta = sweep(h) * g;
      const double change = matmaxabs(delta);
      beta = beta + delta;
      // Written as a negation so that a NaN change also ends the loop.
      if (!(change > ctl.tol && iter < ctl.max_iter)) break;
    }
  }
  // h and mid come from the last pass, so they were taken at the beta before the final delta was
  // added.
  const matrix hinv = sweep(h);
  gee_result res;
  res.beta = beta;
  res.iterations = iter;
  res.alpha = code == corr_unstructured ? a : mat11(alpha);
  res.scale = phi;
  res.naive_var = phi * hinv;
  res.robust_var = (hinv * mid) * hinv;
  for (int k = 0; k < 3; ++k) res.aux[k] = aux[k];
  res.quadform = quad;
  const double tr = trace(mid * hinv);
  const double nd = n_obs;
  // The Gaussian case takes n times the log of the mean of -2 * ql: with n = 4 and ql = -2 the log
  // is 0 and only 2 * tr remains.
  res.criterion =
      fam.code == family_gaussian ? nd * std::log(-2 * ql / nd) + 2 * tr : -2 * ql + 2 * tr;
  return res;
}

}  // namespace ref

#endif
