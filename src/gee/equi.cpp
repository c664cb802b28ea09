#include "equi.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "basic_corr.h"

namespace {
// alpha + h: one row per row of alpha, h plus its first-column element.
matrix shifted(const matrix& alpha, double h) {
  if (alpha.rows > 0 && alpha.cols < 1) kelm_raise(44);
  matrix s = newmat(alpha.rows, 1);
  for (int i = 0; i < alpha.rows; ++i) s(i, 0) = h + alpha(i, 0);
  return s;
}

matrix unit_lower(const matrix& s) { return lowutri(LDLt(s)); }

const double diff_step = 1e-6;

// What a cluster's term takes apart from its residuals.  exinv reads only
// alpha and the size, so clusters of one size share these within an
// evaluation; each is built by the expressions of the cluster formula.
struct size_terms {
  matrix k, dl, d, lt, du, dk, ut;  // lt = L', ut = U~'
  // dl, lt, du and ut transposed, for rows times them read in storage order
  matrix dl_t, lt_t, du_t, ut_t;
};

void build_terms(const matrix& alpha, int n, const matrix& tc, size_terms& z) {
  z.k = Kmat(n);
  z.dl = diffL(exinv, alpha, n, tc, diff_step);
  const matrix s = exinv(alpha, n, tc);
  const matrix ld = LDLt(s);
  z.d = form_diag(extract_diag(ld));
  z.lt = transp(lowutri(ld));
  z.du = diffLK(exinv, alpha, n, tc, diff_step);
  const matrix sk = (z.k * s) * z.k;
  const matrix ldk = LDLt(sk);
  z.dk = form_diag(extract_diag(ldk));
  z.ut = transp((z.k * lowutri(ldk)) * z.k);
  z.dl_t = transp(z.dl);
  z.lt_t = transp(z.lt);
  z.du_t = transp(z.du);
  z.ut_t = transp(z.ut);
}

// The terms of every size up to small_sizes are kept for the evaluation;
// a larger size keeps only the last one built.
const int small_sizes = 64;

struct term_cache {
  std::vector<size_terms> small;
  std::vector<char> built;
  size_terms large;
  int large_n = -1;

  // The terms of cluster k, of n rows; tc receives its times when they are
  // handed to the builders.
  const size_terms& get(const matrix& alpha, int n, const matrix& times, const cluster_runs& runs,
                        int k, matrix& tc) {
    if (n <= small_sizes) {
      if (small.empty()) {
        small.resize(small_sizes + 1);
        built.assign(small_sizes + 1, 0);
      }
      if (!built[n]) {
        piece_into(times, runs, k, tc);
        build_terms(alpha, n, tc, small[n]);
        built[n] = 1;
      }
      return small[n];
    }
    if (large_n != n) {
      large_n = -1;
      piece_into(times, runs, k, tc);
      build_terms(alpha, n, tc, large);
      large_n = n;
    }
    return large;
  }
};

// Products of one cluster, in kept matrices: a and b hold the rows of the
// chain (c x n for c residual columns), q the final c x c product.
struct cluster_work {
  matrix rc, tc, a, b, q;
};

bool all_finite(const matrix& v) {
  for (int i = 0, n = length(v); i < n; ++i)
    if (!std::isfinite(v.data[i])) return false;
  return true;
}

// v * D with D = form_diag(...), v * K with K = Kmat(n).  In the full
// product every term off D's diagonal (off K's ones) is v(i, k) * 0; while
// v is finite those are zeros, which leave a sum begun at 0.0 as it is, so
// element (i, j) is 0.0 plus its one remaining term.  A v with a value that
// is not finite takes the full product, whose zero terms are then NaN.
void times_diag(const matrix& v, const matrix& dm, matrix& out) {
  if (v.cols != dm.rows || !all_finite(v)) {
    mult_into(v, dm, out);
    return;
  }
  const int n = dm.cols;
  zeros_into(out, v.rows, n);
  for (int i = 0; i < v.rows; ++i) {
    const double* vi = v.data + static_cast<size_t>(i) * n;
    double* oi = out.data + static_cast<size_t>(i) * n;
    for (int j = 0; j < n; ++j) oi[j] = 0.0 + vi[j] * dm.data[static_cast<size_t>(j) * n + j];
  }
}

void times_exchange(const matrix& v, const matrix& km, matrix& out) {
  if (v.cols != km.rows || !all_finite(v)) {
    mult_into(v, km, out);
    return;
  }
  const int n = km.cols;
  zeros_into(out, v.rows, n);
  for (int i = 0; i < v.rows; ++i) {
    const double* vi = v.data + static_cast<size_t>(i) * n;
    double* oi = out.data + static_cast<size_t>(i) * n;
    for (int j = 0; j < n; ++j)
      oi[j] = 0.0 + vi[n - 1 - j] * km.data[static_cast<size_t>(n - 1 - j) * n + j];
  }
}

// t1 = rc' dL D L' rc and t2 = rc' dU~ K D_K K U~' rc, the products taken
// left to right.
double term1(cluster_work& w, const size_terms& z) {
  tmult_into(w.rc, z.dl, w.a);
  times_diag(w.a, z.d, w.b);
  mult_into(w.b, z.lt, w.a);
  mult_into(w.a, w.rc, w.q);
  return first_of(w.q);
}

double term2(cluster_work& w, const size_terms& z) {
  tmult_into(w.rc, z.du, w.a);
  times_exchange(w.a, z.k, w.b);
  times_diag(w.b, z.dk, w.a);
  times_exchange(w.a, z.k, w.b);
  mult_into(w.b, z.ut, w.a);
  mult_into(w.a, w.rc, w.q);
  return first_of(w.q);
}

// The same two terms for a single residual column, r its n values, with
// the chain's rows in a and b (n values each): every element is the sum
// that the matrix form above forms, term by term in the same order.  The
// right operand comes transposed (mt(j, k) = m(k, j)):
//   out_j = 0.0 + v_0 m(0, j) + ... + v_(n-1) m(n-1, j)
// N > 0 fixes n at compile time (the common small clusters, whose loops the
// compiler then lays out flat); N = 0 takes n as it comes.
template <int N>
void row_times(const double* v, const double* mt, int n_given, double* out) {
  const int n = N > 0 ? N : n_given;
  for (int j = 0; j < n; ++j) {
    const double* mj = mt + static_cast<size_t>(j) * n;
    double s = 0.0;
    for (int k = 0; k < n; ++k) s = s + v[k] * mj[k];
    out[j] = s;
  }
}

template <int N>
bool finite_row(const double* v, int n_given) {
  const int n = N > 0 ? N : n_given;
  bool ok = true;
  for (int k = 0; k < n; ++k) ok = ok && std::isfinite(v[k]);
  return ok;
}

// v D, v K: as times_diag and times_exchange (D and K are their own
// transposes, so the full product is row_times on them).
template <int N>
void row_times_diag(const double* v, const double* dm, int n_given, double* out) {
  const int n = N > 0 ? N : n_given;
  if (!finite_row<N>(v, n)) return row_times<N>(v, dm, n, out);
  for (int j = 0; j < n; ++j) out[j] = 0.0 + v[j] * dm[static_cast<size_t>(j) * n + j];
}

template <int N>
void row_times_exchange(const double* v, const double* km, int n_given, double* out) {
  const int n = N > 0 ? N : n_given;
  if (!finite_row<N>(v, n)) return row_times<N>(v, km, n, out);
  for (int j = 0; j < n; ++j)
    out[j] = 0.0 + v[n - 1 - j] * km[static_cast<size_t>(n - 1 - j) * n + j];
}

template <int N>
double row_dot(const double* v, const double* r, int n_given) {
  const int n = N > 0 ? N : n_given;
  double s = 0.0;
  for (int k = 0; k < n; ++k) s = s + v[k] * r[k];
  return s;
}

template <int N>
double column_terms(const double* r, int n, const size_terms& z, double* a, double* b) {
  row_times<N>(r, z.dl_t.data, n, a);
  row_times_diag<N>(a, z.d.data, n, b);
  row_times<N>(b, z.lt_t.data, n, a);
  const double t1 = row_dot<N>(a, r, n);
  row_times<N>(r, z.du_t.data, n, a);
  row_times_exchange<N>(a, z.k.data, n, b);
  row_times_diag<N>(b, z.dk.data, n, a);
  row_times_exchange<N>(a, z.k.data, n, b);
  row_times<N>(b, z.ut_t.data, n, a);
  const double t2 = row_dot<N>(a, r, n);
  return t1 + t2;
}

double column_terms_any(const double* r, int n, const size_terms& z, double* a, double* b) {
  switch (n) {
    case 1: return column_terms<1>(r, n, z, a, b);
    case 2: return column_terms<2>(r, n, z, a, b);
    case 3: return column_terms<3>(r, n, z, a, b);
    case 4: return column_terms<4>(r, n, z, a, b);
    case 5: return column_terms<5>(r, n, z, a, b);
    case 6: return column_terms<6>(r, n, z, a, b);
    default: return column_terms<0>(r, n, z, a, b);
  }
}

// The factors of exinv(alpha) = L D L' for clusters past the kept sizes
// in O(n) (the kept sizes' dense terms cost O(n^2) a cluster and give the
// numbers of every earlier build).  Every row of L below the diagonal of column j holds the same
// l_j, and LDLt forms them and D exactly as
//   D_j = on - s_j,  l_j = (off - s_j) / D_j,  s_(j+1) = s_j + l_j (D_j l_j),
// so these are the numbers of the dense factors, and dl_j those of diffL.
// t1 and t2 are then sums over the rows: with S_j = r_(j+1) + ... + r_(n-1)
// and b_j = dl_j S_j D_j,
//   t1 = sum_j r_j (b_j + b_0 l_0 + ... + b_(j-1) l_(j-1)),
// and t2 is t1 of the rows in reverse order.
struct equi_factors {
  std::vector<double> d, l, dl;
};

// exinv's two numbers at alpha.
void exinv_numbers(double a, int n, double* on, double* off) {
  const double nd = n;
  const double q = (nd - 1) * a * a - (nd - 2) * a - 1;
  *on = -(1 + (nd - 2) * a) / q;
  *off = a / q;
}

bool unit_factor(double a, int n, std::vector<double>& d, std::vector<double>& l) {
  double on, off;
  exinv_numbers(a, n, &on, &off);
  if (!std::isfinite(on) || !std::isfinite(off)) return false;
  d.resize(n);
  l.resize(n);
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    const double dj = on - s;
    const double lj = (off - s) / dj;
    if (!std::isfinite(dj) || !std::isfinite(lj)) return false;
    d[j] = dj;
    l[j] = lj;
    s += lj * (dj * lj);
  }
  return true;
}

// False when the factors are not all finite: the dense products then
// spread what they spread.
bool equi_factors_of(const matrix& alpha, int n, equi_factors& z, std::vector<double>& l1) {
  const double a = first_of(alpha);
  std::vector<double> d1;
  if (!unit_factor(a, n, z.d, z.l) || !unit_factor(diff_step + a, n, d1, l1)) return false;
  z.dl.resize(n);
  for (int j = 0; j < n; ++j) z.dl[j] = (1.0 / diff_step) * (l1[j] - z.l[j]);
  return true;
}

// t1 of the rows r[0], r[step], ... (step 1 or -1 from the first row given).
double equi_t1(const double* r, int step, int n, const equi_factors& z) {
  double suffix = 0.0;  // S_j, built from the last row
  std::vector<double> tail(n);
  for (int j = n - 1; j >= 0; --j) {
    tail[j] = suffix;
    suffix = suffix + r[static_cast<std::ptrdiff_t>(j) * step];
  }
  double t = 0.0, prefix = 0.0;
  for (int j = 0; j < n; ++j) {
    const double bj = (z.dl[j] * tail[j]) * z.d[j];
    t = t + r[static_cast<std::ptrdiff_t>(j) * step] * (bj + prefix);
    prefix = prefix + bj * z.l[j];
  }
  return t;
}

}  // namespace

matrix diffL(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h) {
  const matrix s0 = f(alpha, n, times);
  const matrix s1 = f(shifted(alpha, h), n, times);
  return (unit_lower(s1) - unit_lower(s0)) * (1.0 / h);
}

matrix diffLK(gee_inverse f, const matrix& alpha, int n, const matrix& times, double h) {
  const matrix k = Kmat(n);
  const matrix t0 = (k * f(alpha, n, times)) * k;
  const matrix t1 = (k * f(shifted(alpha, h), n, times)) * k;
  const matrix u0 = (k * unit_lower(t0)) * k;
  const matrix u1 = (k * unit_lower(t1)) * k;
  return (u1 - u0) * (1.0 / h);
}

equi_clusters equi_prepare(const matrix& r, const matrix& id, const matrix& times) {
  equi_clusters q;
  q.r = &r;
  q.times = &times;
  q.runs = runs_of(id, r, times);
  return q;
}

// For each cluster, with rc its residuals:
//   t1 = rc' dL D L' rc,  t2 = rc' dU~ K D_K K U~' rc,
// the products taken left to right, and U = (t1 + t2) + U.
double equi_range(const equi_clusters& q, const matrix& alpha, int k0, int k1) {
  term_cache cache;
  cluster_work w;
  double u = 0;
  if (q.r->cols == 1) {
    std::vector<double> a, b, l1;
    equi_factors f;
    int f_n = -1;  // the size f was formed for; -2: not finite at that size
    for (int c = k0; c < k1; ++c) {
      const int n = q.runs.rows(c);
      if (n < 1) kelm_raise(43);  // an empty piece has no element (0, 0) to give
      const double* rc = q.r->data + q.runs.first(c);
      if (n > small_sizes) {
        if (f_n != n && f_n != -2 - n) f_n = equi_factors_of(alpha, n, f, l1) ? n : -2 - n;
        bool finite = f_n == n;
        for (int i = 0; finite && i < n; ++i) finite = std::isfinite(rc[i]);
        if (finite) {
          u = (equi_t1(rc, 1, n, f) + equi_t1(rc + n - 1, -1, n, f)) + u;
          continue;
        }
      }
      const size_terms& z = cache.get(alpha, n, *q.times, q.runs, c, w.tc);
      if (a.size() < static_cast<size_t>(n)) {
        a.resize(n);
        b.resize(n);
      }
      u = column_terms_any(rc, n, z, a.data(), b.data()) + u;
    }
    return u;
  }
  for (int c = k0; c < k1; ++c) {
    piece_into(*q.r, q.runs, c, w.rc);
    const int n = w.rc.rows;
    const size_terms& z = cache.get(alpha, n, *q.times, q.runs, c, w.tc);
    const double t1 = term1(w, z);
    const double t2 = term2(w, z);
    u = (t1 + t2) + u;
  }
  return u;
}

matrix equi_finish(double u) { return transp(make_row(u, 0.0, 0.0)); }

matrix equi_eval(const equi_clusters& q, const matrix& alpha) {
  return equi_finish(equi_range(q, alpha, 0, q.runs.count));
}

matrix UJ_equi_eval(const matrix& r, const matrix& id, const matrix& times, double, int,
                    const matrix& alpha) {
  return equi_eval(equi_prepare(r, id, times), alpha);
}
