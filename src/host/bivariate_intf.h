// Host entry points of the bivariate model (.C conventions: every argument a
// pointer, matrices column-major, the int result carries no information).
// Rows with equal identifiers are adjacent; each cluster holds series 1 then
// series 2, each in time order, so its row count is even.
#ifndef VEMO_HOST_BIVARIATE_INTF_H
#define VEMO_HOST_BIVARIATE_INTF_H

extern "C" {
int abvdecmat_intf(double* parm, double* time, int* n, double* sigma);
int log_det_abvdec_intf(int* n, double* id, double* time, double* parm, double* logdet);
int quadform_abvdec_intf(double* X, int* n, int* p, double* id, double* time, double* parm,
                         double* out);
int wtd_inrprod_abvdec_intf(double* X, int* n, int* p, double* Z, int* q, double* id, double* time,
                            double* parm, double* out);
int score_abvtesk_intf(double* X, int* n, int* p, double* y, double* id, double* time, double* beta,
                       double* parm, double* score);
int hess_abvtesk_intf(double* X, int* n, int* p, double* y, double* id, double* time, double* beta,
                      double* parm, double* hess);
int exphess_abvtesk_intf(double* X, int* n, int* p, double* y, double* id, double* time,
                         double* beta, double* parm, double* hess);
}

#endif
