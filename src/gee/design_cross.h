// The weighted cross-product of a design held column after column, as the
// front end holds it: the start values' systems and the rank check of
// designs of many columns.
#ifndef VEMO_GEE_DESIGN_CROSS_H
#define VEMO_GEE_DESIGN_CROSS_H

// out (p x p, both halves) = Z' diag(w) Z for Z of n rows and p columns
// stored column after column; w null: the unweighted Z'Z.  Values that are
// not finite spread as in the plain sums (no product is skipped).
void design_cross(const double* z, int n, int p, const double* w, double* out);

#endif
