/*
 * Runs the host side of DeviceOpen, DeviceIoctl and DeviceClose against a simulated driver, with a
 * temporary directory as the device root. A typical test adds a RecordingDevice under a path,
 * opens that path, sends requests, and then compares two sides: the result, errno and buffer the
 * caller sees, and the records the device received. The driver works on a thread of its own, so
 * once a device is added, tests touch it through Inspect or WaitUntil. Devices and clocks are
 * declared before their driver and so are destroyed after it.
 */
#include "platform/device.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/device_records.h"
#include "platform/device_wire.h"
#include "platform/testing/child_process.h"
#include "platform/testing/recording_device.h"
#include "platform/testing/simulated_driver.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("NATIVE_DEVICE_ROOT", dir_.path().c_str(), 1); }
  // The environment belongs to the whole process, so both variables are cleared even though one
  // test alone sets the clock socket. Otherwise a later test would look for a socket of this one.
  void TearDown() override {
    unsetenv("NATIVE_DEVICE_ROOT");
    unsetenv("NATIVE_CLOCK_SOCKET");
  }

  TempDir dir_;
};

TEST_F(DeviceTest, PathsAreMappedUnderTheRootOnlyWhenItIsSet) {
  EXPECT_EQ(DevicePath("/dev/gsensor"), dir_.path() + "/dev/gsensor");
  EXPECT_EQ(DevicePath("relative/file"), "relative/file");
  unsetenv("NATIVE_DEVICE_ROOT");
  EXPECT_EQ(DevicePath("/dev/gsensor"), "/dev/gsensor");
  // An empty root must act like an unset one.
  setenv("NATIVE_DEVICE_ROOT", "", 1);
  EXPECT_EQ(DevicePath("/dev/gsensor"), "/dev/gsensor");
}

TEST_F(DeviceTest, PlainFilesUnderTheRootAreOpenedAsFiles) {
  // DeviceOpen creates no parent directories, so the open with O_CREAT would fail without this
  // one.
  ASSERT_EQ(mkdir((dir_.path() + "/data").c_str(), 0755), 0);
  int fd = DeviceOpen("/data/file", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  EXPECT_EQ(DeviceClose(fd), 0);
  EXPECT_EQ(ReadFileOrEmpty(dir_.path() + "/data/file"), "abc");
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/data/file").c_str(), &st), 0);
  // Shows that the mode argument reaches open(2) along with the flags.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  errno = 0;
  // With nothing at the mapped path the call falls through to open(2), which supplies the errno.
  EXPECT_EQ(DeviceOpen("/dev/missing", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Each way a record travels, on requests of the real drivers. The caller's
// buffer is larger than the record so that writes past it would show.
TEST_F(DeviceTest, RecordsTravelByTheirRequestsDirectionAndSize) {
  struct Case {
    uint32_t request;
    std::vector<uint8_t> argument;  // what the caller passes
    std::vector<uint8_t> seen;      // what the driver must receive
    std::vector<uint8_t> fill;      // what the driver answers
    std::vector<uint8_t> after;     // the caller's buffer afterwards
  };
  // Longer than any record below. DeviceIoctl refuses a reply whose size differs from the
  // record's, so success on an "out" request also shows that the driver side cut the six bytes
  // down, to two for the status word.
  const std::vector<uint8_t> kFill = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  const Case cases[] = {
      // Status: a 16-bit word although the code announces four bytes.
      {0x80048511u, {1, 2, 3, 4, 5, 6}, {0, 0}, kFill,
       {0xA1, 0xA2, 3, 4, 5, 6}},
      // Temperature: data out only.
      {0x80048514u, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0}, kFill,
       {0xA1, 0xA2, 0xA3, 0xA4, 5, 6}},
      // Read register: the address goes in although the code says "out".
      {0x80048519u, {0x23, 0, 0, 0, 9, 9}, {0x23, 0, 0, 0}, {0x5C},
       {0x5C, 0, 0, 0, 9, 9}},
      // Write register: data in only; the caller's buffer stays.
      {0x4004851au, {0x23, 0xD8, 0, 0, 9}, {0x23, 0xD8, 0, 0}, kFill,
       {0x23, 0xD8, 0, 0, 9}},
      // Display manager: an int32 in.
      {0x40044fdfu, {1, 0, 0, 0}, {1, 0, 0, 0}, kFill, {1, 0, 0, 0}},
  };
  RecordingDevice device;
  SimulatedDriver driver(dir_.path());
  ASSERT_TRUE(driver.AddDevice("/dev/sim", &device));
  int fd = DeviceOpen("/dev/sim", O_RDWR);
  ASSERT_GE(fd, 0);
  // All cases share one descriptor, so a reply that left bytes unread in the stream would upset
  // the case after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    driver.Inspect([&] { device.SetReply(c.fill); });
    // A fresh copy, because the call may write into it while c.argument must stay as the input.
    // For the register read, byte 0 turns from 0x23 into 0x5C, the three zeroes come back as they
    // were sent, and both 9s lie beyond the record.
    std::vector<uint8_t> buffer = c.argument;
    EXPECT_EQ(DeviceIoctl(fd, c.request, buffer.data()), 0);
    EXPECT_EQ(buffer, c.after);
    driver.Inspect([&] {
      ASSERT_FALSE(device.requests().empty());
      EXPECT_EQ(device.requests().back().code, c.request);
      EXPECT_EQ(device.requests().back().record, c.seen);
    });
  }
  // Requests without an argument.
  EXPECT_EQ(DeviceIoctl(fd, 0x4300u, nullptr), 0);
  // No record means an empty payload, not one of zeroes.
  driver.Inspect([&] { EXPECT_TRUE(device.requests().back().record.empty()); });
  EXPECT_EQ(DeviceClose(fd), 0);
}

TEST_F(DeviceTest, NamedValuesTravelByValue) {
  RecordingDevice device;
  SimulatedDriver driver(dir_.path());
  ASSERT_TRUE(driver.AddDevice("/proc/lk_env", &device));
  int fd = DeviceOpen("/proc/lk_env", O_WRONLY);
  ASSERT_GE(fd, 0);
  char name[20] = "ksv_tovra_operator";
  char value[20] = "46692";
  // Sizes count the terminator: 18 characters and 1 make 19, 5 and 1 make 6. The arrays are
  // larger, so the sizes alone decide how much is sent.
  DeviceNamedValue record{name, 19, value, 6};
  EXPECT_EQ(DeviceIoctl(fd, 0x40046502u, &record), 0);
  driver.Inspect([&] {
    ASSERT_EQ(device.requests().size(), 1u);
    std::string got_name, got_value;
    int32_t name_size = 0, value_size = 0;
    // The recorded payload is in flattened form, so the wire layer's own decoder is used to get
    // the texts back.
    ASSERT_TRUE(device_wire::DecodeNamedValue(device.requests()[0].record, &got_name,
                                              &name_size, &got_value,
                                              &value_size));
    EXPECT_EQ(got_name, "ksv_tovra_operator");
    EXPECT_EQ(name_size, 19);
    EXPECT_EQ(got_value, "46692");
    EXPECT_EQ(value_size, 6);
  });

  // Sizes a driver could not copy are refused before anything is sent.
  for (int32_t bad : {-1, device_wire::kMaxNamedValueText + 1}) {
    // One value below the allowed range of 0 to 1024 and one just above it, 1025.
    DeviceNamedValue wrong{name, bad, value, 6};
    errno = 0;
    EXPECT_EQ(DeviceIoctl(fd, 0x40046502u, &wrong), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // A null text is refused only because its size is not zero; the record itself is present, unlike
  // in the call after it.
  DeviceNamedValue null_text{nullptr, 4, value, 6};
  EXPECT_EQ(DeviceIoctl(fd, 0x40046502u, &null_text), -1);
  errno = 0;
  EXPECT_EQ(DeviceIoctl(fd, 0x40046502u, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Still the one good request from above: none of the four refused calls reached the driver.
  driver.Inspect([&] { EXPECT_EQ(device.requests().size(), 1u); });
  DeviceClose(fd);
}

TEST_F(DeviceTest, ResultsAndErrorsReachTheCaller) {
  RecordingDevice device;
  SimulatedDriver driver(dir_.path());
  ASSERT_TRUE(driver.AddDevice("/dev/sim", &device));
  int fd = DeviceOpen("/dev/sim", O_RDWR);
  ASSERT_GE(fd, 0);
  int32_t value = 1;
  // A positive result must come back unchanged and not be folded into 0.
  for (int result : {0, 1, 7}) {
    driver.Inspect([&] { device.SetResult(result); });
    EXPECT_EQ(DeviceIoctl(fd, 0x40044fdfu, &value), result);
  }
  // The driver's negative result reaches the caller as -1, with the positive number in errno.
  driver.Inspect([&] { device.SetResult(-EBUSY); });
  errno = 0;
  EXPECT_EQ(DeviceIoctl(fd, 0x40044fdfu, &value), -1);
  EXPECT_EQ(errno, EBUSY);

  // Unknown codes never reach the driver; neither do records that are
  // missing.
  errno = 0;
  EXPECT_EQ(DeviceIoctl(fd, 0x12345678u, &value), -1);
  EXPECT_EQ(errno, ENOTTY);
  errno = 0;
  // This request only carries data out, yet a null buffer is refused up front, since the reply
  // would have nowhere to go.
  EXPECT_EQ(DeviceIoctl(fd, 0x80048514u, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Results 0, 1 and 7 plus the EBUSY failure make four; the unknown code and the null record add
  // none.
  driver.Inspect([&] { EXPECT_EQ(device.requests().size(), 4u); });
  DeviceClose(fd);
}

TEST_F(DeviceTest, OpensClosesAndRemovalAreSeenByTheDriver) {
  // Devices outlive the driver, whose thread may still be handling the
  // last close when the test ends.
  RecordingDevice device;
  RecordingDevice other;
  SimulatedDriver driver(dir_.path());
  ASSERT_TRUE(driver.AddDevice("/dev/sim", &device));
  int first = DeviceOpen("/dev/sim", O_RDWR);
  int second = DeviceOpen("/dev/sim", O_RDWR);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Opening returns without waiting for the driver to count the connection, so the count is
  // polled, for at most ten seconds.
  EXPECT_TRUE(driver.WaitUntil([&] { return device.opens() == 2; },
                               milliseconds(10000)));
  DeviceClose(first);
  EXPECT_TRUE(driver.WaitUntil([&] { return device.closes() == 1; },
                               milliseconds(10000)));

  // A removed device cannot be opened; a descriptor already open still works,
  // and so do the other devices.
  ASSERT_TRUE(driver.AddDevice("/dev/other", &other));
  driver.RemoveDevice("/dev/sim");
  errno = 0;
  EXPECT_EQ(DeviceOpen("/dev/sim", O_RDWR), -1);
  // ENOENT, not a refused connection, shows that the socket file itself is gone.
  EXPECT_EQ(errno, ENOENT);
  int32_t value = 0;
  // An open descriptor needs only its connection, not the path it was opened by.
  EXPECT_EQ(DeviceIoctl(second, 0x40044fdfu, &value), 0);
  DeviceClose(second);
  int third = DeviceOpen("/dev/other", O_RDWR);
  ASSERT_GE(third, 0);
  EXPECT_EQ(DeviceIoctl(third, 0x40044fdfu, &value), 0);
  DeviceClose(third);
}

TEST_F(DeviceTest, ADriverThatWentAwayFailsRequests) {
  RecordingDevice device;
  // Held by pointer so that the driver can be destroyed in mid-test while the descriptor stays
  // open.
  auto driver = std::make_unique<SimulatedDriver>(dir_.path());
  ASSERT_TRUE(driver->AddDevice("/dev/sim", &device));
  int fd = DeviceOpen("/dev/sim", O_RDWR);
  ASSERT_GE(fd, 0);
  driver.reset();
  int32_t value = 0;
  errno = 0;
  EXPECT_EQ(DeviceIoctl(fd, 0x40044fdfu, &value), -1);
  // The same errno results whether the write fails or the read meets the end of the stream.
  EXPECT_EQ(errno, ENODEV);
  DeviceClose(fd);
}

TEST_F(DeviceTest, RootsLongerThanASocketAddressWork) {
  std::string root = dir_.path();
  for (int i = 0; i < 6; ++i) {
    root += "/a_rather_long_folder_name";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  }
  // On Linux a Unix socket address holds 108 bytes of path. Each folder adds 26, so six add 156
  // and pass that limit whatever the temporary directory is called.
  ASSERT_GT(root.size(), 108u);
  setenv("NATIVE_DEVICE_ROOT", root.c_str(), 1);
  RecordingDevice device;
  SimulatedDriver driver(root);
  ASSERT_TRUE(driver.AddDevice("/dev/ksv_disp_mgr", &device));
  int fd = DeviceOpen("/dev/ksv_disp_mgr", O_RDWR);
  ASSERT_GE(fd, 0);
  int32_t value = 1;
  EXPECT_EQ(DeviceIoctl(fd, 0x40044fdfu, &value), 0);
  DeviceClose(fd);
}

TEST_F(DeviceTest, TheSimulatedClockAnswersAndRecordsSleeps) {
  RecordingDevice device;
  // Starts at 5,000,000 us and moves on by 100 for each device request.
  SimulatedClock clock(5000000, 100);
  SimulatedDriver driver(dir_.path());
  ASSERT_TRUE(driver.AddDevice("/dev/sim", &device));
  std::string clock_path = dir_.path() + "/clock";
  ASSERT_TRUE(driver.AddClock(clock_path, &clock));
  setenv("NATIVE_CLOCK_SOCKET", clock_path.c_str(), 1);

  EXPECT_EQ(NowMicros(), 5000000);
  int fd = DeviceOpen("/dev/sim", O_RDWR);
  int32_t value = 0;
  ASSERT_EQ(DeviceIoctl(fd, 0x40044fdfu, &value), 0);
  EXPECT_EQ(NowMicros(), 5000100);  // a device request costs 100 us
  SleepMicros(19900);
  SleepMicros(0);  // nothing to ask
  // 5,000,100 plus the 19,900 slept. Reading the time costs nothing, or the sum would be higher.
  EXPECT_EQ(NowMicros(), 5020000);
  // One entry only: the sleep of zero was never sent.
  driver.Inspect([&] { EXPECT_EQ(clock.sleeps(), std::vector<int64_t>{19900}); });
  DeviceClose(fd);

  // Without the variable the real clock answers.
  unsetenv("NATIVE_CLOCK_SOCKET");
  // A real time of day, in microseconds since 1970, is far above the simulated 5,020,000.
  EXPECT_GT(NowMicros(), int64_t{1500000000} * 1000000);
}

}  // namespace
}  // namespace platform
