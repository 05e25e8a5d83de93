#include "inputmethod/keyboard/decoder/runtime5/crash/crash_handler.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/testing/sanitizers.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace crash {
namespace {

// The record the handler must have written, in the bytes the schema gives
// it (a check of our own encoding against the generated serializer).
void ExpectRecord(const std::string& path, CrashInfo::Kind kind, int signal,
                  const std::vector<NativeOperation>& operations) {
  const std::string bytes = platform::ReadFileOrEmpty(path);
  CrashInfo expected;
  expected.set_kind(kind);
  expected.set_signal(signal);
  for (const NativeOperation operation : operations) expected.add_operations(operation);
  EXPECT_EQ(bytes, expected.SerializeAsString());
  CrashInfo parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.kind(), kind);
  EXPECT_EQ(parsed.signal(), signal);
  ASSERT_EQ(parsed.operations_size(), static_cast<int>(operations.size()));
  for (size_t i = 0; i < operations.size(); ++i) {
    EXPECT_EQ(parsed.operations(static_cast<int>(i)), operations[i]);
  }
}

// Address and thread sanitizer builds handle SIGSEGV and SIGBUS themselves
// and keep an alternate stack of their own: a signal the handler passes on
// ends in the sanitizer's report and exit code rather than in the signal,
// and no thread starts without an alternate stack. Tests that depend on
// either cannot hold there.
constexpr bool kSanitizersOwnCrashSignals = platform::kAddressSanitizer || platform::kThreadSanitizer;

#define SKIP_WHERE_SANITIZERS_OWN_CRASH_SIGNALS()                   \
  do {                                                              \
    if (kSanitizersOwnCrashSignals) {                               \
      GTEST_SKIP() << "the sanitizers own this signal and the stack"; \
    }                                                               \
  } while (0)

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Reports a failed condition of a death-test child on standard error and
// ends it with status 1, so the parent's exit-code check fails with a text.
#define CHILD_CHECK(condition)                                   \
  do {                                                           \
    if (!(condition)) {                                          \
      fprintf(stderr, "child check failed: %s\n", #condition);  \
      _exit(1);                                                  \
    }                                                            \
  } while (0)

void WriteToNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

class CrashHandlerTest : public ::testing::Test {
 protected:
  std::string CrashFile() const { return dir_.path() + "/crash_info"; }

  platform::TempDir dir_;
};

TEST_F(CrashHandlerTest, ASegmentationFaultDuringADecodeIsRecorded) {
  SKIP_WHERE_SANITIZERS_OWN_CRASH_SIGNALS();
  EXPECT_EXIT(
      {
        CrashHandler* handler = new CrashHandler(dir_.path());
        NativeCaller caller(handler, DECODE);
        WriteToNull();
      },
      ::testing::KilledBySignal(SIGSEGV), "RAW: Tappik has crashed 11\n");
  ExpectRecord(CrashFile(), CrashInfo::SEGMENTATION_FAULT, SIGSEGV, {DECODE});
}

TEST_F(CrashHandlerTest, AnAbortRecordsEveryOperationInFlightAscending) {
  EXPECT_EXIT(
      {
        CrashHandler* handler = new CrashHandler(dir_.path());
        std::atomic<bool> decoding{false};
        std::thread decoder([&] {
          NativeCaller caller(handler, DECODE);
          decoding = true;
          while (true) pause();
        });
        while (!decoding) std::this_thread::yield();
        NativeCaller caller(handler, CREATE_OR_RESET_DECODER);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "Tappik has crashed 6");
  ExpectRecord(CrashFile(), CrashInfo::ABORT, SIGABRT, {CREATE_OR_RESET_DECODER, DECODE});
}

// The in-flight operations are a set: the first of two calls of one native
// to leave clears its mark. Operations that left are not recorded.
TEST_F(CrashHandlerTest, InFlightOperationsAreASet) {
  EXPECT_EXIT(
      {
        CrashHandler* handler = new CrashHandler(dir_.path());
        handler->EnterNativeCall(DECODE);
        handler->EnterNativeCall(DECODE);
        handler->LeaveNativeCall(DECODE);
        { NativeCaller finished(handler, CHECK_SPELLING); }
        NativeCaller last(handler, ON_BATCH_DELETE);
        NativeCaller first(handler, UNKNOWN_OPERATION);
        NativeCaller none(nullptr, DECODE);
        raise(SIGILL);
      },
      ::testing::KilledBySignal(SIGILL), "Tappik has crashed 4");
  ExpectRecord(CrashFile(), CrashInfo::OTHER_SIGNAL, SIGILL,
               {UNKNOWN_OPERATION, ON_BATCH_DELETE});
}

// A signal sent by another process is sent again once the record is
// written, and then meets the action that was in place before.
TEST_F(CrashHandlerTest, ASentSignalReachesThePreviousAction) {
  EXPECT_EXIT(
      {
        signal(SIGFPE, [](int) { _exit(42); });
        CrashHandler* handler = new CrashHandler(dir_.path());
        NativeCaller caller(handler, LOAD_LANGUAGE_MODEL);
        const pid_t child = getpid();
        if (fork() == 0) {
          kill(child, SIGFPE);
          _exit(0);
        }
        while (true) pause();
      },
      ::testing::ExitedWithCode(42), "Tappik has crashed 8");
  ExpectRecord(CrashFile(), CrashInfo::OTHER_SIGNAL, SIGFPE, {LOAD_LANGUAGE_MODEL});
}

TEST_F(CrashHandlerTest, AMissingDirectoryIsLoggedAndTheSignalProceeds) {
  SKIP_WHERE_SANITIZERS_OWN_CRASH_SIGNALS();
  const std::string missing = dir_.path() + "/absent";
  EXPECT_EXIT(
      {
        new CrashHandler(missing);
        raise(SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS),
      "Tappik has crashed 7\n.*RAW: Cannot open fd for " + missing + "/crash_info\n");
  EXPECT_FALSE(Exists(missing));
}

void PreviousTrapAction(int) {
  static const char kText[] = "previous action ran\n";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof(kText) - 1);
  (void)ignored;
}

void CrashTwice(const std::string& first_dir, const std::string& second_dir) {
  signal(SIGTRAP, PreviousTrapAction);
  CrashHandler* first = new CrashHandler(first_dir);
  CrashHandler* second = new CrashHandler(second_dir);
  first->EnterNativeCall(OPEN_DYNAMIC_LM);
  second->EnterNativeCall(IDENTIFY_LANGUAGE);
  raise(SIGTRAP);
  struct sigaction action;
  CHILD_CHECK(sigaction(SIGTRAP, nullptr, &action) == 0);
  CHILD_CHECK(action.sa_handler == PreviousTrapAction);
  // Handled once: this one writes no record.
  first->EnterNativeCall(CLOSE_DYNAMIC_LM);
  raise(SIGTRAP);
  _exit(0);
}

// Every live handler writes its own record; the previous actions are then
// back, so a second crash meets them directly.
TEST_F(CrashHandlerTest, EveryLiveHandlerWritesItsRecordOnce) {
  platform::TempDir second_dir;
  EXPECT_EXIT(CrashTwice(dir_.path(), second_dir.path()), ::testing::ExitedWithCode(0),
              "Tappik has crashed 5\n.*Tappik has crashed 5\n.*previous action ran\n"
              ".*previous action ran\n");
  ExpectRecord(CrashFile(), CrashInfo::OTHER_SIGNAL, SIGTRAP, {OPEN_DYNAMIC_LM});
  ExpectRecord(second_dir.path() + "/crash_info", CrashInfo::OTHER_SIGNAL, SIGTRAP,
               {IDENTIFY_LANGUAGE});
}

// A stack overflow leaves no room for a handler on the thread's own stack:
// the record is written from the alternate stack.
TEST_F(CrashHandlerTest, AStackOverflowIsRecordedFromTheAlternateStack) {
  SKIP_WHERE_SANITIZERS_OWN_CRASH_SIGNALS();
  EXPECT_EXIT(
      {
        CrashHandler* handler = new CrashHandler(dir_.path());
        NativeCaller caller(handler, ON_KEY_PRESS);
        struct Recurse {
          static int Down(volatile int depth) {
            volatile char frame[1024];
            frame[0] = static_cast<char>(depth);
            // Never false; keeps the compiler from seeing an endless call.
            return depth >= 0 ? Down(depth + 1) + frame[0] : 0;
          }
        };
        Recurse::Down(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "Tappik has crashed 11");
  ExpectRecord(CrashFile(), CrashInfo::SEGMENTATION_FAULT, SIGSEGV, {ON_KEY_PRESS});
}

stack_t AlternateStack(void* memory, size_t size) {
  stack_t stack;
  stack.ss_sp = memory;
  stack.ss_flags = memory == nullptr ? SS_DISABLE : 0;
  stack.ss_size = size;
  return stack;
}

stack_t CurrentAlternateStack() {
  stack_t stack;
  sigaltstack(nullptr, &stack);
  return stack;
}

void IgnoreSignal(int) {}

// Runs in a death-test child: first with no alternate stack, then with one
// too small.
void SetUpAndRestore(const std::string& dir) {
  for (const size_t previous_size : {size_t{0}, size_t{8192}}) {
    std::vector<char> previous(previous_size);
    if (previous_size > 0) {
      const stack_t stack = AlternateStack(previous.data(), previous_size);
      CHILD_CHECK(sigaltstack(&stack, nullptr) == 0);
    }
    signal(SIGSEGV, IgnoreSignal);

    CrashHandler* first = new CrashHandler(dir);
    CrashHandler* second = new CrashHandler(dir);
    const stack_t own = CurrentAlternateStack();
    CHILD_CHECK((own.ss_flags & SS_DISABLE) == 0);
    CHILD_CHECK(own.ss_size == 16384);
    CHILD_CHECK(own.ss_sp != previous.data());
    for (const int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP}) {
      struct sigaction action;
      CHILD_CHECK(sigaction(signal, nullptr, &action) == 0);
      CHILD_CHECK((action.sa_flags & (SA_SIGINFO | SA_ONSTACK)) == (SA_SIGINFO | SA_ONSTACK));
    }

    delete first;
    CHILD_CHECK(CurrentAlternateStack().ss_sp == own.ss_sp);
    delete second;
    const stack_t after = CurrentAlternateStack();
    if (previous_size == 0) {
      CHILD_CHECK((after.ss_flags & SS_DISABLE) != 0);
    } else {
      CHILD_CHECK(after.ss_sp == previous.data());
      CHILD_CHECK(after.ss_size == previous_size);
      const stack_t disable = AlternateStack(nullptr, 0);
      CHILD_CHECK(sigaltstack(&disable, nullptr) == 0);
    }
    struct sigaction action;
    CHILD_CHECK(sigaction(SIGSEGV, nullptr, &action) == 0);
    CHILD_CHECK(action.sa_handler == IgnoreSignal);
  }
  _exit(0);
}

// Without a large enough alternate stack the handler installs its own of
// 16 KiB, and the last handler to go puts back the stack and the signal
// actions that were there before.
TEST_F(CrashHandlerTest, SetsUpAndRestoresTheStackAndTheActions) {
  SKIP_WHERE_SANITIZERS_OWN_CRASH_SIGNALS();
  EXPECT_EXIT(SetUpAndRestore(dir_.path()), ::testing::ExitedWithCode(0), "");
}

void CrashOnALargeEnoughStack(const std::string& dir) {
  static char existing[65536];
  const stack_t stack = AlternateStack(existing, sizeof(existing));
  CHILD_CHECK(sigaltstack(&stack, nullptr) == 0);
  CrashHandler* handler = new CrashHandler(dir);
  CHILD_CHECK(CurrentAlternateStack().ss_sp == existing);
  NativeCaller caller(handler, GET_DEBUG_STATE);
  WriteToNull();
}

// An alternate stack of at least 16 KiB is left in place and used.
TEST_F(CrashHandlerTest, KeepsALargeEnoughAlternateStack) {
  SKIP_WHERE_SANITIZERS_OWN_CRASH_SIGNALS();
  EXPECT_EXIT(CrashOnALargeEnoughStack(dir_.path()), ::testing::KilledBySignal(SIGSEGV),
              "Tappik has crashed 11");
  ExpectRecord(CrashFile(), CrashInfo::SEGMENTATION_FAULT, SIGSEGV, {GET_DEBUG_STATE});
}

TEST(CrashHandlerDeathTest, OperationsBeyondTheSetAreFatal) {
  EXPECT_DEATH(
      {
        CrashHandler handler("/nonexistent");
        handler.EnterNativeCall(64);
      },
      "Check failed: operation < kMaxOperations \\(64 vs. 64\\)");
}

}  // namespace
}  // namespace crash
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
