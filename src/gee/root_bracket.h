// Root search for a correlation parameter in (0, 1) that brackets every sign
// change of U on a scan of the interval and solves inside a bracket without
// leaving it.  U is the derivative of a criterion in alpha: of several
// roots the one taken is the criterion's lowest minimum (U crossing from
// - to +).  The grid-and-secant search (secant.h) stays the definition of
// what vemo_engine does; this one runs around it, for the fitting function.
#ifndef VEMO_GEE_ROOT_BRACKET_H
#define VEMO_GEE_ROOT_BRACKET_H

#include <cfloat>
#include <cmath>
#include <vector>

#include "../matrix/interrupt.h"
#include "pieces.h"
#include "types.h"

const int root_list_max = 8;

// What a search found; status is one of root_status.
enum root_status {
  root_not_run = 0,
  root_kept = 1,      // the grid-and-secant iterate lies in the chosen bracket: it is kept
  root_solved = 2,    // solved inside the chosen bracket
  root_previous = 3,  // no root: the previous pass's root is kept
  root_missing = 4    // no root and no previous root: alpha is not a number
};
struct root_report {
  int status = root_not_run;
  int count = 0;    // sign changes found (the first root_list_max listed)
  int chosen = -1;  // the listed root taken, -1 for none
  int sign = 0;     // with no root: the sign of U over the whole scan
  double roots[root_list_max] = {0};
  int up[root_list_max] = {0};  // 1: U crosses from - to + there
};

struct scan_point {
  double x, u;
};

// The points the scan adds to a grid: points spaced in log(1 - x) from
// 0.997 towards 1, where roots in units of the smallest gap lie when the
// typical gap is many units.
std::vector<double> bracket_extra_points();

// Whether x is a point the scan may take: strictly inside (0, 1).
inline bool bracket_inside(double x) { return x > 0 && x < 1; }

// The scan sorted by x (points outside (0, 1) and values that are not
// finite dropped, repeated points once); returns the indices i at which U
// changes sign between point i and point i + 1 (a zero counts as +).
std::vector<int> bracket_changes(std::vector<scan_point>& pts);

// Of the roots (one per change, in order), the - to + crossing at which the
// criterion, U integrated by the trapezoid rule over the scan and the roots,
// is lowest; -1 when no change is - to +.
int bracket_pick(const std::vector<scan_point>& pts, const std::vector<int>& changes,
                 const std::vector<double>& roots);

// Brent's method on [a, b] with f(a), f(b) of opposite signs: every iterate
// inside the bracket, which shrinks until it is within tol; at most
// max_eval evaluations of f.
template <class F>
double brent_in(const F& f, double a, double b, double fa, double fb, double tol, int max_eval) {
  double c = b, fc = fb, d = b - a, e = d;
  for (int it = 0; it < max_eval; ++it) {
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = 2 * DBL_EPSILON * std::fabs(b) + 0.5 * tol;
    const double xm = 0.5 * (c - b);
    if (std::fabs(xm) <= tol1 || fb == 0) return b;
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p, q;
      if (a == c) {
        p = 2 * xm * s;
        q = 1 - s;
      } else {
        const double qa = fa / fc, r = fb / fc;
        p = s * (2 * xm * qa * (qa - r) - (b - a) * (r - 1));
        q = (qa - 1) * (r - 1) * (s - 1);
      }
      if (p > 0)
        q = -q;
      else
        p = -p;
      const double m1 = 3 * xm * q - std::fabs(tol1 * q), m2 = std::fabs(e * q);
      if (2 * p < (m1 < m2 ? m1 : m2)) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b = std::fabs(d) > tol1 ? b + d : b + (xm > 0 ? tol1 : -tol1);
    kelm_poll_now();  // each point is a pass over the residuals
    fb = f(b);
    // a value that is not a number: halve the bracket instead
    if (!std::isfinite(fb)) {
      b = 0.5 * (a + c);
      fb = f(b);
      if (!std::isfinite(fb)) return b;
    }
  }
  return b;
}

// The search: pts holds the grid's points with their U (the grid-and-secant
// search evaluated them), u4(xs, us, m) gives U (its sign is what counts)
// at up to four more points, value(x) the estimating function's column at
// x, old the secant's column (its newest iterate first) and prev the
// previous pass's root (not a number for none).  Returns the column of the
// root taken (x, then value(x)), and what the search found in *rep.
template <class U4, class Value>
matrix bracket_search(std::vector<scan_point> pts, const U4& u4, const Value& value,
                      const matrix& old, double prev, double tol, int max_eval, root_report* rep) {
  *rep = root_report{};
  const std::vector<double> extra = bracket_extra_points();
  for (size_t i = 0; i < extra.size(); i += 4) {
    kelm_poll_now();
    const int m = extra.size() - i < 4 ? static_cast<int>(extra.size() - i) : 4;
    double xs[4], us[4];
    for (int t = 0; t < 4; ++t) xs[t] = extra[i + (t < m ? t : m - 1)];
    u4(xs, us, m);
    for (int t = 0; t < m; ++t) pts.push_back(scan_point{xs[t], us[t]});
  }
  const double x_old = first_of(old);
  std::vector<int> ch = bracket_changes(pts);
  if (ch.empty() && bracket_inside(x_old) && std::isfinite(x_old)) {
    // a pair of roots closer than the scan's points: the secant may still
    // have found one; it is a root if U changes sign across it
    const double h = 1e-6 * (x_old < 1 - x_old ? x_old : 1 - x_old);
    const double ul = first_of(value(x_old - h)), uh = first_of(value(x_old + h));
    if (std::isfinite(ul) && std::isfinite(uh) && (ul < 0) != (uh < 0)) {
      pts.push_back(scan_point{x_old - h, ul});
      pts.push_back(scan_point{x_old + h, uh});
      ch = bracket_changes(pts);
    }
  }
  std::vector<double> roots(ch.size());
  int keep_at = -1;  // the change whose bracket holds the secant's iterate
  for (size_t j = 0; j < ch.size(); ++j) {
    const scan_point lo = pts[ch[j]], hi = pts[ch[j] + 1];
    if (x_old > lo.x && x_old < hi.x) {
      keep_at = static_cast<int>(j);
      roots[j] = x_old;
    } else {
      // from U itself at the ends (the scan's own points take a cheaper form)
      auto u = [&](double x) { return first_of(value(x)); };
      roots[j] = brent_in(u, lo.x, hi.x, u(lo.x), u(hi.x), tol, max_eval);
    }
  }
  const int pick = bracket_pick(pts, ch, roots);
  // the estimating function's column at a root taken, x first
  auto column_at = [&](double x) {
    const matrix e = value(x);
    return transp(make_row(x, element_or_zero(e, 0), element_or_zero(e, 1), element_or_zero(e, 2)));
  };
  rep->count = static_cast<int>(ch.size());
  for (int j = 0; j < rep->count && j < root_list_max; ++j) {
    rep->roots[j] = roots[j];
    rep->up[j] = pts[ch[j]].u < 0 ? 1 : 0;
  }
  rep->chosen = pick < root_list_max ? pick : -1;
  if (pick >= 0) {
    if (pick == keep_at) {
      rep->status = root_kept;
      return old;
    }
    rep->status = root_solved;
    return column_at(roots[pick]);
  }
  rep->sign = 0;
  for (const scan_point& s : pts)
    if (s.u != 0) {
      rep->sign = s.u > 0 ? 1 : -1;
      break;
    }
  if (bracket_inside(prev) && std::isfinite(prev)) {
    rep->status = root_previous;
    return column_at(prev);
  }
  rep->status = root_missing;
  return transp(make_row(std::nan(""), 0.0, 0.0, 0.0));
}

#endif
