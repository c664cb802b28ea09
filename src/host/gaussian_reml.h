// Host entry points of the restricted-likelihood term log det(X' R^-1 X)
// and its derivatives in the correlation parameters (see gaussian/reml.h);
// .C calling convention as in gaussian_intf.h.  grad holds q values and
// hess q x q (column-major), q = 1 for compound symmetry and 2 for the
// damped exponential.
#ifndef VEMO_HOST_GAUSSIAN_REML_H
#define VEMO_HOST_GAUSSIAN_REML_H

extern "C" {
int xrx_logdet_cs_intf(double* X, int* n, int* p, double* id, double* rho, double* logdet,
                       double* grad, double* hess);
int xrx_logdet_dec_intf(double* X, int* n, int* p, double* id, double* times, double* params,
                        double* logdet, double* grad, double* hess);
}

#endif
