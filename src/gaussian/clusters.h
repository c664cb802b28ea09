// The pieces of one array, cluster by cluster, as the loops over clusters
// read them: either a vector of pieces, or the rows of a column-major array
// (the host's storage) cut at given run boundaries.  The second copies
// cluster k's rows into one matrix kept for the purpose when piece(k) is
// asked for, so that neither a copy of the whole array nor one block per
// cluster is made; the piece is the one split would give, element for
// element.
#ifndef VEMO_GAUSSIAN_CLUSTERS_H
#define VEMO_GAUSSIAN_CLUSTERS_H

#include <cstddef>
#include <vector>

#include "../matrix/matrix"

struct clusters {
  clusters() {}  // no clusters
  // A vector of pieces (converts implicitly, so that model functions take
  // the pieces of split_vec as they are); it must outlive the clusters.
  clusters(const std::vector<matrix>& pieces) : pieces_(&pieces) {}
  // The rows start[k] .. start[k + 1] - 1 of the n x cols column-major
  // array a are cluster k; start holds one more entry than there are
  // clusters, and both a and start must outlive the clusters.
  clusters(const double* a, int n, int cols, const std::vector<int>& start)
      : a_(a), n_(n), cols_(cols), start_(&start) {}

  std::size_t size() const {
    if (pieces_) return pieces_->size();
    return start_ && !start_->empty() ? start_->size() - 1 : 0;
  }
  // Piece k; for a host array it stays valid until the next call.
  const matrix& piece(std::size_t k) const;

  // A host array read in place (null for a vector of pieces): element
  // (i, j) of cluster k is host()[first(k) + i + j * stride()].
  const double* host() const { return pieces_ ? nullptr : a_; }
  int stride() const { return n_; }
  int first(std::size_t k) const { return (*start_)[k]; }
  int rows(std::size_t k) const { return (*start_)[k + 1] - (*start_)[k]; }

 private:
  const std::vector<matrix>* pieces_ = nullptr;
  const double* a_ = nullptr;
  int n_ = 0, cols_ = 0;
  const std::vector<int>* start_ = nullptr;
  mutable matrix buf_;
};

#endif
