// Reading and splitting the host's arrays for the bivariate entry points.
#ifndef VEMO_HOST_BIVARIATE_CLUSTERS_H
#define VEMO_HOST_BIVARIATE_CLUSTERS_H

#include <vector>

#include "../matrix/matrix"
#include "gaussian_clusters.h"

// Refuses a negative count, naming the argument.
void abv_need_count(const char* name, int value);

// The runs of id; refuses a cluster with an odd number of rows (its two
// series cannot be of equal length), naming the cluster (counted from 1).
host_runs abv_runs(const double* id, int n);

#endif
