#include "root_bracket.h"

#include <algorithm>

std::vector<double> bracket_extra_points() {
  // 1 - 10^-e for e = 2.5, 3, ..., 5, 6, 7, above the default grid's last
  // point 0.99: the steep rise of U below 1 is crossed at a point whatever
  // the typical gap's length in units (8 points: two evaluations of four)
  const double e[8] = {2.5, 3, 3.5, 4, 4.5, 5, 6, 7};
  std::vector<double> x;
  for (double k : e) x.push_back(1 - std::pow(10.0, -k));
  return x;
}

std::vector<int> bracket_changes(std::vector<scan_point>& pts) {
  std::vector<scan_point> kept;
  kept.reserve(pts.size());
  for (const scan_point& s : pts)
    if (bracket_inside(s.x) && std::isfinite(s.u)) kept.push_back(s);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const scan_point& a, const scan_point& b) { return a.x < b.x; });
  pts.clear();
  for (const scan_point& s : kept)
    if (pts.empty() || pts.back().x != s.x) pts.push_back(s);
  std::vector<int> ch;
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    if ((pts[i].u < 0) != (pts[i + 1].u < 0)) ch.push_back(static_cast<int>(i));
  return ch;
}

int bracket_pick(const std::vector<scan_point>& pts, const std::vector<int>& changes,
                 const std::vector<double>& roots) {
  // G(x) = integral of U from the first point: along the scan, through each
  // root (where U is 0) inside its bracket
  int best = -1;
  double g = 0, g_best = 0;
  size_t j = 0;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const scan_point a = pts[i], b = pts[i + 1];
    if (j < changes.size() && changes[j] == static_cast<int>(i)) {
      const double r = roots[j];
      const double g_root = g + 0.5 * a.u * (r - a.x);
      if (a.u < 0 && (best < 0 || g_root < g_best)) {
        best = static_cast<int>(j);
        g_best = g_root;
      }
      g = g_root + 0.5 * b.u * (b.x - r);
      ++j;
    } else {
      g = g + 0.5 * (a.u + b.u) * (b.x - a.x);
    }
  }
  return best;
}
