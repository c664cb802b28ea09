// .Call entry points of the front end's per-row steps: the cluster order
// (front_order.cpp) and the work on the design's rows (front_rows.cpp).
#ifndef VEMO_HOST_FRONT_CALLS_H
#define VEMO_HOST_FRONT_CALLS_H

#include <Rinternals.h>

extern "C" {
SEXP vemo_front_runs(SEXP id, SEXP threads);
SEXP vemo_front_time_order(SEXP key, SEXP time, SEXP threads);
SEXP vemo_front_positions(SEXP key, SEXP threads);
SEXP vemo_front_gaps(SEXP key, SEXP time, SEXP threads);
SEXP vemo_front_columns(SEXP cols, SEXP intercept, SEXP threads);
SEXP vemo_front_finite(SEXP x, SEXP threads);
SEXP vemo_front_eta(SEXP Z, SEXP b, SEXP off, SEXP threads);
SEXP vemo_front_resid(SEXP Z, SEXP b, SEXP y, SEXP off, SEXP threads);
SEXP vemo_front_squares(SEXP Z, SEXP b, SEXP y, SEXP off, SEXP w, SEXP threads);
SEXP vemo_front_divide(SEXP x, SEXP c, SEXP over, SEXP threads);
SEXP vemo_front_double(SEXP k, SEXP threads);
SEXP vemo_front_range(SEXP x, SEXP threads);
SEXP vemo_front_spread(SEXP y);
}

#endif
