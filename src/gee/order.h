// The cluster order of rows for the estimating-equations fit: clusters as
// runs of sorted identifiers, the rows of each cluster sorted by time (ties
// keeping their order), and the engine's times from the sorted rows.  Work
// is cut into ranges of rows that start at a cluster's first row and run on
// the blocks' threads; every result is per row, or a minimum, so it is the
// same on any number of threads.
#ifndef VEMO_GEE_ORDER_H
#define VEMO_GEE_ORDER_H

// Rows a range of the front end's per-row work holds (before it is moved to
// a cluster's start).
const int order_block_rows = 65536;

// The ranges of order_block_rows rows that n rows make.
int order_blocks(int n);

// The runs of equal identifiers in id[0, n): whether id is non-decreasing
// and, if it is, starts[b] the runs that start in range b.
template <class T>
bool runs_count(const T* id, int n, int threads, int* starts);

// key[i]: the run (from 1) of row i; levels[k]: the identifier of run k.
template <class T>
void runs_fill(const T* id, int n, int threads, const int* starts, int* key, T* levels);

// The rows in cluster order and by time within clusters (key sorted, from
// 1): order[r] (from 1) is the row in place r, ties in the time keeping the
// rows' order.  Returns 1 when the order is the identity, 0 when not, -1
// when a time is not a number (order is then not formed).
int order_by_time(const int* key, const double* time, int n, int threads, int* order);

// Positions 0, 1, ... of the rows within their clusters (key sorted).
void cluster_positions(const int* key, int n, int threads, double* pos);

// Times of rows in engine order (key sorted, time sorted within clusters) as
// the Markov correlations take them.  Returns the first row (from 0) whose
// time repeats the row before in its cluster, or -1; with none, unit is the
// smallest gap within clusters (1 with no gap) and out the times from each
// cluster's first in units of it, those within 1e-9 of a whole number made
// whole.
int gap_times(const int* key, const double* time, int n, int threads, double* unit, double* out);

#endif
