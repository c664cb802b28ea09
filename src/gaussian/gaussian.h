// Gaussian models with block-diagonal covariance sigma2 R: correlation
// blocks, block-diagonal evaluators, generalized least squares, minus twice
// the log-likelihood, scores and observed Hessians.
#ifndef VEMO_GAUSSIAN_GAUSSIAN_H
#define VEMO_GAUSSIAN_GAUSSIAN_H

#include "corr.h"
#include "dec.h"
#include "evaluators.h"
#include "gls.h"
#include "hess.h"
#include "lik.h"
#include "score.h"

#endif
