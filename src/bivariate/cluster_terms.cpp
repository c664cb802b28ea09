#include "cluster_terms.h"

#include "../matrix/interrupt.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "../gaussian/dec.h"
#include "../gaussian/inplace.h"

namespace abv {

namespace {
enum { g1, t1, v1, g2, t2, v2, g12, t12, t21 };

// The derivatives in the order the model builds them.
const struct {
  int k;
  abv_fn f;
} build_order[ncov] = {{v1, dabv_dv1},   {v2, dabv_dv2},   {g1, dabv_dg1},
                       {g2, dabv_dg2},   {t1, dabv_dt1},   {t2, dabv_dt2},
                       {g12, dabv_dg12}, {t12, dabv_dt12}, {t21, dabv_dt21}};

// The members read parm(0..8, 0) and, when a cluster has times, column 0 of
// time; where they cannot, each returns the empty matrix instead.
bool readable(const matrix& parm, const matrix& time) {
  return parm.rows >= 9 && parm.cols >= 1 && !(time.rows / 2 > 0 && time.cols < 1);
}

cluster_cov separate_terms(const matrix& parm, const matrix& time, build_what what) {
  cluster_cov c;
  c.sigma = abvdec(parm, time);
  if (what == sigma_only) return c;
  c.inv = sweep(c.sigma);
  if (what == with_derivs)
    for (const auto& b : build_order) c.d[b.k] = b.f(parm, time);
  return c;
}

// Whether the builder's terms are those of time.
bool same_times(const cluster_builder& b, const matrix& time) {
  if (!b.built || time.rows != b.rows) return false;
  const int m = time.rows / 2;
  if (m == 0) return true;
  if (time.cols < 1) return false;
  for (int i = 0; i < m; ++i)
    if (!(b.t(i, 0) == time(i, 0))) return false;
  return true;
}

// A matrix of another shape is replaced by zeros of the new shape.
void shape(matrix& a, int r, int c) {
  if (a.rows != r || a.cols != c) a = newmat(r, c);
}

// C0 and the m x m cross blocks of the derivatives by gamma12, theta12 and
// theta21, entry by entry as cross_block computes them with c0_entry,
// dg12_entry and dt_entry: x = lag^theta12 above the diagonal, lag^theta21
// below, lag = 1 + |t_i - t_j|, and gamma12^x shared.
void cross_pass(const matrix& t, double gm, double th_up, double th_lo, cluster_builder& b,
                bool derivs) {
  const int m = t.rows;
  const double lg = derivs && m > 1 ? std::log(gm) : 0.0;
  shape(b.c0, m, m);
  if (derivs) {
    shape(b.g, m, m);
    shape(b.tu, m, m);
    shape(b.tl, m, m);
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      if (i == j) {
        b.c0(i, j) = gm;
        if (derivs) {
          b.g(i, j) = 1.0;
          b.tu(i, j) = 0.0;
          b.tl(i, j) = 0.0;
        }
        continue;
      }
      const bool upper = i < j;
      const double lag = 1 + std::fabs(t(i, 0) - t(j, 0));
      const double x = std::pow(lag, upper ? th_up : th_lo);
      const double pw = std::pow(gm, x);
      b.c0(i, j) = pw;
      if (!derivs) continue;
      b.g(i, j) = std::pow(gm, x - 1) * x;
      const double dt = pw * x * std::log(lag) * lg;
      b.tu(i, j) = upper ? dt : 0.0;
      b.tl(i, j) = upper ? 0.0 : dt;
    }
}

// A block of an assembled matrix: the zero block, a block as it is, or a
// block times a scale (every element multiplied, as the members do).
struct part {
  const matrix* m;
  double s;
  bool scaled;
};
const part zero_part = {nullptr, 0.0, false};
part plain(const matrix& m) { return {&m, 0.0, false}; }
part times(double s, const matrix& m) { return {&m, s, true}; }

// Writes p into the m x m block of out at (r, c), transposed when asked.  A
// zero block is left as it is: each matrix of the builder always has its
// zero blocks in the same places, and shape gives a new matrix all zero.
void put(matrix& out, int m, int r, int c, const part& p, bool transposed) {
  if (!p.m) return;
  const std::size_t rs = static_cast<std::size_t>(out.cols);
  double* o = out.data + static_cast<std::size_t>(r) * rs + c;
  const matrix& a = *p.m;
  const double s = p.s;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const double v = transposed ? a(j, i) : a(i, j);
      o[i * rs + j] = p.scaled ? s * v : v;
    }
}

// [UL K; K' LR], 2m x 2m, as assemble builds it.
void assemble_into(matrix& out, int m, const part& ul, const part& k, const part& lr) {
  shape(out, 2 * m, 2 * m);
  put(out, m, 0, 0, ul, false);
  put(out, m, 0, m, k, false);
  put(out, m, m, 0, k, true);
  put(out, m, m, m, lr, false);
}

void build(cluster_builder& b, const matrix& parm, const matrix& time) {
  kelm_poll();
  const int m = time.rows / 2;
  const bool derivs = b.what == with_derivs;
  const double var1 = parm(2, 0), var2 = parm(5, 0);
  shape(b.p1, 2, 1);
  shape(b.p2, 2, 1);
  b.p1(0, 0) = parm(0, 0);
  b.p1(1, 0) = parm(1, 0);
  b.p2(0, 0) = parm(3, 0);
  b.p2(1, 0) = parm(4, 0);
  shape(b.t, m, 1);
  for (int i = 0; i < m; ++i) b.t(i, 0) = time(i, 0);
  dec_set s1, s2;
  s1.r = &b.r1;
  s2.r = &b.r2;
  if (derivs) {
    s1.dg = &b.dg1;
    s1.dt = &b.dt1;
    s2.dg = &b.dg2;
    s2.dt = &b.dt2;
  }
  dec_blocks(b.p1, b.t, s1);
  dec_blocks(b.p2, b.t, s2);
  cross_pass(b.t, parm(6, 0), parm(7, 0), parm(8, 0), b, derivs);
  cluster_cov& c = b.c;
  const double s = std::sqrt(var2) * std::sqrt(var1);
  assemble_into(c.sigma, m, times(var1, b.r1), times(s, b.c0), times(var2, b.r2));
  if (b.what == sigma_only) return;
  copy_into(c.sigma, c.inv);
  isweep(c.inv);
  if (!derivs) return;
  const double ds1 = (0.5 / std::sqrt(var1)) * std::sqrt(var2);
  const double ds2 = (0.5 / std::sqrt(var2)) * std::sqrt(var1);
  assemble_into(c.d[v1], m, plain(b.r1), times(ds1, b.c0), zero_part);
  assemble_into(c.d[v2], m, zero_part, times(ds2, b.c0), plain(b.r2));
  assemble_into(c.d[g1], m, times(var1, b.dg1), zero_part, zero_part);
  assemble_into(c.d[g2], m, zero_part, zero_part, times(var2, b.dg2));
  assemble_into(c.d[t1], m, times(var1, b.dt1), zero_part, zero_part);
  assemble_into(c.d[t2], m, zero_part, zero_part, times(var2, b.dt2));
  assemble_into(c.d[g12], m, zero_part, times(s, b.g), zero_part);
  assemble_into(c.d[t12], m, zero_part, times(s, b.tu), zero_part);
  assemble_into(c.d[t21], m, zero_part, times(s, b.tl), zero_part);
}
}  // namespace

cluster_builder make_builder(build_what what) {
  cluster_builder b;
  b.what = what;
  return b;
}

const cluster_cov& build_terms(cluster_builder& b, const matrix& parm, const matrix& time) {
  b.rebuilt = !same_times(b, time);
  if (!b.rebuilt) return b.c;
  b.built = readable(parm, time);
  if (b.built) {
    build(b, parm, time);  // keeps the first half of the times in b.t
    b.rows = time.rows;
  } else {
    // the separate functions, with their empty results and their message
    b.c = separate_terms(parm, time, b.what);
  }
  return b.c;
}

cluster_cov cluster_terms(const matrix& parm, const matrix& time, bool derivs) {
  cluster_builder b = make_builder(derivs ? with_derivs : with_inverse);
  build_terms(b, parm, time);
  return std::move(b.c);
}

constexpr pair_term observed_pairs[23] = {
    {g1, g1, d2abv_dg1_2},    {g1, t1, d2abv_dg1dt1},     {g1, v1, d2abv_dg1dv1},
    {t1, t1, d2abv_dt1_2},    {t1, v1, d2abv_dt1dv1},     {v1, v1, d2abv_dv1_2},
    {v1, g12, d2abv_dv1dg12}, {v1, t12, d2abv_dv1dt12},   {v1, t21, d2abv_dv1dt21},
    {g2, g2, d2abv_dg2_2},    {g2, t2, d2abv_dg2dt2},     {g2, v2, d2abv_dg2dv2},
    {t2, t2, d2abv_dt2_2},    {t2, v2, d2abv_dt2dv2},     {v2, v2, d2abv_dv2_2},
    {v2, g12, d2abv_dv2dg12}, {v2, t12, d2abv_dv2dt12},   {v2, t21, d2abv_dv2dt21},
    {g12, g12, d2abv_dg12_2}, {g12, t12, d2abv_dg12dt12}, {g12, t21, d2abv_dg12dt21},
    {t12, t12, d2abv_dt12_2}, {t21, t21, d2abv_dt21_2}};

namespace {

// The expected Hessian's pairs from the observed ones: the same pairs in the
// same order, without their second derivatives, and (theta12, theta21) just
// before the last, (theta21, theta21).
constexpr std::array<pair_term, 24> expected_from(const pair_term (&obs)[23]) {
  std::array<pair_term, 24> out{};
  int n = 0;
  for (int i = 0; i < 22; ++i) out[n++] = pair_term{obs[i].j, obs[i].k, nullptr};
  out[n++] = pair_term{t12, t21, nullptr};
  out[n++] = pair_term{obs[22].j, obs[22].k, nullptr};
  return out;
}

}  // namespace

constexpr std::array<pair_term, 24> expected_pairs = expected_from(observed_pairs);

matrix assemble_hessian(const matrix& bb, const matrix& bc, const matrix& cc) {
  const int p = bb.rows;
  matrix h = newmat(p + ncov, p + ncov);
  plug(bb, h, 0, 0);
  plug(bc, h, 0, p);
  plug(transp(bc), h, p, 0);
  plug(cc, h, p, p);
  return h;
}

}  // namespace abv
