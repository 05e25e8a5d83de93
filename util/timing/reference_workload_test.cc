#include "util/timing/reference_workload.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace timing {
namespace {

// The quiet time was measured on this exact loop: a change to the workload
// that changes its result must come with a new kQuietReferenceSeconds.
TEST(ReferenceWorkloadTest, TheWorkloadIsTheOneTheQuietTimeWasMeasuredOn) {
  uint64_t first = 0, second = 0;
  EXPECT_GT(RunReferenceWorkload(&first), 0.0);
  RunReferenceWorkload(&second);
  EXPECT_EQ(first, 491880108177281u);
  EXPECT_EQ(second, first);
}

TEST(ReferenceWorkloadTest, ScaleRelatesTheMedianToTheQuietTime) {
  ReferenceWorkload none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.MedianSeconds(), 0.0);
  EXPECT_EQ(none.Scale(), 1.0);

  ReferenceWorkload run;
  run.Measure(3);
  ASSERT_FALSE(run.empty());
  EXPECT_GT(run.MedianSeconds(), 0.0);
  EXPECT_DOUBLE_EQ(run.Scale() * run.MedianSeconds(), kQuietReferenceSeconds);
  EXPECT_NE(run.Describe().find("reference workload"), std::string::npos);
}

}  // namespace
}  // namespace timing
