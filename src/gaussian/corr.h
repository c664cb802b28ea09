// The correlation model as a value: a function that builds the block of one
// cluster from the model's parameters and a piece of the cluster's data.
// Compound symmetry reads only the piece's row count (any piece will do);
// the damped exponential reads the piece as the cluster's times.
#ifndef VEMO_GAUSSIAN_CORR_H
#define VEMO_GAUSSIAN_CORR_H

#include <cstddef>
#include <vector>

#include "../matrix/matrix"
#include "clusters.h"

typedef matrix (*corr_block)(const matrix& par, const matrix& piece);

matrix cs_block(const matrix& par, const matrix& piece);   // cs(par(0, 0), piece.rows)
matrix dec_block(const matrix& par, const matrix& times);  // dec(par, times)

// out = f(par, piece), reusing out's block for the two models above.
void block_into(corr_block f, const matrix& par, const matrix& piece, matrix& out);

// Whether f reads the same from the pieces a and b, so that the block it
// builds from b is, bit for bit, the one it built from a: equal row counts
// for compound symmetry; for the damped exponential equal row counts and
// times equal under == (its entries depend on the times only through their
// distances, which are then the same numbers).  No other function is
// assumed to repeat itself.  The loops over clusters use it to build the
// terms that depend on the block alone once for a run of such clusters.
bool same_block(corr_block f, const matrix& a, const matrix& b);

// What f read when it built the last block.
struct block_memo {
  matrix read;  // the piece's rows; for the damped exponential its times
  bool valid = false;
};
// Whether f would build from piece the block it built last; when it would
// not, piece is remembered as the one the next block is built from.
bool reuse_block(block_memo& m, corr_block f, const matrix& piece);

// Pieces of different data must come from the same clusters; a count that
// differs raises matrix error 39 before any piece is read.
void need_same_clusters(const clusters& a, const clusters& b);

#endif
