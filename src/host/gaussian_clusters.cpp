#include "gaussian_clusters.h"

// A run continues while the identifier equals the run's first one, as in
// split.
host_runs find_runs(const double* id, int n) {
  host_runs r;
  if (n > 0) {
    r.start.push_back(0);
    double current = id[0];
    for (int i = 1; i < n; ++i)
      if (!(id[i] == current)) {
        r.start.push_back(i);
        current = id[i];
      }
  }
  r.start.push_back(n > 0 ? n : 0);
  return r;
}
