// The estimating-equations fit: Fisher scoring for the coefficients, with a
// scale and a working-correlation parameter re-estimated in every pass.
#ifndef VEMO_GEE_DRIVER_H
#define VEMO_GEE_DRIVER_H

#include "codes.h"
#include "family.h"
#include "root_bracket.h"
#include "types.h"

// A working-correlation model as the driver uses it.  Exactly one of
// `direct` and `estfun` is set.
struct gee_corr {
  int code;              // a gee_corr_code
  gee_estimator direct;  // independence, exchangeable, unstructured, ar1 and fixed
  gee_estfun estfun;     // the Markov and equicorrelation codes, through the secant solver
  gee_inverse inverse;
};

// Returns false, leaving *out alone, for a code outside 1 to corr_last.
bool gee_corr_select(int code, gee_corr* out);

struct gee_data {
  matrix x;  // N x P design
  // x's block holds the design column after column (the host's order)
  // rather than row after row; x.rows and x.cols are N and P either way.
  bool x_by_column = false;
  matrix y;       // responses, N x 1
  matrix id;      // cluster identifiers, N x 1
  matrix times;   // times or 0-based positions, N x 1
  matrix mult;    // variance multipliers, N x 1
  matrix offset;  // N x 1
};

struct gee_control {
  int max_iter;
  double tol;
  double solver_tol;
  int solver_max_iter;
  int verbose;
  double grid_lo, grid_hi;
  int grid_n;
  double secant_step;
  int fix_scale;  // 1: scale fixed at 1
  // Sums over clusters are formed in blocks of `block` clusters (< 1: one
  // block), on up to `threads` threads; the numbers depend on the blocks,
  // never on the threads.
  int block = 0;
  int threads = 1;
  // Asked in the caller's thread after every pass but the last; true ends
  // the fit there, with gee_result::interrupted set.
  bool (*interrupted)() = nullptr;
  // With verbose: a line after every pass with its time and its change.
  int progress = 0;
  // verbose 3: only that line, in the caller's units: the scale times
  // show_scale (0: not shown, the caller holds it fixed), alpha to the power
  // show_power (a Markov alpha per unit of the caller's time).
  double show_scale = 1;
  double show_power = 1;
  // 1: the Markov codes' alpha step brackets the roots of U around the grid
  // and secant (root_bracket.h); 0: the grid and secant alone.
  int root_search = 0;
  // true: no alpha step; every pass takes alpha_start's first value (for
  // code 5 the root x of which 2x / (1 + x^2) is the correlation).  Scalar
  // codes only.
  bool hold_alpha = false;
};

struct gee_result {
  matrix beta;
  int iterations;
  matrix alpha;  // 1x1; unstructured: the T x T estimate (empty when no pass ran)
  double scale;
  matrix naive_var;
  matrix robust_var;
  double aux[3];
  double quadform;
  double criterion;
  bool interrupted = false;
  root_report roots;  // the last pass's bracketing search (root_search 1)
};

// The coefficients' step from the summed information h and score g.
matrix gee_step(const matrix& h, const matrix& g);

// The reported covariances and criterion from the last pass's sums.
struct gee_summary {
  matrix naive_var, robust_var;
  double criterion;
};
gee_summary gee_summarize(int family_code, const matrix& h, const matrix& mid, double phi,
                          double ql, int n_obs);

// Everything reported except beta belongs to the last pass, i.e. to the
// coefficients before the final update.
gee_result gee_fit(const gee_family& fam, const gee_corr& corr, const gee_data& d,
                   const matrix& beta_start, const matrix& alpha_start, const gee_control& ctl);

#endif
