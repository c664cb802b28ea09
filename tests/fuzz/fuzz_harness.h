// The harness's own parts, shared by the files of entry-point cases: host
// arrays in exactly sized blocks, the input that fills them, and the check
// of the boundary's promises after a call (see fuzz_host.cpp).
#ifndef VEMO_FUZZ_HARNESS_H
#define VEMO_FUZZ_HARNESS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/guard.h"

namespace fuzz {

// ---------------------------------------------------------------- arrays

const double sentinel = -7.77e77;

// One host array: its own exactly sized block (new[] of 0 elements still
// gives a distinct pointer whose every access is reported) and, for inputs,
// a copy to prove it unchanged.
struct arr {
  std::unique_ptr<double[]> p;
  std::vector<double> keep;
  size_t n = 0;
  double* ptr() { return p.get(); }
};

struct iarr {
  std::unique_ptr<int[]> p;
  int keep = 0;
  int* ptr() { return p.get(); }
};

inline bool trace = false;

[[noreturn]] inline void fail(const char* entry, const char* what) {
  std::fprintf(stderr, "vemo fuzz: %s: %s\n", entry, what);
  std::abort();
}

inline size_t count_of(long long k) { return k > 0 ? static_cast<size_t>(k) : 0; }

class input {
 public:
  input(const uint8_t* data, size_t size) : fdp_(data, size) {}

  int count(int lo, int hi) { return fdp_.ConsumeIntegralInRange<int>(lo, hi); }
  int byte() { return fdp_.ConsumeIntegral<uint8_t>(); }

  double value() {
    switch (byte() % 16) {
      case 0:
      case 1:
      case 2:
      case 3: return count(-3, 5);
      case 4:
      case 5:
      case 6: return fdp_.ConsumeFloatingPointInRange<double>(-3.0, 3.0);
      case 7: return std::nan("");
      case 8: return HUGE_VAL;
      case 9: return -HUGE_VAL;
      case 10: {
        static const double huge[] = {1e300, -1e300, DBL_MAX, -DBL_MAX, 1e19, 3e9, 1e154};
        return huge[byte() % 7];
      }
      case 11: {
        static const double tiny[] = {DBL_TRUE_MIN, -DBL_TRUE_MIN, 1e-310, DBL_MIN, 1e-300};
        return tiny[byte() % 5];
      }
      case 12: return byte() % 2 ? 0.0 : -0.0;
      case 13: {
        const uint64_t bits = fdp_.ConsumeIntegral<uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 14: return fdp_.ConsumeProbability<double>();
      default: return fdp_.ConsumeFloatingPoint<double>();
    }
  }

  // An input array of k values; the fill pattern is chosen once.
  arr values(long long k) {
    arr a = block(k);
    const int mode = byte() % 6;
    const double c = value();
    for (size_t i = 0; i < a.n; ++i) {
      switch (mode) {
        case 0: a.p[i] = c; break;  // constant (singular designs)
        case 1: a.p[i] = (i % 3 == 0) ? 1.0 : value(); break;
        case 2: a.p[i] = static_cast<double>(i % 7) - 2; break;
        default: a.p[i] = value(); break;
      }
    }
    return freeze(a);
  }

  // A design of n rows and p columns, column-major.
  arr design(int n, int p) {
    const size_t rows = count_of(n), cols = count_of(p);
    arr a = block(static_cast<long long>(rows * cols));
    const int mode = byte() % 5;
    for (size_t j = 0; j < cols; ++j)
      for (size_t i = 0; i < rows; ++i) {
        double& x = a.p[i + j * rows];
        switch (mode) {
          case 0: x = j == 0 ? 1.0 : value(); break;  // intercept
          case 1: x = j == 0 ? 1.0 : a.p[i]; break;   // repeated column
          case 2: x = static_cast<double>((i + 1) * (j + 1) % 5); break;
          default: x = value(); break;
        }
      }
    return freeze(a);
  }

  // Cluster identifiers for n rows.
  arr ids(int n) {
    arr a = block(n);
    const int mode = byte() % 13;
    int run = 0, left = 0;
    double cur = 0;
    for (size_t i = 0; i < a.n; ++i) {
      double& x = a.p[i];
      switch (mode) {
        case 0: x = 7; break;                           // one cluster
        case 1: x = static_cast<double>(i / 2); break;  // pairs
        case 2: x = static_cast<double>(i / 3); break;  // odd runs
        case 3:                                         // runs of any length
          if (left == 0) {
            left = 1 + byte() % 5;
            ++run;
          }
          --left;
          x = run;
          break;
        case 4: x = byte() % 3; break;                        // scattered repeats
        case 5: x = static_cast<double>(i); break;            // all single
        case 6: x = static_cast<double>(i / 2) + 0.5; break;  // not whole
        case 7: x = 3e9 + static_cast<double>(i / 2); break;  // past int range
        case 8: x = (i % 4 == 3) ? std::nan("") : static_cast<double>(i / 2); break;
        case 9:
          if (left == 0) {
            left = 1 + byte() % 4;
            cur = value();
          }
          --left;
          x = cur;
          break;
        case 10:  // a fraction next to its whole part: equal once truncated
          x = static_cast<double>(i / 2) + (i % 2 == 0 ? 0.5 : 0.0);
          break;
        case 11: {  // runs over a few near values, signed zeros included
          static const double near[] = {0.0, -0.0, 0.5, -0.5, 1.0, 1.5, 1e-300};
          if (left == 0) {
            left = 1 + byte() % 4;
            cur = near[byte() % 7];
          }
          --left;
          x = cur;
          break;
        }
        default: x = value(); break;
      }
    }
    return freeze(a);
  }

  // Times for n rows cut by id: positions within each run, arbitrary
  // values, or one time for all.
  arr times(int n, const arr& id) {
    arr a = block(n);
    const int mode = byte() % 4;
    const double c = value();
    double pos = 0;
    for (size_t i = 0; i < a.n; ++i) {
      pos = (i > 0 && id.p[i] == id.p[i - 1]) ? pos + 1 : 0;
      switch (mode) {
        case 0: a.p[i] = pos; break;
        case 1: a.p[i] = pos + (byte() % 4 == 0 ? value() : 0.0); break;
        case 2: a.p[i] = c; break;
        default: a.p[i] = value(); break;
      }
    }
    return freeze(a);
  }

  arr scalar() { return values(1); }

 private:
  static arr block(long long k) {
    arr a;
    a.n = count_of(k);
    a.p.reset(new double[a.n]);
    return a;
  }
  static arr freeze(arr& a) {
    a.keep.assign(a.p.get(), a.p.get() + a.n);
    return std::move(a);
  }
  FuzzedDataProvider fdp_;
};

inline arr output(long long k) {
  arr a;
  a.n = count_of(k);
  a.p.reset(new double[a.n]);
  for (size_t i = 0; i < a.n; ++i) a.p[i] = sentinel;
  return a;
}

inline iarr int_arg(int v) {
  iarr a;
  a.p.reset(new int[1]);
  a.p[0] = v;
  a.keep = v;
  return a;
}

// ------------------------------------------------------------ checking

struct call {
  const char* entry;
  std::vector<arr*> in, out;
  std::vector<iarr*> ints;   // read-only counts and codes
  std::vector<iarr*> inout;  // in/out counts and codes: unchanged by a failing call
  // arrays read and written (a design standardized in place, a start that
  // becomes the result): unchanged by a failing call
  std::vector<arr*> both;
  // the name a failure message starts with, where it is not the entry's own
  const char* named = nullptr;

  call(const char* e, std::vector<arr*> i, std::vector<arr*> o, std::vector<iarr*> counts,
       std::vector<iarr*> io)
      : entry(e),
        in(std::move(i)),
        out(std::move(o)),
        ints(std::move(counts)),
        inout(std::move(io)) {}

  // After the entry point returned: inputs as they were; on failure a message
  // that names the entry point and no output touched.  Returns whether the
  // call succeeded.
  bool check() {
    for (arr* a : in)
      if (a->n && std::memcmp(a->keep.data(), a->ptr(), a->n * sizeof(double)) != 0)
        fail(entry, "an input array was written");
    for (iarr* a : ints)
      if (a->p[0] != a->keep) fail(entry, "an input count was written");
    const char* msg = host_last_error();
    if (trace) std::fprintf(stderr, "%s %s\n", entry, msg[0] ? msg : "ok");
    if (msg[0] == '\0') return true;
    const char* name = named ? named : entry;
    const size_t len = std::strlen(name);
    if (std::strncmp(msg, name, len) != 0 || msg[len] != ':')
      fail(entry, "the failure message does not name the entry point");
    for (arr* a : out)
      for (size_t i = 0; i < a->n; ++i)
        if (std::memcmp(&a->p[i], &sentinel, sizeof sentinel) != 0)
          fail(entry, "an output was written by a failing call");
    for (iarr* a : inout)
      if (a->p[0] != a->keep) fail(entry, "an in/out count was written by a failing call");
    for (arr* a : both)
      if (a->n && std::memcmp(a->keep.data(), a->ptr(), a->n * sizeof(double)) != 0)
        fail(entry, "an in/out array was written by a failing call");
    return false;
  }
};

// ------------------------------------------------------------ counts

// Small counts keep each execution fast; negative ones must be refused.
inline int rows_of(input& in) { return in.byte() % 16 == 0 ? in.count(-2, -1) : in.count(0, 40); }
inline int cols_of(input& in) { return in.byte() % 16 == 0 ? in.count(-2, -1) : in.count(0, 5); }

}  // namespace fuzz

#endif
