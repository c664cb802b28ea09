// The error trap, its two ways of reaching a caller, and the printed
// "Kelm: ..." messages.
#include <csetjmp>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "helpers.h"

namespace {

bool env_is_zero() {
  static const std::jmp_buf zero = {};
  return std::memcmp(&kelm_env, &zero, sizeof kelm_env) == 0;
}

// Built once, outside any jump: a longjmp skips the destructors of objects
// made after the arming, so the failing call must own nothing.
const matrix m22 = newmat(2, 2);
const matrix m23 = newmat(2, 3);

void failing_sum() { m22 + m23; }           // code 32, raised before any result exists
void failing_diag() { extract_diag(m23); }  // code 14, likewise
void failing_chol() { chol(m23); }          // code 2, after copying its argument

// Arms kelm_env as a C++ caller of the library may and returns the code that
// a jump brings back, or 0 when op returns.
__attribute__((noinline)) int call_armed(void (*op)()) {
  const int code = setjmp(kelm_env);
  if (code == 0) op();
  return code;
}

void disarm() { std::memset(&kelm_env, 0, sizeof kelm_env); }

TEST(MatrixTrap, CallerArmedSetjmpReceivesTheCode) {
  EXPECT_TRUE(env_is_zero());  // zero at load
  EXPECT_EQ(kelm_catch_depth, 0);
  EXPECT_EQ(call_armed(failing_sum), 32);
  EXPECT_EQ(call_armed(failing_diag), 14);
  EXPECT_EQ(call_armed([] { chol(M({{4, 2}, {2, 3}})); }), 0);

  // an active catcher wins over an armed buffer
  const int code = setjmp(kelm_env);
  if (code != 0) {
    disarm();
    FAIL() << "jumped with code " << code << " although a catcher was active";
  }
  EXPECT_EQ(raised(failing_sum), 32);
  disarm();
}

TEST(MatrixTrap, UnarmedRaiseThrows) {
  disarm();
  ASSERT_EQ(kelm_catch_depth, 0);
  try {
    failing_chol();
    ADD_FAILURE() << "no failure reported";
  } catch (const kelm_error& e) {
    EXPECT_EQ(e.code, 2);
  }
}

// The pattern of the functions that survive failures: catch, return 0x0.
// Objects made before the failure are released (the leak checker of the
// sanitized build would report them otherwise).
matrix guarded_factor(const matrix& a) {
  kelm_catcher guard;
  try {
    const matrix work = 2.0 * a;
    return chol(work);
  } catch (const kelm_error&) {
    return matrix();
  }
}

TEST(MatrixTrap, CatcherReturnsTheEmptyMatrix) {
  EXPECT_TRUE(shape(guarded_factor(m23), 0, 0));
  EXPECT_TRUE(same(guarded_factor(M({{2, 1}, {1, 1.5}})), M({{2, 1}, {0, std::sqrt(2.0)}})));
  EXPECT_EQ(kelm_catch_depth, 0);
  {
    kelm_catcher outer;
    EXPECT_TRUE(shape(guarded_factor(m23), 0, 0));
    EXPECT_EQ(kelm_catch_depth, 1);
  }
  EXPECT_EQ(kelm_catch_depth, 0);
}

TEST(MatrixTrap, EveryCodeHasItsOwnWords) {
  const int codes[] = {2,  3,  4,  5,  8,  9,  11, 12, 14, 15, 24, 26, 28, 30, 31,
                       32, 33, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
  const std::string unknown = kelm_message(1);
  std::set<std::string> seen;
  for (int c : codes) {
    SCOPED_TRACE(c);
    const std::string words = kelm_message(c);
    EXPECT_FALSE(words.empty());
    EXPECT_NE(words, unknown);
    EXPECT_TRUE(seen.insert(words).second) << "shared with another code: " << words;
  }
}

struct message_case {
  const char* what;
  std::function<void()> run;  // also checks what the operation left behind
  const char* message;
};

TEST(MatrixTrap, KelmMessagesGoToTheErrorWriter) {
  const message_case cases[] = {
      {"-= of 2x2 and 2x3",
       [] {
         matrix a = M({{1, 2}, {3, 4}});
         a -= m23;
         EXPECT_TRUE(same(a, M({{1, 2}, {3, 4}})));
       },
       "Kelm: -= encounters improp dimensioned args. Die.\n"},
      {"-= of an empty left and a 1x1 right",
       [] {
         matrix a;
         a -= M({{1}});
         EXPECT_TRUE(shape(a, 0, 0));
       },
       "Kelm: -= encounters improp dimensioned args. Die.\n"},
      {"vec2diag of 2x2",
       [] {
         matrix v = M({{1, 2}, {3, 4}});
         EXPECT_TRUE(shape(vec2diag(v), 0, 0));
         EXPECT_TRUE(same(v, M({{1, 2}, {3, 4}})));
       },
       "Kelm: vec2diag: need arg with 1 row or 1 col\n"},
      {"conforming -= prints nothing",
       [] {
         matrix a = M({{1, 2}});
         a -= M({{1, 1}});
         EXPECT_TRUE(same(a, M({{0, 1}})));
       },
       ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    captured_output cap;
    EXPECT_EQ(raised(k.run), 0);
    EXPECT_EQ(cap.err(), k.message);
    EXPECT_EQ(cap.out(), "");
  }
}

TEST(MatrixTrap, OutputChannelsFormat) {
  captured_output cap;
  kelm_printf_out("starting iter %d\n", 3);
  kelm_printf_err("%s=%d", "foo", -1);
  EXPECT_EQ(cap.out(), "starting iter 3\n");
  EXPECT_EQ(cap.err(), "foo=-1");
}

}  // namespace
