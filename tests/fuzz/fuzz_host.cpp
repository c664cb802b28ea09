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
// inputs are never written, a failure leaves every output untouched and names
// the entry point, and the engine's in/out counts come back in range.
//
// Environment: VEMO_FUZZ_ONLY=<entry point> pins the entry point;
// VEMO_FUZZ_SEEDS=<dir> writes one seed input per entry point and exits;
// VEMO_FUZZ_TRACE=1 prints each call's outcome (for looking at a corpus).
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/bivariate_intf.h"
#include "host/gaussian_intf.h"
#include "host/gaussian_reml.h"
#include "gee/codes.h"
#include "host/gee_engine.h"
#include "host/gee_vcov.h"
#include "host/guard.h"
#include "matrix/trap.h"

namespace {

// ---------------------------------------------------------------- arrays

const double sentinel = -7.77e77;

// One host array: its own exactly sized block (new[] of 0 elements still
// gives a distinct pointer whose every access is reported) and, for inputs,
// a copy to prove it unchanged.
struct arr {
  std::unique_ptr<double[]> p;
  std::vector<double> keep;
  size_t n = 0;
  double* ptr() { return p.get(); }
};

struct iarr {
  std::unique_ptr<int[]> p;
  int keep = 0;
  int* ptr() { return p.get(); }
};

bool trace = false;

[[noreturn]] void fail(const char* entry, const char* what) {
  std::fprintf(stderr, "vemo fuzz: %s: %s\n", entry, what);
  std::abort();
}

size_t count_of(long long k) { return k > 0 ? static_cast<size_t>(k) : 0; }

class input {
 public:
  input(const uint8_t* data, size_t size) : fdp_(data, size) {}

  int count(int lo, int hi) { return fdp_.ConsumeIntegralInRange<int>(lo, hi); }
  int byte() { return fdp_.ConsumeIntegral<uint8_t>(); }

  double value() {
    switch (byte() % 16) {
      case 0:
      case 1:
      case 2:
      case 3: return count(-3, 5);
      case 4:
      case 5:
      case 6: return fdp_.ConsumeFloatingPointInRange<double>(-3.0, 3.0);
      case 7: return std::nan("");
      case 8: return HUGE_VAL;
      case 9: return -HUGE_VAL;
      case 10: {
        static const double huge[] = {1e300, -1e300, DBL_MAX, -DBL_MAX, 1e19, 3e9, 1e154};
        return huge[byte() % 7];
      }
      case 11: {
        static const double tiny[] = {DBL_TRUE_MIN, -DBL_TRUE_MIN, 1e-310, DBL_MIN, 1e-300};
        return tiny[byte() % 5];
      }
      case 12: return byte() % 2 ? 0.0 : -0.0;
      case 13: {
        const uint64_t bits = fdp_.ConsumeIntegral<uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 14: return fdp_.ConsumeProbability<double>();
      default: return fdp_.ConsumeFloatingPoint<double>();
    }
  }

  // An input array of k values; the fill pattern is chosen once.
  arr values(long long k) {
    arr a = block(k);
    const int mode = byte() % 6;
    const double c = value();
    for (size_t i = 0; i < a.n; ++i) {
      switch (mode) {
        case 0: a.p[i] = c; break;  // constant (singular designs)
        case 1: a.p[i] = (i % 3 == 0) ? 1.0 : value(); break;
        case 2: a.p[i] = static_cast<double>(i % 7) - 2; break;
        default: a.p[i] = value(); break;
      }
    }
    return freeze(a);
  }

  // A design of n rows and p columns, column-major.
  arr design(int n, int p) {
    const size_t rows = count_of(n), cols = count_of(p);
    arr a = block(static_cast<long long>(rows * cols));
    const int mode = byte() % 5;
    for (size_t j = 0; j < cols; ++j)
      for (size_t i = 0; i < rows; ++i) {
        double& x = a.p[i + j * rows];
        switch (mode) {
          case 0: x = j == 0 ? 1.0 : value(); break;  // intercept
          case 1: x = j == 0 ? 1.0 : a.p[i]; break;   // repeated column
          case 2: x = static_cast<double>((i + 1) * (j + 1) % 5); break;
          default: x = value(); break;
        }
      }
    return freeze(a);
  }

  // Cluster identifiers for n rows.
  arr ids(int n) {
    arr a = block(n);
    const int mode = byte() % 13;
    int run = 0, left = 0;
    double cur = 0;
    for (size_t i = 0; i < a.n; ++i) {
      double& x = a.p[i];
      switch (mode) {
        case 0: x = 7; break;                           // one cluster
        case 1: x = static_cast<double>(i / 2); break;  // pairs
        case 2: x = static_cast<double>(i / 3); break;  // odd runs
        case 3:                                         // runs of any length
          if (left == 0) {
            left = 1 + byte() % 5;
            ++run;
          }
          --left;
          x = run;
          break;
        case 4: x = byte() % 3; break;                        // scattered repeats
        case 5: x = static_cast<double>(i); break;            // all single
        case 6: x = static_cast<double>(i / 2) + 0.5; break;  // not whole
        case 7: x = 3e9 + static_cast<double>(i / 2); break;  // past int range
        case 8: x = (i % 4 == 3) ? std::nan("") : static_cast<double>(i / 2); break;
        case 9:
          if (left == 0) {
            left = 1 + byte() % 4;
            cur = value();
          }
          --left;
          x = cur;
          break;
        case 10:  // a fraction next to its whole part: equal once truncated
          x = static_cast<double>(i / 2) + (i % 2 == 0 ? 0.5 : 0.0);
          break;
        case 11: {  // runs over a few near values, signed zeros included
          static const double near[] = {0.0, -0.0, 0.5, -0.5, 1.0, 1.5, 1e-300};
          if (left == 0) {
            left = 1 + byte() % 4;
            cur = near[byte() % 7];
          }
          --left;
          x = cur;
          break;
        }
        default: x = value(); break;
      }
    }
    return freeze(a);
  }

  // Times for n rows cut by id: positions within each run, arbitrary
  // values, or one time for all.
  arr times(int n, const arr& id) {
    arr a = block(n);
    const int mode = byte() % 4;
    const double c = value();
    double pos = 0;
    for (size_t i = 0; i < a.n; ++i) {
      pos = (i > 0 && id.p[i] == id.p[i - 1]) ? pos + 1 : 0;
      switch (mode) {
        case 0: a.p[i] = pos; break;
        case 1: a.p[i] = pos + (byte() % 4 == 0 ? value() : 0.0); break;
        case 2: a.p[i] = c; break;
        default: a.p[i] = value(); break;
      }
    }
    return freeze(a);
  }

  arr scalar() { return values(1); }

 private:
  static arr block(long long k) {
    arr a;
    a.n = count_of(k);
    a.p.reset(new double[a.n]);
    return a;
  }
  static arr freeze(arr& a) {
    a.keep.assign(a.p.get(), a.p.get() + a.n);
    return std::move(a);
  }
  FuzzedDataProvider fdp_;
};

arr output(long long k) {
  arr a;
  a.n = count_of(k);
  a.p.reset(new double[a.n]);
  for (size_t i = 0; i < a.n; ++i) a.p[i] = sentinel;
  return a;
}

iarr int_arg(int v) {
  iarr a;
  a.p.reset(new int[1]);
  a.p[0] = v;
  a.keep = v;
  return a;
}

// ------------------------------------------------------------ checking

struct call {
  const char* entry;
  std::vector<arr*> in, out;
  std::vector<iarr*> ints;   // read-only counts and codes
  std::vector<iarr*> inout;  // the engine's max_iter and solver_max_iter

  // After the entry point returned: inputs as they were; on failure a message
  // that names the entry point and no output touched.  Returns whether the
  // call succeeded.
  bool check() {
    for (arr* a : in)
      if (a->n && std::memcmp(a->keep.data(), a->ptr(), a->n * sizeof(double)) != 0)
        fail(entry, "an input array was written");
    for (iarr* a : ints)
      if (a->p[0] != a->keep) fail(entry, "an input count was written");
    const char* msg = host_last_error();
    if (trace) std::fprintf(stderr, "%s %s\n", entry, msg[0] ? msg : "ok");
    if (msg[0] == '\0') return true;
    const size_t len = std::strlen(entry);
    if (std::strncmp(msg, entry, len) != 0 || msg[len] != ':')
      fail(entry, "the failure message does not name the entry point");
    for (arr* a : out)
      for (size_t i = 0; i < a->n; ++i)
        if (std::memcmp(&a->p[i], &sentinel, sizeof sentinel) != 0)
          fail(entry, "an output was written by a failing call");
    for (iarr* a : inout)
      if (a->p[0] != a->keep) fail(entry, "an in/out count was written by a failing call");
    return false;
  }
};

// ------------------------------------------------------------ entry points

// Small counts keep each execution fast; negative ones must be refused.
int rows_of(input& in) { return in.byte() % 16 == 0 ? in.count(-2, -1) : in.count(0, 40); }
int cols_of(input& in) { return in.byte() % 16 == 0 ? in.count(-2, -1) : in.count(0, 5); }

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

void engine_case(input& in) {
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
  arr beta = output(P), alpha = output(n_alpha_out), scale = output(1);
  arr naive = output(static_cast<long long>(P) * P), robust = output(static_cast<long long>(P) * P);
  arr a1 = output(1), a2 = output(1), a3 = output(1), quad = output(1), crit = output(1);
  arr spare = output(0);  // never read or written

  const int max_in = max_iter.p[0];
  call c{"vemo_engine",
         {&X, &y, &id, &t, &beta0, &alpha0, &tol, &stol, &lo, &hi, &step, &mult, &off},
         {&beta, &alpha, &scale, &naive, &robust, &a1, &a2, &a3, &quad, &crit},
         {&n, &p, &na, &fam, &corr, &verbose, &grid_n, &fix},
         {&max_iter, &smax}};
  vemo_engine(n.ptr(), p.ptr(), na.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(), beta0.ptr(),
              beta.ptr(), max_iter.ptr(), tol.ptr(), fam.ptr(), corr.ptr(), alpha0.ptr(),
              alpha.ptr(), scale.ptr(), naive.ptr(), robust.ptr(), a1.ptr(), a2.ptr(), a3.ptr(),
              stol.ptr(), smax.ptr(), verbose.ptr(), lo.ptr(), hi.ptr(), grid_n.ptr(), step.ptr(),
              mult.ptr(), quad.ptr(), crit.ptr(), spare.ptr(), off.ptr(), fix.ptr());
  if (c.check()) {
    if (smax.p[0] != 0) fail(c.entry, "solver_max_iter does not read 0 after the call");
    if (max_iter.p[0] < 0 || max_iter.p[0] > (max_in > 0 ? max_in : 0))
      fail(c.entry, "max_iter came back outside 0 .. the limit");
  }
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
  iarr failure = int_arg(-9), cluster = int_arg(-9);
  call c{"vemo_gee_vcov",
         {&X, &y, &id, &t, &beta, &off, &mult, &alpha, &scale, &b, &d, &r},
         {&v, &naive, &meat, &scores},
         {&n, &p, &na, &k, &fam, &corr, &type, &want},
         {&failure, &cluster}};
  vemo_gee_vcov(n.ptr(), p.ptr(), na.ptr(), k.ptr(), X.ptr(), y.ptr(), id.ptr(), t.ptr(),
                beta.ptr(), off.ptr(), mult.ptr(), fam.ptr(), corr.ptr(), alpha.ptr(), scale.ptr(),
                type.ptr(), b.ptr(), d.ptr(), r.ptr(), want.ptr(), v.ptr(), naive.ptr(), meat.ptr(),
                scores.ptr(), failure.ptr(), cluster.ptr());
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
                                   "vemo_gee_vcov"};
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
  trace = std::getenv("VEMO_FUZZ_TRACE") != nullptr;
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
    engine_case(in);
  else if (which < 23)
    reml_case(in, which - 21);
  else
    vcov_case(in);
  return 0;
}
