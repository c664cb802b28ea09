// Small helpers shared by the working-correlation models.
#ifndef VEMO_GEE_PIECES_H
#define VEMO_GEE_PIECES_H

#include <vector>

#include "../matrix/matrix"

// The pieces of x cut by id, in a vector that holds at least `count` pieces
// and never fewer than split writes: counting (truncated identifiers) and
// cutting (exact identifiers) can disagree for identifiers that are not whole
// numbers, and no piece may land outside the vector.
std::vector<matrix> cluster_pieces(const matrix& x, const matrix& id, int count);

// Element (0, 0); an empty matrix raises the row-index code.
double first_of(const matrix& a);

// Element k of a vector's storage, or 0 when the vector is shorter.
double element_or_zero(const matrix& a, int k);

#endif
