// The real ksv_tovra_operator program against a temporary property store and
// simulated drivers; and its number conversion.

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "operator/operator_devices.h"
#include "operator/operator_tool.h"
#include "platform/device_wire.h"
#include "platform/testing/child_process.h"
#include "platform/testing/recording_device.h"
#include "platform/testing/simulated_driver.h"

namespace tovra {
namespace {

using platform::RecordingDevice;

// Reading skips leading space, takes an optional sign and stops at the first character that is not
// a decimal digit, so "0x10" gives 0. Text without digits gives 0, and values outside int stick to
// INT_MAX or INT_MIN instead of wrapping.
TEST(ParseConfigStateTest, ReadsTheLeadingIntegerClampedToInt) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"7", 7},       {"-1", -1},   {"abc", 0},          {"", 0},
      {" 12x", 12},   {"+5", 5},    {"0x10", 0},         {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},      {"99999999999", INT_MAX},
      {"-2147483648", INT_MIN},     {"-99999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseConfigState(c.text), c.value) << c.text;
}

// One decoded environment request. The sizes are kept beside the strings because the sender states
// them itself, and they count the terminating NUL, which the strings' lengths do not.
struct EnvironmentWrite {
  std::string name;
  int32_t name_size;
  std::string value;
  int32_t value_size;
};

// A property store and the two drivers under a fresh folder.
class Bench {
 public:
  explicit Bench(const std::string& root)
      : properties_(root + "/properties"), devices_(root + "/devices") {
    EXPECT_EQ(mkdir(root.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(properties_.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(devices_.c_str(), 0755), 0);
    driver_ = std::make_unique<platform::SimulatedDriver>(devices_);
    EXPECT_TRUE(driver_->AddDevice(kEnvironmentPath, &environment_));
    EXPECT_TRUE(driver_->AddDevice(kModemPath, &modem_));
    output_ = root + "/output";
  }

  void SetProperty(const std::string& key, const std::string& value) {
    // The temporary stream closes at the end of this statement, so the value is in the file before
    // Run starts the tool. No newline is added.
    std::ofstream(properties_ + "/" + key, std::ios::binary) << value;
  }
  std::string Property(const std::string& key) {
    return platform::ReadFileOrEmpty(properties_ + "/" + key);
  }
  // Tells an unset property from an empty one; Property gives an empty string for both.
  bool HasProperty(const std::string& key) {
    struct stat st;
    return stat((properties_ + "/" + key).c_str(), &st) == 0;
  }
  platform::SimulatedDriver& driver() { return *driver_; }
  RecordingDevice& environment() { return environment_; }
  RecordingDevice& modem() { return modem_; }

  // Runs the tool; returns its output, and its exit status in *status.
  std::string Run(int* status) {
    platform::ChildProcess tool;
    EXPECT_TRUE(tool.Start(platform::ProgramCommand(KSV_TOVRA_OPERATOR_PROGRAM),
                           {"NATIVE_PROPERTY_ROOT=" + properties_,
                            "NATIVE_DEVICE_ROOT=" + devices_},
                           output_));
    EXPECT_TRUE(tool.Wait(60000, status));
    // Its descriptors are closed once it has gone.
    EXPECT_TRUE(driver_->WaitUntil(
        [&] {
          return environment_.open_descriptors() == 0 && modem_.open_descriptors() == 0;
        },
        std::chrono::seconds(30)));
    return platform::ReadFileOrEmpty(output_);
  }

  std::vector<EnvironmentWrite> EnvironmentWrites() {
    return driver_->Inspect([&] {
      std::vector<EnvironmentWrite> writes;
      for (const auto& request : environment_.requests()) {
        EXPECT_EQ(request.code, kSetEnvironmentValue);
        EnvironmentWrite write;
        EXPECT_TRUE(platform::device_wire::DecodeNamedValue(
            request.record, &write.name, &write.name_size, &write.value,
            &write.value_size));
        writes.push_back(write);
      }
      return writes;
    });
  }
  // Counts the requests that reached the modem, whatever result they were given, so a reset
  // answered with an error still counts.
  int ModemResets() {
    return driver_->Inspect([&] {
      int resets = 0;
      for (const auto& request : modem_.requests()) {
        EXPECT_EQ(request.code, QLRI_IOC_MD_RESET);
        ++resets;
      }
      return resets;
    });
  }

 private:
  std::string properties_;
  std::string devices_;
  std::string output_;
  RecordingDevice environment_;
  RecordingDevice modem_;
  // Declared last so that it is destroyed first, while the two devices registered with it by
  // address still exist.
  std::unique_ptr<platform::SimulatedDriver> driver_;
};

class KsvTovraOperatorTest : public ::testing::Test {
 protected:
  // A bench of its own for each case.
  std::unique_ptr<Bench> NewBench() {
    // Counting up gives the folders 1, 2, 3 and so on; Bench expects its mkdir calls to succeed,
    // which they would not in a folder left by the case before.
    return std::make_unique<Bench>(dir_.path() + "/" + std::to_string(++benches_));
  }

  platform::TempDir dir_;
  int benches_ = 0;
};

// The first two characters are dropped and the rest is the code: "OP12" writes "12", and "OP"
// leaves nothing to write. The modem is reset only when a code remains. The longest code sent has
// 19 characters, with a stated size of 20.
TEST_F(KsvTovraOperatorTest, AppliesTheOperatorCode) {
  const std::string nineteen = "ABCDEFGHIJKLMNOPQRS";
  const struct {
    std::string optr;  // empty: unset
    std::string written;
    bool reset;
  } cases[] = {
      {"", "", false},
      {"O", "", false},
      {"OP", "", false},  // exactly the prefix: nothing at all
      {"OP1", "1", true},
      {"OP12", "12", true},  // the last two characters
      {"OP" + nineteen, nineteen, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optr);
    std::unique_ptr<Bench> bench = NewBench();
    if (!c.optr.empty()) bench->SetProperty("persist.operator.optr", c.optr);
    // Minus one does not read as a normal exit, so the check after Run fails if no status was
    // stored.
    int status = -1;
    std::string output = bench->Run(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<EnvironmentWrite> writes = bench->EnvironmentWrites();
    if (c.written.empty()) {
      EXPECT_TRUE(writes.empty());
    } else {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].name, "ksv_tovra_operator");
      // The name has 18 characters, and the NUL makes 19.
      EXPECT_EQ(writes[0].name_size, 19);
      EXPECT_EQ(writes[0].value, c.written);
      EXPECT_EQ(writes[0].value_size, static_cast<int32_t>(c.written.size() + 1));
    }
    EXPECT_EQ(bench->ModemResets(), c.reset ? 1 : 0);
    // The whole output is compared, so an extra line fails too. The first line is there even for
    // an unset property, and no configuration line is expected because that property is not set
    // here.
    std::string expected = "E/TOVRA: [TOVRA] main , optr " + c.optr + "\n";
    if (c.reset) {
      expected +=
          "E/TOVRA: [TOVRA][set_optr_via_ioctl]write ret value: 0, error=0\n"
          "E/TOVRA: [TOVRA][do_reset_modem]QLRI_IOC_MD_RESET OK 0\n";
    }
    EXPECT_EQ(output, expected);
  }
}

// Each row breaks one thing. The first two characters are dropped whatever they are, so 91 times
// 'x' is reported as a code of 89. A negative driver result reaches the tool as -1 with errno set:
// -EINVAL is logged as error=22. Only a missing modem gives 0 resets, because a request that fails
// with -EIO has still arrived.
TEST_F(KsvTovraOperatorTest, FailuresAreLoggedAndTheModemIsStillReset) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  const struct {
    const char* name;
    std::string optr;
    bool environment_missing;
    int environment_result;
    bool modem_missing;
    int modem_result;
    std::string line;  // expected among the output
    int resets;
  } cases[] = {
      {"code too long", "OP" + twenty, false, 0, false, 0,
       "E/TOVRA: [TOVRA][set_optr_via_ioctl]ERROR operator code of 20 characters, "
       "at most 19 fit\n",
       1},
      {"longest property", std::string(91, 'x'), false, 0, false, 0,
       "E/TOVRA: [TOVRA][set_optr_via_ioctl]ERROR operator code of 89 characters, "
       "at most 19 fit\n",
       1},
      {"no environment", "OP12", true, 0, false, 0,
       "E/TOVRA: [TOVRA][set_optr_via_ioctl]ERROR open fail -1\n", 1},
      {"environment refuses", "OP12", false, -EINVAL, false, 0,
       "E/TOVRA: [TOVRA][set_optr_via_ioctl]write ret value: -1, error=22\n", 1},
      {"reset fails", "OP12", false, 0, false, -EIO,
       "E/TOVRA: [TOVRA][do_reset_modem]QLRI_IOC_MD_RESET failed -1, error=5\n", 1},
      {"no modem", "OP12", false, 0, true, 0,
       "E/TOVRA: [TOVRA][do_reset_modem]ERROR open fail -1, error=2\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Bench> bench = NewBench();
    bench->SetProperty("persist.operator.optr", c.optr);
    bench->SetProperty("persist.ksv_tovra_cfg_ctrl", "7");
    if (c.environment_missing) bench->driver().RemoveDevice(kEnvironmentPath);
    if (c.modem_missing) bench->driver().RemoveDevice(kModemPath);
    bench->driver().Inspect([&] {
      bench->environment().SetResult(c.environment_result);
      bench->modem().SetResult(c.modem_result);
    });
    int status = -1;
    std::string output = bench->Run(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_EQ(bench->ModemResets(), c.resets) << output;
    // Picks the two rows with too long a code by their message: such a code is refused before any
    // write, not cut to fit. Rewording the message in the table would silently skip this check.
    if (c.line.find("characters") != std::string::npos) {
      EXPECT_TRUE(bench->EnvironmentWrites().empty());
    }
    // The configuration state is applied whatever failed before.
    EXPECT_EQ(bench->Property("persist.ksv_tovra_cfg_ctrl"), "3");
  }
}

// The state is parsed, bit 2 (value 4) is cleared and the result is written back in decimal: 7
// becomes 3 and -1 becomes -5. Large text is clamped first, so 99999999999 becomes 2147483647 - 4
// = 2147483643, while INT_MIN already has the bit clear and stays. Text without digits is written
// back as "0".
TEST_F(KsvTovraOperatorTest, ClearsBitTwoOfTheConfigurationState) {
  const struct {
    const char* value;  // null: unset
    const char* after;  // null: no property file
  } cases[] = {
      {"7", "3"},
      {"-1", "-5"},
      {"abc", "0"},
      {"99999999999", "2147483643"},
      {"-99999999999", "-2147483648"},
      {"", ""},  // empty: left as it is
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    std::unique_ptr<Bench> bench = NewBench();
    if (c.value != nullptr) bench->SetProperty("persist.ksv_tovra_cfg_ctrl", c.value);
    int status = -1;
    std::string output = bench->Run(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (c.after == nullptr) {
      EXPECT_FALSE(bench->HasProperty("persist.ksv_tovra_cfg_ctrl"));
    } else {
      EXPECT_EQ(bench->Property("persist.ksv_tovra_cfg_ctrl"), c.after);
    }
    bool applied = c.value != nullptr && c.value[0] != '\0';
    // Comparing the search result with applied also checks that the line is absent when nothing
    // was applied.
    EXPECT_EQ(output.find("E/TOVRA: [TOVRA][main]config state prop set\n") != std::string::npos,
              applied)
        << output;
    // With no operator code set, a changed configuration state alone does not reset the modem.
    EXPECT_EQ(bench->ModemResets(), 0);
  }
}

}  // namespace
}  // namespace tovra
