// The interrupt poll: asks the installed question once a period, only on
// the thread that installed it, and a yes unwinds as kelm_interrupt.
#include <gtest/gtest.h>

#include <thread>

#include "matrix/interrupt.h"

namespace {
int asked = 0;
bool say_yes_on_third() { return ++asked >= 3; }
}  // namespace

TEST(MatrixInterrupt, AsksOncePerPeriodAndThrowsOnYes) {
  asked = 0;
  kelm_set_interrupt_query(say_yes_on_third);
  int calls = 0;
  try {
    for (;;) {
      kelm_poll();
      ++calls;
    }
  } catch (const kelm_interrupt&) {
  }
  kelm_set_interrupt_query(nullptr);
  EXPECT_EQ(asked, 3);
  // the poll that throws is the third that asks; the calls before it
  // completed: the counter may start anywhere within a period
  EXPECT_GE(calls, 2 * kelm_poll_period - 1);
  EXPECT_LT(calls, 3 * kelm_poll_period);
}

TEST(MatrixInterrupt, OtherThreadsNeverAsk) {
  asked = 0;
  kelm_set_interrupt_query(say_yes_on_third);
  bool threw = false;
  std::thread t([&] {
    try {
      for (int i = 0; i < 10 * kelm_poll_period; ++i) kelm_poll_now();
    } catch (const kelm_interrupt&) {
      threw = true;
    }
  });
  t.join();
  kelm_set_interrupt_query(nullptr);
  EXPECT_FALSE(threw);
  EXPECT_EQ(asked, 0);
}

TEST(MatrixInterrupt, NoQueryNeverStops) {
  kelm_set_interrupt_query(nullptr);
  for (int i = 0; i < 4 * kelm_poll_period; ++i) kelm_poll_now();
  SUCCEED();
}
