/*
 * Returns one cluster's rows, by reference from the vector or copied into buf_, which is
 * reallocated only when the shape changes.
 */
#include "clusters.h"

const matrix& clusters::piece(std::size_t k) const {
  if (pieces_) return (*pieces_)[k];
  const int s = (*start_)[k], m = (*start_)[k + 1] - s;
  if (buf_.rows != m || buf_.cols != cols_) buf_ = newmat(m, cols_);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < cols_; ++j) buf_(i, j) = a_[(s + i) + static_cast<std::size_t>(j) * n_];
  return buf_;
}
