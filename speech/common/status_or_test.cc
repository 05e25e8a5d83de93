/*
 * Tests that StatusOr carries either a value or an error, and that misuse ends the process.
 */
#include "speech/common/status_or.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "speech/common/error_code_table.h"

namespace speech {
namespace {

// Both returns rely on StatusOr's implicit constructors. A unique_ptr can't be copied, so the
// value has to be moved through.
StatusOr<std::unique_ptr<std::string>> Make(bool succeed) {
  if (!succeed) return Status(FILE_NOT_FOUND, "model.bin");
  return std::make_unique<std::string>("made");
}

TEST(StatusOrTest, HoldsTheValueOrTheError) {
  StatusOr<std::unique_ptr<std::string>> made = Make(true);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.status().code(), 0);
  // A move-only value moves out whole.
  std::unique_ptr<std::string> value = std::move(made).value();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "made");

  const StatusOr<std::unique_ptr<std::string>> failed = Make(false);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().code(), FILE_NOT_FOUND);
  EXPECT_EQ(failed.status().message(), "model.bin");
}

TEST(StatusOrDeathTest, ASuccessWithoutAValueAndAMissingValueAreFatal) {
  EXPECT_DEATH(StatusOr<int>{Status()}, "StatusOr made from a success");
  // Built outside EXPECT_DEATH, so that the read alone has to end the process; const selects the
  // const& overload of value().
  const StatusOr<int> failed(Status(FILE_NOT_FOUND, "x"));
  EXPECT_DEATH(failed.value(), "StatusOr value read after an error");
}

}  // namespace
}  // namespace speech
