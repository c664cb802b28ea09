#include "reml_terms.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "../gaussian/blocks.h"
#include "../matrix/interrupt.h"
#include "cluster_terms.h"

namespace {

using abv::ncov;

// The pair index of (i, j), i <= j, in the order of abv_reml_sums::c.
int pair_of(int i, int j) { return i * ncov - i * (i - 1) / 2 + (j - i); }

// out = a * b, all r x r (row-major, raw).
void mul_sq(const double* a, const double* b, double* out, int r) {
  for (int i = 0; i < r; ++i) {
    double* o = out + static_cast<std::size_t>(i) * r;
    for (int j = 0; j < r; ++j) o[j] = 0.0;
    for (int k = 0; k < r; ++k) {
      const double v = a[static_cast<std::size_t>(i) * r + k];
      const double* bk = b + static_cast<std::size_t>(k) * r;
      for (int j = 0; j < r; ++j) o[j] += v * bk[j];
    }
  }
}

// out = m * x, m r x r, x r x p.
void mul_rp(const double* m, const double* x, double* out, int r, int p) {
  for (int i = 0; i < r; ++i) {
    double* o = out + static_cast<std::size_t>(i) * p;
    for (int c = 0; c < p; ++c) o[c] = 0.0;
    for (int k = 0; k < r; ++k) {
      const double v = m[static_cast<std::size_t>(i) * r + k];
      const double* xk = x + static_cast<std::size_t>(k) * p;
      for (int c = 0; c < p; ++c) o[c] += v * xk[c];
    }
  }
}

// acc (p x p, at column offset col of a row stride ld) += u' v, u and v r x p.
void add_tprod(const double* u, const double* v, double* acc, int ld, int col, int r, int p) {
  for (int k = 0; k < r; ++k) {
    const double* uk = u + static_cast<std::size_t>(k) * p;
    const double* vk = v + static_cast<std::size_t>(k) * p;
    for (int c = 0; c < p; ++c) {
      double* o = acc + static_cast<std::size_t>(c) * ld + col;
      const double w = uk[c];
      for (int e = 0; e < p; ++e) o[e] += w * vk[e];
    }
  }
}

// acc (as above) += sum_k X_k' M X_k from q = sum_k vec(X_k) vec(X_k)', whose
// entry ((a, c), (b, e)) is at (a p + c) * r p + b p + e.
void add_from_q(const double* m, const std::vector<double>& q, double* acc, int ld, int col, int r,
                int p) {
  const std::size_t rp = static_cast<std::size_t>(r) * p;
  for (int a = 0; a < r; ++a)
    for (int b = 0; b < r; ++b) {
      const double w = m[static_cast<std::size_t>(a) * r + b];
      if (w == 0.0) continue;
      for (int c = 0; c < p; ++c) {
        const double* qr =
            q.data() + (static_cast<std::size_t>(a) * p + c) * rp + static_cast<std::size_t>(b) * p;
        double* o = acc + static_cast<std::size_t>(c) * ld + col;
        for (int e = 0; e < p; ++e) o[e] += w * qr[e];
      }
    }
}

// Whether two time pieces are those of one pattern, as the builder tells.
bool same_times(const matrix& a, const matrix& b) {
  if (a.rows != b.rows) return false;
  const int m = a.rows / 2;
  if (m > 0 && (a.cols < 1 || b.cols < 1)) return false;
  for (int i = 0; i < m; ++i)
    if (!(a(i, 0) == b(i, 0))) return false;
  return true;
}

// The sums over a run's subjects one at a time cost about 19 r^2 p +
// 55 r p^2 each; from vec(X) vec(X)', r^2 p^2 / 2 each and 55 r^2 p^2 +
// 45 r^3 for the run.  The outer products are kept below 4 MB.
bool run_by_outer(int count, int r, int p) {
  const double rr = r, pp = p, n = count;
  if (rr * pp > 700.0) return false;
  const double each = 19 * rr * rr * pp + 55 * rr * pp * pp;
  const double outer = n * rr * rr * pp * pp / 2 + 55 * rr * rr * pp * pp + 45 * rr * rr * rr;
  return outer < n * each;
}

// Whether the r x r symmetric s is positive definite (a Cholesky factor in
// f): the inverse from the sweep is not a covariance's otherwise.
bool positive_definite(const matrix& s, std::vector<double>& f) {
  const int r = s.rows;
  f.assign(s.data, s.data + static_cast<std::size_t>(r) * r);
  for (int j = 0; j < r; ++j) {
    double* fj = f.data() + static_cast<std::size_t>(j) * r;
    for (int k = 0; k < j; ++k) {
      const double* fk = f.data() + static_cast<std::size_t>(k) * r;
      for (int i = j; i < r; ++i) fj[i] -= fk[j] * fk[i];
    }
    if (!(fj[j] > 0.0)) return false;
    const double d = std::sqrt(fj[j]);
    for (int i = j; i < r; ++i) fj[i] /= d;
  }
  return true;
}

struct work {
  std::vector<double> v, u, mij, q, y, z, h, f;
  matrix tcur;
};

}  // namespace

abv_reml_sums abv_reml_terms(const clusters& x, const clusters& time, const matrix& parm, int p) {
  const int np = abv_reml_pairs;
  const block_sums zero(ncov * ncov + 1, {newmat(p, p), newmat(p, ncov * p), newmat(p, np * p)});
  const block_sums s = block_sum(time.size(), zero, [&](int k0, int k1, block_sums& acc) {
    const clusters xb = x, tb = time, ahead = time;
    abv::cluster_builder cb = abv::make_builder(abv::with_derivs);
    work w;
    double* A = acc.m[0].data;
    double* B = acc.m[1].data;
    double* C = acc.m[2].data;
    const int ldb = ncov * p, ldc = np * p;
    int i = k0;
    while (i < k1) {
      w.tcur = tb.piece(i);
      int j = i + 1;
      while (j < k1 && same_times(ahead.piece(j), w.tcur)) ++j;
      const int count = j - i;
      const abv::cluster_cov& c = abv::build_terms(cb, parm, w.tcur);
      const int r = c.inv.rows;
      if (r == 0 || c.sigma.rows != r) kelm_raise(36);
      if (!positive_definite(c.sigma, w.f)) {
        acc.s[ncov * ncov] += count;
        i = j;
        continue;
      }
      const std::size_t rr = static_cast<std::size_t>(r) * r;
      const double* W = c.inv.data;
      // V_i = W D_i, U_i = W D_i W
      w.v.resize(ncov * rr);
      w.u.resize(ncov * rr);
      for (int k = 0; k < ncov; ++k) {
        mul_sq(W, c.d[k].data, w.v.data() + k * rr, r);
        mul_sq(w.v.data() + k * rr, W, w.u.data() + k * rr, r);
      }
      // tr(V_i V_j) = sum_ab V_i[a, b] V_j[b, a]
      for (int a = 0; a < ncov; ++a)
        for (int b = a; b < ncov; ++b) {
          const double* va = w.v.data() + a * rr;
          const double* vb = w.v.data() + b * rr;
          double t = 0.0;
          for (int g = 0; g < r; ++g)
            for (int h = 0; h < r; ++h)
              t +=
                  va[static_cast<std::size_t>(g) * r + h] * vb[static_cast<std::size_t>(h) * r + g];
          acc.s[a * ncov + b] += count * t;
        }
      if (run_by_outer(count, r, p)) {
        const std::size_t rp = static_cast<std::size_t>(r) * p;
        w.q.assign(rp * rp, 0.0);
        for (int k = i; k < j; ++k) {
          kelm_poll();
          const matrix& xm = xb.piece(k);
          if (xm.rows != r || xm.cols != p) kelm_raise(36);
          const double* xk = xm.data;
          for (std::size_t g = 0; g < rp; ++g) {
            const double xg = xk[g];
            double* qg = w.q.data() + g * rp;
            for (std::size_t h = g; h < rp; ++h) qg[h] += xg * xk[h];
          }
        }
        for (std::size_t g = 0; g < rp; ++g)
          for (std::size_t h = 0; h < g; ++h) w.q[g * rp + h] = w.q[h * rp + g];
        add_from_q(W, w.q, A, p, 0, r, p);
        for (int k = 0; k < ncov; ++k) add_from_q(w.u.data() + k * rr, w.q, B, ldb, k * p, r, p);
        w.mij.resize(rr);
        for (int a = 0; a < ncov; ++a)
          for (int b = a; b < ncov; ++b) {
            // W D_a W D_b W = V_a U_b
            mul_sq(w.v.data() + a * rr, w.u.data() + b * rr, w.mij.data(), r);
            add_from_q(w.mij.data(), w.q, C, ldc, pair_of(a, b) * p, r, p);
          }
      } else {
        const std::size_t rp = static_cast<std::size_t>(r) * p;
        w.y.resize(rp);
        w.z.resize(ncov * rp);
        w.h.resize(ncov * rp);
        for (int k = i; k < j; ++k) {
          kelm_poll();
          const matrix& xk = xb.piece(k);
          if (xk.rows != r || xk.cols != p) kelm_raise(36);
          mul_rp(W, xk.data, w.y.data(), r, p);  // W X
          add_tprod(xk.data, w.y.data(), A, p, 0, r, p);
          for (int g = 0; g < ncov; ++g) {
            double* zg = w.z.data() + g * rp;
            mul_rp(c.d[g].data, w.y.data(), zg, r, p);  // D_g W X
            add_tprod(w.y.data(), zg, B, ldb, g * p, r, p);
            mul_rp(W, zg, w.h.data() + g * rp, r, p);  // W D_g W X
          }
          for (int a = 0; a < ncov; ++a)
            for (int b = a; b < ncov; ++b)
              add_tprod(w.z.data() + a * rp, w.h.data() + b * rp, C, ldc, pair_of(a, b) * p, r, p);
        }
      }
      i = j;
    }
  });
  abv_reml_sums out;
  out.a = s.m[0];
  out.b = s.m[1];
  out.c = s.m[2];
  out.not_pd = s.s[ncov * ncov];
  out.e = newmat(ncov, ncov);
  for (int a = 0; a < ncov; ++a)
    for (int b = a; b < ncov; ++b) {
      out.e(a, b) = s.s[a * ncov + b];
      out.e(b, a) = s.s[a * ncov + b];
    }
  return out;
}
