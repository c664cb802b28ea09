// libFuzzer harness for every host entry point.
//
// The first input byte picks the entry point, the rest is read by a
// FuzzedDataProvider into counts, codes and arrays.  Every array has exactly
// the length the entry point's table gives for those counts (a negative count
// gets an empty array), each in its own heap block, so AddressSanitizer sees
// any access outside it.  Values come from classes chosen per element:
// small whole numbers, plain reals, NaN, infinities, huge and denormal
// numbers, zeros and raw bit patterns; identifiers from patterns (one
// cluster, pairs, odd runs, scattered repeats, non-whole, fractions next to
// their whole parts, huge, NaN).
//
// Beyond sanitizer findings the harness checks the boundary's promises:
// inputs are never written, a failure leaves every output (and every array
// read and written) untouched and names the entry point, and the engine's
// in/out counts come back in range; the blocked engine's numbers do not
// depend on its threads, and the likelihood fits' thread setting is what the
// call asked for (a refused call sets nothing).
//
// fuzz_harness.h holds the arrays, the input and the check; the front end's
// design entry points are in fuzz_front.cpp.
//
// Environment: VEMO_FUZZ_ONLY=<entry point> pins the entry point;
// VEMO_FUZZ_SEEDS=<dir> writes one seed input per entry point and exits;
// VEMO_FUZZ_TRACE=1 prints each call's outcome (for looking at a corpus).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_front.h"
#include "fuzz_harness.h"
#include "gaussian/blocks.h"
#include "host/bivariate_intf.h"
#include "host/gaussian_intf.h"
#include "host/gaussian_reml.h"
#include "gee/codes.h"
#include "gee/root_bracket.h"
#include "host/gaussian_threads.h"
#include "host/gaussian_visits.h"
#include "host/gee_engine.h"
#include "host/gee_ordinal.h"
#include "host/gee_shard.h"
#include "host/gee_vcov.h"
#include "host/guard.h"
#include "matrix/trap.h"

namespace {

using namespace fuzz;

void gaussian_case(input& in, int which) {
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in)), q = int_arg(cols_of(in));
  const int N = n.p[0], P = p.p[0], Q = q.p[0];
  arr id = in.ids(N);
  arr t = in.times(N, id);
  arr X = in.design(N, P), Z = in.design(N, Q);
  arr y = in.values(N), beta = in.values(P);
  arr rho = in.scalar(), sigma2 = in.scalar(), params = in.values(2);
  arr o1 = output(1), o2 = output(1), o3 = output(1);

  switch (which) {
    case 0: {
      call c{"eval_det_bdmat_cs_intf", {&id, &rho}, {&o1}, {&n}, {}};
      eval_det_bdmat_cs_intf(n.ptr(), id.ptr(), rho.ptr(), o1.ptr());
      c.check();
      break;
    }
    case 1: {
      call c{"eval_det_bdmat_dec_intf", {&id, &t, &params}, {&o1}, {&n}, {}};
      eval_det_bdmat_dec_intf(n.ptr(), id.ptr(), t.ptr(), params.ptr(), o1.ptr());
      c.check();
      break;
    }
    case 2: {
      arr r = output(static_cast<long long>(P) * P);
      call c{"eval_quadform_bdmat_cs_intf", {&X, &id, &rho}, {&r}, {&n, &p}, {}};
      eval_quadform_bdmat_cs_intf(X.ptr(), n.ptr(), p.ptr(), id.ptr(), rho.ptr(), r.ptr());
      c.check();
      break;
    }
    case 3: {
      arr r = output(static_cast<long long>(P) * P);
      call c{"eval_quadform_bdmat_dec_intf", {&X, &id, &t, &params}, {&r}, {&n, &p}, {}};
      eval_quadform_bdmat_dec_intf(X.ptr(), n.ptr(), p.ptr(), id.ptr(), t.ptr(), params.ptr(),
                                   r.ptr());
      c.check();
      break;
    }
    case 4: {
      arr r = output(static_cast<long long>(P) * Q);
      call c{"eval_wtd_inrprod_cs_intf", {&X, &Z, &id, &rho}, {&r}, {&n, &p, &q}, {}};
      eval_wtd_inrprod_cs_intf(X.ptr(), n.ptr(), p.ptr(), Z.ptr(), q.ptr(), id.ptr(), rho.ptr(),
                               r.ptr());
      c.check();
      break;
    }
    case 5: {
      arr r = output(static_cast<long long>(P) * Q);
      call c{"eval_wtd_inrprod_dec_intf", {&X, &Z, &id, &params, &t}, {&r}, {&n, &p, &q}, {}};
      eval_wtd_inrprod_dec_intf(X.ptr(), n.ptr(), p.ptr(), Z.ptr(), q.ptr(), id.ptr(), params.ptr(),
                                t.ptr(), r.ptr());
      c.check();
      break;
    }
    case 6: {
      arr b = output(P);
      call c{"glsbeta_sig2_intf", {&X, &y, &id, &rho}, {&b, &o1}, {&n, &p}, {}};
      glsbeta_sig2_intf(X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), rho.ptr(), b.ptr(), o1.ptr());
      c.check();
      break;
    }
    case 7: {
      call c{"mvgl_intf", {&X, &y, &id, &beta, &sigma2, &rho}, {&o1}, {&n, &p}, {}};
      mvgl_intf(X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), beta.ptr(), sigma2.ptr(), rho.ptr(),
                o1.ptr());
      c.check();
      break;
    }
    case 8: {
      call c{"tesk_mvgl_intf", {&X, &y, &id, &t, &beta, &sigma2, &params}, {&o1}, {&n, &p}, {}};
      tesk_mvgl_intf(X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), t.ptr(), beta.ptr(),
                     sigma2.ptr(), params.ptr(), o1.ptr());
      c.check();
      break;
    }
    case 9: {
      arr sb = output(P);
      call c{
          "score_mvg_cs_intf", {&rho, &beta, &sigma2, &X, &y, &id}, {&sb, &o1, &o2}, {&n, &p}, {}};
      score_mvg_cs_intf(rho.ptr(), beta.ptr(), sigma2.ptr(), X.ptr(), y.ptr(), id.ptr(), n.ptr(),
                        p.ptr(), sb.ptr(), o1.ptr(), o2.ptr());
      c.check();
      break;
    }
    case 10: {
      arr s = output(2);
      call c{"score_mvg_dec_intf", {&params, &beta, &sigma2, &X, &y, &id, &t}, {&s}, {&n, &p}, {}};
      score_mvg_dec_intf(params.ptr(), beta.ptr(), sigma2.ptr(), X.ptr(), y.ptr(), id.ptr(),
                         t.ptr(), n.ptr(), p.ptr(), s.ptr());
      c.check();
      break;
    }
    case 11: {
      arr hb = output(static_cast<long long>(P) * P), hbr = output(P);
      call c{"hess_mvg_cs_intf",
             {&rho, &beta, &sigma2, &X, &y, &id},
             {&hb, &hbr, &o1, &o2, &o3},
             {&n, &p},
             {}};
      hess_mvg_cs_intf(rho.ptr(), beta.ptr(), sigma2.ptr(), X.ptr(), y.ptr(), id.ptr(), n.ptr(),
                       p.ptr(), hb.ptr(), hbr.ptr(), o1.ptr(), o2.ptr(), o3.ptr());
      c.check();
      break;
    }
    default: {
      arr hbg = output(P), hbt = output(P), hc = output(4);
      call c{"hess_mvg_dec_intf",
             {&params, &beta, &sigma2, &X, &y, &id, &t},
             {&hbg, &hbt, &o1, &o2, &o3, &hc},
             {&n, &p},
             {}};
      hess_mvg_dec_intf(params.ptr(), beta.ptr(), sigma2.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(),
                        n.ptr(), p.ptr(), hbg.ptr(), hbt.ptr(), o1.ptr(), o2.ptr(), o3.ptr(),
                        hc.ptr());
      c.check();
      break;
    }
  }
}

// Bivariate parameters: arbitrary, or near a valid model (correlations in
// (0, 1), positive variances) so that the computations run to the end.
arr bivariate_parm(input& in) {
  arr a = in.values(9);
  if (in.byte() % 2 == 0) {
    static const double sane[9] = {0.3, 1, 4, 0.6, 1, 9, 0.5, 1, 2};
    for (int k = 0; k < 9; ++k)
      if (in.byte() % 4 != 0) a.p[k] = sane[k];
    a.keep.assign(a.p.get(), a.p.get() + 9);
  }
  return a;
}

void bivariate_case(input& in, int which) {
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in)), q = int_arg(cols_of(in));
  const int N = n.p[0], P = p.p[0], Q = q.p[0];
  arr id = in.ids(N);
  arr t = in.times(N, id);
  arr X = in.design(N, P), Z = in.design(N, Q);
  arr y = in.values(N), beta = in.values(P);
  arr parm = bivariate_parm(in);
  const long long k = P + 9LL;

  switch (which) {
    case 0: {
      const long long m = N > 0 ? 2LL * (N / 2) : 0;
      arr s = output(m * m);
      call c{"abvdecmat_intf", {&parm, &t}, {&s}, {&n}, {}};
      abvdecmat_intf(parm.ptr(), t.ptr(), n.ptr(), s.ptr());
      c.check();
      break;
    }
    case 1: {
      arr o = output(1);
      call c{"log_det_abvdec_intf", {&id, &t, &parm}, {&o}, {&n}, {}};
      log_det_abvdec_intf(n.ptr(), id.ptr(), t.ptr(), parm.ptr(), o.ptr());
      c.check();
      break;
    }
    case 2: {
      arr o = output(static_cast<long long>(P) * P);
      call c{"quadform_abvdec_intf", {&X, &id, &t, &parm}, {&o}, {&n, &p}, {}};
      quadform_abvdec_intf(X.ptr(), n.ptr(), p.ptr(), id.ptr(), t.ptr(), parm.ptr(), o.ptr());
      c.check();
      break;
    }
    case 3: {
      arr o = output(static_cast<long long>(P) * Q);
      call c{"wtd_inrprod_abvdec_intf", {&X, &Z, &id, &t, &parm}, {&o}, {&n, &p, &q}, {}};
      wtd_inrprod_abvdec_intf(X.ptr(), n.ptr(), p.ptr(), Z.ptr(), q.ptr(), id.ptr(), t.ptr(),
                              parm.ptr(), o.ptr());
      c.check();
      break;
    }
    case 4: {
      arr o = output(k);
      call c{"score_abvtesk_intf", {&X, &y, &id, &t, &beta, &parm}, {&o}, {&n, &p}, {}};
      score_abvtesk_intf(X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), t.ptr(), beta.ptr(),
                         parm.ptr(), o.ptr());
      c.check();
      break;
    }
    case 5: {
      arr o = output(k * k);
      call c{"hess_abvtesk_intf", {&X, &y, &id, &t, &beta, &parm}, {&o}, {&n, &p}, {}};
      hess_abvtesk_intf(X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), t.ptr(), beta.ptr(),
                        parm.ptr(), o.ptr());
      c.check();
      break;
    }
    default: {
      arr o = output(k * k);
      call c{"exphess_abvtesk_intf", {&X, &y, &id, &t, &beta, &parm}, {&o}, {&n, &p}, {}};
      exphess_abvtesk_intf(X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), t.ptr(), beta.ptr(),
                           parm.ptr(), o.ptr());
      c.check();
      break;
    }
  }
}

// The host sizes alpha_out for the unstructured model from the positions:
// the engine's dimension is 1 + the largest last position of a cluster, at
// most 1 + the largest whole non-negative position of any row.
long long unstructured_dim(const arr& t) {
  double top = -1;
  for (size_t i = 0; i < t.n; ++i) {
    const double u = std::trunc(t.p[i]);
    if (u >= 0 && u > top) top = u;
  }
  return top < 0 ? 1 : static_cast<long long>(top < 1e6 ? top : 1e6) + 1;
}

// The engine's outputs of one call.
struct engine_outputs {
  arr beta, alpha, scale, naive, robust, a1, a2, a3, quad, crit, roots;
  int iterations = -1;
  // bit for bit the same numbers as o's
  bool same(const engine_outputs& o) const {
    const arr* mine[] = {&beta, &alpha, &scale, &naive, &robust, &a1,
                         &a2,   &a3,    &quad,  &crit,  &roots};
    const arr* theirs[] = {&o.beta, &o.alpha, &o.scale, &o.naive, &o.robust, &o.a1,
                           &o.a2,   &o.a3,    &o.quad,  &o.crit,  &o.roots};
    for (int k = 0; k < 11; ++k)
      if (mine[k]->n &&
          std::memcmp(mine[k]->p.get(), theirs[k]->p.get(), mine[k]->n * sizeof(double)) != 0)
        return false;
    return iterations == o.iterations;
  }
};

// vemo_engine, or (blocks) vemo_engine_blocks, which reads its threads and
// block after the engine's arguments.
void engine_case(input& in, bool blocks) {
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  iarr na = int_arg(in.byte() % 16 == 0 ? in.count(-1, 0) : in.count(1, 4));
  iarr fam = int_arg(in.byte() % 8 == 0 ? in.count(-1, family_last + 2) : in.count(1, family_last));
  iarr corr = int_arg(in.byte() % 8 == 0 ? in.count(-1, corr_last + 2) : in.count(1, corr_last));
  const int N = n.p[0], P = p.p[0];
  arr id = in.ids(N);
  arr t = in.times(N, id);
  // Positions that would need an estimate too large to hold are folded;
  // ones the engine must refuse (46340 and beyond) stay, with a one-element
  // alpha_out, so that a refused call that still wrote would be seen.
  long long dim = 1;
  // the matrix estimates: over the positions (unstructured covariance and
  // correlation), or the given matrix itself (fixed)
  const bool by_positions = corr.p[0] == corr_unstructured || corr.p[0] == corr_unstructured_corr ||
                            corr.p[0] == corr_fixed;
  if (by_positions) {
    dim = unstructured_dim(t);
    if (dim > 64 && dim <= 46340) {
      for (size_t i = 0; i < t.n; ++i)
        if (std::isfinite(t.p[i])) t.p[i] = std::fmod(t.p[i], 64.0);
      t.keep.assign(t.p.get(), t.p.get() + t.n);
      dim = unstructured_dim(t);
    } else if (dim > 46340) {
      dim = 1;
    }
  }
  arr X = in.design(N, P), y = in.values(N), mult = in.values(N), off = in.values(N);
  arr beta0 = in.values(P), alpha0 = in.values(na.p[0]);
  arr tol = in.scalar(), stol = in.scalar(), lo = in.scalar(), hi = in.scalar(), step = in.scalar();
  if (in.byte() % 2 == 0) {  // mostly workable controls, to reach the passes
    tol.p[0] = tol.keep[0] = 1e-6;
    stol.p[0] = stol.keep[0] = 1e-6;
    lo.p[0] = lo.keep[0] = 0;
    hi.p[0] = hi.keep[0] = 1;
    step.p[0] = step.keep[0] = 0.01;
  }
  // The equicorrelation estimating function's terms of clusters under 64 rows
  // are dense, n^3 at every point of the root search: at 25 passes of up to
  // 70 points a cluster of 40 rows takes some 20 s instrumented, past the
  // unit's time limit, and five passes reach the same code.
  const bool equi = corr.p[0] == corr_equi || corr.p[0] == corr_equi_raw;
  iarr max_iter = int_arg(in.count(-2, equi ? 5 : 25)), smax = int_arg(in.count(-2, 40));
  iarr verbose = int_arg(in.byte() % 2), grid_n = int_arg(in.count(-2, 30));
  iarr fix = int_arg(in.count(0, 2));

  long long n_alpha_out = dim * dim;
  if (corr.p[0] == corr_fixed && na.p[0] > n_alpha_out) n_alpha_out = na.p[0];
  // vemo_engine_blocks: a few threads (now and then none, refused) over
  // blocks of a few clusters, or one block
  iarr threads = int_arg(1), block = int_arg(0), search = int_arg(0);
  if (blocks) {
    threads.p[0] = threads.keep = in.byte() % 16 == 0 ? in.count(-1, 0) : in.count(1, 3);
    block.p[0] = block.keep = in.count(-1, 4);
    // the bracketing root search mostly, now and then alpha held (2) or a code it refuses
    search.p[0] = search.keep = in.byte() % 16 == 0 ? in.count(-1, 3) : in.count(0, 1);
  }
  const int max_in = max_iter.p[0], smax_in = smax.p[0];

  // One fit on th threads into its own outputs; whether it succeeded.
  auto fit = [&](int th, engine_outputs& o) {
    iarr it = int_arg(max_in), sm = int_arg(smax_in), th_arg = int_arg(th);
    o.beta = output(P), o.alpha = output(n_alpha_out), o.scale = output(1);
    o.naive = output(static_cast<long long>(P) * P);
    o.robust = output(static_cast<long long>(P) * P);
    o.a1 = output(1), o.a2 = output(1), o.a3 = output(1), o.quad = output(1), o.crit = output(1);
    o.roots = output(blocks ? root_list_max : 0);
    std::vector<int> root_info(4 + root_list_max, 0);
    arr spare = output(0);  // never read or written
    call c{blocks ? "vemo_engine_blocks" : "vemo_engine",
           {&X, &y, &id, &t, &beta0, &alpha0, &tol, &stol, &lo, &hi, &step, &mult, &off},
           {&o.beta, &o.alpha, &o.scale, &o.naive, &o.robust, &o.a1, &o.a2, &o.a3, &o.quad, &o.crit,
            &o.roots},
           {&n, &p, &na, &fam, &corr, &verbose, &grid_n, &fix, &th_arg, &block, &search},
           {&it, &sm}};
    if (blocks) {
      vemo_engine_blocks(n.ptr(), p.ptr(), na.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(),
                         beta0.ptr(), o.beta.ptr(), it.ptr(), tol.ptr(), fam.ptr(), corr.ptr(),
                         alpha0.ptr(), o.alpha.ptr(), o.scale.ptr(), o.naive.ptr(), o.robust.ptr(),
                         o.a1.ptr(), o.a2.ptr(), o.a3.ptr(), stol.ptr(), sm.ptr(), verbose.ptr(),
                         lo.ptr(), hi.ptr(), grid_n.ptr(), step.ptr(), mult.ptr(), o.quad.ptr(),
                         o.crit.ptr(), spare.ptr(), off.ptr(), fix.ptr(), th_arg.ptr(), block.ptr(),
                         search.ptr(), o.roots.ptr(), root_info.data());
    } else {
      vemo_engine(n.ptr(), p.ptr(), na.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(), beta0.ptr(),
                  o.beta.ptr(), it.ptr(), tol.ptr(), fam.ptr(), corr.ptr(), alpha0.ptr(),
                  o.alpha.ptr(), o.scale.ptr(), o.naive.ptr(), o.robust.ptr(), o.a1.ptr(),
                  o.a2.ptr(), o.a3.ptr(), stol.ptr(), sm.ptr(), verbose.ptr(), lo.ptr(), hi.ptr(),
                  grid_n.ptr(), step.ptr(), mult.ptr(), o.quad.ptr(), o.crit.ptr(), spare.ptr(),
                  off.ptr(), fix.ptr());
    }
    o.iterations = it.p[0];
    if (!c.check()) return false;
    if (sm.p[0] != 0) fail(c.entry, "solver_max_iter does not read 0 after the call");
    if (it.p[0] < 0 || it.p[0] > (max_in > 0 ? max_in : 0))
      fail(c.entry, "max_iter came back outside 0 .. the limit");
    return true;
  };
  engine_outputs first;
  if (!fit(threads.p[0], first) || threads.p[0] == 1) return;
  // the numbers depend on the blocks, never on the threads
  engine_outputs one;
  host_clear_error();
  if (!fit(1, one)) fail("vemo_engine_blocks", "the fit fails on one thread only");
  if (!first.same(one)) fail("vemo_engine_blocks", "the numbers depend on the threads");
}

// The covariance pass: the engine's data with the fit's estimates, a type
// code and its constants; the failure code and cluster are outputs.
void vcov_case(input& in) {
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  iarr fam = int_arg(in.byte() % 8 == 0 ? in.count(-1, 6) : in.count(1, 4));
  iarr corr = int_arg(in.byte() % 8 == 0 ? in.count(-1, 10) : in.count(1, 8));
  iarr type = int_arg(in.byte() % 8 == 0 ? in.count(-1, 10) : in.count(1, 8));
  iarr want = int_arg(in.byte() % 2);
  const int N = n.p[0], P = p.p[0];
  arr id = in.ids(N);
  arr t = in.times(N, id);
  long long dim = 1;
  // the matrix estimates: over the positions (unstructured covariance and
  // correlation), or the given matrix itself (fixed)
  const bool by_positions = corr.p[0] == corr_unstructured || corr.p[0] == corr_unstructured_corr ||
                            corr.p[0] == corr_fixed;
  if (by_positions) {
    dim = unstructured_dim(t);
    if (dim > 64) {
      for (size_t i = 0; i < t.n; ++i)
        if (std::isfinite(t.p[i])) t.p[i] = std::fmod(t.p[i], 64.0);
      t.keep.assign(t.p.get(), t.p.get() + t.n);
      dim = unstructured_dim(t);
      if (dim > 64) dim = 1;
    }
  }
  // mostly the true number of clusters, sometimes another
  int runs = 0;
  for (int i = 0; i < N; ++i)
    if (i == 0 || !(id.p[i] == id.p[i - 1])) ++runs;
  iarr k = int_arg(in.byte() % 8 == 0 ? in.count(-1, 50) : runs);
  iarr na = int_arg(in.byte() % 16 == 0 ? in.count(-1, 4) : static_cast<int>(dim * dim));
  arr X = in.design(N, P), y = in.values(N), mult = in.values(N), off = in.values(N);
  arr beta = in.values(P), alpha = in.values(na.p[0]);
  arr scale = in.scalar(), b = in.scalar(), d = in.scalar(), r = in.scalar();
  if (in.byte() % 2 == 0) {  // mostly workable constants, to reach the pass
    scale.p[0] = scale.keep[0] = 1.5;
    b.p[0] = b.keep[0] = 0.75;
    d.p[0] = d.keep[0] = 2;
    r.p[0] = r.keep[0] = 1;
  }
  const long long pp = static_cast<long long>(P) * P;
  arr v = output(pp), naive = output(pp), meat = output(pp);
  arr scores = output(want.p[0] ? static_cast<long long>(k.p[0]) * P : 0);
  iarr pieces_want = int_arg(want.p[0]);
  arr pieces = output(pieces_want.p[0] ? 2LL * k.p[0] * pp : 0);
  iarr failure = int_arg(-9), cluster = int_arg(-9);
  call c{"vemo_gee_vcov",
         {&X, &y, &id, &t, &beta, &off, &mult, &alpha, &scale, &b, &d, &r},
         {&v, &naive, &meat, &scores, &pieces},
         {&n, &p, &na, &k, &fam, &corr, &type, &want, &pieces_want},
         {&failure, &cluster}};
  vemo_gee_vcov(n.ptr(), p.ptr(), na.ptr(), k.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(),
                beta.ptr(), off.ptr(), mult.ptr(), fam.ptr(), corr.ptr(), alpha.ptr(), scale.ptr(),
                type.ptr(), b.ptr(), d.ptr(), r.ptr(), want.ptr(), v.ptr(), naive.ptr(), meat.ptr(),
                scores.ptr(), pieces_want.ptr(), pieces.ptr(), failure.ptr(), cluster.ptr());
  if (c.check() &&
      (failure.p[0] < 0 || failure.p[0] > 5 || cluster.p[0] < -1 || cluster.p[0] >= runs))
    fail(c.entry, "the failure code or cluster came back out of range");
}

// The restricted-likelihood term: cases 0 (compound symmetry) and 1.
void reml_case(input& in, int which) {
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  const int N = n.p[0], P = p.p[0];
  arr id = in.ids(N);
  arr t = in.times(N, id);
  arr X = in.design(N, P);
  arr rho = in.scalar(), params = in.values(2);
  const int q = which == 0 ? 1 : 2;
  arr ld = output(1), g = output(q), h = output(q * q);
  if (which == 0) {
    call c{"xrx_logdet_cs_intf", {&X, &id, &rho}, {&ld, &g, &h}, {&n, &p}, {}};
    xrx_logdet_cs_intf(X.ptr(), n.ptr(), p.ptr(), id.ptr(), rho.ptr(), ld.ptr(), g.ptr(), h.ptr());
    c.check();
  } else {
    call c{"xrx_logdet_dec_intf", {&X, &id, &t, &params}, {&ld, &g, &h}, {&n, &p}, {}};
    xrx_logdet_dec_intf(X.ptr(), n.ptr(), p.ptr(), id.ptr(), t.ptr(), params.ptr(), ld.ptr(),
                        g.ptr(), h.ptr());
    c.check();
  }
}

// The restricted fit's fused passes (vemo_reml_score, vemo_reml_hess): the
// model code mostly 1 or 2, the times mostly n long (any length for
// compound symmetry, whose times are not read).
void reml_fused_case(input& in, int which) {
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  const int N = n.p[0], P = p.p[0];
  iarr model = int_arg(in.byte() % 8 == 0 ? in.count(-1, 3) : 1 + in.byte() % 2);
  const int q = model.p[0] == 2 ? 2 : 1;
  iarr nt = int_arg(in.byte() % 8 == 0 ? in.count(-1, 41) : N);
  arr id = in.ids(N);
  arr t = nt.p[0] == N ? in.times(N, id) : in.values(nt.p[0]);
  arr X = in.design(N, P);
  arr y = in.values(N), beta = in.values(P), xwx = in.design(P, P);
  arr sigma2 = in.scalar(), params = in.values(q);
  if (which == 0) {
    arr sc = output(q), g = output(q);
    call c{"vemo_reml_score",
           {&X, &y, &id, &t, &beta, &sigma2, &params, &xwx},
           {&sc, &g},
           {&model, &n, &p, &nt},
           {}};
    vemo_reml_score(model.ptr(), X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), t.ptr(), nt.ptr(),
                    beta.ptr(), sigma2.ptr(), params.ptr(), xwx.ptr(), sc.ptr(), g.ptr());
    c.check();
  } else {
    const long long pp = P > 0 ? static_cast<long long>(P) * P : 0, pq = P > 0 ? P * q : 0;
    arr hb = output(pp), hbc = output(pq), xwr = output(P > 0 ? P : 0), hs = output(1),
        hsc = output(q), hc = output(q * q), xh = output(q * q);
    call c{"vemo_reml_hess",
           {&X, &y, &id, &t, &beta, &sigma2, &params},
           {&hb, &hbc, &xwr, &hs, &hsc, &hc, &xh},
           {&model, &n, &p, &nt},
           {}};
    vemo_reml_hess(model.ptr(), X.ptr(), n.ptr(), p.ptr(), y.ptr(), id.ptr(), t.ptr(), nt.ptr(),
                   beta.ptr(), sigma2.ptr(), params.ptr(), hb.ptr(), hbc.ptr(), xwr.ptr(), hs.ptr(),
                   hsc.ptr(), hc.ptr(), xh.ptr());
    c.check();
  }
}

// A worker's share of the distributed fit: one operation on its clusters
// (1 to 4; the data arrays n long) or the master's on the totals (5 to 7;
// as the master calls them, every data array, beta and the residuals hold
// one number).  Nothing is kept between calls.  The totals and the output
// mostly have the length the operation asks for; the residuals are written
// by operation 1 only (the raw ones for the raw equicorrelation model).
void shard_case(input& in) {
  iarr op = int_arg(in.byte() % 16 == 0 ? in.count(-1, 9) : in.count(1, 7));
  iarr fam = int_arg(in.byte() % 8 == 0 ? in.count(-1, family_last + 2) : in.count(1, family_last));
  iarr corr = int_arg(in.byte() % 8 == 0 ? in.count(-1, corr_last + 2) : in.count(1, corr_last));
  const int OP = op.p[0], code = corr.p[0];
  const bool master = OP >= 5 && OP <= 7;
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  // the master's steps read no design: now and then a count of columns
  // whose totals would not fit an int
  if (master && in.byte() % (OP == 5 ? 4 : 16) == 0) p.p[0] = p.keep = in.count(32767, 46341);
  const int N = n.p[0], P = p.p[0];
  const int rows = master ? 1 : N;
  arr id = in.ids(rows);
  arr t = in.times(rows, id);
  if (corr_alpha_matrix(code) || code == corr_ar1) {  // positions and waves kept small
    for (size_t i = 0; i < t.n; ++i)
      if (std::isfinite(t.p[i])) t.p[i] = std::fmod(t.p[i], 16.0);
    t.keep.assign(t.p.get(), t.p.get() + t.n);
  }
  arr X = master ? in.values(1) : in.design(N, P);
  arr y = in.values(rows), mult = in.values(rows), off = in.values(rows);
  arr beta = in.values(OP == 1 || OP == 4 ? P : 1);
  arr resid = in.values(rows), resid_raw = in.values(rows);
  const long long T = unstructured_dim(t);
  int runs = 0;
  for (size_t i = 0; i < id.n; ++i)
    if (i == 0 || !(id.p[i] == id.p[i - 1])) ++runs;

  // the totals and the output as the operation takes them
  const long long pp = static_cast<long long>(P) * P;
  const bool estfun = (code >= corr_markov && code <= corr_markov_quadratic) || code == corr_equi ||
                      code == corr_equi_raw;
  const int points = in.count(0, 4), lags = in.count(1, 5);
  long long np = 1, nout = 0;
  switch (OP) {
    case 1: nout = 2; break;
    case 2: nout = code == corr_exchangeable ? 2 : 0; break;  // the others: below
    case 3: np = 1 + points, nout = estfun ? 3 * points : 0; break;
    case 4: np = corr_alpha_matrix(code) ? T * T : 1, nout = 2 * pp + P + 2; break;
    case 5: np = 2 * pp + P + 2, nout = P + 2 * pp + 1; break;
    case 6: np = 2 * T * T + 1, nout = T * T; break;
    case 7: np = 2 * lags + 1, nout = 1; break;
  }
  if (np > 1 << 20 || in.byte() % 8 == 0) np = in.count(-1, 12);
  arr par = in.values(np);
  if (par.n > 0 && in.byte() % 2 == 0) {  // workable totals where they are counts
    if (OP == 2) par.p[0] = static_cast<double>(T);
    if (OP == 3) par.p[0] = 1;
    if (OP == 6) par.p[par.n - 1] = runs;
    if (OP == 7)
      for (size_t k = 0; k < par.n / 2; ++k) par.p[k] = in.count(0, 4);
    par.keep.assign(par.p.get(), par.p.get() + par.n);
  }
  // the moments by position or lag: as many as the dimension sent asks for
  if (OP == 2 && par.n > 0 && par.p[0] >= 1 && par.p[0] <= 64) {
    const long long d = static_cast<long long>(par.p[0]);
    if (code == corr_unstructured || code == corr_unstructured_corr) nout = 2 * d * d;
    if (code == corr_ar1) nout = 2 * d;
  }
  if (nout > 1 << 20 || in.byte() % 8 == 0) nout = in.count(-1, 12);
  iarr n_par = int_arg(static_cast<int>(np)), n_out = int_arg(static_cast<int>(nout));
  arr out = output(nout);

  call c{"vemo_engine_shard",
         {&X, &y, &id, &t, &mult, &off, &beta, &par},
         {&out},
         {&op, &n, &p, &fam, &corr, &n_par, &n_out},
         {}};
  if (OP == 1) {
    c.both = {&resid};
    (code == corr_equi_raw ? c.both : c.in).push_back(&resid_raw);
  } else {
    c.in.push_back(&resid);
    c.in.push_back(&resid_raw);
  }
  // the arrays' true lengths, as the R side sends them
  double lengths[9];
  int k = 0;
  for (const arr* a : {&X, &y, &id, &t, &mult, &off, &beta, &resid, &resid_raw})
    lengths[k++] = static_cast<double>(a->n);
  vemo_engine_shard(op.ptr(), n.ptr(), p.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(), mult.ptr(),
                    off.ptr(), fam.ptr(), corr.ptr(), beta.ptr(), n_par.ptr(), par.ptr(),
                    resid.ptr(), resid_raw.ptr(), n_out.ptr(), out.ptr(), lengths);
  c.check();
}

// The likelihood fits' threads: the setting checked against what the call
// asked for (a refused call sets nothing), a likelihood entry point run on
// a few threads and small blocks, then the setting put back as it was.
void threads_case(input& in) {
  const int before = gauss_threads(), before_block = gauss_block();
  static const int odd[] = {-1, 0, 1024, 1025, INT_MIN, INT_MAX};
  iarr threads = int_arg(in.byte() % 8 == 0 ? odd[in.byte() % 6] : in.count(1, 4));
  iarr block = int_arg(in.count(-2, 6)), previous = int_arg(-9);
  const int T = threads.p[0], B = block.p[0];
  call c{"vemo_lik_threads", {}, {}, {&threads, &block}, {&previous}};
  vemo_lik_threads(threads.ptr(), block.ptr(), previous.ptr());
  const bool ok = c.check();
  const int now = gauss_threads(), now_block = gauss_block();
  if (!ok) {
    if (now != before || now_block != before_block) fail(c.entry, "a refused call set threads");
    return;
  }
  if (previous.p[0] != before) fail(c.entry, "previous is not the number set before");
  if (now != T || now_block != (B < 0 ? before_block : B == 0 ? gee_block_clusters : B))
    fail(c.entry, "the threads or the block are not the ones asked for");
  if (T <= 4) {
    host_clear_error();
    gaussian_case(in, in.byte() % 13);
  }
  set_gauss_threads(before);
  set_gauss_block(before_block);
}

// The structures over visits (vemo_visit_pass), sized as the fit sizes its
// arrays: params npar long, cinv p x p when reml is 1 (one number
// otherwise).  The counts are mostly those of a valid model, positions and
// groups mostly in range; odd ones (huge visit counts included) must be
// refused.  The integer arrays are proved unchanged as the others are.
void visit_case(input& in) {
  static const int odd[] = {-1, 0, 5, 70000, INT_MAX};
  iarr code = int_arg(in.byte() % 8 == 0 ? odd[in.byte() % 5] : in.count(1, 4));
  iarr nvisit = int_arg(in.byte() % 16 == 0 ? odd[in.byte() % 5] : in.count(1, 6));
  iarr ngroup = int_arg(in.byte() % 16 == 0 ? odd[in.byte() % 5] : in.count(1, 3));
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  const int N = n.p[0], P = p.p[0], V = nvisit.p[0], G = ngroup.p[0];
  const int nc = code.p[0] == 1 || code.p[0] == 4 ? 1
                 : code.p[0] == 2                 ? (V > 1 && V <= 6 ? V - 1 : 0)
                 : code.p[0] == 3                 ? (V > 1 && V <= 6 ? V * (V - 1) / 2 : 0)
                                                  : 0;
  const int q = nc + (G >= 1 && G <= 3 ? G - 1 : 0);
  iarr npar = int_arg(in.byte() % 8 == 0 ? in.count(-1, 20) : q);
  iarr level = int_arg(in.byte() % 8 == 0 ? in.count(-2, 4) : in.count(0, 2));
  iarr reml = int_arg(in.byte() % 2);
  const int Q = npar.p[0];
  arr id = in.ids(N);
  arr X = in.design(N, P);
  arr y = in.values(N), beta = in.values(P), sigma2 = in.scalar();
  arr params = in.values(Q);
  if (in.byte() % 2 == 0) {  // correlations and ratios that make S positive definite
    for (size_t k = 0; k < params.n; ++k)
      params.p[k] = static_cast<int>(k) < nc ? 0.1 + 0.05 * (in.byte() % 8) : 0.5 + in.byte() % 3;
    params.keep.assign(params.p.get(), params.p.get() + params.n);
  }
  arr cinv = reml.p[0] ? in.design(P, P) : in.scalar();
  const size_t rows = count_of(N);
  std::unique_ptr<int[]> pos(new int[rows]), grp(new int[rows]);
  const int vmax = V >= 1 && V <= 6 ? V : 6, gmax = G >= 1 && G <= 3 ? G : 3;
  int at = 0;
  for (size_t i = 0; i < rows; ++i) {
    at = (i > 0 && id.p[i] == id.p[i - 1]) ? at + 1 : 0;
    const int b = in.byte();
    pos[i] = b % 32 == 0 ? in.count(-2, 8) : b % 2 ? at % vmax : in.count(0, vmax - 1);
    grp[i] = b % 32 == 1 ? in.count(-2, 4) : in.count(0, gmax - 1);
  }
  const std::vector<int> pos_keep(pos.get(), pos.get() + rows),
      grp_keep(grp.get(), grp.get() + rows);
  const long long qq = Q > 0 ? static_cast<long long>(Q) * Q : 0, pq = P > 0 && Q > 0 ? P * Q : 0;
  arr ld = output(1), zwz = output(P >= 0 ? static_cast<long long>(P + 1) * (P + 1) : 0),
      rwr = output(1), sc = output(Q), xg = output(Q), hss = output(1), hbc = output(pq),
      hsc = output(Q), hcc = output(qq), xwr = output(P), xh = output(qq);
  call c{"vemo_visit_pass",
         {&params, &X, &y, &id, &beta, &sigma2, &cinv},
         {&ld, &zwz, &rwr, &sc, &xg, &hss, &hbc, &hsc, &hcc, &xwr, &xh},
         {&code, &nvisit, &ngroup, &npar, &n, &p, &level, &reml},
         {}};
  vemo_visit_pass(code.ptr(), nvisit.ptr(), ngroup.ptr(), params.ptr(), npar.ptr(), X.ptr(),
                  n.ptr(), p.ptr(), y.ptr(), id.ptr(), pos.get(), grp.get(), beta.ptr(),
                  sigma2.ptr(), level.ptr(), reml.ptr(), cinv.ptr(), ld.ptr(), zwz.ptr(), rwr.ptr(),
                  sc.ptr(), xg.ptr(), hss.ptr(), hbc.ptr(), hsc.ptr(), hcc.ptr(), xwr.ptr(),
                  xh.ptr());
  if (!std::equal(pos_keep.begin(), pos_keep.end(), pos.get()) ||
      !std::equal(grp_keep.begin(), grp_keep.end(), grp.get()))
    fail(c.entry, "an input array was written");
  c.check();
}

// The cumulative-link pass (vemo_ordinal_pass): clusters that add up to the
// rows and categories 1..k+1 mostly, odd counts, sizes, categories, alpha
// and links now and then, which must be refused.  The integer arrays are
// proved unchanged as the others are.
void ordinal_case(input& in) {
  static const int odd[] = {-1, 0, 1001, 70000, INT_MAX};
  iarr n = int_arg(rows_of(in)), p = int_arg(cols_of(in));
  iarr k = int_arg(in.byte() % 16 == 0 ? odd[in.byte() % 5] : in.count(1, 4));
  const int N = n.p[0], P = p.p[0], K = k.p[0];
  std::vector<int> runs;
  for (int left = N; left > 0;) {
    const int s = std::min(left, 1 + in.byte() % 4);
    runs.push_back(s);
    left -= s;
  }
  iarr nc = int_arg(in.byte() % 16 == 0 ? in.count(-1, 45) : static_cast<int>(runs.size()));
  const size_t C = count_of(nc.p[0]), rows = count_of(N);
  std::unique_ptr<int[]> sizes(new int[C]), y(new int[rows]);
  for (size_t c = 0; c < C; ++c) sizes[c] = c < runs.size() ? runs[c] : 1 + in.byte() % 3;
  if (C && in.byte() % 16 == 0) sizes[in.byte() % C] += in.count(-3, 3);
  const int top = K >= 1 && K <= 4 ? K + 1 : 5;
  for (size_t i = 0; i < rows; ++i) y[i] = in.byte() % 32 == 0 ? in.count(-1, 7) : in.count(1, top);
  const std::vector<int> sizes_keep(sizes.get(), sizes.get() + C), y_keep(y.get(), y.get() + rows);
  const int Q = K >= 1 && K <= 1000 && P >= 0 ? K + P : 0;
  arr X = in.design(N, P), off = in.values(N);
  arr theta = in.values(Q);
  if (in.byte() % 2 == 0) {  // ordered thresholds and small slopes: a pass that runs
    for (int j = 0; j < Q; ++j) theta.p[j] = j < K ? -1.0 + j : 0.1 * (in.byte() % 5);
    theta.keep.assign(theta.p.get(), theta.p.get() + theta.n);
  }
  arr alpha = in.scalar();
  if (in.byte() % 8 != 0) {  // a correlation in range for clusters of up to 4 rows
    alpha.p[0] = 0.1 * (in.byte() % 5) - 0.1;
    alpha.keep.assign(alpha.p.get(), alpha.p.get() + 1);
  }
  iarr has_off = int_arg(in.byte() % 2),
       link = int_arg(in.byte() % 16 == 0 ? in.count(-1, 5) : in.count(1, 3));
  iarr jac = int_arg(in.byte() % 2), scores = int_arg(in.byte() % 2);
  iarr threads = int_arg(in.byte() % 16 == 0 ? in.count(-1, 0) : in.count(1, 3));
  const long long qq = static_cast<long long>(Q) * Q;
  arr u = output(Q), info = output(qq), jo = output(jac.p[0] ? qq : 0),
      so = output(scores.p[0] ? static_cast<long long>(C) * Q : 0), mom = output(3);
  iarr bad = int_arg(-1);
  call c{"vemo_ordinal_pass",
         {&X, &off, &theta, &alpha},
         {&u, &info, &jo, &so, &mom},
         {&n, &p, &k, &nc, &has_off, &link, &jac, &scores, &threads},
         {&bad}};
  vemo_ordinal_pass(n.ptr(), p.ptr(), k.ptr(), nc.ptr(), sizes.get(), y.get(), X.ptr(), off.ptr(),
                    has_off.ptr(), link.ptr(), theta.ptr(), alpha.ptr(), jac.ptr(), scores.ptr(),
                    threads.ptr(), u.ptr(), info.ptr(), jo.ptr(), so.ptr(), mom.ptr(), bad.ptr());
  if (!std::equal(sizes_keep.begin(), sizes_keep.end(), sizes.get()) ||
      !std::equal(y_keep.begin(), y_keep.end(), y.get()))
    fail(c.entry, "an input array was written");
  if (c.check() && (bad.p[0] < -1 || bad.p[0] >= nc.p[0]))
    fail(c.entry, "the failing cluster is out of range");
}

const char* const entry_names[] = {"eval_det_bdmat_cs_intf",
                                   "eval_det_bdmat_dec_intf",
                                   "eval_quadform_bdmat_cs_intf",
                                   "eval_quadform_bdmat_dec_intf",
                                   "eval_wtd_inrprod_cs_intf",
                                   "eval_wtd_inrprod_dec_intf",
                                   "glsbeta_sig2_intf",
                                   "mvgl_intf",
                                   "tesk_mvgl_intf",
                                   "score_mvg_cs_intf",
                                   "score_mvg_dec_intf",
                                   "hess_mvg_cs_intf",
                                   "hess_mvg_dec_intf",
                                   "abvdecmat_intf",
                                   "log_det_abvdec_intf",
                                   "quadform_abvdec_intf",
                                   "wtd_inrprod_abvdec_intf",
                                   "score_abvtesk_intf",
                                   "hess_abvtesk_intf",
                                   "exphess_abvtesk_intf",
                                   "vemo_engine",
                                   "xrx_logdet_cs_intf",
                                   "xrx_logdet_dec_intf",
                                   "vemo_gee_vcov",
                                   "vemo_front_std",
                                   "vemo_front_cross",
                                   "vemo_front_irls",
                                   "vemo_front_refine",
                                   "vemo_front_std_start",
                                   "vemo_engine_blocks",
                                   "vemo_engine_shard",
                                   "vemo_lik_threads",
                                   "vemo_reml_score",
                                   "vemo_reml_hess",
                                   "vemo_visit_pass",
                                   "vemo_ordinal_pass"};
const int n_entries = sizeof entry_names / sizeof entry_names[0];
int pinned = -1;

void quiet(const char*) {}

// One seed per entry point: the selector byte and a fixed pseudo-random tail.
void write_seeds(const char* dir) {
  uint32_t state = 12345;
  for (int e = 0; e < n_entries; ++e) {
    const std::string path = std::string(dir) + "/seed_" + entry_names[e];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    std::fputc(e, f);
    for (int i = 0; i < 2048; ++i) {
      state = state * 1103515245u + 12345u;
      std::fputc(static_cast<int>(state >> 24), f);
    }
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelm_set_writers(quiet, quiet);  // the progress lines would flood the log
  fuzz::trace = std::getenv("VEMO_FUZZ_TRACE") != nullptr;
  if (const char* dir = std::getenv("VEMO_FUZZ_SEEDS")) {
    write_seeds(dir);
    std::exit(0);
  }
  if (const char* only = std::getenv("VEMO_FUZZ_ONLY")) {
    for (int e = 0; e < n_entries; ++e)
      if (std::strcmp(only, entry_names[e]) == 0) pinned = e;
    if (pinned < 0) {
      std::fprintf(stderr, "VEMO_FUZZ_ONLY: no entry point named %s\n", only);
      std::exit(1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = pinned >= 0 ? pinned : data[0] % n_entries;
  input in(data + 1, size - 1);
  host_clear_error();
  if (which < 13)
    gaussian_case(in, which);
  else if (which < 20)
    bivariate_case(in, which - 13);
  else if (which == 20)
    engine_case(in, false);
  else if (which < 23)
    reml_case(in, which - 21);
  else if (which == 23)
    vcov_case(in);
  else if (which < 29)
    front_case(in, which - 24);
  else if (which == 29)
    engine_case(in, true);
  else if (which == 30)
    shard_case(in);
  else if (which == 31)
    threads_case(in);
  else if (which < 34)
    reml_fused_case(in, which - 32);
  else if (which == 34)
    visit_case(in);
  else
    ordinal_case(in);
  return 0;
}
