// The correlation model as a value: a function that builds the block of one
// cluster from the model's parameters and a piece of the cluster's data.
// Compound symmetry reads only the piece's row count (any piece will do);
// the damped exponential reads the piece as the cluster's times.
#ifndef VEMO_GAUSSIAN_CORR_H
#define VEMO_GAUSSIAN_CORR_H

#include <cstddef>
#include <vector>

#include "../matrix/matrix"

typedef matrix (*corr_block)(const matrix& par, const matrix& piece);

matrix cs_block(const matrix& par, const matrix& piece);   // cs(par(0, 0), piece.rows)
matrix dec_block(const matrix& par, const matrix& times);  // dec(par, times)

// Pieces of different data must come from the same clusters; a count that
// differs raises matrix error 39 before any piece is read.
void need_same_clusters(const std::vector<matrix>& a, const std::vector<matrix>& b);

#endif
