// The standardized design and the start values of a design of many
// columns from one call: the front end's centring and scaling, the
// cross-product of part of its rows, the steps of the independence fit on
// those rows and the fixed-matrix steps on all rows, each the routine its
// separate call runs, on the same arrays.  One call reads the design where
// four did, and the start's steps on all rows no longer cost a copy of it.
#ifndef VEMO_GEE_STD_START_H
#define VEMO_GEE_STD_START_H

#include "start_steps.h"

// The limits of the two kinds of steps.
constexpr int std_start_part_steps = 25, std_start_refine_steps = 8;

// The arrays of all rows (y, w: n; off: n or null) and of the part: the m
// rows (0-based, each below n) and whether any of their offsets is not 0.
struct std_start_rows {
  const double* y;
  const double* w;
  const double* off;
  const int* part;
  int m;
  bool part_has_off;
};

// z (n x p) standardized in place as design_standardize does it, with its
// columns' sums of squares in sumsq; part_cross (p x p) the cross-product
// of the part's rows of the result.  Then, from the family's own start,
// iteratively reweighted least squares on the part (to 1e-2, at most
// std_start_part_steps, its cross-product for a step whose weights are all
// 1) and the steps of start_refine on all rows with the part's last factor
// times chol_scale (to refine_tol, at most std_start_refine_steps).
// Returns false, coef undefined, where either steps return false (z,
// centre, scale, sumsq and part_cross are formed all the same); p at most
// start_max_cols.  threads: those of the standardization and of the steps
// on all rows (the same numbers on any number).
bool standardize_and_start(double* z, int n, int p, int icpt, double* centre, double* scale,
                           double* sumsq, double* part_cross, const std_start_rows& r,
                           start_family f, double chol_scale, double refine_tol, double* coef,
                           int threads = 1);

#endif
