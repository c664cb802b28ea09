// Centring and scaling of a design held column after column, in one pass
// over it and in place: the standardized design the engine fits.
#ifndef VEMO_GEE_DESIGN_STD_H
#define VEMO_GEE_DESIGN_STD_H

// z (n x p, column after column) becomes (x - centre) / scale.  With an
// intercept column icpt (0-based; -1: none) every other column is centred at
// its mean (sum in long double, as R's colSums) and scaled by its root mean
// square about it (its sum of squares formed as that of cross below);
// without one columns are only scaled.  A column whose
// scale is zero or not finite is left as it is (centre 0, scale 1), and so
// is the intercept.  cross receives, of the centred, unscaled columns,
// either (small) Z'Z, p x p, summed as the reference BLAS sums it, or the p
// sums of squares in long double; divided by the scales on both sides, so
// that it is the cross-product (or the sums of squares) of the result.
// The work is split over columns, pairs of columns and blocks of rows on up
// to `threads` threads, each sum formed whole by one of them: the numbers
// are the same on any number of threads.
void design_standardize(double* z, int n, int p, int icpt, bool small, double* centre,
                        double* scale, double* cross, int threads = 1);

#endif
