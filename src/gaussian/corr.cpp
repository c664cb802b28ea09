/*
 * Builds correlation blocks and decides when a loop over clusters may keep the last one. Models
 * are told apart by comparing function pointers, so only cs_block and dec_block get in-place
 * building and reuse; another function is called afresh each time.
 */
#include "corr.h"

#include "../matrix/interrupt.h"

#include "dec.h"

matrix cs_block(const matrix& par, const matrix& piece) { return cs(par(0, 0), piece.rows); }

matrix dec_block(const matrix& par, const matrix& times) { return dec(par, times); }

void block_into(corr_block f, const matrix& par, const matrix& piece, matrix& out) {
  kelm_poll();
  if (f == dec_block) {
    dec_set s;
    s.r = &out;
    dec_blocks(par, piece, s);
  } else if (f == cs_block) {
    const double rho = par(0, 0);
    const int n = piece.rows;
    if (out.rows != n || out.cols != n) out = newmat(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) out(i, j) = i == j ? 1.0 : rho;
  } else {
    out = f(par, piece);
  }
}

bool same_block(corr_block f, const matrix& a, const matrix& b) {
  if (a.rows != b.rows) return false;
  if (f == cs_block) return true;
  if (f != dec_block || a.cols < 1 || b.cols < 1) return false;
  // Written as a negated equality so that a NaN time counts as a difference and forces a rebuild.
  for (int i = 0; i < a.rows; ++i)
    if (!(a(i, 0) == b(i, 0))) return false;
  return true;
}

// Parameters are not compared, so one memo serves one function and one set of parameters.
bool reuse_block(block_memo& m, corr_block f, const matrix& piece) {
  if (m.valid && same_block(f, m.read, piece)) return true;
  // Compound symmetry compares row counts alone, so the memo then keeps a matrix with no columns.
  const bool times = f == dec_block && piece.cols >= 1;
  const int c = times ? 1 : 0;
  if (m.read.rows != piece.rows || m.read.cols != c) m.read = newmat(piece.rows, c);
  if (times)
    for (int i = 0; i < piece.rows; ++i) m.read(i, 0) = piece(i, 0);
  m.valid = true;
  return false;
}

void need_same_clusters(const clusters& a, const clusters& b) {
  if (a.size() != b.size()) kelm_raise(39);
}
