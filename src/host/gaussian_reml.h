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

// The fused passes of the restricted fit (model code only; see
// gaussian/reml.h): model 1 is compound symmetry (params rho; times not
// read), 2 the damped exponential (params gamma, theta; nt = n times).
// vemo_reml_score: given xwx = X' R^-1 X (p x p), score (q) the full
// likelihood's correlation score at (beta, sigma2), grad (q) that of
// log det(X' R^-1 X).  vemo_reml_hess:
// the full likelihood's Hessian blocks in the correlation parameters as
// hess_mvg_*_intf give them, hess_beta (p x p) that routine's block for
// compound symmetry and X' R^-1 X for the damped exponential, xwr (p)
// X' R^-1 (y - X beta) for the damped exponential (zeros otherwise),
// hess_beta_corr p x q, hess_corr and xrx_hess q x q.
int vemo_reml_score(int* model, double* X, int* n, int* p, double* y, double* id, double* times,
                    int* nt, double* beta, double* sigma2, double* params, double* xwx,
                    double* score, double* grad);
int vemo_reml_hess(int* model, double* X, int* n, int* p, double* y, double* id, double* times,
                   int* nt, double* beta, double* sigma2, double* params, double* hess_beta,
                   double* hess_beta_corr, double* xwr, double* hess_sigma2,
                   double* hess_sigma2_corr, double* hess_corr, double* xrx_hess);
}

#endif
