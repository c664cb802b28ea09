// The bivariate damped-exponential covariance of one cluster and its first
// and second derivatives.
//
// A cluster holds 2m rows: the m observations of series 1, then the m of
// series 2, at common times.  The time matrix has those 2m rows; only column
// 0 of its first m rows is read (m = rows / 2, rounded down).
//
// The parameter vector is a 9 x 1 column, in this order (also the order of
// the covariance parameters in the score and both Hessians):
//   0 gamma1  1 theta1  2 v1  3 gamma2  4 theta2  5 v2
//   6 gamma12 7 theta12 8 theta21
//
//   Sigma = [ v1 R1   C    ]     R1, R2 = dec((gamma, theta), T) per series,
//           [ C'      v2 R2 ]     C = sqrt(v2) sqrt(v1) C0,
//   C0 = gamma12 on the diagonal, gamma12^((1 + |t_i - t_j|)^theta12) for
//   i < j and the same with theta21 for i > j.
//
// Every function here but adecp survives a failure of a matrix operation
// inside it (the only one reachable is a parameter vector shorter than the
// entries it reads): it returns the empty 0 x 0 matrix, and dabv_dg12 first
// prints "some problem! foo=<code>" on the output channel.  adecp raises to
// its caller's catcher.
#ifndef VEMO_BIVARIATE_BIVARIATE_H
#define VEMO_BIVARIATE_BIVARIATE_H

#include "../matrix/matrix"

matrix abvdec(const matrix& parm, const matrix& time);
// C0 alone, for (gamma12, theta12, theta21) and all rows of time (not
// halved); no variance scaling.
matrix adecp(const matrix& cross, const matrix& time);

// First derivatives of Sigma, one per parameter.
matrix dabv_dg1(const matrix& parm, const matrix& time);
matrix dabv_dt1(const matrix& parm, const matrix& time);
matrix dabv_dv1(const matrix& parm, const matrix& time);
matrix dabv_dg2(const matrix& parm, const matrix& time);
matrix dabv_dt2(const matrix& parm, const matrix& time);
matrix dabv_dv2(const matrix& parm, const matrix& time);
matrix dabv_dg12(const matrix& parm, const matrix& time);
matrix dabv_dt12(const matrix& parm, const matrix& time);
matrix dabv_dt21(const matrix& parm, const matrix& time);

// Second derivatives for the 23 pairs that have one.  Of the other 22 pairs,
// 21 are identically zero; (v1, v2) is not, but the model carries no term
// for it.
matrix d2abv_dg1_2(const matrix& parm, const matrix& time);
matrix d2abv_dt1_2(const matrix& parm, const matrix& time);
matrix d2abv_dg1dt1(const matrix& parm, const matrix& time);
matrix d2abv_dg1dv1(const matrix& parm, const matrix& time);
matrix d2abv_dt1dv1(const matrix& parm, const matrix& time);
matrix d2abv_dv1_2(const matrix& parm, const matrix& time);
matrix d2abv_dg2_2(const matrix& parm, const matrix& time);
matrix d2abv_dt2_2(const matrix& parm, const matrix& time);
matrix d2abv_dg2dt2(const matrix& parm, const matrix& time);
matrix d2abv_dg2dv2(const matrix& parm, const matrix& time);
matrix d2abv_dt2dv2(const matrix& parm, const matrix& time);
matrix d2abv_dv2_2(const matrix& parm, const matrix& time);
matrix d2abv_dv1dg12(const matrix& parm, const matrix& time);
matrix d2abv_dv1dt12(const matrix& parm, const matrix& time);
matrix d2abv_dv1dt21(const matrix& parm, const matrix& time);
matrix d2abv_dv2dg12(const matrix& parm, const matrix& time);
matrix d2abv_dv2dt12(const matrix& parm, const matrix& time);
matrix d2abv_dv2dt21(const matrix& parm, const matrix& time);
matrix d2abv_dg12_2(const matrix& parm, const matrix& time);
matrix d2abv_dg12dt12(const matrix& parm, const matrix& time);
matrix d2abv_dg12dt21(const matrix& parm, const matrix& time);
matrix d2abv_dt12_2(const matrix& parm, const matrix& time);
matrix d2abv_dt21_2(const matrix& parm, const matrix& time);

typedef matrix (*abv_fn)(const matrix& parm, const matrix& time);

#endif
