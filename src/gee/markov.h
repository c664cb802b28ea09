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
  std::vector<double> gaps;  // the distinct time gaps (as bit patterns)
  std::vector<int> gap_of;   // for every pair in cluster order, its entry in gaps
};

// Raises what the estimating functions raise for these arguments.
markov_pairs markov_prepare(const matrix& r, const matrix& id, const matrix& times);

enum markov_kind { markov_uj, markov_ug, markov_uq };

// Which of the three functions f is; false for any other function.
bool markov_kind_of(gee_estfun f, markov_kind* out);

// What the function of that kind returns at alpha for the arguments (r, id,
// times) the pairs were prepared on, phi and any p: the same numbers.
matrix markov_eval(markov_kind kind, const markov_pairs& q, double phi, const matrix& alpha);

#endif
