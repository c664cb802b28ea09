// Markov working correlation alpha^|t_j - t_k| in continuous time: its
// inverse and three estimating functions for alpha.
#ifndef VEMO_GEE_MARKOV_H
#define VEMO_GEE_MARKOV_H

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

#endif
