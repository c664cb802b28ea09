// The front end's entry points on the design: its standardization, its
// weighted cross-product, the compiled start steps (iteratively reweighted
// least squares and the fixed-matrix steps) and the standardized design with
// the start of many columns from one call.
//
// Their arrays are sized as the front end's R calls size them: an array
// behind a flag that is off (weights, offset, cross-product) holds one
// number, the cross-product out of the standardization p x p for the small
// design and p otherwise.  The design is standardized in place and the start
// coefficients are read and written, so both are checked as in/out arrays:
// unchanged by a refused call.  A call that succeeds sets its status to 0 or
// 1.
#include "fuzz_front.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gee/design_cross.h"
#include "gee/start_steps.h"
#include "host/front_cross.h"
#include "host/front_start.h"
#include "host/front_std.h"
#include "host/front_std_start.h"

namespace {

using namespace fuzz;

// Columns: mostly few, sometimes about the steps' limit of 64, sometimes
// none or negative (refused).
int front_cols(input& in) {
  switch (in.byte() % 16) {
    case 0: return in.count(-2, 0);
    case 1: return in.count(60, start_max_cols + 2);
    default: return in.count(1, 5);
  }
}

// A flag: 0 or 1, now and then something else (refused).
iarr flag(input& in) { return int_arg(in.byte() % 16 == 0 ? in.count(-1, 3) : in.byte() % 2); }

iarr family_code(input& in) {
  return int_arg(in.byte() % 8 == 0 ? in.count(-1, 5) : in.count(start_logit, start_identity));
}

// A response arbitrary, or in the family's range (0/1, counts, plain
// numbers) so that the steps run on.
arr response(input& in, int n, int family) {
  arr y = in.values(n);
  if (in.byte() % 4 != 0) {
    for (size_t i = 0; i < y.n; ++i) {
      const int b = in.byte();
      y.p[i] = family == start_logit ? b % 2 : family == start_log ? b % 6 : b % 11 - 5;
    }
    y.keep.assign(y.p.get(), y.p.get() + y.n);
  }
  return y;
}

// Prior weights arbitrary, or all 1, or small positive whole numbers.
arr weights(input& in, int n) {
  arr w = in.values(n);
  const int mode = in.byte() % 4;
  if (mode != 0) {
    for (size_t i = 0; i < w.n; ++i) w.p[i] = mode == 1 ? 1.0 : 1 + in.byte() % 3;
    w.keep.assign(w.p.get(), w.p.get() + w.n);
  }
  return w;
}

// A p x p matrix: arbitrary, or Z'Z of the design (upper Cholesky factor:
// as the steps' own last system would give it, zeros below).
arr system_of(input& in, const arr& z, int n, int p, bool factor) {
  arr a = in.values(static_cast<long long>(p) * p);
  if (n > 0 && p > 0 && in.byte() % 2 == 0) {
    design_cross(z.p.get(), n, p, nullptr, a.ptr());
    if (factor) {
      start_chol(a.ptr(), p, p);
      for (int j = 0; j < p; ++j)
        for (int i = j + 1; i < p; ++i) a.p[j * p + i] = 0.0;
    }
    a.keep.assign(a.p.get(), a.p.get() + a.n);
  }
  return a;
}

// A step tolerance (mostly workable) and a number of steps.  The steps run
// until they settle, so the counts stay in the range the front end uses.
arr step_tol(input& in) {
  arr t = in.scalar();
  if (in.byte() % 2 == 0) t.p[0] = t.keep[0] = in.byte() % 2 ? 1e-3 : 1e-8;
  return t;
}
iarr max_steps(input& in) { return int_arg(in.count(-1, 30)); }

void status_in_range(const call& c, const iarr& status) {
  if (status.p[0] != 0 && status.p[0] != 1) fail(c.entry, "the status is not 0 or 1");
}

// A design of one row and many columns, filled without
// reading the input: whole numbers and a constant column or two.
arr wide_row(int p) {
  arr z = output(p);
  for (size_t j = 0; j < z.n; ++j) z.p[j] = j % 5 == 4 ? 1.0 : static_cast<double>(j % 7) - 2;
  z.keep.assign(z.p.get(), z.p.get() + z.n);
  return z;
}

void std_case(input& in) {
  iarr n = int_arg(rows_of(in)), icpt = int_arg(0), small = flag(in);
  // Now and then the most columns a design may have, and one more (refused):
  // a single row keeps that cheap where no p x p array is asked for.
  const bool wide = small.p[0] != 1 && in.byte() % 32 == 0;
  if (wide) n.p[0] = n.keep = in.count(-1, 1);
  iarr p = int_arg(wide ? in.count(46339, 46341) : front_cols(in));
  const int N = n.p[0], P = p.p[0];
  icpt.p[0] = icpt.keep = in.byte() % 8 == 0 ? in.count(-1, P + 1) : in.count(0, P > 0 ? P : 0);
  arr z = wide ? wide_row(N > 0 ? P : 0) : in.design(N, P);
  arr centre = output(P), scale = output(P);
  arr cross = output(small.p[0] == 1 ? static_cast<long long>(P) * P : P);
  // now and then a count of threads that is refused
  iarr threads = int_arg(in.byte() % 16 == 0 ? in.count(-1, 1) : in.count(1, 4));
  call c{"vemo_front_std", {}, {&centre, &scale, &cross}, {&n, &p, &icpt, &small, &threads}, {}};
  c.both = {&z};
  vemo_front_std(n.ptr(), p.ptr(), z.ptr(), icpt.ptr(), small.ptr(), centre.ptr(), scale.ptr(),
                 cross.ptr(), threads.ptr());
  c.check();
}

void cross_case(input& in) {
  iarr n = int_arg(rows_of(in)), p = int_arg(front_cols(in)), weighted = flag(in);
  const int N = n.p[0], P = p.p[0];
  arr z = in.design(N, P), w = weighted.p[0] == 1 ? weights(in, N) : in.values(1);
  arr cross = output(static_cast<long long>(P) * P);
  call c{"vemo_front_cross", {&z, &w}, {&cross}, {&n, &p, &weighted}, {}};
  vemo_front_cross(n.ptr(), p.ptr(), z.ptr(), w.ptr(), weighted.ptr(), cross.ptr());
  c.check();
}

// The rows of a step: design, response, weights and offset.
struct step_rows {
  iarr n, p, has_off, family;
  arr z, y, w, off;
};

step_rows rows_of_steps(input& in) {
  step_rows r{
      int_arg(rows_of(in)), int_arg(front_cols(in)), flag(in), family_code(in), {}, {}, {}, {}};
  const int N = r.n.p[0], P = r.p.p[0];
  r.z = in.design(N, P);
  r.y = response(in, N, r.family.p[0]);
  r.w = weights(in, N);
  r.off = in.values(r.has_off.p[0] == 1 ? N : 1);
  return r;
}

void irls_case(input& in) {
  step_rows r = rows_of_steps(in);
  const int N = r.n.p[0], P = r.p.p[0];
  iarr many = flag(in), has_cross = flag(in), has_start = flag(in);
  arr cross = has_cross.p[0] == 1 ? system_of(in, r.z, N, P, false) : in.values(1);
  arr tol = step_tol(in);
  iarr steps = max_steps(in), status = int_arg(-9);
  arr coef = in.values(P), chol = output(static_cast<long long>(P) * P);
  call c{"vemo_front_irls",
         {&r.z, &r.y, &r.w, &r.off, &cross, &tol},
         {&chol},
         {&r.n, &r.p, &r.has_off, &r.family, &many, &has_cross, &has_start, &steps},
         {&status}};
  c.both = {&coef};
  vemo_front_irls(r.n.ptr(), r.p.ptr(), r.z.ptr(), r.y.ptr(), r.w.ptr(), r.off.ptr(),
                  r.has_off.ptr(), r.family.ptr(), many.ptr(), cross.ptr(), has_cross.ptr(),
                  has_start.ptr(), tol.ptr(), steps.ptr(), coef.ptr(), chol.ptr(), status.ptr());
  if (c.check()) status_in_range(c, status);
}

void refine_case(input& in) {
  step_rows r = rows_of_steps(in);
  const int N = r.n.p[0], P = r.p.p[0];
  arr chol = system_of(in, r.z, N, P, true), tol = step_tol(in);
  iarr steps = max_steps(in), status = int_arg(-9);
  arr coef = in.values(P);
  call c{"vemo_front_refine",
         {&r.z, &r.y, &r.w, &r.off, &chol, &tol},
         {},
         {&r.n, &r.p, &r.has_off, &r.family, &steps},
         {&status}};
  c.both = {&coef};
  vemo_front_refine(r.n.ptr(), r.p.ptr(), r.z.ptr(), r.y.ptr(), r.w.ptr(), r.off.ptr(),
                    r.has_off.ptr(), r.family.ptr(), chol.ptr(), tol.ptr(), steps.ptr(), coef.ptr(),
                    status.ptr());
  if (c.check()) status_in_range(c, status);
}

void std_start_case(input& in) {
  step_rows r = rows_of_steps(in);
  const int N = r.n.p[0], P = r.p.p[0];
  iarr icpt = int_arg(in.byte() % 8 == 0 ? in.count(-1, P + 1) : in.count(0, P > 0 ? P : 0));
  // the part: mostly 1 to n rows of the design, now and then a count or a
  // row outside them (refused)
  iarr m = int_arg(in.byte() % 8 == 0 ? in.count(-1, N + 1) : in.count(1, N > 1 ? N : 1));
  const size_t M = count_of(m.p[0]);
  std::unique_ptr<int[]> part(new int[M]);
  for (size_t i = 0; i < M; ++i)
    part[i] = in.byte() % 32 == 0 ? in.count(-1, N + 1) : in.count(1, N > 1 ? N : 1);
  const std::vector<int> part_keep(part.get(), part.get() + M);
  // whether any offset of the part is not 0, as the front end tells it
  int any_off = 0;
  if (r.has_off.p[0] == 1)
    for (size_t i = 0; i < M; ++i)
      if (part[i] >= 1 && part[i] <= N && r.off.p[part[i] - 1] != 0) any_off = 1;
  iarr part_off = int_arg(in.byte() % 8 == 0 ? in.count(-1, 2) : any_off);
  arr chol_scale = in.scalar(), tol = step_tol(in);
  if (in.byte() % 2 == 0 && M > 0)
    chol_scale.p[0] = chol_scale.keep[0] = std::sqrt(static_cast<double>(N) / M);
  const long long pp = static_cast<long long>(P) * P;
  arr centre = output(P), scale = output(P), sumsq = output(P), part_cross = output(pp);
  arr coef = output(P);
  iarr status = int_arg(-9);
  iarr threads = int_arg(in.byte() % 16 == 0 ? in.count(-1, 1) : in.count(1, 4));
  call c{"vemo_front_std_start",
         {&r.y, &r.w, &r.off, &chol_scale, &tol},
         {&centre, &scale, &sumsq, &part_cross, &coef},
         {&r.n, &r.p, &icpt, &m, &r.has_off, &part_off, &r.family, &threads},
         {&status}};
  c.both = {&r.z};
  vemo_front_std_start(r.n.ptr(), r.p.ptr(), r.z.ptr(), icpt.ptr(), centre.ptr(), scale.ptr(),
                       sumsq.ptr(), m.ptr(), part.get(), part_cross.ptr(), r.y.ptr(), r.w.ptr(),
                       r.off.ptr(), r.has_off.ptr(), part_off.ptr(), r.family.ptr(),
                       chol_scale.ptr(), tol.ptr(), coef.ptr(), status.ptr(), threads.ptr());
  if (M && std::memcmp(part_keep.data(), part.get(), M * sizeof(int)) != 0)
    fail(c.entry, "the part's rows were written");
  if (c.check()) status_in_range(c, status);
}

}  // namespace

namespace fuzz {

void front_case(input& in, int which) {
  switch (which) {
    case 0: std_case(in); break;
    case 1: cross_case(in); break;
    case 2: irls_case(in); break;
    case 3: refine_case(in); break;
    default: std_start_case(in); break;
  }
}

}  // namespace fuzz
