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

// The same clusters without copying them: the runs that split cuts (exact
// comparison), looped over up to the count that cluscount gives (truncated
// identifiers), as the models loop over cluster_pieces.  A cluster beyond
// the runs is empty, as the vector's piece there is.
struct cluster_runs {
  int count;               // cluscount(id)
  std::vector<int> start;  // first row of every run, then the number of rows
  int runs() const { return static_cast<int>(start.size()) - 1; }
  int first(int k) const { return start[k]; }
  int rows(int k) const { return k < runs() ? start[k + 1] - start[k] : 0; }
};

// Raises what cluscount raises.
cluster_runs runs_of(const matrix& id);
// Raises what split(x, id, ...) raises.
void check_pieces(const matrix& x, const matrix& id);
// The runs of id, raising what counting them and then cutting r and times
// by them would raise.
cluster_runs runs_of(const matrix& id, const matrix& r, const matrix& times);
// Piece k of x (the rows of run k, every column; empty beyond the runs) into
// out, reusing its block.
void piece_into(const matrix& x, const cluster_runs& c, int k, matrix& out);

// Element (0, 0); an empty matrix raises the row-index code.
double first_of(const matrix& a);

// Element k of a vector's storage, or 0 when the vector is shorter.
double element_or_zero(const matrix& a, int k);

#endif
