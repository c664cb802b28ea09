// Several clusters in the host's layout, and the objective F computed
// independently of the entry points (Cholesky factors, not sweeps).
#ifndef VEMO_TEST_BIVARIATE_FIXTURE_H
#define VEMO_TEST_BIVARIATE_FIXTURE_H

#include <vector>

#include "helpers.h"
#include "host/bivariate_intf.h"

namespace biv {

struct data {
  int n = 0, p = 0;
  std::vector<double> X;  // column-major, n x p
  std::vector<double> y, id, time;
};

// Clusters of m = 2, 3, 3 and 2 time points (irregular times, each series
// stacked in time order); X = (1, series 2, time).
inline data clusters() {
  const std::vector<std::vector<double>> times = {{0, 1}, {0, 1.5, 4}, {0.5, 1, 2.5}, {0, 3}};
  data d;
  std::vector<double> x1, x2, x3;
  int k = 0;
  for (size_t c = 0; c < times.size(); ++c)
    for (int s = 0; s < 2; ++s)
      for (double t : times[c]) {
        d.id.push_back(static_cast<double>(10 + c));
        d.time.push_back(t);
        x1.push_back(1);
        x2.push_back(s);
        x3.push_back(t);
        // responses with no pattern to speak of
        d.y.push_back(0.4 + 0.3 * s + 0.2 * t + 0.7 * std::sin(1.7 * ++k));
      }
  d.n = static_cast<int>(d.y.size());
  d.p = 3;
  d.X = x1;
  d.X.insert(d.X.end(), x2.begin(), x2.end());
  d.X.insert(d.X.end(), x3.begin(), x3.end());
  return d;
}

inline std::vector<double> fixture_beta() { return {0.5, -0.3, 0.2}; }

inline std::vector<double> to_vec(const matrix& m) {
  std::vector<double> v(m.data, m.data + m.rows * m.cols);
  return v;
}

inline matrix score(data d, std::vector<double> beta, std::vector<double> parm) {
  std::vector<double> out(d.p + 9);
  score_abvtesk_intf(d.X.data(), &d.n, &d.p, d.y.data(), d.id.data(), d.time.data(), beta.data(),
                     parm.data(), out.data());
  return from_S(out.data(), d.p + 9, 1);
}

typedef int (*hess_intf)(double*, int*, int*, double*, double*, double*, double*, double*, double*);

inline matrix hessian(hess_intf f, data d, std::vector<double> beta, std::vector<double> parm) {
  const int k = d.p + 9;
  std::vector<double> out(k * k);
  f(d.X.data(), &d.n, &d.p, d.y.data(), d.id.data(), d.time.data(), beta.data(), parm.data(),
    out.data());
  return from_S(out.data(), k, k);
}

// F = sum over clusters of log det Sigma + r' Sigma^-1 r, through R'R = Sigma.
inline double objective(const data& d, const std::vector<double>& beta,
                        const std::vector<double>& parm) {
  const matrix pm = from_S(parm.data(), 9, 1);
  double f = 0;
  int start = 0;
  while (start < d.n) {
    int end = start;
    while (end < d.n && d.id[end] == d.id[start]) ++end;
    const int n = end - start;
    matrix t = newmat(n, 1), r = newmat(n, 1);
    for (int i = 0; i < n; ++i) {
      t(i, 0) = d.time[start + i];
      double mu = 0;
      for (int j = 0; j < d.p; ++j) mu += d.X[start + i + static_cast<size_t>(j) * d.n] * beta[j];
      r(i, 0) = d.y[start + i] - mu;
    }
    const matrix R = chol(abvdec(pm, t));
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) {
      double s = r(i, 0);
      for (int k = 0; k < i; ++k) s -= R(k, i) * w[k];
      w[i] = s / R(i, i);
      f += 2 * std::log(R(i, i)) + w[i] * w[i];
    }
    start = end;
  }
  return f;
}

}  // namespace biv

#endif
