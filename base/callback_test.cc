/*
 * Runs a counted function through the permanent and the one-shot callback; callback_test_runs is
 * shared, so each test resets it first.
 */
#include "base/callback.h"

#include <memory>

#include "gtest/gtest.h"

namespace {

int callback_test_runs = 0;

int CountedSeven() {
  ++callback_test_runs;
  return 7;
}

TEST(CallbackTest, PermanentCallbackRunsAnyNumberOfTimes) {
  callback_test_runs = 0;
  std::unique_ptr<ResultCallback<int>> callback(NewPermanentCallback(&CountedSeven));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(callback->Run(), 7);
  EXPECT_EQ(callback_test_runs, 3);
  EXPECT_NE(callback->run_guard().marker(), nullptr);
}

TEST(CallbackTest, OneShotCallbackDeletesItself) {
  callback_test_runs = 0;
  // A raw pointer, because Run() deletes the object; a unique_ptr would delete it again.
  ResultCallback<int>* callback =
      new base::callback_internal::FunctionResultCallback_0_0<true, int>(&CountedSeven);
  EXPECT_EQ(callback->Run(), 7);
  EXPECT_EQ(callback_test_runs, 1);
}

}  // namespace
