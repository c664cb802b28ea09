#include "cluster_terms.h"

namespace abv {

namespace {
enum { g1, t1, v1, g2, t2, v2, g12, t12, t21 };

// The derivatives in the order the model builds them.
const struct {
  int k;
  abv_fn f;
} build_order[ncov] = {{v1, dabv_dv1},   {v2, dabv_dv2},   {g1, dabv_dg1},
                       {g2, dabv_dg2},   {t1, dabv_dt1},   {t2, dabv_dt2},
                       {g12, dabv_dg12}, {t12, dabv_dt12}, {t21, dabv_dt21}};
}  // namespace

cluster_cov cluster_terms(const matrix& parm, const matrix& time, bool derivs) {
  cluster_cov c;
  c.sigma = abvdec(parm, time);
  c.inv = sweep(c.sigma);
  if (derivs)
    for (const auto& b : build_order) c.d[b.k] = b.f(parm, time);
  return c;
}

const pair_term observed_pairs[23] = {
    {g1, g1, d2abv_dg1_2},     {g1, t1, d2abv_dg1dt1},     {g1, v1, d2abv_dg1dv1},
    {t1, t1, d2abv_dt1_2},     {t1, v1, d2abv_dt1dv1},     {v1, v1, d2abv_dv1_2},
    {v1, g12, d2abv_dv1dg12},  {v1, t12, d2abv_dv1dt12},   {v1, t21, d2abv_dv1dt21},
    {g2, g2, d2abv_dg2_2},     {g2, t2, d2abv_dg2dt2},     {g2, v2, d2abv_dg2dv2},
    {t2, t2, d2abv_dt2_2},     {t2, v2, d2abv_dt2dv2},     {v2, v2, d2abv_dv2_2},
    {v2, g12, d2abv_dv2dg12},  {v2, t12, d2abv_dv2dt12},   {v2, t21, d2abv_dv2dt21},
    {g12, g12, d2abv_dg12_2},  {g12, t12, d2abv_dg12dt12}, {g12, t21, d2abv_dg12dt21},
    {t12, t12, d2abv_dt12_2},  {t21, t21, d2abv_dt21_2}};

const pair_term expected_pairs[24] = {
    {g1, g1, nullptr},   {g1, t1, nullptr},   {g1, v1, nullptr},   {t1, t1, nullptr},
    {t1, v1, nullptr},   {v1, v1, nullptr},   {v1, g12, nullptr},  {v1, t12, nullptr},
    {v1, t21, nullptr},  {g2, g2, nullptr},   {g2, t2, nullptr},   {g2, v2, nullptr},
    {t2, t2, nullptr},   {t2, v2, nullptr},   {v2, v2, nullptr},   {v2, g12, nullptr},
    {v2, t12, nullptr},  {v2, t21, nullptr},  {g12, g12, nullptr}, {g12, t12, nullptr},
    {g12, t21, nullptr}, {t12, t12, nullptr}, {t12, t21, nullptr}, {t21, t21, nullptr}};

matrix assemble_hessian(const matrix& bb, const matrix& bc, const matrix& cc) {
  const int p = bb.rows;
  matrix h = newmat(p + ncov, p + ncov);
  plug(bb, h, 0, 0);
  plug(bc, h, 0, p);
  plug(transp(bc), h, p, 0);
  plug(cc, h, p, p);
  return h;
}

}  // namespace abv
