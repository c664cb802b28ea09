// The structured forms (corr_inv.h, dec_pairs.h, structured.h and the model
// functions built on them) against the dense forms: the generic evaluators
// with blocks the dense way, and the first dense scores, Hessians, least
// squares and restricted-likelihood term (dense_reference.h).  Cluster
// sizes 1 to 2000, times sorted, unsorted, tied and irregular, every band
// of theta.
#include <cmath>
#include <cstring>
#include <string>

#include "dense_reference.h"
#include "gaussian/corr_inv.h"
#include "gaussian/dec_pairs.h"
#include "gaussian/structured.h"
#include "helpers.h"
#include "host/gaussian_intf.h"
#include "host/guard.h"

namespace {

using gauss_tol::structured;
typedef std::vector<matrix> pieces;

// The same model under another name: the generic functions then form every
// block densely and sweep it.
matrix dense_cs(const matrix& par, const matrix& piece) { return cs_block(par, piece); }
matrix dense_dec(const matrix& par, const matrix& times) { return dec_block(par, times); }

enum times_kind { sorted, unsorted, tied, integer_gaps };
const char* kind_name[] = {"sorted", "unsorted", "tied", "integer gaps"};

// `clusters` clusters of n rows; times irregular within each cluster.
gdata sized_data(int n, int clusters, times_kind kind) {
  const int rows = n * clusters;
  gdata d{newmat(rows, 3), newmat(rows, 1), newmat(rows, 1), newmat(rows, 1)};
  int i = 0;
  for (int k = 0; k < clusters; ++k) {
    double t = 0.2 * k;
    for (int j = 0; j < n; ++j, ++i) {
      if (kind == integer_gaps)
        t = j + (j > n / 2 ? 3 : 0);
      else if (!(kind == tied && j % 3 == 2))
        t += 0.4 + 0.9 * std::fabs(std::sin(1.3 * i + k));
      d.id(i, 0) = k;
      d.times(i, 0) = t;
    }
    if (kind == unsorted)  // reverse, then swap neighbours
      for (int j = 0; j < n / 2; ++j) std::swap(d.times(i - n + j, 0), d.times(i - 1 - j, 0));
    if (kind == unsorted)
      for (int j = 0; j + 1 < n; j += 2)
        std::swap(d.times(i - n + j, 0), d.times(i - n + j + 1, 0));
  }
  for (int r = 0; r < rows; ++r) {
    d.X(r, 0) = 1.0;
    d.X(r, 1) = 0.1 * d.times(r, 0);
    d.X(r, 2) = std::cos(0.9 * r);
    d.y(r, 0) = 1.0 + 0.05 * d.times(r, 0) - 0.8 * d.X(r, 2) + 0.7 * std::sin(2.3 * r) +
                0.4 * std::cos(1.1 * d.id(r, 0));
  }
  return d;
}

// Close, or both not finite in the same way (a singular block).
::testing::AssertionResult agree(double got, double want) {
  if (!std::isfinite(want) || !std::isfinite(got)) {
    if (std::isnan(want) == std::isnan(got) && (std::isnan(want) || got == want))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want;
  }
  return near_rel(got, want, structured * (1 + std::fabs(want)) / (1 + std::fabs(want)));
}
::testing::AssertionResult agree(const matrix& got, const matrix& want) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "shape";
  // relative to the largest element: the sums cancel in the small ones
  double scale = 1.0;
  for (int i = 0; i < want.rows * want.cols; ++i)
    if (std::isfinite(want.data[i])) scale = std::max(scale, std::fabs(want.data[i]));
  for (int i = 0; i < want.rows * want.cols; ++i) {
    const double g = got.data[i], w = want.data[i];
    if (!std::isfinite(w) || !std::isfinite(g)) {
      if (!agree(g, w)) return ::testing::AssertionFailure() << "element " << i;
      continue;
    }
    if (!(std::fabs(g - w) <= structured * scale))
      return ::testing::AssertionFailure() << "element " << i << ": " << g << " vs " << w;
  }
  return ::testing::AssertionSuccess();
}

struct model_case {
  const char* what;
  double gamma, theta;  // theta < 0: compound symmetry at rho = gamma
};
const model_case models[] = {
    {"cs", 0.35, -1},
    {"cs, negative rho", -0.02, -1},
    {"dec, theta 1", 0.6, 1.0},
    {"dec, linear band", 0.5, 1.0008},
    {"dec, theta 0.7", 0.6, 0.7},
    {"dec, flat band", 0.45, 0.0005},
    {"dec, theta 1.5", 0.5, 1.5},
};

// Every evaluator, the likelihood, scores, Hessians, least squares and the
// restricted-likelihood term on one data set.
void check_all(const gdata& d, const model_case& m, bool dense_derivs) {
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id), t = split_vec(d.times, d.id);
  const pieces z = split_vec(d.y || d.times, d.id);
  const matrix beta = col({0.9, 0.3, -0.7});
  const double s2 = 1.3;
  const int N = d.y.rows;
  if (m.theta < 0) {
    const matrix r = mat11(m.gamma);
    EXPECT_TRUE(agree(logdet_sum(cs_block, r, x), eval_det_bdmat(dense_cs, r, x)));
    EXPECT_TRUE(
        agree(quadform_sum(cs_block, r, x, x, 3), eval_quadform_bdmat(dense_cs, r, x, x, 3)));
    EXPECT_TRUE(agree(inrprod_sum(cs_block, r, x, z, x, 3, 2),
                      eval_wtd_inrprod(dense_cs, r, x, z, x, 3, 2)));
    EXPECT_TRUE(agree(m2ll_sum(cs_block, r, x, y, x, beta, s2, N),
                      mvn_value(dense_cs, r, x, y, x, beta, s2, N)));
    if (!dense_derivs) return;
    const mat_and_scalar g = glsbeta_sig2(x, y, 3, N, m.gamma),
                         gw = dense_ref::glsbeta_sig2(x, y, 3, N, m.gamma);
    EXPECT_TRUE(agree(g.mat, gw.mat));
    EXPECT_TRUE(agree(g.scal, gw.scal));
    const score_cs s = score_mvg_cs(x, y, beta, s2, m.gamma),
                   sw = dense_ref::score_mvg_cs(x, y, beta, s2, m.gamma);
    EXPECT_TRUE(agree(s.beta, sw.beta));
    EXPECT_TRUE(agree(s.sigma2, sw.sigma2));
    EXPECT_TRUE(agree(s.rho, sw.rho));
    const hess_cs h = hess_mvg_cs(x, y, beta, s2, m.gamma),
                  hw = dense_ref::hess_mvg_cs(x, y, beta, s2, m.gamma);
    EXPECT_TRUE(agree(h.beta, hw.beta));
    EXPECT_TRUE(agree(h.beta_rho, hw.beta_rho));
    EXPECT_TRUE(agree(h.sigma2, hw.sigma2));
    EXPECT_TRUE(agree(h.sigma2_rho, hw.sigma2_rho));
    EXPECT_TRUE(agree(h.rho, hw.rho));
    const xrx_terms a = xrx_logdet_cs(x, m.gamma, 3), aw = dense_ref::xrx_logdet_cs(x, m.gamma, 3);
    EXPECT_TRUE(agree(a.logdet, aw.logdet));
    EXPECT_TRUE(agree(a.grad, aw.grad));
    EXPECT_TRUE(agree(a.hess, aw.hess));
    return;
  }
  const matrix p = col({m.gamma, m.theta});
  EXPECT_TRUE(agree(logdet_sum(dec_block, p, t), eval_det_bdmat(dense_dec, p, t)));
  EXPECT_TRUE(
      agree(quadform_sum(dec_block, p, x, t, 3), eval_quadform_bdmat(dense_dec, p, x, t, 3)));
  EXPECT_TRUE(agree(inrprod_sum(dec_block, p, x, z, t, 3, 2),
                    eval_wtd_inrprod(dense_dec, p, x, z, t, 3, 2)));
  EXPECT_TRUE(agree(m2ll_sum(dec_block, p, x, y, t, beta, s2, N),
                    mvn_value(dense_dec, p, x, y, t, beta, s2, N)));
  if (!dense_derivs) return;
  EXPECT_TRUE(
      agree(score_mvg_dec(x, y, t, beta, s2, p), dense_ref::score_mvg_dec(x, y, t, beta, s2, p)));
  const hess_dec h = hess_mvg_dec(x, y, t, beta, s2, p),
                 hw = dense_ref::hess_mvg_dec(x, y, t, beta, s2, p);
  EXPECT_TRUE(agree(h.beta_gamma, hw.beta_gamma));
  EXPECT_TRUE(agree(h.beta_theta, hw.beta_theta));
  EXPECT_TRUE(agree(h.sigma2, hw.sigma2));
  EXPECT_TRUE(agree(h.sigma2_gamma, hw.sigma2_gamma));
  EXPECT_TRUE(agree(h.sigma2_theta, hw.sigma2_theta));
  EXPECT_TRUE(agree(h.corr, hw.corr));
  const xrx_terms a = xrx_logdet_dec(x, t, p, 3), aw = dense_ref::xrx_logdet_dec(x, t, p, 3);
  EXPECT_TRUE(agree(a.logdet, aw.logdet));
  EXPECT_TRUE(agree(a.grad, aw.grad));
  EXPECT_TRUE(agree(a.hess, aw.hess));
}

TEST(GaussianStructured, AgreesWithDenseFormsAtEverySize) {
  const struct { int n, clusters; } sizes[] = {{1, 4}, {2, 4}, {3, 4}, {7, 3}, {50, 2}};
  for (const auto& sz : sizes)
    for (times_kind kind : {sorted, unsorted, tied, integer_gaps}) {
      const gdata d = sized_data(sz.n, sz.clusters, kind);
      for (const model_case& m : models) {
        SCOPED_TRACE(::testing::Message()
                     << "n " << sz.n << ", " << kind_name[kind] << ", " << m.what);
        check_all(d, m, true);
      }
    }
}

// One cluster of 2000, unsorted times: W R = I and log det R by
// elimination, without a dense inverse (minutes at this size).
TEST(GaussianStructured, LargeClusterAgrees) {
  const gdata d = sized_data(2000, 1, unsorted);
  const int n = d.y.rows;
  for (const model_case& m : {models[0], models[2]}) {
    SCOPED_TRACE(m.what);
    const bool is_cs = m.theta < 0;
    const matrix par = is_cs ? mat11(m.gamma) : col({m.gamma, m.theta});
    const matrix r = is_cs ? cs(m.gamma, n) : dec(par, d.times);
    corr_inv w;
    inv_of(is_cs ? cs_block : dec_block, par, is_cs ? d.X : d.times, w);
    EXPECT_EQ(w.form, is_cs ? form_equi : form_tridiag);
    matrix wr;
    inv_apply(w, r, wr);
    EXPECT_TRUE(agree(wr, ident(n)));
    EXPECT_TRUE(agree(w.logdet, ref_logdet(r)));
  }
}

// The dense log-determinant sums the logarithms of the pivots: their
// product, which it once took, underflows at a few hundred rows.
TEST(GaussianStructured, DenseLogDeterminantOfALargeBlock) {
  const gdata d = sized_data(400, 1, sorted);
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id);
  const matrix rho = mat11(0.9), beta = col({0.9, 0.3, -0.7});
  const double ld = ref_logdet(cs(0.9, 400));
  EXPECT_TRUE(agree(eval_det_bdmat(dense_cs, rho, x), ld));
  EXPECT_TRUE(agree(logdet_sum(cs_block, rho, x), ld));
  EXPECT_TRUE(agree(mvn_value(dense_cs, rho, x, y, x, beta, 1.3, 400),
                    m2ll_sum(cs_block, rho, x, y, x, beta, 1.3, 400)));
}

// The Markov form is the inverse of the block as built, in any order of the
// times; ties, a missing time, gamma outside (0, 1) or theta outside the
// linear band leave the dense form, which is what the sweep gives.
TEST(GaussianStructured, FormOfTheInverse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    matrix times;
    double gamma, theta;
    inv_form form;
  } rows[] = {
      {"sorted", col({0, 0.5, 2, 2.25}), 0.6, 1.0, form_tridiag},
      {"unsorted", col({2, 0, 2.25, 0.5}), 0.6, 1.0, form_tridiag},
      {"one time", col({3}), 0.6, 1.0, form_tridiag},
      {"tied", col({0, 1, 1, 3}), 0.6, 1.0, form_dense},
      {"missing time", col({0, nan, 2}), 0.6, 1.0, form_dense},
      {"gamma 1", col({0, 1, 2}), 1.0, 1.0, form_dense},
      {"gamma above 1", col({0, 1, 2}), 1.2, 1.0, form_dense},
      {"theta 0.7", col({0, 1, 2}), 0.6, 0.7, form_dense},
      {"flat band", col({0, 1, 1}), 0.6, 0.0002, form_equi},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.what);
    const matrix p = col({c.gamma, c.theta});
    corr_inv w;
    inv_of(dec_block, p, c.times, w);
    EXPECT_EQ(w.form, c.form);
    const matrix r = dec(p, c.times);
    matrix want = r;
    isweep(want);
    matrix got;
    inv_apply(w, ident(r.rows), got);
    EXPECT_TRUE(agree(got, want));
    EXPECT_TRUE(agree(w.logdet, std::log(symdet(r)(0, 0))));
    for (int i = 0; i < r.rows; ++i)
      for (int j = 0; j < r.rows; ++j) EXPECT_TRUE(agree(inv_at(w, i, j), got(i, j)));
  }
}

// The pair sums are the products with the blocks dec_blocks forms.
TEST(GaussianStructured, PairSumsAreTheBlockProducts) {
  const matrix u = col({0.3, -1, 2, 0.5, 1}) || col({1, 1, -2, 0.1, 0.7});
  // the second: powers of gamma across the gap of 3000 underflow
  for (const matrix& t : {col({1.5, 0, 4, 2.2, 2.3}), col({0, 3000, 1, 3001.5, 2})})
    for (double theta : {0.0005, 0.6, 1.0, 1.0008, 2.3}) {
      SCOPED_TRACE(::testing::Message() << "theta " << theta << ", last time " << t(4, 0));
      const matrix p = col({0.55, theta});
      matrix b[dec_nderiv];
      dec_set s;
      s.dg = &b[dec_dg];
      s.dt = &b[dec_dt];
      s.dgg = &b[dec_dgg];
      s.dtt = &b[dec_dtt];
      s.dgt = &b[dec_dgt];
      dec_blocks(p, t, s);
      corr_inv w;
      inv_of(dec_block, p, t, w);
      // pair by pair, and (at theta 1) in the order of the times
      matrix du[dec_nderiv], dw[dec_nderiv];
      dec_apply(p, t, u, dec_nderiv, du);
      dec_apply(p, t, u, dec_nderiv, dw, &w);
      // from the list of the pairs, formed once for a pattern of times: the
      // same numbers, bit for bit
      dec_pair_list pl;
      dec_list_pairs(p, t, dec_nderiv, &w, pl);
      matrix dl[dec_nderiv];
      dec_apply_list(pl, p, t, u, dec_nderiv, dl, &w);
      double tr[dec_nderiv];
      dec_traces(p, t, w, dec_nderiv, tr);
      matrix wd;
      for (int k = 0; k < dec_nderiv; ++k) {
        EXPECT_TRUE(agree(du[k], b[k] * u));
        EXPECT_TRUE(agree(dw[k], b[k] * u));
        for (int i = 0; i < u.rows * u.cols; ++i) EXPECT_EQ(dl[k].data[i], dw[k].data[i]);
        inv_apply(w, b[k], wd);
        double want = 0.0;
        for (int i = 0; i < t.rows; ++i) want += wd(i, i);
        EXPECT_TRUE(agree(tr[k], want));
      }
    }
}

// The list is formed at the second cluster of the same times and dropped at
// new times; blocks above its size are not listed: their products are
// formed pair by pair, as without a list.
TEST(GaussianStructured, PairListFallsBackAboveItsSize) {
  {
    const matrix t = col({0, 1, 2.5}), p = col({0.6, 0.7});
    corr_inv w;
    inv_of(dec_block, p, t, w);
    dec_pair_list pl;
    dec_list_update(pl, true, p, t, 2, &w);
    EXPECT_EQ(pl.n, -1);
    dec_list_update(pl, false, p, t, 2, &w);
    EXPECT_EQ(pl.n, 3);
    EXPECT_EQ(pl.v.size(), 6u);
    dec_list_update(pl, true, p, t, 2, &w);
    EXPECT_EQ(pl.n, -1);
  }
  const int n = dec_list_max + 1;
  matrix t = newmat(n, 1), u = newmat(n, 1);
  for (int i = 0; i < n; ++i) {
    t(i, 0) = 0.5 * i + 0.01 * (i % 3);
    u(i, 0) = std::sin(0.3 * i);
  }
  const matrix p = col({0.7, 0.8});
  corr_inv w;
  inv_of(dec_block, p, t, w);
  dec_pair_list pl;
  dec_list_pairs(p, t, 2, &w, pl);
  EXPECT_EQ(pl.n, -1);
  EXPECT_TRUE(pl.v.empty());
  matrix a[2], b[2];
  dec_apply(p, t, u, 2, a, &w);
  dec_apply_list(pl, p, t, u, 2, b, &w);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < n; ++i) EXPECT_EQ(a[k](i, 0), b[k](i, 0));
}

// The entry points give the structured numbers: the likelihood at theta 1
// and the compound-symmetry score through the host's arrays.
TEST(GaussianStructured, EntryPointsUseTheStructuredForms) {
  const gdata d = sized_data(50, 3, unsorted);
  const pieces x = split_vec(d.X, d.id), y = split_vec(d.y, d.id), t = split_vec(d.times, d.id);
  std::vector<double> X = host(d.X), yv = host(d.y), id = host(d.id), tv = host(d.times);
  std::vector<double> b = {0.9, 0.3, -0.7}, par = {0.6, 1.0};
  int n = d.X.rows, p = 3;
  double s2 = 1.3, rho = 0.35, v = 0, ss = 0, sr = 0;
  std::vector<double> sb(3);
  host_clear_error();
  tesk_mvgl_intf(X.data(), &n, &p, yv.data(), id.data(), tv.data(), b.data(), &s2, par.data(), &v);
  const matrix beta = col({0.9, 0.3, -0.7});
  EXPECT_TRUE(agree(v, mvn_value(dense_dec, col({0.6, 1.0}), x, y, t, beta, s2, n)));
  score_mvg_cs_intf(&rho, b.data(), &s2, X.data(), yv.data(), id.data(), &n, &p, sb.data(), &ss,
                    &sr);
  const score_cs sw = dense_ref::score_mvg_cs(x, y, beta, s2, rho);
  EXPECT_TRUE(agree(from_S(sb.data(), 3, 1), sw.beta));
  EXPECT_TRUE(agree(sr, sw.rho));
  EXPECT_STREQ(host_last_error(), "");
}

}  // namespace
