/*
 * Checks the display and modem natives against simulated drivers that run in this same process.
 * The fixture points the device root at a temporary directory and puts two recording devices
 * there. A test sets the result the driver will give, calls a native, then compares the return
 * value, the log lines and the recorded requests. The display descriptor outlives a single test,
 * so SetUp has to bring it back to closed each time.
 */
#include "operator/tovra_native.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "operator/operator_devices.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/recording_device.h"
#include "platform/testing/simulated_driver.h"

namespace tovra {
namespace {

using platform::LogEntry;
using platform::RecordingDevice;

// Upper limit for conditions that the driver side reaches only after the native has returned, such
// as noticing a close.
constexpr auto kPatience = std::chrono::seconds(30);

// Counts directory entries, so the result includes "." and ".." and the descriptor that opendir
// itself holds. These are the same in every call, so compare two counts rather than reading one as
// a total. Returns -1 when the folder cannot be opened.
int OpenDescriptorsOfThisProcess() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count;
}

// 4 and 6 are Android's log priorities for info and error.
LogEntry Info(const std::string& text) { return LogEntry{4, "TOVRA_NATIVE", text}; }
LogEntry Error(const std::string& text) { return LogEntry{6, "TOVRA_NATIVE", text}; }

class TovraNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NATIVE_DEVICE_ROOT", dir_.path().c_str(), 1);
    platform::SetLogStderrEcho(false);
    driver_ = std::make_unique<platform::SimulatedDriver>(dir_.path());
    // The display descriptor lives as long as the process: make sure an
    // earlier test's one is closed (a failing request closes it).
    RecordingDevice failing;
    failing.SetResult(-EIO);
    ASSERT_TRUE(driver_->AddDevice(kDisplayPath, &failing));
    // The result is not checked: the call matters only because it leaves SetFrame's descriptor at
    // -1.
    FreezeFrame();
    driver_->RemoveDevice(kDisplayPath);
    // The failing device is local to SetUp, so no connection to it may outlast this function.
    ASSERT_TRUE(driver_->WaitUntil([&] { return failing.open_descriptors() == 0; },
                                   kPatience));
    ASSERT_TRUE(driver_->AddDevice(kDisplayPath, &display_));
    ASSERT_TRUE(driver_->AddDevice(kModemPath, &modem_));
    // Drops the lines logged by the call above, so that each test starts with an empty log.
    log_.Clear();
  }
  void TearDown() override {
    driver_.reset();
    unsetenv("NATIVE_DEVICE_ROOT");
    platform::SetLogStderrEcho(true);
  }

  template <typename Look>
  auto Inspect(Look look) -> decltype(look()) {
    return driver_->Inspect(look);
  }

  platform::TempDir dir_;
  platform::LogCapture log_;
  RecordingDevice display_;
  RecordingDevice modem_;
  // Declared after the devices whose addresses it is given, so it is destroyed before them even if
  // TearDown has not reset it.
  std::unique_ptr<platform::SimulatedDriver> driver_;
};

// A request result of zero or more is success for the display.
TEST_F(TovraNativeTest, DisplayResults) {
  const struct {
    bool freeze;
    int driver_result;
    int returned;
    std::vector<LogEntry> log;
  } cases[] = {
      {true, 0, 0, {Info("[TOVRA] Screen freezed \n")}},
      {true, 1, 0, {Info("[TOVRA] Screen freezed \n")}},
      {true, -EIO, -1,
       {Info("[TOVRA] Screen freezed \n"), Error("[TOVRA] failed to freeze screen \n")}},
      {false, 0, 0, {Info("[TOVRA] unfreezed screen \n")}},
      {false, 7, 0, {Info("[TOVRA] unfreezed screen \n")}},
      {false, -EINVAL, -1,
       {Info("[TOVRA] unfreezed screen \n"), Error("[TOVRA] failed to unfreeze screen \n")}},
  };
  // The cases share the one display descriptor and depend on reopening: the -EIO case closes it,
  // and the case after it opens a new one.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.freeze << " " << c.driver_result);
    Inspect([&] { display_.SetResult(c.driver_result); });
    log_.Clear();
    EXPECT_EQ(c.freeze ? FreezeFrame() : UnfreezeFrame(), c.returned);
    EXPECT_EQ(log_.entries(), c.log);
    Inspect([&] {
      ASSERT_FALSE(display_.requests().empty());
      EXPECT_EQ(display_.requests().back().code, kFreezeFrame);
      EXPECT_EQ(platform::RecordInt32(display_.requests().back().record), c.freeze ? 1 : 0);
    });
  }
}

TEST_F(TovraNativeTest, OneDisplayDescriptorIsKeptUntilARequestFails) {
  ASSERT_EQ(FreezeFrame(), 0);
  // Counted after the first call, so the open display connection is part of the baseline.
  int descriptors = OpenDescriptorsOfThisProcess();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(UnfreezeFrame(), 0);
    ASSERT_EQ(FreezeFrame(), 0);
  }
  EXPECT_EQ(OpenDescriptorsOfThisProcess(), descriptors);
  Inspect([&] {
    EXPECT_EQ(display_.opens(), 1);
    EXPECT_EQ(display_.open_descriptors(), 1);
    // One freeze before the loop plus 50 rounds of two requests make 101.
    EXPECT_EQ(display_.requests().size(), 101u);
  });

  // A failure closes it; the next call opens a new one.
  Inspect([&] { display_.SetResult(-EIO); });
  EXPECT_EQ(UnfreezeFrame(), -1);
  // The driver may notice the close late, and its own end counts among this process's descriptors,
  // so wait before counting them.
  EXPECT_TRUE(driver_->WaitUntil([&] { return display_.open_descriptors() == 0; }, kPatience));
  // Both ends of the connection were in this process.
  EXPECT_EQ(OpenDescriptorsOfThisProcess(), descriptors - 2);
  Inspect([&] { display_.SetResult(0); });
  EXPECT_EQ(UnfreezeFrame(), 0);
  Inspect([&] {
    EXPECT_EQ(display_.opens(), 2);
    EXPECT_EQ(display_.open_descriptors(), 1);
  });
}

TEST_F(TovraNativeTest, DisplayCallsFromManyThreadsShareTheDescriptor) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  // Even threads freeze and odd ones unfreeze, 25 calls each, which gives the 100 requests
  // expected below. Each thread writes only its own element of failures, so no lock is needed.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 25; ++i) {
        if ((t % 2 == 0 ? FreezeFrame() : UnfreezeFrame()) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  Inspect([&] {
    // A single open shows that threads arriving together on first use did not each open the
    // device.
    EXPECT_EQ(display_.opens(), 1);
    EXPECT_EQ(display_.requests().size(), 100u);
  });
}

TEST_F(TovraNativeTest, AMissingDisplayFails) {
  // SetUp left no display descriptor open, so the call has to open the path and finds nothing
  // there.
  driver_->RemoveDevice(kDisplayPath);
  EXPECT_EQ(FreezeFrame(), -1);
  EXPECT_EQ(log_.entries(), (std::vector<LogEntry>{
                                Info("[TOVRA] Screen freezed \n"),
                                Error("[TOVRA] cannot open /dev/ksv_disp_mgr \n")}));
  log_.Clear();
  EXPECT_EQ(UnfreezeFrame(), -1);
  EXPECT_EQ(log_.entries().back(), Error("[TOVRA] cannot open /dev/ksv_disp_mgr \n"));
}

// Anything but 0 is failure for the modem; its device is closed every time.
TEST_F(TovraNativeTest, ModemResults) {
  const std::string enter = "[TOVRA][jint qlri_enter_deep_flight(JNIEnv *, jobject)]";
  const std::string leave = "[TOVRA][jint qlri_leave_deep_flight(JNIEnv *, jobject)]";
  const struct {
    bool enter;
    int driver_result;
    int returned;
    LogEntry line;
  } cases[] = {
      {true, 0, 0, Info(enter + "QLRI_IOC_ENTER_DEEP_FLIGHT OK 0\n")},
      {true, -EIO, -1, Error(enter + "QLRI_IOC_ENTER_DEEP_FLIGHT failed -1, error=5\n")},
      {false, 0, 0, Info(leave + "QLRI_IOC_LEAVE_DEEP_FLIGHT OK 0\n")},
      {false, -EBUSY, -1, Error(leave + "QLRI_IOC_LEAVE_DEEP_FLIGHT failed -1, error=16\n")},
  };
  // Counts the modem calls so far. As each call opens and closes the device once, both of the
  // driver's totals must reach this number.
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.text);
    Inspect([&] { modem_.SetResult(c.driver_result); });
    log_.Clear();
    EXPECT_EQ(c.enter ? qlri_enter_deep_flight() : qlri_leave_deep_flight(), c.returned);
    EXPECT_EQ(log_.entries(), std::vector<LogEntry>{c.line});
    ++calls;
    Inspect([&] {
      EXPECT_EQ(modem_.requests().back().code,
                c.enter ? QLRI_IOC_ENTER_DEEP_FLIGHT : QLRI_IOC_LEAVE_DEEP_FLIGHT);
      // The modem requests carry no argument, so the recorded data is empty.
      EXPECT_TRUE(modem_.requests().back().record.empty());
    });
    EXPECT_TRUE(driver_->WaitUntil(
        [&] { return modem_.opens() == calls && modem_.closes() == calls; }, kPatience));
  }

  // A positive result is a failure too (its error number is whatever errno
  // held).
  Inspect([&] { modem_.SetResult(1); });
  log_.Clear();
  EXPECT_EQ(qlri_enter_deep_flight(), -1);
  ASSERT_EQ(log_.entries().size(), 1u);
  // rfind with position 0 matches only at the start of the text, which leaves the number after
  // "error=" unchecked.
  EXPECT_EQ(log_.entries()[0].text.rfind(enter + "QLRI_IOC_ENTER_DEEP_FLIGHT failed 1, error=", 0),
            0u);
  EXPECT_EQ(log_.entries()[0].priority, 6);
}

TEST_F(TovraNativeTest, AMissingModemFails) {
  driver_->RemoveDevice(kModemPath);
  // The baseline shows that two failed opens leave no descriptor behind. The error=2 in the
  // expected lines is ENOENT.
  int descriptors = OpenDescriptorsOfThisProcess();
  EXPECT_EQ(qlri_enter_deep_flight(), -1);
  EXPECT_EQ(qlri_leave_deep_flight(), -1);
  EXPECT_EQ(log_.entries(),
            (std::vector<LogEntry>{
                Error("[TOVRA][jint qlri_enter_deep_flight(JNIEnv *, jobject)]ERROR open "
                      "fail -1, error=2\n"),
                Error("[TOVRA][jint qlri_leave_deep_flight(JNIEnv *, jobject)]ERROR open "
                      "fail -1, error=2\n")}));
  EXPECT_EQ(OpenDescriptorsOfThisProcess(), descriptors);
}

}  // namespace
}  // namespace tovra
