#include "learning/lib/kelm/models/loglin/byte_dot.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/neon_support.h"

namespace kelm {
namespace {

struct Form {
  const char* name;
  ByteDotFunction dot;
};

// Every form this processor can run.
std::vector<Form> Forms() {
  std::vector<Form> forms = {{"plain", plain::ByteDot}};
#if NEVO_NEON_KERNELS
  if (nevo::HasNeonSupport()) forms.push_back({"neon", neon::ByteDot});
#endif
  return forms;
}

// Each form gives the exact integer on rows that reach the block's bound
// (every product 255 * 255 over kDotBlock values is just below 2^31),
// random rows, rows whose halves differ (a form that mixes up the high and
// low eight bytes, or drops a lane, gives another sum) and bytes that do not
// start on a 16-byte boundary.
TEST(ByteDotTest, EveryFormGivesTheExactSum) {
  struct Case {
    std::string name;
    int n;
    int w_offset;
    int fill;  // -1: random, -2: the position's low byte, else the value
  };
  const std::vector<Case> cases = {
      {"full bytes, one step", 16, 0, 255},
      {"full bytes, whole block", kDotBlock, 0, 255},
      {"random, a hidden layer's row", 1376, 0, -1},
      {"random, unaligned weights", 1376, 1, -1},
      {"position bytes", 64, 0, -2},
      {"zeros", 32, 0, 0},
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& c : cases) {
    std::vector<int16_t> u(c.n);
    std::vector<uint8_t> storage(c.n + c.w_offset);
    uint8_t* w = storage.data() + c.w_offset;
    int64_t expected = 0;
    for (int m = 0; m < c.n; ++m) {
      const int value = c.fill == -1 ? byte(random) : c.fill == -2 ? m & 255 : c.fill;
      u[m] = static_cast<int16_t>(c.fill == -1 ? byte(random) : c.fill == -2 ? 255 - (m & 255)
                                                                             : c.fill);
      w[m] = static_cast<uint8_t>(value);
      expected += int64_t{u[m]} * w[m];
    }
    ASSERT_LT(expected, int64_t{1} << 31) << c.name;
    for (const Form& form : Forms()) {
      EXPECT_EQ(form.dot(u.data(), w, c.n), expected) << c.name << ", " << form.name;
    }
  }
}

TEST(ByteDotTest, TheChosenFormIsTheProcessors) {
  const ByteDotFunction chosen = ByteDotForThisProcessor();
#if NEVO_NEON_KERNELS
  EXPECT_EQ(chosen, nevo::HasNeonSupport() ? neon::ByteDot : plain::ByteDot);
#else
  EXPECT_EQ(chosen, plain::ByteDot);
#endif
}

}  // namespace
}  // namespace kelm
