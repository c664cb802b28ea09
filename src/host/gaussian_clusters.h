// The clusters of the host's arrays: the runs of equal adjacent identifiers,
// found once per call and compared exactly as split compares them (NaN
// never equal).  The arrays are then read cluster by cluster where they are
// (see gaussian/clusters.h), so no array is first copied whole into a
// matrix or cut into one block per cluster.
#ifndef VEMO_HOST_GAUSSIAN_CLUSTERS_H
#define VEMO_HOST_GAUSSIAN_CLUSTERS_H

#include <vector>

#include "../gaussian/clusters.h"
#include "../matrix/matrix"

// Cluster k holds rows start[k] .. start[k + 1] - 1; start ends with n.
struct host_runs {
  std::vector<int> start;
  int count() const { return static_cast<int>(start.size()) - 1; }
  int rows(int k) const { return start[k + 1] - start[k]; }
};

host_runs find_runs(const double* id, int n);

#endif
