#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Touch data from one letter per point: D down, U up, M move, 3 action 3.
// Point i lies at (i, 2i).
TouchData Touches(const std::string& actions, bool starts_in_gesture = false) {
  TouchData data;
  data.set_is_gesture(starts_in_gesture);
  for (char a : actions) {
    TouchPoint* p = data.add_touch_points();
    p->set_action(a == 'D' ? DOWN : a == 'U' ? UP : a == 'M' ? MOVE : TOUCH_ACTION_3);
    const int i = data.touch_points_size() - 1;
    p->set_x(static_cast<float>(i));
    p->set_y(static_cast<float>(2 * i));
  }
  return data;
}

int CountMidGestureErrors(const platform::LogCapture& log) {
  int n = 0;
  for (const auto& e : log.entries()) {
    if (e.text.find("Unexpected ACTION_DOWN event mid-gesture.") != std::string::npos) ++n;
  }
  return n;
}

TEST(TouchSegmentationTest, SegmentEndsByActionSequence) {
  struct Case {
    std::string actions;
    bool starts_in_gesture;
    std::vector<TouchSegment> segments;
    int errors;
  };
  const std::vector<Case> cases = {
      {"", false, {}, 0},
      {"D", false, {{1, false}}, 0},
      {"DUDU", false, {{4, false}}, 0},
      {"DMMU", false, {{4, true}}, 0},
      {"D3MU", false, {{4, true}}, 0},  // action 3 also starts a gesture
      {"DUDMU", false, {{2, false}, {5, true}}, 0},
      {"DMUDU", false, {{3, true}, {5, false}}, 0},
      {"DMM", false, {{3, true}}, 0},  // in progress
      {"DUDM", false, {{2, false}, {4, true}}, 0},
      {"MMM", true, {{3, true}}, 0},
      {"DMM", true, {{3, true}}, 0},  // its first down is no surprise
      {"MMUDU", true, {{3, true}, {5, false}}, 0},
      {"DMDMDMU", false, {{7, true}}, 2},
      {"DMUDMU", false, {{3, true}, {6, true}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    const TouchData data = Touches(c.actions, c.starts_in_gesture);
    platform::LogCapture log;
    EXPECT_EQ(ComputeSegmentEnds(TouchPointRange(&data)), c.segments);
    EXPECT_EQ(CountMidGestureErrors(log), c.errors);
  }
}

TEST(TouchSegmentationTest, RangeIndexesFromItsFirstPoint) {
  const TouchData data = Touches("DUDMUDU");
  const TouchPointRange range(&data, 2, 7);
  EXPECT_EQ(range.size(), 5);
  EXPECT_EQ(range.point(0).x(), 2.0f);
  EXPECT_EQ(ComputeSegmentEnds(range),
            (std::vector<TouchSegment>{{3, true}, {5, false}}));
  std::vector<TouchData> records;
  SplitTouchDataIntoSegments(range, 1, &records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].is_gesture());
  ASSERT_EQ(records[0].touch_points_size(), 2);
  EXPECT_EQ(records[0].touch_points(0).x(), 5.0f);
  // Bounds outside the data are clamped to it.
  EXPECT_EQ(TouchPointRange(&data, -4, 99).size(), 7);
  EXPECT_EQ(TouchPointRange(&data, 5, 3).size(), 0);
}

TEST(TouchSegmentationTest, RecordsAreExtendedInPlace) {
  TouchData data = Touches("DUD");
  std::vector<TouchData> records;
  SplitTouchDataIntoSegments(TouchPointRange(&data), 0, &records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].touch_points_size(), 3);

  // More taps join the last tap record.
  data = Touches("DUDUD");
  ASSERT_TRUE(TouchDataMatchesSegments(&records, TouchPointRange(&data)));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].touch_points_size(), 5);
  EXPECT_EQ(records[0].touch_points(4).x(), 4.0f);

  // The last tap's down point turns into a gesture start: the records no
  // longer fit and the caller starts over.
  data = Touches("DUDUDM");
  std::vector<TouchData> before = records;
  EXPECT_FALSE(TouchDataMatchesSegments(&records, TouchPointRange(&data)));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].touch_points_size(), 5);
  records.clear();
  SplitTouchDataIntoSegments(TouchPointRange(&data), 0, &records);
  ASSERT_EQ(records.size(), 2u);

  // The gesture grows, ends, and a tap follows as a new record.
  data = Touches("DUDUDMMUD");
  ASSERT_TRUE(TouchDataMatchesSegments(&records, TouchPointRange(&data)));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].touch_points_size(), 4);
  EXPECT_TRUE(records[1].is_gesture());
  EXPECT_EQ(records[1].touch_points_size(), 4);
  EXPECT_EQ(records[1].touch_points(3).x(), 7.0f);
  EXPECT_FALSE(records[2].is_gesture());
  EXPECT_EQ(records[2].touch_points_size(), 1);

  // Nothing new: still true, nothing changes.
  before = records;
  ASSERT_TRUE(TouchDataMatchesSegments(&records, TouchPointRange(&data)));
  ASSERT_EQ(records.size(), before.size());
  for (size_t k = 0; k < records.size(); ++k) {
    EXPECT_EQ(records[k].SerializeAsString(), before[k].SerializeAsString());
  }
}

TEST(TouchSegmentationTest, ChangedOrMissingPointsDoNotMatch) {
  const TouchData data = Touches("DMMU");
  std::vector<TouchData> records;
  SplitTouchDataIntoSegments(TouchPointRange(&data), 0, &records);
  for (const char* change : {"x", "y", "short"}) {
    SCOPED_TRACE(change);
    TouchData changed = Touches("DMMUDU");
    if (std::string(change) == "x") changed.mutable_touch_points(2)->set_x(2.5f);
    if (std::string(change) == "y") changed.mutable_touch_points(1)->set_y(-1.0f);
    if (std::string(change) == "short") changed = Touches("DMM");
    std::vector<TouchData> copy = records;
    EXPECT_FALSE(TouchDataMatchesEvents(copy, TouchPointRange(&changed)));
    EXPECT_FALSE(TouchDataMatchesSegments(&copy, TouchPointRange(&changed)));
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].SerializeAsString(), records[0].SerializeAsString());
  }
  // Other fields of the points do not matter.
  TouchData retimed = Touches("DMMUDU");
  retimed.mutable_touch_points(0)->set_time(1234);
  std::vector<TouchData> copy = records;
  EXPECT_TRUE(TouchDataMatchesSegments(&copy, TouchPointRange(&retimed)));
  EXPECT_EQ(copy.size(), 2u);
  // More records than segments.
  std::vector<TouchData> two = records;
  two.push_back(TouchData());
  EXPECT_FALSE(TouchDataMatchesSegments(&two, TouchPointRange(&data)));
}

TEST(TouchSegmentationTest, RecordsWhoseEarlierCountsChangedDoNotMatch) {
  // Split while the second tap had not yet become a gesture start, then the
  // segmentation of the first record changes.
  std::vector<TouchData> records;
  TouchData tap = Touches("DUD");
  SplitTouchDataIntoSegments(TouchPointRange(&tap), 0, &records);
  records.push_back(TouchData());  // a second, empty record
  const TouchData data = Touches("DUDMU");
  EXPECT_FALSE(TouchDataMatchesSegments(&records, TouchPointRange(&data)));
}

// Feeds the points one at a time, as a spatial model receives them, splitting
// afresh whenever the records no longer match; the records must always equal
// a split of the data received so far.
void FeedPointByPoint(const TouchData& full, int* restarts) {
  std::vector<TouchData> records;
  for (int n = 1; n <= full.touch_points_size(); ++n) {
    TouchData prefix = full;
    prefix.mutable_touch_points()->DeleteSubrange(n, full.touch_points_size() - n);
    const TouchPointRange range(&prefix);
    if (!TouchDataMatchesSegments(&records, range)) {
      ++*restarts;
      records.clear();
      SplitTouchDataIntoSegments(range, 0, &records);
    }
    std::vector<TouchData> expected;
    SplitTouchDataIntoSegments(range, 0, &expected);
    ASSERT_EQ(records.size(), expected.size()) << "after " << n << " points";
    for (size_t k = 0; k < records.size(); ++k) {
      ASSERT_EQ(records[k].SerializeAsString(), expected[k].SerializeAsString())
          << "record " << k << " after " << n << " points";
    }
  }
}

TEST(TouchSegmentationTest, IncrementalRecordsEqualASplitOfTheWholeData) {
  int restarts = 0;
  FeedPointByPoint(Touches("DUDMMMU"), &restarts);
  EXPECT_EQ(restarts, 1);  // when the second down point started a gesture
  std::mt19937 rng(20);
  for (int round = 0; round < 200; ++round) {
    std::string actions;
    while (actions.size() < 30) {
      switch (rng() % 3) {
        case 0: actions += "DU"; break;
        case 1: actions += "D" + std::string(1 + rng() % 4, 'M') + "U"; break;
        default: actions += "D" + std::string(1 + rng() % 3, '3') + "MU"; break;
      }
    }
    if (rng() % 4 == 0) actions.pop_back();  // a gesture or tap still in progress
    SCOPED_TRACE(actions);
    FeedPointByPoint(Touches(actions, rng() % 8 == 0), &restarts);
  }
}

TEST(CharacterFoldingTest, BaseLettersAndLowerCase) {
  struct Case {
    char32 c;
    char32 base;
  };
  for (const Case& c : std::vector<Case>{
           {0x00E9, 'e'},      // é
           {0x0401, 0x0415},   // Ё -> Е
           {0x0419, 0x0419},   // Й kept
           {0x0439, 0x0439},   // й kept
           {0x00DF, 's'},      // ß
           {0x0142, 'l'},      // ł
           {0x0152, 0x0152},   // Œ kept
           {0x00A0, ' '},      // no-break space
           {0x01D5, 'U'},      // Ǖ: decomposed until the first code point stays
           {0x0385, 0x00A8},   // override keeps the composed first character
           {0x1E9E, 'S'},      // ẞ
           {0x1EA0, 'A'},      // Ạ
           {0x1EFF, 'y'},
           {0x05F0, 0x05D5},   // Hebrew
           {0xFB4E, 0x05E4},
           {0x0622, 0x0627},   // Arabic
           {0x0941, 0x0909},   // Devanagari
           {0x0E2E, 0x0E2D},   // Thai
           {0x10ED, 0x10EC},   // Georgian
           {0x0627, 0x0627},   // unlisted
           {0x4E2D, 0x4E2D},
           {0x1F600, 0x1F600},
           {-1, -1},
       }) {
    EXPECT_EQ(CharToBaseLetter(c.c), c.base) << std::hex << c.c;
  }
  EXPECT_EQ(ToLowerCodePoint('A'), 'a');
  EXPECT_EQ(ToLowerCodePoint('a'), 'a');
  EXPECT_EQ(ToLowerCodePoint('['), '[');
  EXPECT_EQ(ToLowerCodePoint(0x0130), 'i');
  EXPECT_EQ(ToLowerCodePoint(0x0391), 0x03B1);
  EXPECT_EQ(ToLowerCodePoint(0x1E9E), 0x00DF);
  EXPECT_EQ(ToLowerCodePoint(0xFF3A), 0xFF5A);
  EXPECT_EQ(ToLowerCodePoint(0x1F600), 0x1F600);
  EXPECT_EQ(ToLowerCodePoint(0x10400), 0x10400);  // above U+FFFF: unchanged
  EXPECT_EQ(ToLowerUtf16('A'), 'A');  // ASCII is not in the table
  EXPECT_EQ(ToLowerUtf16(0x00C0), 0x00E0);
  EXPECT_EQ(ToLowerUtf16(0x1C90), 0x1C90);  // Georgian Mtavruli came after 6.0
}

TEST(CharacterFoldingTest, FoldedLowercaseCodepoints) {
  EXPECT_THAT(ToFoldedLowercaseCodepoints("Ça Été ŁÓDŹ"),
              ElementsAre('c', 'a', ' ', 'e', 't', 'e', ' ', 'l', 'o', 'd', 'z'));
  EXPECT_THAT(ToFoldedLowercaseCodepoints("ÆSZ"), ElementsAre('a', 's', 'z'));
  EXPECT_THAT(ToFoldedLowercaseCodepoints("ЁЙ"), ElementsAre(0x0435, 0x0439));
  EXPECT_THAT(ToFoldedLowercaseCodepoints(std::string("a\xFF" "b\xE2\x82", 5)),
              ElementsAre('a', 0xFFFD, 'b', 0xFFFD, 0xFFFD));
  EXPECT_TRUE(ToFoldedLowercaseCodepoints("").empty());
}

// Folding decodes as UTF8ToCodepoints does, bad and cut sequences included,
// and the form that fills a vector replaces what the vector held.
TEST(CharacterFoldingTest, FoldingDecodesAsTheDecoderDoes) {
  std::mt19937 random(5);
  const std::string pieces[] = {
      "a",        "Z",    std::string(1, '\0'), "\xE2\x80\x8B", "\xC3\x89",
      "\xE2\x82", "\xFF", "\xF0\x9F\x98\x80",   "\xED\xA0\x80", "\xD0\x81"};
  std::vector<char32> filled = {1, 2, 3};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    std::vector<char32> expected;
    UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &expected);
    for (char32& c : expected) c = ToLowerCodePoint(CharToBaseLetter(c));
    ASSERT_EQ(ToFoldedLowercaseCodepoints(text), expected) << round;
    ToFoldedLowercaseCodepoints(text, &filled);
    ASSERT_EQ(filled, expected) << round;
    // The walk that may stop gives the same beginning, and nothing past the
    // code point at which it was told to stop.
    for (size_t wanted = 1; wanted <= expected.size() + 1; ++wanted) {
      std::vector<char32> walked;
      ForEachFoldedLowercaseCodepointWhile(text, [&walked, wanted](char32 c) {
        walked.push_back(c);
        return walked.size() < wanted;
      });
      const size_t kept = std::min(wanted, expected.size());
      ASSERT_EQ(walked, std::vector<char32>(expected.begin(), expected.begin() + kept))
          << round << " " << wanted;
    }
  }
}

// The folding walk takes ASCII without the tables: each ASCII character must
// fold as the tables have it.
TEST(CharacterFoldingTest, AsciiFoldsAsTheTablesHaveIt) {
  for (char32 c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    EXPECT_THAT(ToFoldedLowercaseCodepoints(text),
                ElementsAre(ToLowerCodePoint(CharToBaseLetter(c))))
        << c;
  }
}

TEST(CharacterFoldingTest, ExpansionMapIsFilledAtLoad) {
  // Nothing in this program asked for the map before this line.
  EXPECT_TRUE(TouchExpansionMapIsFilled());
  const auto& map = TouchExpansionMap();
  EXPECT_EQ(map.size(), 4u);
  EXPECT_THAT(map.at(0x00E4), ElementsAre('a', 'e'));
  EXPECT_THAT(map.at(0x00F6), ElementsAre('o', 'e'));
  EXPECT_THAT(map.at(0x00FC), ElementsAre('u', 'e'));
  EXPECT_THAT(map.at(0x0153), ElementsAre('o', 'e'));
  EXPECT_TRUE(EmptyExpansion().empty());
  EXPECT_THAT(ZeroExpansion(), ElementsAre(0));
  InitTouchExpansionMap();
  EXPECT_EQ(&TouchExpansionMap(), &map);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
