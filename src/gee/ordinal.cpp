/*
 * Forms the sums of the estimating equations for ordered responses in one pass over the clusters.
 * For each row, row_terms turns the parameters into cumulative means, factors their covariance and
 * whitens the residuals and derivatives; ordinal_pass adds these up per cluster and corrects the
 * totals for the correlation alpha. The Jacobian needs a second walk over the cluster's rows,
 * through row_jacobian, once the cluster's totals are known. Each block of clusters sums into its
 * own block_sums, and these are added in block order at the end.
 */
#include "ordinal.h"

#include <cmath>

#include "../matrix/interrupt.h"
#include "blocks.h"

// Any link other than probit and cloglog is taken as logit. The forms keep small probabilities
// accurate: erfc and expm1 avoid subtracting from 1 a number close to 1. For the logit at s = 0, e
// is 1, lo and hi are 0.5, f is 0.25 and g is 0.
ordinal_cdf ordinal_link_at(int link, double s) {
  ordinal_cdf c;
  if (link == ord_probit) {
    c.F = 0.5 * std::erfc(-s / std::sqrt(2.0));
    c.f = std::exp(-0.5 * s * s) / std::sqrt(2.0 * M_PI);
    c.g = -s * c.f;
  } else if (link == ord_cloglog) {
    const double es = std::exp(s);
    c.F = -std::expm1(-es);
    c.f = es * std::exp(-es);
    c.g = c.f * (1.0 - es);
  } else {
    // logit, written for either sign of s without overflow
    const double e = std::exp(-std::fabs(s));
    const double lo = e / (1.0 + e), hi = 1.0 / (1.0 + e);
    c.F = s >= 0 ? hi : lo;
    c.f = lo * hi;
    c.g = c.f * (s >= 0 ? lo - hi : hi - lo);
  }
  return c;
}

namespace {

// One row's pieces: whitened residuals e = L^-1 r and derivative Dw = L^-1 D
// (k x q, row-major), with L the Cholesky factor of the row's covariance.
struct row_work {
  int k = 0, q = 0;
  std::vector<double> m, f, g, L, e, Dw;
  void size(int kk, int qq) {
    k = kk;
    q = qq;
    m.assign(k, 0.0);
    f.assign(k, 0.0);
    g.assign(k, 0.0);
    L.assign(k * k, 0.0);
    e.assign(k, 0.0);
    Dw.assign(k * q, 0.0);
  }
};

// Forward solve L v = b in place (L lower, row-major k x k).
void lower_solve(const std::vector<double>& L, int k, double* b, int stride) {
  for (int a = 0; a < k; ++a) {
    double s = b[a * stride];
    for (int c = 0; c < a; ++c) s -= L[a * k + c] * b[c * stride];
    b[a * stride] = s / L[a * k + a];
  }
}

// False when the row's category probabilities are not all positive (or its
// covariance not positive definite in floating point).
bool row_terms(const ordinal_data& d, int link, const double* theta, int i, row_work& w) {
  const int k = d.k, p = d.p, q = k + p;
  double eta = d.offset ? d.offset[i] : 0.0;
  for (int l = 0; l < p; ++l) eta += d.x[i + static_cast<long>(l) * d.n] * theta[k + l];
  double prev = 0.0;
  for (int a = 0; a < k; ++a) {
    const ordinal_cdf c = ordinal_link_at(link, theta[a] - eta);
    // Starting from prev = 0, a strict increase makes each category probability up to the k-th
    // positive, and the negated test refuses NaN as well. With cloglog an overflowing exp(s) makes
    // f infinity times 0, which isfinite refuses.
    if (!(c.F > prev) || !std::isfinite(c.f)) return false;
    w.m[a] = prev = c.F;
    w.f[a] = c.f;
    w.g[a] = c.g;
  }
  if (!(prev < 1.0)) return false;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b <= a; ++b) {
      // For means 0.3 and 0.7 the covariance is 0.21 on the diagonal and 0.3 * 0.3 = 0.09 off it,
      // so L starts with sqrt(0.21) = 0.458 and then 0.09 / 0.458 = 0.196.
      double s = w.m[b] * (1.0 - w.m[a]);
      for (int c = 0; c < b; ++c) s -= w.L[a * k + c] * w.L[b * k + c];
      if (b == a) {
        if (!(s > 0)) return false;
        w.L[a * k + a] = std::sqrt(s);
      } else {
        w.L[a * k + b] = s / w.L[b * k + b];
      }
    }
  // The indicators are cumulative: y = 2 with k = 3 gives 0, 1, 1 before the means are taken off.
  for (int a = 0; a < k; ++a) w.e[a] = (d.y[i] <= a + 1 ? 1.0 : 0.0) - w.m[a];
  lower_solve(w.L, k, w.e.data(), 1);
  std::fill(w.Dw.begin(), w.Dw.end(), 0.0);
  for (int a = 0; a < k; ++a) {
    // Threshold a moves only mean a, by f, while a slope moves every mean by -f times its
    // covariate.
    w.Dw[a * q + a] = w.f[a];
    for (int l = 0; l < p; ++l) w.Dw[a * q + k + l] = -w.f[a] * d.x[i + static_cast<long>(l) * d.n];
  }
  for (int j = 0; j < q; ++j) lower_solve(w.L, k, w.Dw.data() + j, q);
  return true;
}

// Column j of minus dU/dtheta from one row: the row's residual and derivative
// enter the cluster's sums as e - c S_e and Dw - c S_D (given in wv, WD).
struct jac_work {
  std::vector<double> A, Phi, G, h, ct, t1, de, Ge, GtW, v, av, pw;
};

// Needs w as row_terms left it for this same row. By the product rule U's derivative has two
// parts: the change of Dw times wv, collected in t1, and WD times the change of e, collected in
// de. Everything is added to jac.
void row_jacobian(const ordinal_data& d, int i, const row_work& w, const double* wv,
                  const double* WD, double scale, jac_work& s, double* jac) {
  const int k = w.k, q = w.q, p = d.p;
  // A = L^-1
  s.A.assign(k * k, 0.0);
  for (int a = 0; a < k; ++a) s.A[a * k + a] = 1.0;
  for (int j = 0; j < k; ++j) lower_solve(w.L, k, s.A.data() + j, k);
  // h = A' wv
  s.h.assign(k, 0.0);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b <= a; ++b) s.h[b] += s.A[a * k + b] * wv[a];
  // Phi_c = lower half of E_c = A dV/dm_c A' (diagonal halved), where
  // dV/dm_c = e_c v' + v e_c' with v_b = 1 - m_b (b > c), -m_b (b < c),
  // (1 - 2 m_c) / 2 (b = c).  dA/dm_c = -Phi_c A.
  s.Phi.assign(static_cast<long>(k) * k * k, 0.0);
  s.G.assign(k * k, 0.0);
  std::vector<double>& v = s.v;
  std::vector<double>& av = s.av;
  v.assign(k, 0.0);
  av.assign(k, 0.0);
  for (int c = 0; c < k; ++c) {
    // The diagonal entry is half the derivative because the two outer products both add it: at m_c
    // = 0.3 it is 0.2, and twice that is 1 - 2 * 0.3 = 0.4.
    for (int b = 0; b < k; ++b) v[b] = b > c ? 1.0 - w.m[b] : (b < c ? -w.m[b] : 0.5 - w.m[c]);
    for (int a = 0; a < k; ++a) {
      double t = 0.0;
      for (int b = 0; b <= a; ++b) t += s.A[a * k + b] * v[b];
      av[a] = t;
    }
    double* P = s.Phi.data() + static_cast<long>(c) * k * k;
    for (int a = 0; a < k; ++a)
      for (int b = 0; b <= a; ++b) {
        const double ac_a = s.A[a * k + c], ac_b = s.A[b * k + c];
        double e = ac_a * av[b] + av[a] * ac_b;
        // The change of a Cholesky factor is L times the lower half of E_c; with the diagonal
        // halved, that half plus its transpose gives E_c back.
        if (a == b) e *= 0.5;
        P[a * k + b] = e;
        // A slope moves all means together, so its columns need only this f-weighted sum, scaled
        // by the covariate, and not each Phi_c.
        s.G[a * k + b] += w.f[c] * e;
      }
  }
  // pieces shared by the slopes' columns
  s.ct.assign(q, 0.0);  // sum_c g_c h_c c_c
  for (int c = 0; c < k; ++c) {
    const double gh = w.g[c] * s.h[c];
    s.ct[c] += gh;
    for (int l = 0; l < p; ++l) s.ct[k + l] -= gh * d.x[i + static_cast<long>(l) * d.n];
  }
  s.Ge.assign(k, 0.0);
  s.GtW.assign(k, 0.0);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b <= a; ++b) {
      s.Ge[a] += s.G[a * k + b] * w.e[b];
      s.GtW[b] += s.G[a * k + b] * wv[a];
    }
  s.t1.assign(q, 0.0);
  s.de.assign(k, 0.0);
  std::vector<double>& pw = s.pw;
  pw.assign(k, 0.0);
  for (int j = 0; j < q; ++j) {
    // t1 = (dDw/dtheta_j)' wv, de = de/dtheta_j
    std::fill(s.t1.begin(), s.t1.end(), 0.0);
    if (j < k) {
      const double* P = s.Phi.data() + static_cast<long>(j) * k * k;
      const double gh = w.g[j] * s.h[j];
      s.t1[j] += gh;
      for (int l = 0; l < p; ++l) s.t1[k + l] -= gh * d.x[i + static_cast<long>(l) * d.n];
      std::fill(pw.begin(), pw.end(), 0.0);
      for (int a = 0; a < k; ++a) {
        double pe = 0.0;
        for (int b = 0; b <= a; ++b) {
          // Gathers Phi_j' wv, while pe is row a of Phi_j e. An entry of pw is complete only after
          // all rows a, so it is used in a loop of its own below.
          pw[b] += P[a * k + b] * wv[a];
          pe += P[a * k + b] * w.e[b];
        }
        s.de[a] = -w.Dw[a * q + j] - w.f[j] * pe;
      }
      for (int a = 0; a < k; ++a)
        for (int r = 0; r < q; ++r) s.t1[r] -= w.f[j] * w.Dw[a * q + r] * pw[a];
    } else {
      const double xl = d.x[i + static_cast<long>(j - k) * d.n];
      // The slope's change of each mean carries a minus sign, so the terms from the factor's
      // change, subtracted for a threshold, are added here.
      for (int r = 0; r < q; ++r) s.t1[r] = -xl * s.ct[r];
      for (int a = 0; a < k; ++a) {
        for (int r = 0; r < q; ++r) s.t1[r] += xl * w.Dw[a * q + r] * s.GtW[a];
        s.de[a] = -w.Dw[a * q + j] + xl * s.Ge[a];
      }
    }
    double* col = jac + static_cast<long>(j) * q;
    for (int r = 0; r < q; ++r) {
      double t = s.t1[r];
      for (int a = 0; a < k; ++a) t += WD[a * q + r] * s.de[a];
      // Subtracted because jac holds minus the derivative. Whole columns are filled, so jac,
      // unlike info, needs no mirroring.
      col[r] -= scale * t;
    }
  }
}

struct block_sums {
  std::vector<double> u, info, jac;
  double cross = 0.0, pairs = 0.0, sq = 0.0;
  int bad = -1;
};

}  // namespace

ordinal_sums ordinal_pass(const ordinal_data& d, int link, const double* theta, double alpha,
                          bool want_jac, bool want_scores, int threads) {
  const int k = d.k, q = d.k + d.p;
  // Row offsets of the clusters: sizes 2, 3, 1 give 0, 2, 5, 6.
  std::vector<long> first(d.clusters + 1, 0);
  for (int c = 0; c < d.clusters; ++c) first[c + 1] = first[c] + d.size[c];
  const cluster_blocks blocks = blocks_of(d.clusters, gee_block_clusters);
  std::vector<block_sums> part(blocks.count());
  ordinal_sums out;
  if (want_scores) out.scores.assign(static_cast<long>(d.clusters) * q, 0.0);

  run_blocks(blocks.count(), threads, [&](int b) {
    block_sums& s = part[b];
    s.u.assign(q, 0.0);
    s.info.assign(q * q, 0.0);
    if (want_jac) s.jac.assign(q * q, 0.0);
    row_work w;
    w.size(k, q);
    jac_work jw;
    std::vector<double> Se(k), SD(k * q), ui(q), wv(k), WD(k * q);
    for (int c = blocks.begin(b); c < blocks.end(b); ++c) {
      kelm_poll();
      const int n = d.size[c];
      // exchangeable inverse: (I - cc 1 1') / (1 - alpha)
      const double scale = 1.0 / (1.0 - alpha);
      const double cc = n > 1 ? alpha / (1.0 + (n - 1) * alpha) : 0.0;
      std::fill(Se.begin(), Se.end(), 0.0);
      std::fill(SD.begin(), SD.end(), 0.0);
      std::fill(ui.begin(), ui.end(), 0.0);
      double ee = 0.0;
      for (long i = first[c]; i < first[c + 1]; ++i) {
        if (!row_terms(d, link, theta, static_cast<int>(i), w)) {
          s.bad = c;
          return;
        }
        for (int a = 0; a < k; ++a) {
          Se[a] += w.e[a];
          ee += w.e[a] * w.e[a];
          for (int r = 0; r < q; ++r) {
            const double dar = w.Dw[a * q + r];
            SD[a * q + r] += dar;
            ui[r] += dar * w.e[a];
            for (int t = 0; t <= r; ++t) s.info[t * q + r] += scale * dar * w.Dw[a * q + t];
          }
        }
      }
      double se2 = 0.0;
      for (int a = 0; a < k; ++a) se2 += Se[a] * Se[a];
      // The square of a sum holds every pair twice plus the squares: residuals 1, 2, 3 give (36 -
      // 14) / 2 = 11 = 2 + 3 + 6, without a loop over pairs.
      s.cross += 0.5 * (se2 - ee);
      s.pairs += 0.5 * k * static_cast<double>(n) * (n - 1);
      s.sq += ee;
      for (int r = 0; r < q; ++r) {
        double t = 0.0, sdr = 0.0;
        for (int a = 0; a < k; ++a) t += SD[a * q + r] * Se[a];
        // With alpha = 0.2 and n = 3, scale is 1.25 and cc is 0.2 / 1.4 = 1/7, so the inverse has
        // 1.071 on its diagonal and -0.179 off it. Working from the totals keeps the cost linear
        // in the cluster's rows.
        ui[r] = scale * (ui[r] - cc * t);
        for (int a = 0; a < k; ++a) {
          sdr = SD[a * q + r];
          for (int t2 = 0; t2 <= r; ++t2) s.info[t2 * q + r] -= scale * cc * sdr * SD[a * q + t2];
        }
        s.u[r] += ui[r];
        // Blocks hold different clusters, so threads write different elements of the shared
        // scores.
        if (want_scores) out.scores[c + static_cast<long>(r) * d.clusters] = ui[r];
      }
      if (!want_jac) continue;
      for (long i = first[c]; i < first[c + 1]; ++i) {
        // Recomputed instead of stored for every row. The result needs no test: the same row at
        // the same theta passed in the first walk.
        row_terms(d, link, theta, static_cast<int>(i), w);
        for (int a = 0; a < k; ++a) {
          wv[a] = w.e[a] - cc * Se[a];
          for (int r = 0; r < q; ++r) WD[a * q + r] = w.Dw[a * q + r] - cc * SD[a * q + r];
        }
        row_jacobian(d, static_cast<int>(i), w, wv.data(), WD.data(), scale, jw, s.jac.data());
      }
    }
  });

  for (const block_sums& s : part)
    if (s.bad >= 0) {
      // A block stops at its first bad cluster, so the first one met in block order is the lowest.
      // u, info and jac are still empty here, and only scores has to be cleared.
      out.bad_cluster = s.bad;
      out.scores.clear();
      return out;
    }
  out.u.assign(q, 0.0);
  out.info.assign(q * q, 0.0);
  if (want_jac) out.jac.assign(q * q, 0.0);
  // Adding in block order, not in the order threads finish, keeps the rounding of the totals the
  // same from run to run.
  for (const block_sums& s : part) {
    for (int r = 0; r < q; ++r) out.u[r] += s.u[r];
    for (int r = 0; r < q * q; ++r) out.info[r] += s.info[r];
    if (want_jac)
      for (int r = 0; r < q * q; ++r) out.jac[r] += s.jac[r];
    out.cross += s.cross;
    out.pairs += s.pairs;
    out.sq += s.sq;
  }
  // info was summed in one half: mirror it
  for (int r = 0; r < q; ++r)
    for (int t = 0; t < r; ++t) out.info[r * q + t] = out.info[t * q + r];
  return out;
}
