/*
 * Sums, over clusters of rows, the pieces of a Gaussian likelihood and its REML term when each
 * covariance block is sigma2 S, with S built from visit positions and group ratios. visit_pass
 * runs the clusters by blocks; for each one, pattern_cache::get finds or builds a pattern (S, its
 * inverse W, derivatives and traces), and cluster_terms combines it with the cluster's own X and
 * y. Parameters run correlations first, then ratios, and that numbering is shared by each gradient
 * and Hessian here. The level decides how far both stages go: 0 gives log determinants and cross
 * products, 1 adds gradients and 2 adds second derivatives. All sums live in one flat vector
 * addressed through layout, and the one term that is not additive over clusters is finished after
 * the pass.
 */
#include "visits.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>

#include "../matrix/interrupt.h"
#include "blocks.h"

int visit_ncorr(int code, int nvisit) {
  switch (code) {
    case visit_ar1:
    case visit_cs: return 1;
    // One parameter per lag, so 4 visits give 3; fewer than two visits have no lag, and the guard
    // keeps the count from going negative.
    case visit_toeplitz: return nvisit > 1 ? nvisit - 1 : 0;
    // One parameter per pair of visits: 4 visits give 4 * 3 / 2 = 6.
    case visit_unstructured: return nvisit * (nvisit - 1) / 2;
    default: return 0;
  }
}

namespace {

// One entry of S with its nonzero first and second derivatives.
struct entry {
  double s = 0.0;
  // Three is the most an entry can have: one correlation parameter and the ratios of two different
  // groups. The four second derivatives below are that correlation parameter twice, it with each
  // ratio, and the two ratios together.
  int n1 = 0, k1[3];
  double v1[3];
  int n2 = 0, ka[4], kb[4];  // pairs (ka, kb) with ka <= kb
  double v2[4];
  void first(int k, double v) {
    k1[n1] = k;
    v1[n1++] = v;
  }
  void second(int a, int b, double v) {
    // Each pair is stored once, in order, and the readers mirror it when ka != kb. Without the
    // swap, a row of group 2 against a row of group 1 would store its ratio pair the wrong way
    // round.
    if (a > b) std::swap(a, b);
    ka[n2] = a;
    kb[n2] = b;
    v2[n2++] = v;
  }
};

// R(pa, pb) with its parameter c (-1: none) and derivatives in it.
void corr_at(const visit_model& m, int pa, int pb, double& r, int& c, double& r1, double& r2) {
  r1 = 0.0;
  r2 = 0.0;
  c = -1;
  // Equal positions have correlation 1 whatever the parameters are, so c = -1 tells build_pattern
  // to record no correlation derivative. This covers the diagonal, and also two different rows at
  // the same position.
  if (pa == pb) {
    r = 1.0;
    return;
  }
  const int lag = std::abs(pa - pb);
  switch (m.code) {
    case visit_ar1: {
      const double rho = m.par[0];
      c = 0;
      r = std::pow(rho, lag);
      r1 = lag * std::pow(rho, lag - 1);
      // At lag 1 the second derivative is zero, and the test avoids evaluating 0 * pow(rho, -1),
      // which is NaN at rho = 0. For lag 3 and rho = 0.5, r = 0.125, r1 = 3 * 0.25 = 0.75 and r2 =
      // 6 * 0.5 = 3.
      r2 = lag > 1 ? lag * (lag - 1.0) * std::pow(rho, lag - 2) : 0.0;
      return;
    }
    case visit_toeplitz: c = lag - 1; break;
    case visit_unstructured: {
      const int i = pa < pb ? pa : pb, j = pa < pb ? pb : pa, t = m.nvisit;
      // Index of the pair in the upper triangle read by rows. With t = 4, (0,1), (0,2), (0,3) are
      // 0 to 2, (1,2) is 4 - 1 + 0 = 3 and (2,3) is 8 - 3 + 0 = 5, the last of the six.
      c = i * t - i * (i + 1) / 2 + (j - i - 1);
      break;
    }
    default: c = 0;
  }
  // Here the correlation is the parameter itself, so its first derivative is 1 and r2 stays 0.
  r = m.par[c];
  r1 = 1.0;
}

// What depends on the block alone, for a run of clusters with the same
// positions and groups.
struct pattern {
  int n = -1;
  std::vector<int> pos, grp;
  std::vector<entry> e;   // n x n, row-major
  std::vector<double> w;  // W = S^-1, n x n
  double logdet = 0.0;
  std::vector<double> tr;   // q: trace(W D_k)
  std::vector<double> wd;   // q blocks of n x n: W D_k, row-major
  std::vector<double> tr2;  // q x q: trace(W D_kl)
  std::vector<double> trq;  // q x q: trace(W D_k W D_l)
};

// Positions and groups, in row order, are all that build_pattern reads from the data, so equality
// here is enough to share a pattern under one model and level. The same rows in another order are
// a different pattern.
bool same_pattern(const pattern& t, const visit_data& d, int r0, int n) {
  if (t.n != n) return false;
  for (int i = 0; i < n; ++i)
    if (t.pos[i] != d.pos[r0 + i] || t.grp[i] != d.grp[r0 + i]) return false;
  return true;
}

// W and log det S by the Cholesky factor; NaN log det when S is not
// positive definite.
void chol_inverse(std::vector<double>& a, int n, std::vector<double>& w, double& logdet) {
  std::vector<double> l(static_cast<size_t>(n) * n, 0.0);
  logdet = 0.0;
  for (int j = 0; j < n; ++j) {
    double s = a[j * n + j];
    for (int k = 0; k < j; ++k) s = s - l[j * n + k] * l[j * n + k];
    // Written as a negation so that a NaN pivot is caught as well as a zero or negative one. Two
    // rows with the same position, both in group 0, give a second pivot of 1 - 1 = 0 and end here.
    // Nothing is raised: the NaN in logdet and W carries through into the sums.
    if (!(s > 0.0)) {
      logdet = std::numeric_limits<double>::quiet_NaN();
      w.assign(static_cast<size_t>(n) * n, std::numeric_limits<double>::quiet_NaN());
      return;
    }
    const double ljj = std::sqrt(s);
    l[j * n + j] = ljj;
    logdet = logdet + 2.0 * std::log(ljj);
    for (int i = j + 1; i < n; ++i) {
      double t = a[i * n + j];
      for (int k = 0; k < j; ++k) t = t - l[i * n + k] * l[j * n + k];
      l[i * n + j] = t / ljj;
    }
  }
  // L^-1 by forward substitution, then W = L^-T L^-1
  std::vector<double> li(static_cast<size_t>(n) * n, 0.0);
  for (int c = 0; c < n; ++c) {
    for (int i = c; i < n; ++i) {
      double t = i == c ? 1.0 : 0.0;
      for (int k = c; k < i; ++k) t = t - l[i * n + k] * li[k * n + c];
      li[i * n + c] = t / l[i * n + i];
    }
  }
  w.assign(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double t = 0.0;
      // L^-1 is lower triangular, so terms with k < i are zero and the sum starts at i, the larger
      // of the two indices.
      for (int k = i; k < n; ++k) t = t + li[k * n + i] * li[k * n + j];
      w[i * n + j] = t;
      w[j * n + i] = t;
    }
}

// Fills the entries first, then inverts S, then stops at the requested level. Traces with W need
// level 1, and wd, tr2 and trq need level 2, so a pattern built at a lower level must not be used
// for a higher one.
void build_pattern(pattern& t, const visit_model& m, const visit_data& d, int r0, int n,
                   int level) {
  const int q = m.q(), nc = m.ncorr();
  t.n = n;
  t.pos.assign(d.pos + r0, d.pos + r0 + n);
  t.grp.assign(d.grp + r0, d.grp + r0 + n);
  t.e.assign(static_cast<size_t>(n) * n, entry());
  std::vector<double> s(static_cast<size_t>(n) * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      entry& x = t.e[a * n + b];
      double r, r1, r2;
      int c;
      corr_at(m, t.pos[a], t.pos[b], r, c, r1, r2);
      const int ga = t.grp[a], gb = t.grp[b];
      // Group 0 is the reference, with its ratio fixed at 1 and no parameter; group g > 0 has its
      // ratio at index nc + g - 1.
      const double da = ga > 0 ? m.par[nc + ga - 1] : 1.0, db = gb > 0 ? m.par[nc + gb - 1] : 1.0;
      const double ef = da * db;
      x.s = ef * r;
      s[a * n + b] = x.s;
      // the ratios' derivatives of d(g_a) d(g_b): (parameter, value)
      int nv = 0, kv[2];
      double dv[2];
      // Within one group the factor is the ratio squared, hence one derivative 2 da rather than
      // two separate ones. With a ratio of 1.5 and r = 0.4, s = 0.9, the first derivative is 3 *
      // 0.4 = 1.2 and the second 2 * 0.4 = 0.8.
      if (ga == gb) {
        if (ga > 0) {
          kv[nv] = nc + ga - 1;
          dv[nv++] = 2.0 * da;
        }
      } else {
        if (ga > 0) {
          kv[nv] = nc + ga - 1;
          dv[nv++] = db;
        }
        if (gb > 0) {
          kv[nv] = nc + gb - 1;
          dv[nv++] = da;
        }
      }
      if (c >= 0) x.first(c, ef * r1);
      for (int i = 0; i < nv; ++i) x.first(kv[i], dv[i] * r);
      if (c >= 0 && r2 != 0.0) x.second(c, c, ef * r2);
      if (c >= 0)
        for (int i = 0; i < nv; ++i) x.second(c, kv[i], dv[i] * r1);
      if (ga == gb && ga > 0) x.second(kv[0], kv[0], 2.0 * r);
      if (ga != gb && nv == 2) x.second(kv[0], kv[1], r);
    }
  chol_inverse(s, n, t.w, t.logdet);
  if (level < 1) return;
  t.tr.assign(q, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const entry& x = t.e[a * n + b];
      for (int i = 0; i < x.n1; ++i) t.tr[x.k1[i]] += t.w[b * n + a] * x.v1[i];
    }
  if (level < 2) return;
  const size_t nn = static_cast<size_t>(n) * n;
  t.wd.assign(nn * q, 0.0);
  t.tr2.assign(static_cast<size_t>(q) * q, 0.0);
  t.trq.assign(static_cast<size_t>(q) * q, 0.0);
  for (int c = 0; c < n; ++c)
    for (int b = 0; b < n; ++b) {
      const entry& x = t.e[c * n + b];
      for (int i = 0; i < x.n1; ++i) {
        double* wdk = t.wd.data() + nn * x.k1[i];
        // Adds up W D_k by walking the nonzero derivatives of entry (c, b), so the work follows
        // the few parameters an entry depends on and not q.
        for (int a = 0; a < n; ++a) wdk[a * n + b] += t.w[a * n + c] * x.v1[i];
      }
      for (int i = 0; i < x.n2; ++i) {
        const double v = t.w[b * n + c] * x.v2[i];
        t.tr2[x.ka[i] * q + x.kb[i]] += v;
        if (x.ka[i] != x.kb[i]) t.tr2[x.kb[i] * q + x.ka[i]] += v;
      }
    }
  for (int k = 0; k < q; ++k)
    for (int l = 0; l <= k; ++l) {
      const double *wk = t.wd.data() + nn * k, *wl = t.wd.data() + nn * l;
      double v = 0.0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) v = v + wk[a * n + b] * wl[b * n + a];
      t.trq[k * q + l] = v;
      t.trq[l * q + k] = v;
    }
}

// The doubles a pattern holds (its entries counted as 12 each).
size_t pattern_size(const pattern& t) {
  return t.e.size() * 12 + t.w.size() + t.wd.size() + t.tr.size() + t.tr2.size() + t.trq.size() +
         t.pos.size() + t.grp.size();
}

// The patterns of a block's clusters, each built once: with visits missing
// at random or groups that alternate, consecutive clusters seldom share a
// pattern, and building one costs more than the cluster's own terms.  Past
// `cap` doubles kept, the patterns not yet kept are built in `spare` each
// time their cluster comes.
struct pattern_cache {
  static constexpr size_t cap = size_t(1) << 22;
  // Held by pointer so that growth of the vector does not move a pattern that `last` or a returned
  // reference points to.
  std::vector<std::unique_ptr<pattern>> kept;
  std::vector<int> next;  // the chain of kept patterns with the same hash
  std::unordered_map<std::uint64_t, int> head;
  size_t held = 0;
  pattern spare;
  const pattern* last = nullptr;

  // The hash only selects a chain; get compares positions and groups in full, so a collision costs
  // time and cannot give a wrong pattern.
  static std::uint64_t hash(const visit_data& d, int r0, int n) {
    std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(n);
    for (int i = 0; i < n; ++i) {
      h = (h ^ static_cast<std::uint64_t>(d.pos[r0 + i])) * 1099511628211ull;
      h = (h ^ static_cast<std::uint64_t>(d.grp[r0 + i])) * 1099511628211ull;
    }
    return h;
  }

  // The key leaves out the model and the level, so one cache must serve a single pass with both
  // fixed. The reference may be to `spare`, which a later call can overwrite, so use it before
  // calling get again.
  const pattern& get(const visit_model& m, const visit_data& d, int r0, int n, int level) {
    // A run of equal clusters skips the hash, and this is also the only way a pattern in `spare`
    // is used again.
    if (last && same_pattern(*last, d, r0, n)) return *last;
    const std::uint64_t h = hash(d, r0, n);
    const auto it = head.find(h);
    int first = -1;
    if (it != head.end()) {
      first = it->second;
      for (int i = first; i >= 0; i = next[i])
        if (same_pattern(*kept[i], d, r0, n)) return *(last = kept[i].get());
    }
    // Tested before building, so the total held can pass the cap by one pattern.
    if (held >= cap) {
      build_pattern(spare, m, d, r0, n, level);
      return *(last = &spare);
    }
    kept.push_back(std::make_unique<pattern>());
    build_pattern(*kept.back(), m, d, r0, n, level);
    held += pattern_size(*kept.back());
    // The new pattern goes to the front of its chain: next holds the former head, or -1 for the
    // end, and head then points to the new index. next and kept must grow together, since both use
    // that index.
    next.push_back(first);
    head[h] = static_cast<int>(kept.size()) - 1;
    return *(last = kept.back().get());
  }
};

// Offsets of the members of visit_sums in one vector of sums.
struct layout {
  int p, q;
  size_t logdet, zwz, rwr, score, xgrad, hss, hbc, hsc, hcc, xwr, xhess, g, size;
  // Each member starts where the one before it ends. With p = 2 and q = 3, zwz starts at 1, rwr at
  // 10, score at 11, hcc at 27 and g at 47, and size is 59. A new member needs its offset here and
  // its copy in visit_pass.
  layout(int p_, int q_) : p(p_), q(q_) {
    size_t o = 0;
    logdet = o;
    o += 1;
    zwz = o;
    o += static_cast<size_t>(p + 1) * (p + 1);
    rwr = o;
    o += 1;
    score = o;
    o += q;
    xgrad = o;
    o += q;
    hss = o;
    o += 1;
    hbc = o;
    o += static_cast<size_t>(p) * q;
    hsc = o;
    o += q;
    hcc = o;
    o += static_cast<size_t>(q) * q;
    xwr = o;
    o += p;
    xhess = o;
    o += static_cast<size_t>(q) * q;
    g = o;
    o += static_cast<size_t>(p) * p * q;  // sum of G_k = Y' D_k Y
    size = o;
  }
};

// Work of one cluster, kept from cluster to cluster.
struct work {
  std::vector<double> z, wz, r, wr, u, du, wdu, yq, qm, qd, dy;
};

// Adds one cluster into acc. The pattern must have been built at this level or higher; beta and
// sigma2 are first read at level 1, and a null cinv skips the terms of log det(X' W X).
void cluster_terms(const pattern& t, const visit_model& m, const visit_data& d, int r0,
                   const double* beta, double sigma2, int level, const double* cinv,
                   const layout& lo, double* acc, work& c) {
  const int n = t.n, p = d.p, q = m.q(), p1 = p + 1;
  const size_t nn = static_cast<size_t>(n) * n;
  acc[lo.logdet] = acc[lo.logdet] + t.logdet;
  // Z = [X y] by rows (n x (p + 1), row-major) and W Z
  c.z.resize(static_cast<size_t>(n) * p1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p; ++j) c.z[i * p1 + j] = d.x[r0 + i + static_cast<size_t>(j) * d.n];
    c.z[i * p1 + p] = d.y[r0 + i];
  }
  // Zeroed for each cluster because the loop below adds into it; z, r, wr and u are overwritten in
  // full and need only the size.
  c.wz.assign(static_cast<size_t>(n) * p1, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double wik = t.w[i * n + k];
      for (int j = 0; j < p1; ++j) c.wz[i * p1 + j] += wik * c.z[k * p1 + j];
    }
  for (int i = 0; i < p1; ++i)
    for (int j = 0; j < p1; ++j) {
      double s = 0.0;
      for (int a = 0; a < n; ++a) s = s + c.z[a * p1 + i] * c.wz[a * p1 + j];
      acc[lo.zwz + i + static_cast<size_t>(j) * p1] += s;
    }
  if (level < 1) return;
  // r, W r, u = W r / sigma2
  c.r.resize(n);
  c.wr.resize(n);
  c.u.resize(n);
  for (int i = 0; i < n; ++i) {
    double s = c.z[i * p1 + p];
    for (int j = 0; j < p; ++j) s = s - c.z[i * p1 + j] * beta[j];
    c.r[i] = s;
  }
  double rw = 0.0;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s = s + t.w[i * n + k] * c.r[k];
    c.wr[i] = s;
    c.u[i] = s / sigma2;
    rw = rw + c.r[i] * s;
  }
  acc[lo.rwr] += rw;
  // score: (sigma2 u' D_k u - trace(W D_k)) / 2
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const entry& x = t.e[a * n + b];
      const double uu = sigma2 * c.u[a] * c.u[b];
      for (int i = 0; i < x.n1; ++i) acc[lo.score + x.k1[i]] += 0.5 * uu * x.v1[i];
    }
  for (int k = 0; k < q; ++k) acc[lo.score + k] -= 0.5 * t.tr[k];
  // Q = Y C Y' with Y = W X (the first p columns of W Z)
  if (cinv) {
    c.yq.assign(static_cast<size_t>(n) * p, 0.0);
    for (int a = 0; a < n; ++a)
      for (int j = 0; j < p; ++j) {
        double s = 0.0;
        for (int i = 0; i < p; ++i) s = s + c.wz[a * p1 + i] * cinv[i + static_cast<size_t>(j) * p];
        c.yq[a * p + j] = s;
      }
    c.qm.assign(nn, 0.0);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double s = 0.0;
        for (int j = 0; j < p; ++j) s = s + c.yq[a * p + j] * c.wz[b * p1 + j];
        c.qm[a * n + b] = s;
      }
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        const entry& x = t.e[a * n + b];
        // Subtracts trace(Q D_k) = trace(C Y' D_k Y), which is the cluster's share of the
        // derivative of log det(X' W X).
        for (int i = 0; i < x.n1; ++i) acc[lo.xgrad + x.k1[i]] -= c.qm[b * n + a] * x.v1[i];
      }
  }
  if (level < 2) return;
  // D_k u (n x q, row-major) and W D_k u
  c.du.assign(static_cast<size_t>(n) * q, 0.0);
  double* hcc = acc + lo.hcc;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const entry& x = t.e[a * n + b];
      for (int i = 0; i < x.n1; ++i) c.du[a * q + x.k1[i]] += x.v1[i] * c.u[b];
      const double uu = 0.5 * sigma2 * c.u[a] * c.u[b];
      for (int i = 0; i < x.n2; ++i) {
        hcc[x.ka[i] * q + x.kb[i]] += uu * x.v2[i];
        if (x.ka[i] != x.kb[i]) hcc[x.kb[i] * q + x.ka[i]] += uu * x.v2[i];
      }
    }
  c.wdu.assign(static_cast<size_t>(n) * q, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const double wab = t.w[a * n + b];
      for (int k = 0; k < q; ++k) c.wdu[a * q + k] += wab * c.du[b * q + k];
    }
  for (int k = 0; k < q; ++k)
    for (int l = 0; l < q; ++l) {
      double s = 0.0;
      for (int a = 0; a < n; ++a) s = s + c.du[a * q + k] * c.wdu[a * q + l];
      // Completes the second derivative of the log-likelihood in parameters k and l; its remaining
      // piece, sigma2 u' D_kl u / 2, was added entry by entry in the loop over S above.
      hcc[k * q + l] += -0.5 * t.tr2[k * q + l] - sigma2 * s + 0.5 * t.trq[k * q + l];
    }
  for (int k = 0; k < q; ++k) {
    double s = 0.0;
    for (int a = 0; a < n; ++a) s = s + c.u[a] * c.du[a * q + k];
    acc[lo.hsc + k] -= 0.5 * s;
    for (int j = 0; j < p; ++j) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v = v + c.wz[a * p1 + j] * c.du[a * q + k];
      acc[lo.hbc + j + static_cast<size_t>(k) * p] -= v;
    }
  }
  // Second derivative in sigma2, n / (2 sigma2^2) - r' W r / sigma2^3. With r' W r = 6, sigma2 = 2
  // and n = 4 it is 0.5 - 0.75 = -0.25.
  acc[lo.hss] += -0.5 * ((2 * rw / (sigma2 * sigma2) - n / sigma2) / sigma2);
  for (int j = 0; j < p; ++j) {
    double v = 0.0;
    for (int a = 0; a < n; ++a) v = v + c.wz[a * p1 + j] * c.r[a];
    acc[lo.xwr + j] += v;
  }
  if (!cinv) return;
  // trace(Q (D_k W D_l + D_l W D_k - D_kl)), with Q D_k formed entry by
  // entry, and G_k = Y' D_k Y
  c.qd.assign(nn * q, 0.0);
  c.dy.assign(static_cast<size_t>(n) * p * q, 0.0);
  double* xh = acc + lo.xhess;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const entry& x = t.e[a * n + b];
      for (int i = 0; i < x.n1; ++i) {
        double* qdk = c.qd.data() + nn * x.k1[i];
        for (int r = 0; r < n; ++r) qdk[r * n + b] += c.qm[r * n + a] * x.v1[i];
        double* dyk = c.dy.data() + static_cast<size_t>(n) * p * x.k1[i];
        for (int j = 0; j < p; ++j) dyk[a * p + j] += x.v1[i] * c.wz[b * p1 + j];
      }
      const double qab = c.qm[b * n + a];
      for (int i = 0; i < x.n2; ++i) {
        xh[x.ka[i] * q + x.kb[i]] -= qab * x.v2[i];
        if (x.ka[i] != x.kb[i]) xh[x.kb[i] * q + x.ka[i]] -= qab * x.v2[i];
      }
    }
  for (int k = 0; k < q; ++k)
    for (int l = 0; l < q; ++l) {
      const double *qk = c.qd.data() + nn * k, *wl = t.wd.data() + nn * l;
      double v = 0.0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) v = v + qk[a * n + b] * wl[b * n + a];
      // v is trace(Q D_k W D_l). The loop visits both orders of k and l, so adding v in both
      // places gives each entry its two products, and a diagonal entry correctly gets v twice.
      xh[k * q + l] += v;
      xh[l * q + k] += v;
    }
  for (int k = 0; k < q; ++k) {
    const double* dyk = c.dy.data() + static_cast<size_t>(n) * p * k;
    double* g = acc + lo.g + static_cast<size_t>(p) * p * k;
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) {
        double s = 0.0;
        for (int a = 0; a < n; ++a) s = s + c.wz[a * p1 + i] * dyk[a * p + j];
        // G_k is only summed here, because trace(C G_k C G_l) needs the totals over clusters: a
        // product of sums is not the sum of the clusters' products.
        g[i + static_cast<size_t>(j) * p] += s;
      }
  }
}

}  // namespace

visit_sums visit_pass(const visit_model& m, const visit_data& d, const double* beta, double sigma2,
                      int level, const double* cinv) {
  const int p = d.p, q = m.q();
  // corr_at and build_pattern index par without a bounds check, so its length has to agree with
  // the model's count first.
  if (static_cast<int>(m.par.size()) != q) kelm_raise(30);
  const layout lo(p, q);
  const std::vector<int>& st = *d.start;
  // start holds one more offset than there are clusters: {0, 3, 5} means rows 0 to 2 and 3 to 4.
  // The empty case is separate because size() - 1 would wrap round.
  const size_t nk = st.empty() ? 0 : st.size() - 1;
  const block_sums s = block_sum(
      nk, block_sums(static_cast<int>(lo.size), {}), [&](int k0, int k1, block_sums& acc) {
        // Cache and work are local to a block, so blocks share no mutable state but what block_sum
        // combines.
        pattern_cache pc;
        work c;
        for (int k = k0; k < k1; ++k) {
          kelm_poll();
          // A cluster with no rows gives n = 0 and adds nothing to the sums.
          const int r0 = st[k], n = st[k + 1] - st[k];
          const pattern& t = pc.get(m, d, r0, n, level);
          cluster_terms(t, m, d, r0, beta, sigma2, level, cinv, lo, acc.s.data(), c);
        }
      });
  const double* a = s.s.data();
  visit_sums out;
  out.logdet = a[lo.logdet];
  out.zwz.assign(a + lo.zwz, a + lo.zwz + static_cast<size_t>(p + 1) * (p + 1));
  out.rwr = a[lo.rwr];
  out.score.assign(a + lo.score, a + lo.score + q);
  out.xrx_grad.assign(a + lo.xgrad, a + lo.xgrad + q);
  out.h_ss = a[lo.hss];
  out.h_bc.assign(a + lo.hbc, a + lo.hbc + static_cast<size_t>(p) * q);
  out.h_sc.assign(a + lo.hsc, a + lo.hsc + q);
  out.h_cc.assign(a + lo.hcc, a + lo.hcc + static_cast<size_t>(q) * q);
  out.xwr.assign(a + lo.xwr, a + lo.xwr + p);
  out.xrx_hess.assign(a + lo.xhess, a + lo.xhess + static_cast<size_t>(q) * q);
  if (level >= 2 && cinv) {
    // less trace(C G_k C G_l)
    const size_t pp = static_cast<size_t>(p) * p;
    // cg holds C G_k for each k, column-major, from the G_k summed over all clusters. Subtracting
    // the traces of their products completes the second derivative of log det(X' W X).
    std::vector<double> cg(pp * q, 0.0);
    for (int k = 0; k < q; ++k)
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) {
          double v = 0.0;
          for (int r = 0; r < p; ++r) v = v + cinv[i + r * p] * a[lo.g + pp * k + r + j * p];
          cg[pp * k + i + j * p] = v;
        }
    for (int k = 0; k < q; ++k)
      for (int l = 0; l < q; ++l) {
        double v = 0.0;
        for (int i = 0; i < p; ++i)
          for (int j = 0; j < p; ++j) v = v + cg[pp * k + i + j * p] * cg[pp * l + j + i * p];
        out.xrx_hess[k * q + l] -= v;
      }
  }
  return out;
}
