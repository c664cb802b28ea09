// vemo's compiled core lives in the folders beside this file (matrix, gee,
// gaussian, bivariate, host); src/Makevars lists every object.  This unit
// carries the package version for C++ callers that link the core.
extern "C" const char vemo_version[] = "0.1.0";
