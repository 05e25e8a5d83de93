/*
 * Checks which layout keys become usable, how they are indexed, and the distances and directions
 * computed from them. Each test describes its keys as short rows, turns them into a layout with
 * fixed reference dimensions and builds a keyboard through Create. Coordinates are chosen so that
 * the expected values can be worked out by hand, often from a 3-4-5 triangle.
 */
#include "inputmethod/keyboard/decoder/internal/keyboard.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

// Rows are written as code, x, y, width, height and, where needed, excluded; x and y become the
// key's centre.
struct TestKey {
  int32_t code;
  float x, y, width, height;
  bool excluded = false;
};

// The reference height 3 and the keyboard size 100 x 50 are fixed, and
// KeepsUsableKeysInLayoutOrder expects these very numbers.
KeyboardLayout Layout(const std::vector<TestKey>& keys, float key_width = 2.0f) {
  KeyboardLayout layout;
  layout.set_distance_scale(key_width);
  layout.set_neighbour_distance_unit(3.0f);
  layout.set_keyboard_width(100.0f);
  layout.set_keyboard_height(50.0f);
  for (const TestKey& k : keys) {
    Key* key = layout.add_key();
    key->set_code(k.code);
    key->set_x(k.x);
    key->set_y(k.y);
    key->set_width(k.width);
    key->set_height(k.height);
    if (k.excluded) key->set_excluded(true);
  }
  return layout;
}

bool LoggedNoKeys(const platform::LogCapture& log) {
  for (const auto& entry : log.entries()) {
    if (entry.text.find("Cannot create a keyboard with 0 valid keys") !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(KeyboardTest, LayoutsWithoutUsableKeysGiveNull) {
  // In turn: no keys at all, a code of 0, a negative code beside a 0, and a valid code that is
  // excluded.
  const std::vector<std::vector<TestKey>> cases = {
      {},
      {{0, 1, 1, 2, 2}},
      {{-5, 1, 1, 2, 2}, {0, 3, 3, 2, 2}},
      {{97, 1, 1, 2, 2, /*excluded=*/true}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh capture per case keeps an earlier case's message from satisfying this one.
    platform::LogCapture log;
    EXPECT_EQ(Keyboard::Create(Layout(cases[i])), nullptr);
    EXPECT_TRUE(LoggedNoKeys(log));
  }
}

// Code -1 and the excluded 98 are dropped, so 99, fourth in the layout, gets index 1. Looking up
// either dropped code gives -1.
TEST(KeyboardTest, KeepsUsableKeysInLayoutOrder) {
  auto keyboard = Keyboard::Create(Layout({{97, 1, 2, 3, 4},
                                           {-1, 9, 9, 1, 1},
                                           {98, 5, 6, 7, 8, true},
                                           {99, 10, 11, 12, 13}}));
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->num_keys(), 2);
  EXPECT_EQ(keyboard->codes(), (std::vector<int32_t>{97, 99}));
  EXPECT_EQ(keyboard->centre_x(), (std::vector<float>{1, 10}));
  EXPECT_EQ(keyboard->centre_y(), (std::vector<float>{2, 11}));
  EXPECT_EQ(keyboard->widths(), (std::vector<float>{3, 12}));
  EXPECT_EQ(keyboard->heights(), (std::vector<float>{4, 13}));
  EXPECT_EQ(keyboard->key_width(), 2.0f);
  EXPECT_EQ(keyboard->key_height(), 3.0f);
  EXPECT_EQ(keyboard->keyboard_width(), 100.0f);
  EXPECT_EQ(keyboard->keyboard_height(), 50.0f);
  EXPECT_EQ(keyboard->GetKeyIndex(99), 1);
  EXPECT_EQ(keyboard->GetKeyIndex(98), -1);
  EXPECT_EQ(keyboard->GetKeyIndex(-1), -1);
}

TEST(KeyboardTest, Lookups) {
  // Two keys share code 97; keys 98 and 99 are equally near (5, 0).
  auto keyboard = Keyboard::Create(Layout({{97, 0, 0, 2, 2},
                                           {98, 3, 4, 2, 2},
                                           {97, 20, 20, 2, 2},
                                           {99, 7, 4, 2, 2}}));
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->GetKeyIndex(97), 0);
  EXPECT_EQ(keyboard->GetKeyIndex(99), 3);
  // (5, 4) is 2 away from both 98 and 99, and the earlier key wins. (2, 2) has squared distance 8
  // to the first 97 but 5 to 98. (19, 19) is nearest to the second key with code 97.
  struct Case {
    float x, y;
    int32_t code;
  } cases[] = {{0.1f, 0.2f, 97}, {5, 4, 98}, {6, 4, 99}, {19, 19, 97}, {2, 2, 98}};
  for (const Case& c : cases) {
    EXPECT_EQ(keyboard->NearestKeyCode(c.x, c.y), c.code) << c.x << "," << c.y;
  }
}

// Keys 98 and 99 share a centre, so their distance and direction are 0. The way from 97 to 98 and
// the way back have equal lengths but opposite directions.
TEST(KeyboardTest, PairGeometry) {
  auto keyboard = Keyboard::Create(Layout({{97, 0, 0, 2, 2},
                                           {98, 3, 4, 2, 2},
                                           {99, 3, 4, 2, 2}}));
  ASSERT_NE(keyboard, nullptr);
  const auto& d = keyboard->distances();
  const auto& a = keyboard->directions();
  EXPECT_EQ(d[0][1], 5.0f);
  EXPECT_EQ(d[1][0], 5.0f);
  EXPECT_EQ(d[0][0], 0.0f);
  EXPECT_EQ(d[1][2], 0.0f);
  EXPECT_FLOAT_EQ(a[0][1], std::atan2(4.0f, 3.0f));
  EXPECT_FLOAT_EQ(a[1][0], std::atan2(-4.0f, -3.0f));
  EXPECT_EQ(a[1][2], 0.0f);  // coinciding centres
  EXPECT_EQ(a[2][2], 0.0f);
}

TEST(KeyboardTest, DistanceToWideKeysUsesTheirShortenedCentreLine) {
  // A space bar 10 wide at (50, 10) with reference key width 2: its centre
  // line shortened by 2 runs from x = 46 to x = 54.
  auto keyboard = Keyboard::Create(
      Layout({{32, 50, 10, 10, 2}, {97, 0, 0, 4, 2}, {98, 10, 0, 4.5f, 2}}));
  ASSERT_NE(keyboard, nullptr);
  // The last two rows use a line from 8.75 to 11.25: x = 10 lies on it and only the height 1
  // counts, while x = 12.25 is 1 past its end.
  struct Case {
    float x, y;
    int key;
    float distance;
  } cases[] = {
      {53, 10, 0, 0},    // 3 right of the centre, on the line
      {55, 10, 0, 1},    // 5 right
      {45, 10, 0, 1},    // 5 left
      {50, 13, 0, 3},    // above the middle
      {57, 14, 0, 5},    // beyond the right end: 3-4-5
      {3, 4, 1, 5},      // 4 wide = 2 x reference: plain centre distance
      {10, 1, 2, 1},     // 4.5 wide: segment 10 -/+ 1.25
      {12.25f, 0, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(keyboard->DistanceToKey(c.x, c.y, c.key), c.distance, 1e-6)
        << c.x << "," << c.y << " key " << c.key;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
