// Pieces shared by the covariance and its 32 derivative functions: the
// trap, the reading of parameters and times, the cross-block loop and the
// assembly of the four blocks.  Internal to the bivariate model.
#ifndef VEMO_BIVARIATE_BLOCKS_H
#define VEMO_BIVARIATE_BLOCKS_H

#include "../matrix/matrix"

namespace abv {

// Runs body with a catcher active; a matrix error inside gives the empty
// matrix (after the diagnostic line when say is set).
template <class F>
matrix trapped(F body, bool say = false) {
  kelm_catcher scope;
  try {
    return body();
  } catch (const kelm_error& e) {
    if (say) kelm_printf_out("some problem! foo=%d", e.code);
    return matrix();
  }
}

// parm(k, 0), after making sure the vector reaches entry k: a short vector
// is reported as the row-segment error rather than read past its end.
double entry(const matrix& parm, int k);
void need_entries(const matrix& parm, int count);

// T: the first m = rows / 2 rows of the stacked times.
matrix first_half(const matrix& time);

// Off-diagonal entry of a cross block from gamma12, x = D^theta (theta12
// above the diagonal, theta21 below) and the shifted lag D = 1 + |t_i - t_j|.
typedef double (*cross_entry)(double g12, double x, double lag);

enum cross_sides { both_sides, upper_only, lower_only };

// m x m block over the rows of T: diag on the diagonal, f where the sides
// allow it, 0 elsewhere.
matrix cross_block(const matrix& T, double g12, double t12, double t21, double diag, cross_entry f,
                   cross_sides sides);

// C0: gamma12 on the diagonal, gamma12^x off it.
matrix c0_block(const matrix& T, double g12, double t12, double t21);

// [UL K; K' LR], 2m x 2m; an empty block stands for the m x m zero block.
matrix assemble(int m, const matrix& ul, const matrix& k, const matrix& lr);

// The two kinds of member that differ only in a formula.  Both run trapped.
//
// series_member: f((gamma, theta), T) of series 1 (rows 0, 1 of parm) in the
// upper-left block or of series 2 (rows 3, 4) in the lower-right one, times
// that series' variance (row 2 or 5) when scaled; the other blocks zero.
typedef matrix (*dec_fn)(const matrix& params, const matrix& times);
matrix series_member(const matrix& parm, const matrix& time, int series, dec_fn f, bool scaled);

// cross_member: s = sqrt(v2) sqrt(v1) times cross_block(...) in the upper
// right, its transpose in the lower left, zero diagonal blocks.
matrix cross_member(const matrix& parm, const matrix& time, double diag, cross_entry f,
                    cross_sides sides, bool say = false);

}  // namespace abv

#endif
