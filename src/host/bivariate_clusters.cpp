/*
 * Guards the bivariate entry points: counts must not be negative, and every identifier run must
 * split into two equal halves.
 */
#include "bivariate_clusters.h"

#include "guard.h"

void abv_need_count(const char* name, int value) {
  if (value < 0) host_raise("argument '%s' must not be negative (%d)", name, value);
}

host_runs abv_runs(const double* id, int n) {
  host_runs r = find_runs(id, n);
  for (int k = 0; k < r.count(); ++k)
    if (r.rows(k) % 2 != 0)
      host_raise("cluster %d has an odd number of rows (%d)", k + 1, r.rows(k));
  return r;
}
