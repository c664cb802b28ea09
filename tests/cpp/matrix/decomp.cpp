// Sweep inverse, determinant, Cholesky and LDL' factors.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "helpers.h"

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();

// Symmetric positive definite; determinant 13.25 by cofactor expansion.
const matrix S3 = M({{4, 2, 0.5}, {2, 3, 1}, {0.5, 1, 2}});

// The call is held as a function so that it runs inside the loop of check_results, under the trace
// that names its case, and not while the table is being built.
struct result_case {
  const char* what;
  std::function<matrix()> run;
  matrix want;
  double tolerance;
};

// The expectation does not stop the test, so one failing row still lets the rest of the table run.
void check_results(const std::vector<result_case>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(same(k.run(), k.want, k.tolerance));
  }
}

TEST(MatrixDecomp, Sweep) {
  check_results({
      // worked by hand, every step exact
      {"2x2",
       [] {
         // The first pivot is 2 and the second is 1 - 1*1/2 = 0.5, both exact in binary, which is
         // why the strict tolerance holds.
         return sweep(M({{2, 1}, {1, 1}}));
       },
       M({{1, -1}, {-1, 2}}), tol::exact},
      {"1x1", [] { return sweep(M({{4}})); }, M({{0.25}}), tol::exact},
      {"0x0", [] { return sweep(matrix()); }, matrix(), tol::exact},
      {"S3 times its inverse", [] { return sweep(S3) * S3; }, ident(3), tol::inverse},
      // wide: the leading square block is swept, the other columns stay
      {"wide 2x3",
       [] {
         // The third column is not multiplied by the inverse, which would turn (7, 9) into (-2,
         // 11). A caller wanting a solution must form that product itself.
         return sweep(M({{2, 1, 7}, {1, 1, 9}}));
       },
       M({{1, -1, 7}, {-1, 2, 9}}), tol::exact},
      {"A^-1 is the sweep", [] { return S3 ^ -1; }, sweep(S3), tol::exact},
      {"isweep in place",
       [] {
         // isweep overwrites its argument, so it is given a copy of the shared S3.
         matrix a = S3;
         isweep(a);
         return a;
       },
       sweep(S3), tol::exact},
  });
  EXPECT_TRUE(same(S3, M({{4, 2, 0.5}, {2, 3, 1}, {0.5, 1, 2}})));  // ^ leaves A alone
}

// No pivoting: a zero leading pivot shows as non-finite elements, not an error.
TEST(MatrixDecomp, SweepOfZeroPivotIsNotAnError) {
  // The result is kept outside the lambda so that its elements can be looked at once raised has
  // returned 0, meaning no error.
  matrix r;
  EXPECT_EQ(raised([&] { r = sweep(M({{0, 1}, {1, 0}})); }), 0);
  bool nonfinite = false;
  for (int i = 0; i < length(r); ++i) nonfinite = nonfinite || !std::isfinite(r.data[i]);
  EXPECT_TRUE(nonfinite);
}

TEST(MatrixDecomp, Symdet) {
  check_results({
      {"(4 2; 2 3)",
       [] {
         // The determinant is the product of the pivots: 4 and 3 - 2*2/4 = 2 give 8.
         return symdet(M({{4, 2}, {2, 3}}));
       },
       M({{8}}), tol::exact},
      {"(1 2; 3 4), negative",
       [] {
         // The argument need not be symmetric in this case: the pivots 1 and 4 - 3*2/1 = -2 give
         // -2, the ordinary determinant.
         return symdet(M({{1, 2}, {3, 4}}));
       },
       M({{-2}}), tol::exact},
      {"1x1", [] { return symdet(M({{-3}})); }, M({{-3}}), tol::exact},
      {"3x3", [] { return symdet(S3); }, M({{13.25}}), tol::inverse},
      {"wide: the leading square block",
       [] {
         return symdet(M({{4, 2, 9}, {2, 3, 9}}));
       },
       M({{8}}), tol::exact},
      {"singular",
       [] {
         // The second pivot is 4 - 2*2/1 = 0, so a singular matrix gives 0 and no error.
         return symdet(M({{1, 2}, {2, 4}}));
       },
       M({{0}}), tol::exact},
      // the empty product
      {"0x0", [] { return symdet(matrix()); }, M({{1}}), tol::exact},
  });
  const matrix a = M({{4, 2}, {2, 3}});
  // The result is dropped on purpose; the call is there to show that the elimination does not work
  // on the caller's elements.
  symdet(a);
  EXPECT_TRUE(same(a, M({{4, 2}, {2, 3}})));
}

TEST(MatrixDecomp, Chol) {
  // For (4 2; 2 3) the first row of the factor is 2 and 2/2 = 1, and the second diagonal is the
  // root of 3 - 1*1 = 2.
  const double r2 = std::sqrt(2.0);
  check_results({
      {"(4 2; 2 3)",
       [] {
         return chol(M({{4, 2}, {2, 3}}));
       },
       M({{2, 1}, {0, r2}}), tol::exact},
      {"only the upper triangle is read",
       [] {
         return chol(M({{4, 2}, {-100, 3}}));
       },
       M({{2, 1}, {0, r2}}), tol::exact},
      {"semi-definite, last diagonal zero",
       [] {
         // The last diagonal is 1 - 1*1 = 0. It is accepted because no element to its right would
         // have to be divided by it.
         return chol(M({{1, 1}, {1, 1}}));
       },
       M({{1, 1}, {0, 0}}), tol::exact},
      {"1x1", [] { return chol(M({{9}})); }, M({{3}}), tol::exact},
      {"1x1 zero", [] { return chol(M({{0}})); }, M({{0}}), tol::exact},
      {"0x0", [] { return chol(matrix()); }, matrix(), tol::exact},
      {"R'R of S3",
       [] {
         // The factor is upper triangular, so its transpose comes first in the product that
         // restores S3.
         const matrix r = chol(S3);
         return transp(r) * r;
       },
       S3, tol::inverse},
  });
  const matrix r = chol(S3);
  // S3 has nonzero elements at these places, so input left below the diagonal would show. The
  // zeros must be exact, hence no tolerance.
  EXPECT_EQ(r(1, 0), 0.0);
  EXPECT_EQ(r(2, 0), 0.0);
  EXPECT_EQ(r(2, 1), 0.0);
}

TEST(MatrixDecomp, LDLt) {
  check_results({
      {"(4 2; 2 3): D = (4, 2), L(1, 0) = 0.5",
       [] {
         // D and L share one matrix: L(1, 0) = 2/4 = 0.5 and the second element of D is 3 -
         // 0.5*0.5*4 = 2. The unit diagonal of L is not stored.
         return LDLt(M({{4, 2}, {2, 3}}));
       },
       M({{4, 2}, {0.5, 2}}), tol::exact},
      {"only the lower triangle is read, the upper is kept",
       [] {
         return LDLt(M({{4, 99}, {2, 3}}));
       },
       M({{4, 99}, {0.5, 2}}), tol::exact},
      {"1x1", [] { return LDLt(M({{5}})); }, M({{5}}), tol::exact},
      {"0x0", [] { return LDLt(matrix()); }, matrix(), tol::exact},
      {"L D L' of S3",
       [] {
         // The packed result still carries the upper elements of S3, so it cannot be multiplied as
         // it stands. lowutri has to drop them and put ones on the diagonal, where D is stored.
         const matrix f = LDLt(S3);
         const matrix l = lowutri(f);
         return l * form_diag(extract_diag(f)) * transp(l);
       },
       S3, tol::inverse},
  });
}

// More rows than columns would walk past the storage: refused with code 47
// (chol refuses any non-square argument with its own code 2).
TEST(MatrixDecomp, MisuseRaisesItsCode) {
  struct ecase {
    const char* what;
    std::function<void()> run;
    int code;
  };
  const matrix tall = M({{4, 2}, {2, 3}, {1, 1}});
  const ecase cases[] = {
      {"sweep of 3x2", [&] { sweep(tall); }, 47},
      {"isweep of 3x2",
       [&] {
         // The shared matrix is const and isweep needs one it can write to.
         matrix a = tall;
         isweep(a);
       },
       47},
      {"symdet of 3x2", [&] { symdet(tall); }, 47},
      {"LDLt of 3x2", [&] { LDLt(tall); }, 47},
      {"A^-1 of 3x2", [&] { tall ^ -1; }, 47},
      {"A^2 of 3x2: the exponent is checked first", [&] { tall ^ 2; }, 26},
      {"A^2", [] { S3 ^ 2; }, 26},
      {"chol of 2x3", [] { chol(newmat(2, 3)); }, 2},
      {"chol of 3x2", [&] { chol(tall); }, 2},
      {"chol of (1 2; 2 1)",
       [] {
         // The second diagonal would be the root of 1 - 2*2 = -3.
         chol(M({{1, 2}, {2, 1}}));
       },
       3},
      {"chol of (-1)", [] { chol(M({{-1}})); }, 3},
      {"chol with a NaN diagonal",
       [] {
         // Comparisons such as d < 0 are false for NaN, so a test for negative values alone would
         // let this diagonal through.
         chol(M({{1, 0}, {0, nan_v}}));
       },
       3},
      {"chol of (0 0; 0 1)",
       [] {
         // A zero diagonal is refused here because another row follows, unlike the zero in the
         // last row that is accepted above. This holds although the element to its right is 0 too.
         chol(M({{0, 0}, {0, 1}}));
       },
       4},
      // row 0 fails with 4 before row 1 could fail with 3
      {"chol: the first failing row decides",
       [] {
         chol(M({{0, 0, 0}, {0, -1, 0}, {0, 0, 1}}));
       },
       4},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(raised(k.run), k.code);
  }
}

}  // namespace
