// Host entry points of the Gaussian block-diagonal models (.C calling
// convention: every argument a pointer, matrices column-major, n rows).
// The argument orders differ from one entry point to the next.  The int
// result carries no information.
#ifndef VEMO_HOST_GAUSSIAN_INTF_H
#define VEMO_HOST_GAUSSIAN_INTF_H

extern "C" {
// Here and in the declarations below id is an array of doubles; a caller that sends integer
// storage would have its bytes read as doubles.
int eval_det_bdmat_cs_intf(int* n, double* id, double* rho, double* logdet);
int eval_det_bdmat_dec_intf(int* n, double* id, double* times, double* params, double* logdet);
int eval_quadform_bdmat_cs_intf(double* X, int* n, int* p, double* id, double* rho, double* result);
int eval_quadform_bdmat_dec_intf(double* X, int* n, int* p, double* id, double* times,
                                 double* params, double* result);
int eval_wtd_inrprod_cs_intf(double* X, int* n, int* p, double* Z, int* q, double* id, double* rho,
                             double* result);
// params comes before times here, the reverse of eval_quadform_bdmat_dec_intf. Both are double*,
// so a swapped call compiles and reads the wrong array.
int eval_wtd_inrprod_dec_intf(double* X, int* n, int* p, double* Z, int* q, double* id,
                              double* params, double* times, double* result);
int glsbeta_sig2_intf(double* X, int* n, int* p, double* y, double* id, double* rho, double* beta,
                      double* sigma2);
// The correlation argument follows beta and sigma2 here, whereas the score and Hessian entry
// points take it first.
int mvgl_intf(double* X, int* n, int* p, double* y, double* id, double* beta, double* sigma2,
              double* rho, double* value);
int tesk_mvgl_intf(double* X, int* n, int* p, double* y, double* id, double* times, double* beta,
                   double* sigma2, double* params, double* value);
// Parameters lead, then the data, and n and p come after id instead of after X. The score is split
// over three output arrays.
int score_mvg_cs_intf(double* rho, double* beta, double* sigma2, double* X, double* y, double* id,
                      int* n, int* p, double* score_beta, double* score_sigma2, double* score_rho);
// Unlike the compound-symmetry version, this one has a single output array for the whole score.
int score_mvg_dec_intf(double* params, double* beta, double* sigma2, double* X, double* y,
                       double* id, double* times, int* n, int* p, double* score);
int hess_mvg_cs_intf(double* rho, double* beta, double* sigma2, double* X, double* y, double* id,
                     int* n, int* p, double* hess_beta, double* hess_beta_rho, double* hess_sigma2,
                     double* hess_sigma2_rho, double* hess_rho);
// The outputs are not those of hess_mvg_cs_intf with more columns: there is no hess_beta, and the
// cross terms have separate arrays for gamma and theta.
int hess_mvg_dec_intf(double* params, double* beta, double* sigma2, double* X, double* y,
                      double* id, double* times, int* n, int* p, double* hess_beta_gamma,
                      double* hess_beta_theta, double* hess_sigma2, double* hess_sigma2_gamma,
                      double* hess_sigma2_theta, double* hess_corr);
}

#endif
