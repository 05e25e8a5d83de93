/*
 * Checks how a status turns into text and how error codes are registered and looked up. The status
 * tests build values with and without messages and nested results, compare the printed text whole,
 * and check that copies share one payload, also across threads. The error code tests read the
 * process-wide table, add to it, and use death tests for registrations that must end the process.
 */
#include "speech/common/status.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "speech/common/error_code.h"
#include "speech/common/error_code_table.h"

namespace speech {
namespace {

std::string Printed(const Status& status, bool verbose) {
  std::ostringstream os;
  status.PrintTo(&os, verbose);
  return os.str();
}

TEST(StatusTest, PrintsCodeTextAndMessage) {
  struct Case {
    Status status;
    const char* plain;
    const char* verbose;
  };
  // Negative codes print as errors, zero and positive ones as successes; -5 and 7 have no
  // registered name, so the number itself appears. Only the default status omits the message part:
  // a missing, empty or null message prints as "<no msg>". The cast in the null row selects the
  // const char* constructor.
  const Case cases[] = {
      {Status(FILE_NOT_FOUND, "x"),
       "*** Error status speech::FILE_NOT_FOUND: x ***\n",
       "*** Error status speech::FILE_NOT_FOUND (File Not Found Error): x ***\n"},
      // The built-in success entry has no namespace; its description is
      // never printed.
      {Status(SUCCESS, ""), "*** Success status SUCCESS: <no msg> ***\n",
       "*** Success status SUCCESS: <no msg> ***\n"},
      {Status(), "*** Success status SUCCESS ***\n",
       "*** Success status SUCCESS ***\n"},
      {Status(-5, "gone"), "*** Error status -5: gone ***\n",
       "*** Error status -5: gone ***\n"},
      {Status(7), "*** Success status 7: <no msg> ***\n",
       "*** Success status 7: <no msg> ***\n"},
      {Status(parlo::THREADPOOL_ALREADY_SHUTDOWN, static_cast<const char*>(nullptr)),
       "*** Error status parlo::THREADPOOL_ALREADY_SHUTDOWN: <no msg> ***\n",
       "*** Error status parlo::THREADPOOL_ALREADY_SHUTDOWN (Threadpool already "
       "shutdown): <no msg> ***\n"},
      {Status(speech_decoder::INITIALIZATION_ERROR, std::string("no graph")),
       "*** Error status speech_decoder::INITIALIZATION_ERROR: no graph ***\n",
       "*** Error status speech_decoder::INITIALIZATION_ERROR (initialization "
       "error): no graph ***\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printed(c.status, false), c.plain);
    EXPECT_EQ(Printed(c.status, true), c.verbose);
    // Streaming a status must give the plain form, not the verbose one.
    std::ostringstream os;
    os << c.status;
    EXPECT_EQ(os.str(), c.plain);
  }
}

// The chain is built from the inside out, each status taking the next inner one as its last
// argument, and printed from the outside in.
TEST(StatusTest, NestedResultsPrintAfterTheirParent) {
  const Status inner(FILE_NOT_FOUND, "model.bin");
  const Status middle(parlo::FILE_READ_ERROR, "reading weights", inner);
  const Status outer(speech_decoder::INITIALIZATION_ERROR, "", middle);
  EXPECT_EQ(Printed(outer, false),
            "*** Error status speech_decoder::INITIALIZATION_ERROR: <no msg> ***\n"
            "With Sub-Res:\n"
            "*** Error status parlo::FILE_READ_ERROR: reading weights ***\n"
            "With Sub-Res:\n"
            "*** Error status speech::FILE_NOT_FOUND: model.bin ***\n");
  // The verbose flag must reach nested results too, so both descriptions appear.
  EXPECT_EQ(Printed(middle, true),
            "*** Error status parlo::FILE_READ_ERROR (File Read Error): "
            "reading weights ***\n"
            "With Sub-Res:\n"
            "*** Error status speech::FILE_NOT_FOUND (File Not Found Error): "
            "model.bin ***\n");
  // An assertion rather than an expectation, because the next line dereferences the pointer.
  ASSERT_NE(outer.sub_result(), nullptr);
  EXPECT_EQ(outer.sub_result()->code(), parlo::FILE_READ_ERROR);
  EXPECT_EQ(inner.sub_result(), nullptr);
}

// Compares addresses as well as text, since equal strings alone would not show that copies share a
// payload. The pointers are taken inside the block and checked after it, when only `copy` can
// still keep their targets alive.
TEST(StatusTest, CopiesShareThePayloadAndOutliveTheOriginal) {
  Status copy;
  const std::string* message = nullptr;
  const Status* nested = nullptr;
  {
    const Status original(parlo::JOIN_THREAD_FAILED, "join",
                          Status(parlo::INTERRUPTED, "stop"));
    copy = original;
    message = &original.message();
    nested = original.sub_result();
    Status second = copy;
    EXPECT_EQ(&second.message(), message);
    EXPECT_EQ(second.sub_result(), nested);
  }
  // The original is gone; the copy still owns both payloads.
  EXPECT_EQ(&copy.message(), message);
  EXPECT_EQ(copy.sub_result(), nested);
  EXPECT_EQ(copy.message(), "join");
  EXPECT_EQ(copy.sub_result()->message(), "stop");
  EXPECT_EQ(Status().message(), "");
}

TEST(StatusTest, CopiesArePrintedFromManyThreads) {
  const Status shared(FILE_NOT_FOUND, "x", Status(MMAP_READ_ERROR, "y"));
  std::vector<std::thread> threads;
  // Sized before any thread starts: each thread writes only its own element, which needs no lock
  // as long as the vector is not resized meanwhile.
  std::vector<std::string> printed(8);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([&shared, &printed, t] {
      for (int i = 0; i < 200; ++i) {
        Status copy = shared;
        printed[t] = Printed(copy, true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : printed) EXPECT_EQ(text, Printed(shared, true));
}

TEST(ErrorCodeTest, EveryCodeOfTheSystemIsRegistered) {
  struct Case {
    int32_t code;
    const char* plain;
    const char* verbose;
  };
  // An unregistered code yields its number in both forms. The lowest int32 is written as a
  // subtraction because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {SUCCESS, "SUCCESS", "SUCCESS"},
      {speech_decoder::INITIALIZATION_ERROR, "speech_decoder::INITIALIZATION_ERROR",
       "speech_decoder::INITIALIZATION_ERROR (initialization error)"},
      {speech_decoder::DECODER_GRAPH_SIZE_EXCEEDED,
       "speech_decoder::DECODER_GRAPH_SIZE_EXCEEDED",
       "speech_decoder::DECODER_GRAPH_SIZE_EXCEEDED (decoder graph size limit "
       "exceeded)"},
      {FILE_NOT_FOUND, "speech::FILE_NOT_FOUND",
       "speech::FILE_NOT_FOUND (File Not Found Error)"},
      {MMAP_READ_ERROR, "speech::MMAP_READ_ERROR",
       "speech::MMAP_READ_ERROR (MMAP File Read Error)"},
      {parlo::INITIALIZATION_ERROR, "parlo::INITIALIZATION_ERROR",
       "parlo::INITIALIZATION_ERROR (Initialization Error)"},
      {parlo::STREAM_VALUES_DONT_MATCH, "parlo::STREAM_VALUES_DONT_MATCH",
       "parlo::STREAM_VALUES_DONT_MATCH (Values Don't Match)"},
      {parlo::PULL_REQUEST, "parlo::PULL_REQUEST",
       "parlo::PULL_REQUEST (ResultGenerator Requesting Pull from "
       "CombinedResultStream)"},
      {parlo::LOGGING_DISABLED, "parlo::LOGGING_DISABLED",
       "parlo::LOGGING_DISABLED (Logging not enabled for request.)"},
      {-73525, "-73525", "-73525"},  // a gap in the parlo range
      {-2147483647 - 1, "-2147483648", "-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCodeToString(c.code), c.plain) << c.code;
    EXPECT_EQ(ErrorCodeToVerboseString(c.code), c.verbose) << c.code;
  }
  // Every value of the parlo range is either registered under "parlo" or
  // unregistered: 36 codes in all.
  int registered = 0;
  for (int32_t code = -73600; code <= -73500; ++code) {
    const std::string text = ErrorCodeToString(code);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Of the 101 codes scanned, 65 must fail it.
    if (text.rfind("parlo::", 0) == 0) ++registered;
  }
  EXPECT_EQ(registered, 36);
}

// The entries are printed directly, without being registered. An empty description drops the colon
// along with the text.
TEST(ErrorCodeTest, EntryPrintsNamespaceNameCodeAndDescription) {
  std::ostringstream os;
  os << ErrorCodeEntry{"speech", "FILE_NOT_FOUND", -76001, "File Not Found Error"}
     << ErrorCodeEntry{"test", "BARE", -1, ""};
  EXPECT_EQ(os.str(),
            "speech::FILE_NOT_FOUND (-76001): File Not Found Error\n"
            "test::BARE (-1)\n");
}

TEST(ErrorCodeTest, CodeWithoutDescriptionPrintsItsNameAlone) {
  // Registering the same code twice ends the process, so no other test in this binary may register
  // this one.
  RegisterErrorCode("test", "NO_DESCRIPTION", -990001, "");
  EXPECT_EQ(ErrorCodeToString(-990001), "test::NO_DESCRIPTION");
  EXPECT_EQ(ErrorCodeToVerboseString(-990001), "test::NO_DESCRIPTION");
  EXPECT_EQ(Printed(Status(-990001, "m"), true),
            "*** Error status test::NO_DESCRIPTION: m ***\n");
}

// Each EXPECT_DEATH statement runs in a child process, so the failed registration leaves the
// parent's table alone. The pattern is matched against the child's stderr, hence the escaped
// parentheses. The first case repeats an entry exactly; even that is refused.
TEST(ErrorCodeDeathTest, DuplicateCodeEndsTheProcess) {
  EXPECT_DEATH(RegisterErrorCode("speech_decoder", "INITIALIZATION_ERROR", -77001,
                                 "initialization error"),
               "error_code.cc:[0-9]+ Check failed: .*; cannot register error "
               "code speech_decoder::INITIALIZATION_ERROR \\(-77001\\): "
               "initialization error\n because an error with the same code "
               "already exists: speech_decoder::INITIALIZATION_ERROR "
               "\\(-77001\\): initialization error\n");
  // Another name under a taken code is a duplicate all the same.
  EXPECT_DEATH(RegisterErrorCode("mine", "OTHER", -76001, ""),
               "cannot register error code mine::OTHER \\(-76001\\)\n because "
               "an error with the same code already exists: "
               "speech::FILE_NOT_FOUND \\(-76001\\): File Not Found Error");
}

// Zero is refused like 3, because non-negative codes denote success.
TEST(ErrorCodeDeathTest, NonNegativeCodeEndsTheProcess) {
  EXPECT_DEATH(RegisterErrorCode("test", "POSITIVE", 3, "three"),
               "error_code.cc:[0-9]+ Check failed: code < 0 \\(3 vs\\. 0\\) ; "
               "cannot register non-negative error code test::POSITIVE "
               "\\(3\\): three\n");
  EXPECT_DEATH(RegisterErrorCode("test", "ZERO", 0, ""),
               "Check failed: code < 0 \\(0 vs\\. 0\\) ; cannot register "
               "non-negative error code test::ZERO \\(0\\)\n");
}

}  // namespace
}  // namespace speech
