/*
 * Drives the LOG, VLOG and CHECK families with known inputs and compares the exact text and
 * priority they produce. Tests that survive run their statements through Capture, which collects
 * both the Android log entries and standard error for the same call. Tests of comparison texts
 * call the Check_XXImpl functions directly and look at the string they return, null meaning the
 * comparison held. Statements that abort run as death tests in a child process, so their output is
 * matched by a regular expression on its standard error. The verbose level outlives a test, so the
 * test that raises it puts it back.
 */
#include "base/logging.h"

#include <android/log.h>
#include <signal.h>
#include <stdio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace base {
namespace {

using ::platform::LogCapture;
using ::platform::LogEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Logs one message and returns what the Android log and standard error got.
struct Written {
  std::vector<LogEntry> entries;
  std::string stderr_text;
};

// Both captures are in place before fn runs, and the results are copied out before the LogCapture
// goes away. GoogleTest allows one stderr capture at a time, so fn must not start another or call
// Capture itself.
template <typename Fn>
Written Capture(Fn fn) {
  LogCapture capture;
  CaptureStderr();
  fn();
  Written written;
  written.stderr_text = GetCapturedStderr();
  written.entries = capture.entries();
  return written;
}

TEST(LogMessageTest, SeverityMapsToAndroidPriority) {
  struct Case {
    int severity;
    int priority;
  };
  const Case cases[] = {
      {-5, ANDROID_LOG_VERBOSE}, {-2, ANDROID_LOG_VERBOSE},
      {-1, ANDROID_LOG_DEBUG},   {0, ANDROID_LOG_INFO},
      {1, ANDROID_LOG_WARN},     {2, ANDROID_LOG_ERROR},
      {7, ANDROID_LOG_FATAL},  // fatal priority, but no abort
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.severity);
    const Written w = Capture([&] {
      // The LogMessage is a temporary that dies at the end of this statement, so the message is
      // complete before Capture collects it.
      LogMessage("src/deep/dir/thing.cc", 42, c.severity).stream()
          << "value " << 17 << ' ' << 2.5;
    });
    // One message gives one entry: the directories are cut from the path, and a newline is added
    // at the end.
    EXPECT_THAT(w.entries, ElementsAre(LogEntry{c.priority, "native",
                                                "thing.cc:42 value 17 2.5\n"}));
    EXPECT_EQ(w.stderr_text, "native : thing.cc:42 value 17 2.5\n");
  }
}

TEST(LogMessageTest, PathWithoutSlashIsItsOwnBaseName) {
  // With no severity argument the message is logged as INFO.
  const Written w = Capture([] { LogMessage("plain.cc", 7).stream() << "x"; });
  EXPECT_THAT(w.entries,
              ElementsAre(LogEntry{ANDROID_LOG_INFO, "native", "plain.cc:7 x\n"}));
}

TEST(LogMessageTest, MacrosUseThisFileAndLine) {
  int line = 0;
  const Written w = Capture([&] {
    // The line number is taken on the same source line as the first LOG, and the next two must
    // follow directly, since they are expected at line + 1 and line + 2. Reformatting this block
    // breaks the test.
    LOG(INFO) << "info";    line = __LINE__;
    LOG(WARNING) << "warn";
    LOG(ERROR) << "error";
  });
  const std::string prefix = "logging_test.cc:";
  EXPECT_THAT(
      w.entries,
      ElementsAre(
          LogEntry{ANDROID_LOG_INFO, "native",
                   prefix + std::to_string(line) + " info\n"},
          LogEntry{ANDROID_LOG_WARN, "native",
                   prefix + std::to_string(line + 1) + " warn\n"},
          LogEntry{ANDROID_LOG_ERROR, "native",
                   prefix + std::to_string(line + 2) + " error\n"}));
}

TEST(LogMessageTest, VlogWritesInfoOnlyAtOrBelowTheLevel) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // This relies on the level still being below 1. A hidden VLOG must skip its operands too, which
  // is why count() has to stay at 0.
  Written w = Capture([&] { VLOG(1) << "hidden " << count(); });
  EXPECT_THAT(w.entries, IsEmpty());
  EXPECT_EQ(evaluated, 0);

  SetVlogLevel(2);
  w = Capture([&] {
    VLOG(2) << "shown";
    VLOG(3) << "hidden";
  });
  // Reset before the assertions: a failing ASSERT_EQ returns at once and would leave level 2 set
  // for later tests.
  SetVlogLevel(0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].priority, ANDROID_LOG_INFO);
  EXPECT_THAT(w.entries[0].text, HasSubstr(" shown\n"));
}

// Negative values rise to 0 and 0 to 3 stay as they are. Anything above 3 becomes 2, not 3, so an
// out-of-range severity turns into an error rather than an abort.
TEST(LogMessageTest, NormalizeLogSeverity) {
  const int cases[][2] = {{-5, 0}, {-1, 0}, {0, 0}, {1, 1},
                          {2, 2},  {3, 3},  {4, 2}, {7, 2}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeLogSeverity(c[0]), c[1]) << c[0];
}

TEST(CheckOpTest, ComparisonTexts) {
  // Null when the comparison holds, else "text (a vs. b)".
  EXPECT_EQ(Check_EQImpl(3, 3, "a == b"), nullptr);
  struct Case {
    // A failed comparison returns a heap string that the caller must delete; the unique_ptr does
    // that here.
    std::unique_ptr<std::string> text;
    const char* expected;
  };
  // Needs more than 32 bits. Cut to 32 bits it would be 0, so big < 7 would hold and no text would
  // come back.
  const int64_t big = int64_t{1} << 40;
  const std::string s1 = "abc", s2 = "abd";
  // A printable character is shown in quotes, while 10 is a control character and is shown by its
  // number.
  const char letter = 'a', newline = 10;
  const unsigned char high = 200;
  int* null_int = nullptr;
  // A scoped enum has no stream operator of its own, so its numeric value is expected in the text.
  enum class Color { kRed = 1, kBlue = 4 };
  Case cases[] = {
      {std::unique_ptr<std::string>(Check_EQImpl(1, 2, "a == b")),
       "a == b (1 vs. 2)"},
      {std::unique_ptr<std::string>(Check_NEImpl(5, 5, "x != y")), "x != y (5 vs. 5)"},
      {std::unique_ptr<std::string>(Check_LTImpl(big, 7, "big < 7")),
       "big < 7 (1099511627776 vs. 7)"},
      {std::unique_ptr<std::string>(Check_LEImpl(7, -big, "7 <= -big")),
       "7 <= -big (7 vs. -1099511627776)"},
      {std::unique_ptr<std::string>(Check_GTImpl(s1, s2, "s1 > s2")),
       "s1 > s2 (abc vs. abd)"},
      {std::unique_ptr<std::string>(Check_GEImpl(s1, s2, "s1 >= s2")),
       "s1 >= s2 (abc vs. abd)"},
      {std::unique_ptr<std::string>(
           Check_EQImpl(letter, newline, "letter == newline")),
       "letter == newline ('a' vs. unsigned char value 10)"},
      {std::unique_ptr<std::string>(Check_EQImpl(high, letter, "h == l")),
       "h == l (unsigned char value 200 vs. 'a')"},
      {std::unique_ptr<std::string>(
           Check_NEImpl(null_int, nullptr, "p != nullptr")),
       "p != nullptr (nullptr vs. nullptr)"},
      {std::unique_ptr<std::string>(
           Check_EQImpl(Color::kRed, Color::kBlue, "c == d")),
       "c == d (1 vs. 4)"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.text, nullptr) << c.expected;
    EXPECT_EQ(*c.text, c.expected);
  }
}

// The built-in operators would convert -1 to unsigned first: -1 < v.size() would be false for size
// 3, and -1 == 0xFFFFFFFFu would be true. These calls must go by the mathematical values instead.
TEST(CheckOpTest, MixedSignIntegersCompareByValue) {
  const std::vector<int> v(3);
  EXPECT_EQ(Check_LTImpl(-1, v.size(), "-1 < v.size()"), nullptr);
  EXPECT_EQ(Check_GEImpl(v.size(), -1, "v.size() >= -1"), nullptr);
  EXPECT_EQ(Check_EQImpl(v.size(), 3, "v.size() == 3"), nullptr);
  EXPECT_EQ(Check_NEImpl(-1, 0xFFFFFFFFu, "-1 != 0xFFFFFFFFu"), nullptr);
  std::unique_ptr<std::string> text(Check_EQImpl(-1, 0xFFFFFFFFu, "-1 == u"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "-1 == u (-1 vs. 4294967295)");
  // The built-in comparison would turn -7 into a huge unsigned number and make 5 > -7 false. The
  // reset also frees the previous text.
  text.reset(Check_GTImpl(uint64_t{5}, int64_t{-7}, "a > b"));
  EXPECT_EQ(text, nullptr);
}

// The operands count 1 to 7 down the list, so each check passes only if the ones above evaluated
// next() exactly once. The last compares 7 >= 7; evaluating its streamed next() as well would
// raise the count to 8.
TEST(CheckTest, PassingChecksEvaluateOperandsOnceAndWriteNothing) {
  int calls = 0;
  auto next = [&] { return ++calls; };
  const Written w = Capture([&] {
    CHECK(next() == 1);
    CHECK_EQ(next(), 2);
    CHECK_NE(next(), 0);
    CHECK_LT(next(), 5);
    CHECK_LE(next(), 5);
    CHECK_GT(next(), 5);
    CHECK_GE(next(), 7) << "never evaluated " << next();
  });
  EXPECT_EQ(calls, 7);
  EXPECT_THAT(w.entries, IsEmpty());
  EXPECT_EQ(w.stderr_text, "");
}

TEST(CheckTest, ChecksAreSingleStatements) {
  // A check without braces must not capture a following else.
  int branch = 0;
  // The true pass takes the two checks and leaves branch at 0. The false pass must reach both else
  // arms, giving 2 and then 3; an else bound to an if inside the macro would be skipped there.
  for (bool take : {true, false}) {
    if (take)
      CHECK(true) << "then";
    else
      branch = 2;
    if (take)
      CHECK_EQ(1, 1);
    else
      branch += 1;
  }
  EXPECT_EQ(branch, 3);
}

TEST(CheckTest, CheckNotNullReturnsItsArgument) {
  int value = 5;
  int* p = CHECK_NOTNULL(&value);
  EXPECT_EQ(p, &value);
  auto owned = std::make_unique<int>(9);
  // For an lvalue the macro has to hand back a reference, as a unique_ptr can't be copied. For the
  // rvalue below, ownership moves through it into the new pointer.
  EXPECT_EQ(*CHECK_NOTNULL(owned), 9);
  EXPECT_NE(owned, nullptr);  // an lvalue is not moved from
  std::unique_ptr<int> moved = CHECK_NOTNULL(std::move(owned));
  EXPECT_EQ(*moved, 9);
}

TEST(LogDeathTest, FatalWritesTwoEntriesOneStderrLineThenAborts) {
  // The child flushes by hand to print what the Android log received before
  // the end of the statement aborts.
  EXPECT_EXIT(
      {
        LogCapture capture;
        LogMessage message("x/fatal.cc", 12, FATAL);
        message.stream() << "bad state " << 3;
        message.Flush();
        for (const LogEntry& e : capture.entries()) {
          // The brackets and bars mark where an entry starts and ends. Each text ends in its own
          // newline, which is why the pattern has one before the closing bracket.
          fprintf(stderr, "[%d|%s|%s]", e.priority, e.tag.c_str(), e.text.c_str());
        }
      },
      testing::KilledBySignal(SIGABRT),
      "^native : fatal\\.cc:12 bad state 3\n"
      "\\[7\\|native\\|fatal\\.cc:12 bad state 3\n\\]"
      "\\[7\\|native\\|terminating\\.\n\\]");
  EXPECT_EXIT(LOG(FATAL) << "from the macro", testing::KilledBySignal(SIGABRT),
              "^native : logging_test\\.cc:[0-9]+ from the macro\n");
}

// Severity 3 passes through NormalizeLogSeverity unchanged and aborts even when given as a
// run-time value, unlike severity 7 in SeverityMapsToAndroidPriority, which gets the fatal
// priority only.
TEST(LogDeathTest, RunTimeFatalSeverityAborts) {
  EXPECT_EXIT(LogMessage("a/b.cc", 5, NormalizeLogSeverity(3)).stream() << "z",
              testing::KilledBySignal(SIGABRT), "native : b\\.cc:5 z\n");
}

TEST(CheckDeathTest, FailureTexts) {
  const int degree = 300;
  const int64_t wide = int64_t{1} << 35;
  const std::string name = "en";
  const char c = 'a';
  const int* decoder = nullptr;
  EXPECT_DEATH(CHECK(8 <= degree && degree <= 128) << "degree",
               "logging_test\\.cc:[0-9]+ Check failed: 8 <= degree && "
               "degree <= 128 degree\n");
  // With nothing streamed, the space after the closing parenthesis is still written, so the
  // pattern ends in a space and a newline.
  EXPECT_DEATH(CHECK_EQ(degree, 128),
               "Check failed: degree == 128 \\(300 vs\\. 128\\) \n");
  EXPECT_DEATH(CHECK_NE(degree, 300) << "more",
               "Check failed: degree != 300 \\(300 vs\\. 300\\) more\n");
  // 1 << 35 is 34359738368. Cut to 32 bits it would be 0, the check would pass and the child would
  // not die.
  EXPECT_DEATH(CHECK_LT(wide, degree),
               "Check failed: wide < degree \\(34359738368 vs\\. 300\\) \n");
  EXPECT_DEATH(CHECK_LE(degree, 8),
               "Check failed: degree <= 8 \\(300 vs\\. 8\\) \n");
  // The operands appear as spelled in the source, here with the std::string call, and their values
  // follow in the parentheses.
  EXPECT_DEATH(CHECK_GT(name, std::string("fr")),
               "Check failed: name > std::string\\(\"fr\"\\) \\(en vs\\. fr\\) \n");
  EXPECT_DEATH(CHECK_GE(c, 'b'),
               "Check failed: c >= 'b' \\('a' vs\\. 'b'\\) \n");
  // The left part shows the source spelling, a backslash and an n, which takes four backslashes
  // here: two levels of escaping, for the C++ literal and for the regular expression.
  EXPECT_DEATH(CHECK_EQ(c, '\n'),
               "Check failed: c == '\\\\n' \\('a' vs\\. unsigned char value 10\\) \n");
  EXPECT_DEATH(CHECK_NOTNULL(decoder),
               "Check failed: 'decoder' Must be non NULL \n");
}

}  // namespace
}  // namespace base
