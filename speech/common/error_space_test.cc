/*
 * Checks the generic error space's names, texts and status words, and then the process-wide list
 * of spaces. A small second space, whose functions return fixed answers, serves wherever a test
 * needs a space that isn't the generic one. The list only grows and is shared by the tests in the
 * process, so the registry tests compare with an earlier size or count one getter instead of
 * expecting an exact total.
 */
#include "speech/common/error_space.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace speech {
namespace {

TEST(GenericErrorSpaceTest, NamesAndTexts) {
  struct Case {
    int32_t code;
    const char* name;
    const char* text;
    bool canonical;
  };
  // 17, 21 and -1 sit just outside the canonical values, so their text is the number. 20 is
  // canonical but has no name of its own, which gives "unknown" with canonical still true.
  const Case cases[] = {
      {0, "OK", "OK", true},
      {1, "CANCELLED", "cancelled", true},
      {2, "UNKNOWN", "unknown", true},
      {3, "INVALID_ARGUMENT", "invalid_argument", true},
      {4, "DEADLINE_EXCEEDED", "deadline_exceeded", true},
      {5, "NOT_FOUND", "not_found", true},
      {6, "ALREADY_EXISTS", "already_exists", true},
      {7, "PERMISSION_DENIED", "permission_denied", true},
      {8, "RESOURCE_EXHAUSTED", "resource_exhausted", true},
      {9, "FAILED_PRECONDITION", "failed_precondition", true},
      {10, "ABORTED", "aborted", true},
      {11, "OUT_OF_RANGE", "out_of_range", true},
      {12, "UNIMPLEMENTED", "unimplemented", true},
      {13, "INTERNAL", "internal", true},
      {14, "UNAVAILABLE", "unavailable", true},
      {15, "DATA_LOSS", "data_loss", true},
      {16, "UNAUTHENTICATED", "unauthenticated", true},
      {17, "UNKNOWN", "17", false},
      {20, "UNKNOWN", "unknown", true},
      {21, "UNKNOWN", "21", false},
      {-1, "UNKNOWN", "-1", false},
      {-76001, "UNKNOWN", "-76001", false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GenericErrorSpace::CodeName(c.code), c.name) << c.code;
    EXPECT_EQ(GenericErrorSpace::String(c.code), c.text) << c.code;
    EXPECT_EQ(IsCanonicalCode(c.code), c.canonical) << c.code;
  }
  EXPECT_EQ(GenericErrorSpace::SpaceName(), "generic");
  const ErrorSpace* space = GenericErrorSpace::Get();
  EXPECT_EQ(space->space_name(), "generic");
  EXPECT_EQ(space->string(3), "invalid_argument");
}

std::string OtherName() { return "other"; }
std::string OtherString(int32_t) { return "?"; }
int32_t OtherCanonical(StatusWord) { return 2; }
// Its address is what sets this space apart: the generic CanonicalCode compares pointers and
// doesn't call OtherCanonical.
const ErrorSpace kOtherSpace = {&OtherName, &OtherString, &OtherCanonical};
const ErrorSpace* GetOtherSpace() { return &kOtherSpace; }

TEST(GenericErrorSpaceTest, CanonicalCodeReadsBothWordForms) {
  // Inline words: a generic code shifted left by one.
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(GenericStatusWord(0)), 0);
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(GenericStatusWord(5)), 5);
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(GenericStatusWord(20)), 20);
  // 17 unpacks intact but isn't canonical, so it becomes 2.
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(GenericStatusWord(17)), 2);
  // The word is -6 seen as unsigned; unpacking restores the sign, and the range check then turns
  // -3 into 2.
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(GenericStatusWord(-3)), 2);
  EXPECT_EQ(GenericStatusWord(5) & 1, 0u);
  // Record words: the code counts only when its space is the generic one.
  const SpaceStatus generic_record{9, GenericErrorSpace::Get()};
  // A record holds its code unshifted, so 18 is tested as 18 and refused; halving it by mistake
  // would give a canonical 9.
  const SpaceStatus generic_odd{18, GenericErrorSpace::Get()};
  // Same code as generic_record, so only the space can explain the different result.
  const SpaceStatus other_record{9, &kOtherSpace};
  EXPECT_EQ(SpaceStatusWord(&generic_record) & 1, 1u);
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(SpaceStatusWord(&generic_record)), 9);
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(SpaceStatusWord(&generic_odd)), 2);
  EXPECT_EQ(GenericErrorSpace::CanonicalCode(SpaceStatusWord(&other_record)), 2);
  EXPECT_EQ(GenericErrorSpace::Get()->canonical_code(GenericStatusWord(13)), 13);
}

TEST(ErrorSpaceRegistryTest, GenericSpaceIsRegisteredOnceAtLoad) {
  const std::vector<ErrorSpaceGetter> spaces = RegisteredErrorSpaces();
  ASSERT_FALSE(spaces.empty());
  EXPECT_EQ(spaces.front(), &GenericErrorSpace::Get);
  EXPECT_EQ(std::count(spaces.begin(), spaces.end(), &GenericErrorSpace::Get), 1);
}

TEST(ErrorSpaceRegistryTest, ConcurrentRegistrationsAllArrive) {
  const size_t before = RegisteredErrorSpaces().size();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(RegisterErrorSpace(&GetOtherSpace));
        // Copying the list between registrations lets reads overlap with writes from the other
        // threads.
        RegisteredErrorSpaces();
      }
    });
  }
  // The threads must finish before the size is read: 4 threads times 50 registrations make the 200
  // below.
  for (std::thread& thread : threads) thread.join();
  const std::vector<ErrorSpaceGetter> spaces = RegisteredErrorSpaces();
  EXPECT_EQ(spaces.size(), before + 200);
  EXPECT_EQ(spaces.front(), &GenericErrorSpace::Get);
  EXPECT_EQ(spaces.back()()->space_name(), "other");
}

}  // namespace
}  // namespace speech
