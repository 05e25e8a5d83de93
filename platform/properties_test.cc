/*
 * Runs property_get and property_set against a fresh temporary folder for each test. SetUp names
 * that folder in NATIVE_PROPERTY_ROOT, which the code under test reads at each call, and TearDown
 * clears the variable and deletes the folder. Values are read through Get, which also checks the
 * returned length against the string.
 */
#include <cutils/properties.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace {

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/properties_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("NATIVE_PROPERTY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NATIVE_PROPERTY_ROOT");
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string Get(const char* key, const char* default_value) {
    char value[PROPERTY_VALUE_MAX];
    int length = property_get(key, value, default_value);
    EXPECT_EQ(static_cast<size_t>(length), strlen(value));
    return value;
  }

  std::string root_;
};

TEST_F(PropertiesTest, UnsetKeyGivesDefault) {
  EXPECT_EQ(Get("persist.sys.operator", "fallback"), "fallback");
  EXPECT_EQ(Get("persist.sys.operator", nullptr), "");
}

TEST_F(PropertiesTest, SetThenGetAndOverwrite) {
  ASSERT_EQ(property_set("ro.boot.mode", "normal"), 0);
  EXPECT_EQ(Get("ro.boot.mode", "x"), "normal");
  ASSERT_EQ(property_set("ro.boot.mode", "factory"), 0);
  EXPECT_EQ(Get("ro.boot.mode", "x"), "factory");
  // An empty value reads as unset.
  ASSERT_EQ(property_set("ro.boot.mode", ""), 0);
  EXPECT_EQ(Get("ro.boot.mode", "x"), "x");
}

TEST_F(PropertiesTest, ValueLengthLimits) {
  std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
  EXPECT_EQ(property_set("k", longest.c_str()), 0);
  EXPECT_EQ(Get("k", ""), longest);
  std::string too_long(PROPERTY_VALUE_MAX, 'w');
  EXPECT_LT(property_set("k", too_long.c_str()), 0);
  // The refused value left the earlier one in place.
  EXPECT_EQ(Get("k", ""), longest);
  // A file planted with more than fits is cut to what fits.
  std::ofstream(root_ + "/planted") << std::string(500, 'p');
  // The 500 bytes went straight into the file, past the length check of property_set, so this
  // exercises the cut on reading.
  EXPECT_EQ(Get("planted", ""), std::string(PROPERTY_VALUE_MAX - 1, 'p'));
  // Defaults are cut at the same limit as stored values.
  EXPECT_EQ(Get("unset", too_long.c_str()), std::string(PROPERTY_VALUE_MAX - 1, 'w'));
}

TEST_F(PropertiesTest, KeysThatCouldNameOtherFilesAreRefused) {
  // The keys with a leading dot fail on their first character; "a/b" and "sp ace" fail on a
  // character outside the allowed set.
  for (const char* key : {"", ".hidden", "..", "a/b", "../escape", "sp ace"}) {
    SCOPED_TRACE(key);
    EXPECT_LT(property_set(key, "1"), 0);
    EXPECT_EQ(Get(key, "d"), "d");
  }
  EXPECT_LT(property_set(nullptr, "1"), 0);
}

TEST_F(PropertiesTest, NoRootMeansNothingIsStored) {
  // The folder still exists and only the variable naming it is gone. TearDown unsets it again,
  // which does no harm.
  unsetenv("NATIVE_PROPERTY_ROOT");
  EXPECT_LT(property_set("k", "v"), 0);
  EXPECT_EQ(Get("k", "d"), "d");
}

}  // namespace
