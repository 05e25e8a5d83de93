#include "inputmethod/keyboard/decoder/runtime5/crash/crash_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/logging.h"
#include "base/raw_logging.h"
#include "base/spinlock.h"
#include "base/write_all.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace crash {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
constexpr size_t kAlternateStackSize = 16384;
// Operations written into the record: the NativeOperation values.
constexpr uint32_t kRecordedOperations = 43;

// CrashInfo.Kind values.
constexpr uint32_t kOtherSignal = 1;
constexpr uint32_t kSegmentationFault = 2;
constexpr uint32_t kAbort = 3;

// The process-wide crash state. The lock serialises handler creation and
// destruction with the signal handler itself; a spin lock of one atomic word
// (zero-initialised, so usable before constructors run) sleeps without
// allocating, which keeps the signal handler async-signal-safe.
base::SpinLock g_crash_lock;
std::vector<CrashHandler*>* g_handlers = nullptr;  // creation order
struct sigaction g_previous_actions[kCrashSignalCount];
bool g_installed = false;
stack_t g_own_stack;
stack_t g_previous_stack;
bool g_own_stack_set = false;

// The kernel's sigaction record of rt_sigaction, with its 8-byte signal set.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;  // NOLINT: the kernel's type
  void (*restorer)();
  uint32_t mask[2];
};

int RawSigaltstack(const stack_t* stack, stack_t* previous) {
  return static_cast<int>(syscall(SYS_sigaltstack, stack, previous));
}

// Resets a signal to its default action without the C library, which may
// keep state of its own about handlers.
void RawResetToDefault(int signal) {
  KernelSigaction action = {SIG_DFL, SA_RESTART, nullptr, {0, 0}};
  syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof(action.mask));
}

uint8_t* PutVarint(uint64_t value, uint8_t* out) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context);

bool InstallCrashSignalHandler(int signal, const sigset_t& blocked) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = CrashSignalHandler;
  action.sa_mask = blocked;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  return sigaction(signal, &action, nullptr) == 0;
}

// Unless this system has its own alternate stack already, gives the calling
// thread one of kAlternateStackSize bytes when it has none or a smaller one.
// Lock held.
void SetUpAlternateStackLocked() {
  if (g_own_stack_set) return;
  stack_t current;
  const bool queried = RawSigaltstack(nullptr, &current) == 0;
  if (queried && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kAlternateStackSize) {
    return;
  }
  void* memory = calloc(1, kAlternateStackSize);
  if (memory == nullptr) return;
  stack_t own;
  own.ss_sp = memory;
  own.ss_flags = 0;
  own.ss_size = kAlternateStackSize;
  if (RawSigaltstack(&own, nullptr) != 0) {
    free(memory);
    return;
  }
  if (queried) {
    g_previous_stack = current;
  } else {
    g_previous_stack.ss_sp = nullptr;
    g_previous_stack.ss_flags = SS_DISABLE;
    g_previous_stack.ss_size = 0;
  }
  g_own_stack = own;
  g_own_stack_set = true;
}

// Gives the calling thread back the stack it had before, if this system's
// stack is still its stack. Lock held.
void TearDownAlternateStackLocked() {
  if (!g_own_stack_set) return;
  stack_t current;
  if (RawSigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_sp == g_own_stack.ss_sp) {
    stack_t previous = g_previous_stack;
    if ((previous.ss_flags & SS_DISABLE) != 0 || previous.ss_sp == nullptr) {
      previous.ss_sp = nullptr;
      previous.ss_flags = SS_DISABLE;
      previous.ss_size = 0;
    } else {
      previous.ss_flags = 0;
    }
    if (RawSigaltstack(&previous, nullptr) != 0) return;
  }
  free(g_own_stack.ss_sp);
  g_own_stack_set = false;
}

// Saves the previous actions of all six signals, then installs the crash
// handler for them; installs nothing when any action cannot be saved.
// Lock held.
void InstallSignalHandlersLocked() {
  if (g_installed) return;
  for (int i = 0; i < kCrashSignalCount; ++i) {
    if (sigaction(kCrashSignals[i], nullptr, &g_previous_actions[i]) != 0) return;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : kCrashSignals) sigaddset(&blocked, signal);
  for (const int signal : kCrashSignals) InstallCrashSignalHandler(signal, blocked);
  g_installed = true;
}

// Puts the previous actions back. Lock held.
void RestoreSignalHandlersLocked() {
  for (int i = 0; i < kCrashSignalCount; ++i) {
    if (sigaction(kCrashSignals[i], &g_previous_actions[i], nullptr) != 0) {
      RawResetToDefault(kCrashSignals[i]);
    }
  }
  g_installed = false;
}

void CrashSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  g_crash_lock.Lock();
  struct sigaction current;
  if (sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0) {
    // Something replaced the crash handler for this signal: put it back
    // and let the signal come again.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    if (!InstallCrashSignalHandler(signal, blocked)) RawResetToDefault(signal);
    g_crash_lock.Unlock();
    errno = saved_errno;
    return;
  }
  if (g_handlers != nullptr) {
    for (auto it = g_handlers->rbegin(); it != g_handlers->rend(); ++it) {
      RAW_LOG(ERROR, "Tappik has crashed %d", signal);
      (*it)->WriteCrashRecord(signal);
    }
  }
  RestoreSignalHandlersLocked();
  g_crash_lock.Unlock();

  // A fault raised by the kernel comes back when its instruction runs
  // again, and then meets the previous action.
  if (info != nullptr && info->si_code > 0 && signal != SIGABRT) {
    errno = saved_errno;
    return;
  }
  // Sent by someone: send it again, delivered with the previous action once
  // this handler returns.
  if (syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal) != 0) _exit(1);
  errno = saved_errno;
}

}  // namespace

CrashHandler::CrashHandler(const std::string& crash_directory)
    : crash_file_path_(crash_directory + "/crash_info"),
      in_flight_{{0}, {0}} {
  base::SpinLockHolder lock(&g_crash_lock);
  if (g_handlers == nullptr) g_handlers = new std::vector<CrashHandler*>;
  SetUpAlternateStackLocked();
  InstallSignalHandlersLocked();
  g_handlers->push_back(this);
}

CrashHandler::~CrashHandler() {
  base::SpinLockHolder lock(&g_crash_lock);
  g_handlers->erase(std::find(g_handlers->begin(), g_handlers->end(), this));
  if (!g_handlers->empty()) return;
  delete g_handlers;
  g_handlers = nullptr;
  TearDownAlternateStackLocked();
  if (g_installed) RestoreSignalHandlersLocked();
}

void CrashHandler::EnterNativeCall(uint32_t operation) {
  CHECK_LT(operation, kMaxOperations);
  in_flight_[operation / 32].fetch_or(1u << (operation % 32));
}

void CrashHandler::LeaveNativeCall(uint32_t operation) {
  CHECK_LT(operation, kMaxOperations);
  in_flight_[operation / 32].fetch_and(~(1u << (operation % 32)));
}

bool CrashHandler::WriteCrashRecord(int signal) const {
  // The serialized CrashInfo: kind (1), signal (2), then one unpacked
  // operations (3) entry per operation in flight, ascending.
  uint8_t record[4 + 10 + 2 * kRecordedOperations];
  uint8_t* end = record;
  *end++ = 0x08;
  *end++ = static_cast<uint8_t>(signal == SIGABRT   ? kAbort
                                : signal == SIGSEGV ? kSegmentationFault
                                                    : kOtherSignal);
  *end++ = 0x10;
  end = PutVarint(static_cast<uint64_t>(static_cast<int64_t>(signal)), end);
  const uint32_t words[2] = {in_flight_[0].load(), in_flight_[1].load()};
  for (uint32_t operation = 0; operation < kRecordedOperations; ++operation) {
    if ((words[operation / 32] >> (operation % 32)) & 1) {
      *end++ = 0x18;
      end = PutVarint(operation, end);
    }
  }

  const char* path = crash_file_path_.c_str();
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    RAW_LOG(ERROR, "Cannot open fd for %s", path);
    return false;
  }
  const size_t size = static_cast<size_t>(end - record);
  size_t written = 0;
  base::WriteAll(fd, record, size, &written);
  close(fd);
  // A partial record still tells the application something.
  if (written == 0) {
    RAW_LOG(ERROR, "Cannot write header to %s", path);
    return false;
  }
  return true;
}

NativeCaller::NativeCaller(CrashHandler* handler, uint32_t operation)
    : handler_(handler), operation_(operation) {
  if (handler_ != nullptr) handler_->EnterNativeCall(operation_);
}

NativeCaller::~NativeCaller() {
  if (handler_ != nullptr) handler_->LeaveNativeCall(operation_);
}

}  // namespace crash
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
