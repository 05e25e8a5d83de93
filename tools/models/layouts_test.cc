/*
 * Loads each serialized keyboard layout and checks it in two ways: its stored fields and key set
 * against expected values, and its geometry by hit-testing points against the key rectangles. Both
 * rest on keys being stored as a centre plus width and height, so rectangles are rebuilt from half
 * sizes. The parameterised tests run for each listed layout; a last test pins exact row positions
 * of one of them.
 */
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "proto/keyboard.pb.h"
#include "tools/models/model_paths.h"

namespace nl_models {
namespace {

using keyboard::decoder::Key;
using keyboard::decoder::KeyboardLayout;

KeyboardLayout ReadLayout(const std::string& name) {
  std::ifstream in(LayoutPath(name), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  KeyboardLayout layout;
  // A file that could not be opened leaves the fail bit set without eof, so both tests are false.
  // EXPECT is used because ASSERT cannot return from a non-void function.
  EXPECT_TRUE(in.good() || in.eof()) << LayoutPath(name);
  EXPECT_TRUE(layout.ParseFromString(bytes)) << name;
  return layout;
}

// The comparison is strict, so a point exactly on an edge shared by two keys belongs to neither.
bool Inside(const Key& key, float x, float y) {
  return std::fabs(x - key.x()) < key.width() / 2 &&
         std::fabs(y - key.y()) < key.height() / 2;
}

// The code of the one key whose rectangle holds the point; 0 when none
// does, INT32_MIN when several do.
int HitTest(const KeyboardLayout& layout, float x, float y) {
  int found = 0, hits = 0;
  for (const Key& key : layout.key()) {
    if (Inside(key, x, y)) {
      found = key.code();
      ++hits;
    }
  }
  return hits > 1 ? INT32_MIN : found;
}

struct LayoutCase {
  std::string name;
  float key_width;
  std::u32string letters;  // the letter keys, in layout order
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, FieldsAndKeys) {
  const LayoutCase& c = GetParam();
  KeyboardLayout layout = ReadLayout(c.name);
  // The per-language decoder refuses a layout without field 1.
  ASSERT_TRUE(layout.has_distance_scale());
  EXPECT_NEAR(layout.distance_scale(), c.key_width, 1e-3);
  EXPECT_EQ(layout.neighbour_distance_unit(), 150);
  EXPECT_EQ(layout.keyboard_width(), 1080);
  EXPECT_EQ(layout.keyboard_height(), 600);

  std::u32string letters;
  std::set<int> codes;
  for (const Key& key : layout.key()) {
    // A second insert of the same code returns false, which exposes duplicates.
    EXPECT_TRUE(codes.insert(key.code()).second) << "twice: " << key.code();
    if (key.code() > 0 && key.code() != ' ' && key.code() != '\'') {
      letters.push_back(static_cast<char32_t>(key.code()));
      EXPECT_NEAR(key.width(), c.key_width, 1e-3);
      EXPECT_EQ(key.height(), 150);
    }
  }
  // Order counts here, not just membership: the string was built in the layout's key order.
  EXPECT_TRUE(letters == c.letters);
  for (int code : {32, 39, -1, -5}) EXPECT_EQ(codes.count(code), 1u) << code;
}

TEST_P(LayoutTest, CentresAndCornersHitTheirKey) {
  KeyboardLayout layout = ReadLayout(GetParam().name);
  // Without this an empty layout would pass, as the loop would check nothing.
  ASSERT_GT(layout.key_size(), 0);
  // Keeps corners off the strict edges: a key 108 wide is probed 53.99 from its centre. The step
  // is well above float rounding at coordinates near 1080.
  const float inset = 0.01f;
  for (const Key& key : layout.key()) {
    const float dx = key.width() / 2 - inset, dy = key.height() / 2 - inset;
    EXPECT_EQ(HitTest(layout, key.x(), key.y()), key.code());
    for (float sx : {-1.f, 1.f}) {
      for (float sy : {-1.f, 1.f}) {
        const float x = key.x() + sx * dx, y = key.y() + sy * dy;
        EXPECT_EQ(HitTest(layout, x, y), key.code()) << key.code() << " at " << x << "," << y;
        EXPECT_GE(x, 0);
        EXPECT_LE(x, layout.keyboard_width());
        EXPECT_GE(y, 0);
        EXPECT_LE(y, layout.keyboard_height());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    testing::Values(
        LayoutCase{"qwerty-en", 108, U"qwertyuiopasdfghjklzxcvbnm"},
        LayoutCase{"qwertz-de", 1080.f / 11, U"qwertzuiopüasdfghjklöäyxcvbnmß"}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
      // Test names may hold only letters, digits and underscores, so "qwerty-en" becomes
      // "qwerty_en".
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

TEST(QwertyEnTest, GeometryOfTheRows) {
  KeyboardLayout layout = ReadLayout("qwerty-en");
  // Rows start at x = 0, 54 and 162; the space bar is 432 wide.
  EXPECT_EQ(HitTest(layout, 1, 1), 'q');
  EXPECT_EQ(HitTest(layout, 55, 151), 'a');
  // One unit left of the second row's start at 54 lies in the margin, where no key answers.
  EXPECT_EQ(HitTest(layout, 53, 151), 0);
  EXPECT_EQ(HitTest(layout, 163, 301), 'z');
  EXPECT_EQ(HitTest(layout, 161, 301), -1);
  for (const Key& key : layout.key()) {
    if (key.code() == ' ') {
      EXPECT_EQ(key.width(), 432);
    }
  }
}

}  // namespace
}  // namespace nl_models
