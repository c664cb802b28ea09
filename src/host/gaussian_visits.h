// Host entry point of the covariance structures over visits (see
// gaussian/visits.h), model code only: the fit calls it with arrays it has
// checked.  The counts, the model code and every position and group are
// checked here all the same, so that no array is read out of its range.
// code, nvisit, ngroup and params (npar of them) as in visit_model; pos and
// grp are 0-based per row; level and cinv (p x p, read when reml is 1) as
// in visit_pass.  Outputs: logdet, zwz ((p + 1)^2), rwr, score (npar),
// xrx_grad (npar), h_ss, h_bc (p x npar), h_sc (npar), h_cc and xrx_hess
// (npar x npar), xwr (p), written only after the pass has succeeded.
#ifndef VEMO_HOST_GAUSSIAN_VISITS_H
#define VEMO_HOST_GAUSSIAN_VISITS_H

extern "C" {
int vemo_visit_pass(int* code, int* nvisit, int* ngroup, double* params, int* npar, double* x,
                    int* n, int* p, double* y, double* id, int* pos, int* grp, double* beta,
                    double* sigma2, int* level, int* reml, double* cinv, double* logdet,
                    double* zwz, double* rwr, double* score, double* xrx_grad, double* h_ss,
                    double* h_bc, double* h_sc, double* h_cc, double* xwr, double* xrx_hess);
}

#endif
