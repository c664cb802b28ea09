#include "corr.h"

#include "dec.h"

matrix cs_block(const matrix& par, const matrix& piece) { return cs(par(0, 0), piece.rows); }

matrix dec_block(const matrix& par, const matrix& times) { return dec(par, times); }

void need_same_clusters(const std::vector<matrix>& a, const std::vector<matrix>& b) {
  if (a.size() != b.size()) kelm_raise(39);
}
