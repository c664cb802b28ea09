// Chief header of the estimating-equations engine.
#ifndef VEMO_GEE_GEE_H
#define VEMO_GEE_GEE_H

#include "ar1.h"
#include "basic_corr.h"
#include "corr_matrix.h"
#include "driver.h"
#include "equi.h"
#include "family.h"
#include "markov.h"
#include "secant.h"
#include "types.h"

#endif
