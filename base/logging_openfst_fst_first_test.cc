// Built without the forced include of base/logging.h: this unit includes
// OpenFst's logging header and ours in the order its name says, then OpenFst
// code that logs and checks inline.
#include <fst/log.h>
#include "base/logging.h"

#include <fst/util.h>
#include <fst/vector-fst.h>
#include <fst/verify.h>

#include <android/log.h>
#include <signal.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FstLogFirstTest, OpenFstInlineCodeLogsThroughOurSink) {
  ::fst::StdVectorFst fst;
  fst.SetStart(5);  // beyond the number of states
  platform::LogCapture capture;
  EXPECT_FALSE(::fst::Verify(fst));
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(entries[0].tag, "native");
  EXPECT_THAT(entries[0].text,
              ::testing::MatchesRegex("verify\\.h:[0-9]+ Verify: FST start "
                                      "state ID exceeds number of states\n"));
}

TEST(FstLogFirstTest, BothSyntaxesCompileAgainstOurMacros) {
  platform::LogCapture capture;
  FLAGS_fst_error_fatal = false;
  FSTERROR() << "from fst";  // cond ? LOG(FATAL) : LOG(ERROR)
  CHECK(true) << "streamed";
  CHECK_EQ(1, 1);
  VLOG(1) << "hidden";
  LOG(WARNING) << "ours";
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_ERROR);
  EXPECT_THAT(entries[0].text, HasSubstr(" from fst\n"));
  EXPECT_EQ(entries[1].priority, ANDROID_LOG_WARN);
}

TEST(FstLogFirstDeathTest, OpenFstFatalAborts) {
  // OpenFst's own macros would exit(1); ours abort.
  FLAGS_fst_error_fatal = true;
  EXPECT_EXIT(FSTERROR() << "fatal from fst", testing::KilledBySignal(SIGABRT),
              "native : logging_openfst_fst_first_test\\.cc:[0-9]+ fatal from fst\n");
  FLAGS_fst_error_fatal = false;
}

}  // namespace
}  // namespace base
