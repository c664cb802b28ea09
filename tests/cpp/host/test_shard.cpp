// vemo_engine_shard's counts from the caller: a dimension or a number of
// clusters sent as a number, and totals whose length is past an int, are
// refused in words with the output untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "gee/codes.h"
#include "host/gee_shard.h"
#include "host/guard.h"

namespace {

const double untouched = -7.5;

// Two clusters of two rows, one column; the residuals of a worker.
struct shard_call {
  int op, n = 4, p = 1, family = family_gaussian, corr;
  shard_call(int operation, int code, int columns = 1) : op(operation), p(columns), corr(code) {}
  std::vector<double> x = {1, 1, 1, 1}, y = {0.5, -0.2, 1.1, 0.3}, id = {1, 1, 2, 2},
                      t = {0, 1, 0, 1}, mult = {1, 1, 1, 1}, off = {0, 0, 0, 0}, beta = {0.1},
                      r = {0.4, -0.3, 0.8, 0.2}, e = {0, 0, 0, 0}, par, out;

  // Runs the operation; the failure message, "" on success.
  std::string run(int n_out) {
    out.assign(n_out > 0 ? n_out : 1, untouched);
    int np = static_cast<int>(par.size());
    return run_with(np, n_out);
  }
  std::string run_with(int np, int n_out) {
    host_clear_error();
    vemo_engine_shard(&op, &n, &p, x.data(), y.data(), id.data(), t.data(), mult.data(), off.data(),
                      &family, &corr, beta.data(), &np, par.data(), r.data(), e.data(), &n_out,
                      out.data(), lengths().data());
    return host_last_error();
  }
  // the arrays' lengths as a caller holds them
  std::vector<double> lengths() const {
    std::vector<double> v;
    for (const auto* a : {&x, &y, &id, &t, &mult, &off, &beta, &r, &e})
      v.push_back(static_cast<double>(a->size()));
    return v;
  }
  bool out_untouched() const {
    for (double v : out)
      if (v != untouched) return false;
    return true;
  }
};

TEST(HostShard, CountsSentAsNumbersOutsideAnIntAreRefused) {
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e19, -3e9};
  for (double v : bad) {
    SCOPED_TRACE(v);
    // the moments by position: the dimension
    shard_call dim(2, corr_unstructured);
    dim.par = {v};
    const std::string msg = dim.run(8);
    EXPECT_EQ(msg.rfind("vemo_engine_shard: the dimension is ", 0), 0u) << msg;
    EXPECT_TRUE(dim.out_untouched());

    // the unstructured estimate: the number of clusters after a and c (1 x 1)
    shard_call fin(6, corr_unstructured);
    fin.par = {2.0, 2.0, v};
    const std::string fmsg = fin.run(1);
    EXPECT_EQ(fmsg.rfind("vemo_engine_shard: the number of clusters is ", 0), 0u) << fmsg;
    EXPECT_TRUE(fin.out_untouched());
  }
}

TEST(HostShard, ModelsWithoutADimensionIgnoreTheNumber) {
  // the exchangeable moments take no dimension: any number is as good as 0
  shard_call with_nan(2, corr_exchangeable);
  with_nan.par = {std::nan("")};
  EXPECT_EQ(with_nan.run(2), "");
  shard_call with_zero(2, corr_exchangeable);
  with_zero.par = {0.0};
  EXPECT_EQ(with_zero.run(2), "");
  EXPECT_EQ(with_nan.out, with_zero.out);
  // a dimension in range still gives the moments
  shard_call dim(2, corr_unstructured);
  dim.par = {2.0};
  EXPECT_EQ(dim.run(8), "");
}

TEST(HostShard, TotalsPastAnIntAreRefused) {
  // the step's totals at 32768 columns and more: 2 p^2 + p + 2 is no int
  for (int p : {32768, 46341, INT_MAX}) {
    SCOPED_TRACE(p);
    shard_call step(5, corr_independence, p);
    step.par = {1, 2, 3, 4, 5};
    const std::string msg = step.run(4);
    EXPECT_EQ(msg.rfind("vemo_engine_shard: the totals hold 5 numbers, not ", 0), 0u) << msg;
    EXPECT_TRUE(step.out_untouched());
  }
  // the unstructured estimate's totals near the largest int: refused from
  // the count alone, before any of them is read
  shard_call fin(6, corr_unstructured);
  fin.par = {0.0};
  fin.out.assign(1, untouched);
  const std::string msg = fin.run_with(INT_MAX, 1);
  EXPECT_EQ(msg.rfind("vemo_engine_shard: the totals hold", 0), 0u) << msg;
  EXPECT_TRUE(fin.out_untouched());
}

TEST(HostShard, EachOperationReadsOnlyItsArrays) {
  // the arrays an operation does not read given as one number (as the R
  // side sends them): the same numbers as with every array in full
  struct op_case {
    int op, code, n_out;
    std::vector<double> par;
    bool rows, res, res_raw;
  };
  const std::vector<op_case> cases = {
      {1, corr_exchangeable, 2, {0.0}, true, true, false},
      {1, corr_equi_raw, 2, {0.0}, true, true, true},
      {2, corr_exchangeable, 2, {0.0}, false, true, false},
      {2, corr_unstructured, 8, {2.0}, false, true, false},
      {3, corr_markov, 6, {1.2, 0.3, 0.6}, false, true, false},
      {3, corr_equi_raw, 3, {1.0, 0.2}, false, false, true},
      {4, corr_exchangeable, 5, {0.3}, true, false, false},
  };
  for (const op_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << ", code " << c.code);
    shard_call full(c.op, c.code), part(c.op, c.code);
    full.par = part.par = c.par;
    full.e = part.e = {0.1, -0.2, 0.3, 0.05};
    if (!c.rows) part.x = part.y = part.mult = part.off = {0.0};
    if (!c.res) part.r = {0.0};
    if (!c.res_raw) part.e = {0.0};
    ASSERT_EQ(full.run(c.n_out), "");
    ASSERT_EQ(part.run(c.n_out), "");
    EXPECT_EQ(part.out, full.out);
    if (c.op == 1) EXPECT_EQ(part.r, full.r);
  }
}

}  // namespace
