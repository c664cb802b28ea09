/*
 * Wraps the starting rows of the identifier runs as host_runs.
 */
#include "gaussian_clusters.h"

host_runs find_runs(const double* id, int n) { return host_runs{run_starts(id, n)}; }
