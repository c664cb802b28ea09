#include "bivariate_clusters.h"

#include "guard.h"

void abv_need_count(const char* name, int value) {
  if (value < 0) host_raise("argument '%s' must not be negative (%d)", name, value);
}

std::vector<matrix> abv_clusters(const matrix& x, const matrix& id) {
  std::vector<matrix> v = split_vec(x, id);
  for (size_t k = 0; k < v.size(); ++k)
    if (v[k].rows % 2 != 0)
      host_raise("cluster %d has an odd number of rows (%d)", static_cast<int>(k + 1), v[k].rows);
  return v;
}
