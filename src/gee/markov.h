// Markov working correlation alpha^|t_j - t_k| in continuous time: its
// inverse and three estimating functions for alpha.
#ifndef VEMO_GEE_MARKOV_H
#define VEMO_GEE_MARKOV_H

#include <vector>

#include "pieces.h"
#include "types.h"

matrix fominv(const matrix& alpha, int n, const matrix& times);

// Estimating functions (signature gee_estfun).  None reads p; UQ_fom_eval
// does not read phi either.
matrix UJ_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                   const matrix& alpha);
matrix UG_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                   const matrix& alpha);
matrix UQ_fom_eval(const matrix& r, const matrix& id, const matrix& times, double phi, int p,
                   const matrix& alpha);

// The consecutive pairs of every cluster, found once for the many
// evaluations of one solver call; r and times must outlive it.
struct markov_pairs {
  const matrix* r;
  const matrix* times;
  cluster_runs runs;
  std::vector<double> gaps;     // the distinct time gaps (as bit patterns)
  std::vector<int> gap_of;      // for every pair in cluster order, its entry in gaps
  std::vector<int> pair_first;  // for every cluster, its first pair's index; then the pair count
};

// Raises what the estimating functions raise for these arguments.
markov_pairs markov_prepare(const matrix& r, const matrix& id, const matrix& times);

enum markov_kind { markov_uj, markov_ug, markov_uq };

// Which of the three functions f is; false for any other function.
bool markov_kind_of(gee_estfun f, markov_kind* out);

// What the function of that kind returns at alpha for the arguments (r, id,
// times) the pairs were prepared on, phi and any p: the same numbers.
matrix markov_eval(markov_kind kind, const markov_pairs& q, double phi, const matrix& alpha);

// The function's sums over clusters k0 to k1 - 1, each from 0.0 in cluster
// order (u: the pair terms of U; info: those of I; w: the squared cluster
// totals), and the function's column from the sums of all clusters.
struct markov_sums {
  double u, info, w;
};

// What the terms of a pair with gap d take from the gap alone, each formed
// as the formulas name it (pow calls, then the products in the formula's
// own order): a^d, 1 - a^(2d), d a^(d-1), d a^(2d-1) (UG and UQ) and UJ's
// whole term of I.  Pairs with the same gap need the same numbers, so an
// evaluation forms them once per distinct gap and not once per pair.
struct gap_powers {
  double p1, w, dpa, dpb, info;
};
// Those of every distinct gap of q, formed once for all blocks of an
// evaluation; u_only: without UJ's term of I (info 0), for evaluations that
// read U alone (the other members are the same numbers).
std::vector<gap_powers> markov_powers(markov_kind kind, const markov_pairs& q, double a,
                                      bool u_only = false);
// The same for the points a root search only compares signs at (not
// the numbers above: one exp per gap instead of four pow calls; no info).
std::vector<gap_powers> markov_powers_scan(markov_kind kind, const markov_pairs& q, double a);
markov_sums markov_range(markov_kind kind, const markov_pairs& q, const std::vector<gap_powers>& pw,
                         double phi, int k0, int k1);
matrix markov_finish(markov_kind kind, const markov_sums& s, double phi);
// A scan's U from sums by gap (only its sign is compared): for every
// distinct gap of q the pair count and the sums of g^2 + h^2 and of g h over
// the pairs of clusters k0 to k1 - 1, added into n, s and c (each of
// q.gaps.size()); U at a from them, every gap's terms by one exp.
void markov_gap_sums(const markov_pairs& q, int k0, int k1, double* n, double* s, double* c);
double markov_u_from_sums(markov_kind kind, const markov_pairs& q, const double* n, const double* s,
                          const double* c, double phi, double a);

// The u of markov_range at four points at once (pw[t] the powers at point
// t), each formed exactly as there, in separate sums whose latencies
// overlap: the grid search's evaluations, where only U is compared.
void markov_range_u4(markov_kind kind, const markov_pairs& q,
                     const std::vector<gap_powers>* const pw[4], double phi, int k0, int k1,
                     double u[4]);

#endif
