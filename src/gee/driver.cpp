#include "driver.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ar1.h"
#include "basic_corr.h"
#include "blocks.h"
#include "cluster_terms.h"
#include "corr_matrix.h"
#include "equi.h"
#include "markov.h"
#include "pass.h"
#include "pieces.h"
#include "secant.h"

bool gee_corr_select(int code, gee_corr* out) {
  switch (code) {
    case corr_independence: *out = gee_corr{code, zeralp, nullptr, mident}; return true;
    case corr_exchangeable: *out = gee_corr{code, LZ_exchalp, nullptr, exinv}; return true;
    case corr_markov: *out = gee_corr{code, nullptr, UJ_fom_eval, fominv}; return true;
    case corr_markov_gaussian: *out = gee_corr{code, nullptr, UG_fom_eval, fominv}; return true;
    case corr_markov_quadratic: *out = gee_corr{code, nullptr, UQ_fom_eval, fominv}; return true;
    case corr_unstructured: *out = gee_corr{code, Pomrel_unstr, nullptr, unstrinv}; return true;
    case corr_equi: *out = gee_corr{code, nullptr, UJ_equi_eval, exinv}; return true;
    case corr_equi_raw: *out = gee_corr{code, nullptr, UJ_equi_eval, exinv}; return true;
    case corr_ar1: *out = gee_corr{code, ls_ar1alp, nullptr, fominv}; return true;
    case corr_fixed: *out = gee_corr{code, fixed_alp, nullptr, unstrinv}; return true;
    case corr_unstructured_corr:
      *out = gee_corr{code, unstr_corr_alp, nullptr, unstrinv};
      return true;
    default: return false;
  }
}

namespace {

// Values of an estimating function already computed in one solver call, by
// the bits of alpha.  The engine's functions are pure, so a point the solver
// comes back to (each secant step starts from the point the step before it
// evaluated, the first from the best grid point) takes the value it had.
struct memo {
  std::unordered_map<std::uint64_t, matrix> seen;
  template <class F>
  matrix operator()(double x, const F& f) {
    std::uint64_t key;
    std::memcpy(&key, &x, sizeof key);
    const auto hit = seen.find(key);
    if (hit != seen.end()) return hit->second;
    matrix v = f(x);
    seen.emplace(key, v);
    return v;
  }
};

// How a pass splits its sums: the blocks of clusters, the rows of every
// block (the last block takes every row after its first, those of clusters
// past the count included) and the threads.
struct pass_plan {
  cluster_blocks blocks;
  std::vector<int> row_first;
  int threads;
  int count() const { return blocks.count(); }
  void run(const std::function<void(int)>& body) const { run_blocks(count(), threads, body); }
};

pass_plan plan_of(const cluster_runs& runs, int n_obs, const gee_control& ctl) {
  pass_plan pl;
  pl.blocks = blocks_of(runs.count, ctl.block);
  pl.threads = ctl.threads;
  const int nb = pl.blocks.count();
  pl.row_first.resize(static_cast<size_t>(nb) + 1);
  for (int b = 0; b < nb; ++b) {
    const int k = pl.blocks.begin(b);
    pl.row_first[b] = b == 0 ? 0 : (k < runs.runs() ? runs.first(k) : n_obs);
  }
  pl.row_first[nb] = n_obs;
  return pl;
}

markov_sums operator+(const markov_sums& a, const markov_sums& b) {
  return markov_sums{a.u + b.u, a.info + b.info, a.w + b.w};
}

exch_sums operator+(const exch_sums& a, const exch_sums& b) {
  return exch_sums{a.cross + b.cross, a.pairs + b.pairs};
}

// Sum of per-block values in block order, the first block's value first.
template <class T>
T block_total(const std::vector<T>& v) {
  T t = v[0];
  for (size_t b = 1; b < v.size(); ++b) t = t + v[b];
  return t;
}

// The alpha step of the solver codes: the secant solver on the residuals,
// with the Markov and equicorrelation functions evaluated on one cutting of
// the residuals into clusters for all of the solver's points, block by
// block.  The cutting is made at the first evaluation, where the functions
// themselves would first cut.
matrix solve_alpha(const gee_corr& corr, const matrix& res, const gee_data& d, double phi, int p,
                   double alpha, const gee_control& ctl, const pass_plan& pl, double prev_root,
                   root_report* rep) {
  memo known;
  auto solve = [&](const auto& value) {
    return secant_solve_with([&](double x) { return known(x, value); }, ctl.grid_lo, ctl.grid_hi,
                             ctl.grid_n, ctl.secant_step, ctl.solver_tol, ctl.solver_max_iter);
  };
  const int nb = pl.count();
  markov_kind kind;
  if (markov_kind_of(corr.estfun, &kind)) {
    std::unique_ptr<markov_pairs> q;
    std::vector<markov_sums> part(nb);
    const double phi_used = kind == markov_uq ? 0.0 : phi;
    auto pairs = [&]() -> const markov_pairs& {
      if (!q) q.reset(new markov_pairs(markov_prepare(res, d.id, d.times)));
      return *q;
    };
    auto value = [&](double x) {
      const std::vector<gap_powers> pw = markov_powers(kind, pairs(), x);
      pl.run([&](int b) {
        part[b] = markov_range(kind, *q, pw, phi_used, pl.blocks.begin(b), pl.blocks.end(b));
      });
      return markov_finish(kind, block_total(part), phi_used);
    };
    // the grid's points four at a time (U alone: the same numbers as value's
    // first element, block by block and then in block order)
    std::vector<std::array<double, 4>> part4(nb);
    // U at four points from their powers pw, summed block by block
    auto u4_of = [&](const std::vector<gap_powers>(&pw)[4], double* us) {
      const std::vector<gap_powers>* const pp[4] = {&pw[0], &pw[1], &pw[2], &pw[3]};
      pl.run([&](int b) {
        markov_range_u4(kind, *q, pp, phi_used, pl.blocks.begin(b), pl.blocks.end(b),
                        part4[b].data());
      });
      for (int t = 0; t < 4; ++t) {
        double u = part4[0][t];
        for (int b = 1; b < nb; ++b) u = u + part4[b][t];
        us[t] = u;
      }
    };
    auto values4 = [&](const double* xs, double* us, int) {
      std::vector<gap_powers> pw[4];
      for (int t = 0; t < 4; ++t) pw[t] = markov_powers(kind, pairs(), xs[t], true);
      u4_of(pw, us);
    };
    auto memo_value = [&](double x) { return known(x, value); };
    if (ctl.root_search != 1)
      return secant_from(memo_value,
                         grid_minabs_four(values4, ctl.grid_lo, ctl.grid_hi, ctl.grid_n),
                         ctl.secant_step, ctl.solver_tol, ctl.solver_max_iter);
    // the grid and secant as above, their grid's values kept for the scan
    std::vector<scan_point> pts;
    auto kept4 = [&](const double* xs, double* us, int m) {
      values4(xs, us, m);
      for (int t = 0; t < m; ++t) pts.push_back(scan_point{xs[t], us[t]});
    };
    const matrix old =
        secant_from(memo_value, grid_minabs_four(kept4, ctl.grid_lo, ctl.grid_hi, ctl.grid_n),
                    ctl.secant_step, ctl.solver_tol, ctl.solver_max_iter);
    // the scan's own points: only their signs count.  With few distinct
    // gaps (regular times) U comes from sums by gap, one walk for all points;
    // else from a walk a four points with their powers formed the cheaper way.
    std::vector<double> gn, gs, gc;
    const size_t ng = pairs().gaps.size();
    const bool by_gap = ng * static_cast<size_t>(nb) <= (size_t(1) << 16);
    auto scan4 = [&](const double* xs, double* us, int m) {
      if (by_gap) {
        if (gn.empty()) {
          std::vector<std::vector<double>> bn(nb), bs(nb), bc(nb);
          pl.run([&](int b) {
            bn[b].assign(ng, 0.0);
            bs[b].assign(ng, 0.0);
            bc[b].assign(ng, 0.0);
            markov_gap_sums(*q, pl.blocks.begin(b), pl.blocks.end(b), bn[b].data(), bs[b].data(),
                            bc[b].data());
          });
          gn = bn[0];
          gs = bs[0];
          gc = bc[0];
          for (int b = 1; b < nb; ++b)
            for (size_t i = 0; i < ng; ++i) {
              gn[i] += bn[b][i];
              gs[i] += bs[b][i];
              gc[i] += bc[b][i];
            }
        }
        for (int t = 0; t < m; ++t)
          us[t] = markov_u_from_sums(kind, *q, gn.data(), gs.data(), gc.data(), phi_used, xs[t]);
        return;
      }
      std::vector<gap_powers> pw[4];
      for (int t = 0; t < 4; ++t) pw[t] = markov_powers_scan(kind, pairs(), xs[t]);
      u4_of(pw, us);
    };
    const int max_eval = ctl.solver_max_iter > 100 ? ctl.solver_max_iter : 100;
    return bracket_search(pts, scan4, memo_value, old, prev_root, ctl.solver_tol, max_eval, rep);
  }
  if (corr.estfun == UJ_equi_eval) {
    std::unique_ptr<equi_clusters> q;
    std::vector<double> part(nb);
    return solve([&](double x) {
      if (!q) q.reset(new equi_clusters(equi_prepare(res, d.id, d.times)));
      const matrix a = mat11(x);
      pl.run([&](int b) { part[b] = equi_range(*q, a, pl.blocks.begin(b), pl.blocks.end(b)); });
      return equi_finish(block_total(part));
    });
  }
  return kro_secant_solve(corr.estfun, res, d.id, d.times, phi, p, mat11(alpha), ctl.grid_lo,
                          ctl.grid_hi, ctl.grid_n, ctl.secant_step, ctl.solver_tol,
                          ctl.solver_max_iter);
}

// The unstructured estimate, its sums formed a wave of blocks at a time
// (one T x T pair of sums per thread, not per block), each wave's sums
// added in block order.
matrix unstr_blocks(const matrix& r, const gee_data& d, int p, const pass_plan& pl) {
  const cluster_runs runs = runs_of(d.id, r, d.times);
  const int nb = pl.count();
  std::vector<double> tops(nb);
  pl.run([&](int b) { tops[b] = unstr_top(d.times, runs, pl.blocks.begin(b), pl.blocks.end(b)); });
  double top = 0;
  for (double t : tops)
    if (t > top) top = t;
  const int dim = unstr_dim(top);
  matrix a = newmat(dim, dim), c = newmat(dim, dim);
  if (nb == 1) {
    unstr_range(r, d.times, runs, 0, runs.count, a, c);
    return unstr_finish(a, c, runs.count, p);
  }
  const int wave = pl.threads < 1 ? 1 : (pl.threads < nb ? pl.threads : nb);
  std::vector<matrix> wa(wave), wc(wave);
  for (int b0 = 0; b0 < nb; b0 += wave) {
    const int m = nb - b0 < wave ? nb - b0 : wave;
    run_blocks(m, pl.threads, [&](int j) {
      zeros_into(wa[j], dim, dim);
      zeros_into(wc[j], dim, dim);
      unstr_range(r, d.times, runs, pl.blocks.begin(b0 + j), pl.blocks.end(b0 + j), wa[j], wc[j]);
    });
    for (int j = 0; j < m; ++j) {
      a = a + wa[j];
      c = c + wc[j];
    }
  }
  return unstr_finish(a, c, runs.count, p);
}

// The line of a pass under verbose 3, in the caller's units (gee_control's
// show_scale and show_power); no alpha for the identity or a matrix of them.
void show_pass(int code, int iter, std::chrono::steady_clock::time_point t0, double change,
               const gee_control& ctl, double alpha, double phi) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char a_txt[48] = "", s_txt[48] = "";
  if (code != corr_independence && !corr_alpha_matrix(code)) {
    const double shown = ctl.show_power == 1 ? alpha
                         : alpha >= 0        ? std::pow(alpha, ctl.show_power)
                                             : std::nan("");
    std::snprintf(a_txt, sizeof a_txt, ", alpha %.6g", shown);
  }
  if (ctl.show_scale != 0) std::snprintf(s_txt, sizeof s_txt, ", scale %.6g", phi * ctl.show_scale);
  kelm_printf_out("vemo: pass %d: %.3f s, largest change %.3g (tol %.3g)%s%s\n", iter, secs, change,
                  ctl.tol, a_txt, s_txt);
}

}  // namespace

matrix gee_step(const matrix& h, const matrix& g) { return sweep(h) * g; }

gee_summary gee_summarize(int family_code, const matrix& h, const matrix& mid, double phi,
                          double ql, int n_obs) {
  const matrix hinv = sweep(h);
  gee_summary out;
  out.naive_var = phi * hinv;
  out.robust_var = (hinv * mid) * hinv;
  const double tr = trace(mid * hinv);
  const double nd = n_obs;
  if (family_variance_code(family_code) == family_gaussian)  // -2L: the residual sum of squares
    out.criterion = nd * std::log(-2 * ql / nd) + 2 * tr;
  else
    out.criterion = -2 * ql + 2 * tr;
  return out;
}

gee_result gee_fit(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                   const matrix& beta_start, const matrix& alpha_start, const gee_control& ctl) {
  const int n_obs = d.x.rows, p = d.x.cols;
  const int code = corr.code;
  matrix beta = beta_start;
  double alpha = first_of(alpha_start);
  double prev_root = std::nan("");  // the bracketing search's last root, for a pass without one
  root_report roots;

  // the clusters, with the checks that cutting each array would make
  const cluster_runs runs = runs_of(d.id);
  check_pieces(d.x, d.id);
  check_pieces(d.y, d.id);
  check_pieces(d.times, d.id);
  check_pieces(d.mult, d.id);
  check_pieces(d.offset, d.id);

  matrix h = newmat(p, p), g = newmat(p, 1), mid = newmat(p, p), a;
  int iter = 0;
  double aux[3] = {0, 0, 0}, ql = 0, quad = 0, phi = 0;
  bool interrupted = false;

  if (ctl.tol < 1.0 && ctl.max_iter > 0) {
    check_pass_shapes(d, beta);
    const design_steps xs(d);
    const pass_plan pl = plan_of(runs, n_obs, ctl);
    const int nb = pl.count();
    const bool raw = code == corr_equi_raw;
    pass_values v;
    std::vector<block_terms> bt(nb);
    for (int b = 0; b < nb; ++b) bt[b].inv.how = cache_kind(code, corr.inverse);
    std::vector<double> ssq(nb);
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      size_values(n_obs, raw, v);
      // the residuals and the sum of their squares (the scale's numerator)
      pl.run([&](int b) {
        const int i0 = pl.row_first[b], i1 = pl.row_first[b + 1];
        pass_residuals(fam, d, xs, beta, raw, v, i0, i1);
        double sb = 0.0;
        for (int i = i0; i < i1; ++i) sb = sb + v.r.data[i] * v.r.data[i];
        ssq[b] = sb;
      });

      phi = block_total(ssq) / (static_cast<double>(n_obs) - static_cast<double>(p));
      if (ctl.fix_scale == 1 || raw) phi = 1;

      if (ctl.hold_alpha) {
        a = mat11(first_of(alpha_start));
      } else if (corr.estfun) {
        a = solve_alpha(corr, raw ? v.e : v.r, d, phi, p, alpha, ctl, pl, prev_root, &roots);
        if (roots.status == root_kept || roots.status == root_solved) prev_root = first_of(a);
      } else if (corr.direct == LZ_exchalp) {
        std::vector<exch_sums> part(nb);
        pl.run(
            [&](int b) { part[b] = exch_range(v.r, runs, pl.blocks.begin(b), pl.blocks.end(b)); });
        a = mat11(exch_finish(block_total(part), phi, p));
      } else if (corr.direct == Pomrel_unstr) {
        a = unstr_blocks(v.r, d, p, pl);
      } else {
        a = corr.direct(v.r, d.id, d.times, phi, p, alpha_start, ctl.solver_tol,
                        ctl.solver_max_iter);
      }

      alpha = first_of(a);
      if (code == corr_markov_quadratic) alpha = 2 * alpha / (alpha * alpha + 1);
      if (code == corr_markov || code == corr_markov_gaussian || code == corr_equi)
        for (int k = 0; k < 3; ++k) aux[k] = element_or_zero(a, k + 1);

      // block 0 sums into the pass's own matrices, the others from zeros
      h = h * 0.0;
      g = g * 0.0;
      mid = mid * 0.0;
      quad = 0;

      ++iter;
      if (ctl.verbose != 0 && ctl.verbose != 3) kelm_printf_out("starting iter %d\n", iter);

      const matrix alpha11 = mat11(alpha);
      pl.run([&](int b) {
        block_terms& t = bt[b];
        if (b == 0) {
          t.h = h;
          t.g = g;
          t.mid = mid;
        } else {
          zeros_into(t.h, p, p);
          zeros_into(t.g, p, 1);
          zeros_into(t.mid, p, p);
        }
        t.quad = 0;
        t.inv.reset();
        cluster_terms_range(code, corr.inverse, d, xs, v, a, alpha11, runs, pl.blocks.begin(b),
                            pl.blocks.end(b), t);
      });
      h = bt[0].h;
      g = bt[0].g;
      mid = bt[0].mid;
      quad = bt[0].quad;
      for (int b = 1; b < nb; ++b) {
        h = h + bt[b].h;
        g = g + bt[b].g;
        mid = mid + bt[b].mid;
        quad = quad + bt[b].quad;
      }

      const matrix delta = gee_step(h, g);
      const double change = matmaxabs(delta);
      beta = beta + delta;
      // what a user following convergence needs: the pass's time, its step
      // against tol, and the working correlation and scale it was taken with
      if (ctl.verbose == 3) {
        show_pass(code, iter, t0, change, ctl, alpha, phi);
      } else if (ctl.verbose != 0 && (ctl.progress != 0 || ctl.verbose >= 2)) {
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        kelm_printf_out("pass %d: %.3f s, largest change %.3g (tol %.3g), alpha %.6g, scale %.6g\n",
                        iter, secs, change, ctl.tol, corr_alpha_matrix(code) ? first_of(a) : alpha,
                        phi);
      }
      if (!(change > ctl.tol && iter < ctl.max_iter)) break;
      if (ctl.interrupted && ctl.interrupted()) {
        interrupted = true;
        break;
      }
    }
    std::vector<double> part(nb);
    pl.run([&](int b) {
      part[b] = pass_quasi(fam, d, runs, v.mu, pl.blocks.begin(b), pl.blocks.end(b));
    });
    ql = block_total(part);
  }

  const gee_summary sm = gee_summarize(fam.code, h, mid, phi, ql, n_obs);
  gee_result res;
  res.beta = beta;
  res.iterations = iter;
  if (corr_alpha_matrix(code))
    res.alpha = a;
  else
    res.alpha = mat11(alpha);
  res.scale = phi;
  res.naive_var = sm.naive_var;
  res.robust_var = sm.robust_var;
  for (int k = 0; k < 3; ++k) res.aux[k] = aux[k];
  res.quadform = quad;
  res.criterion = sm.criterion;
  res.interrupted = interrupted;
  res.roots = roots;
  return res;
}
