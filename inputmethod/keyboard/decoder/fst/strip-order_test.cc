#include "inputmethod/keyboard/decoder/fst/strip-order.h"

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAreArray;

const std::string kMark = "\xE2\x80\x8B";

TEST(StripOrderTest, WhatCompletesTheTypedText) {
  struct Case {
    std::string text;
    std::string typed;
    bool completes;
  };
  const Case cases[] = {
      {"few" + kMark, "fe", true},
      {"Few" + kMark, "fe", true},            // folded: case does not matter
      {"f\xC3\xA9w" + kMark, "fe", true},     // nor an accent
      {"fe" + kMark, "fe", true},             // the typed word itself, marked
      {"don't" + kMark, "dont", true},        // an apostrophe the typed text lacks
      {"e-mails" + kMark, "email", true},
      {"few", "fe", false},                   // no mark: a word of the search
      {"dew" + kMark, "fe", false},           // another first letter
      {"f" + kMark, "fe", false},             // shorter than what was typed
      {"few" + kMark, "", false},             // nothing typed
      {"the few" + kMark, "fe", true},        // the last word of a phrase
      {"few" + kMark + "thing" + kMark, "th", true},  // the last span's text
      {"few" + kMark + "thing" + kMark, "fe", false},
      {"", "fe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " after " + c.typed);
    EXPECT_EQ(CompletesTypedText(c.text, ToFoldedLowercaseCodepoints(c.typed)), c.completes);
  }
}

DecoderResult Result(const std::string& text, float total) {
  DecoderResult result;
  result.text = text;
  result.score = 0;
  result.lm_score = total;
  return result;
}

std::vector<std::string> Texts(const std::vector<DecoderResult>& results) {
  std::vector<std::string> texts;
  for (const DecoderResult& result : results) texts.push_back(result.text);
  return texts;
}

TEST(StripOrderTest, TheFirstStaysAndTypedCompletionsRankByTheirOwnCost) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    double charge;
    size_t first;
    std::vector<std::string> expected;
  };
  const std::string few = "few" + kMark, dew = "dew" + kMark, feet = "feet" + kMark;
  // Totals: "fe" -1, "de" -5, "few" -12 (-4 without the charge of 8), "dew"
  // -6 (not a completion of "fe": keeps its charge), "feet" -13 (-5).
  const Case cases[] = {
      {"charge 8", 8, 0, {"fe", few, "de", feet, dew}},
      {"no charge", 0, 0, {"fe", "de", dew, few, feet}},
      {"completions off", inf, 0, {"fe", "de", dew, few, feet}},
      {"negative charge", -8, 0, {"fe", "de", dew, few, feet}},
      {"charge 7: ties keep their order", 7, 0, {"fe", "de", few, dew, feet}},
      {"earlier results stay", 8, 1, {"fe", "de", few, feet, dew}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecoderResult> results = {Result("fe", -1), Result("de", -5), Result(dew, -6),
                                          Result(few, -12), Result(feet, -13)};
    const double charge = c.charge;
    OrderStripAlternatives("fe", [charge](const DecoderResult&) { return charge; }, c.first,
                           &results);
    EXPECT_THAT(Texts(results), ElementsAreArray(c.expected));
  }
}

TEST(StripOrderTest, WhatIsTheTypedTextItself) {
  struct Case {
    std::string text;
    std::string typed;
    bool is_typed;
  };
  const Case cases[] = {
      {"gat", "gat", true},         {"Gat", "gat", true},     {"don't", "dont", true},
      {"gat" + kMark, "gat", false},  // a completion, marked
      {"gate", "gat", false},       {"ga", "gat", false},     {"fat", "gat", false},
      {"the gat", "gat", true},     {"gat", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " after " + c.typed);
    EXPECT_EQ(IsTypedText(c.text, ToFoldedLowercaseCodepoints(c.typed)), c.is_typed);
  }
}

// The folded spelling compared as it is made answers as the comparison of the
// whole folding does: texts of letters (capitals, accented, expanding ones),
// apostrophes, hyphens, spaces, marks and bytes that are not UTF-8, against
// typed spellings that begin them, differ or run past them.
TEST(StripOrderTest, FoldingAsItComparesAgreesWithTheWholeFolding) {
  const auto begins = [](const std::vector<char32>& candidate, const std::vector<char32>& typed) {
    if (typed.empty()) return false;
    size_t next = 0;
    for (char32 c : candidate) {
      if (next == typed.size()) return true;
      if (c == typed[next]) {
        ++next;
      } else if (c != '\'' && c != '-') {
        return false;
      }
    }
    return next == typed.size();
  };
  // The word being typed: after the last space or mark.
  const auto last_word_folded = [](std::string text) {
    size_t start = 0;
    const size_t space = text.rfind(' ');
    const size_t mark = text.rfind(kMark);
    if (space != std::string::npos) start = space + 1;
    if (mark != std::string::npos) start = std::max(start, mark + kMark.size());
    return ToFoldedLowercaseCodepoints(text.substr(start));
  };
  const std::vector<std::string> pieces = {"g",  "a",      "t",    "G",    "\xC3\xA9", "\xC3\xA4",
                                           "'",  "-",      " ",    kMark,  "\xE2\x80",   "\xFF",
                                           "e",  "\xC3\x89"};
  const std::vector<std::string> typed_texts = {"", "g", "ga", "gat", "gae", "e", "ae", "'"};
  std::mt19937 random(76);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    const std::string& typed_text = typed_texts[random() % typed_texts.size()];
    SCOPED_TRACE(::testing::PrintToString(text) + " after " + typed_text);
    const std::vector<char32> typed = ToFoldedLowercaseCodepoints(typed_text);
    const std::vector<char32> whole = ToFoldedLowercaseCodepoints(text);
    EXPECT_EQ(BeginsWithTypedText(whole, typed), begins(whole, typed));
    const bool marked = text.size() >= kMark.size() &&
                        text.compare(text.size() - kMark.size(), kMark.size(), kMark) == 0;
    const std::vector<char32> word =
        last_word_folded(marked ? text.substr(0, text.size() - kMark.size()) : text);
    EXPECT_EQ(CompletesTypedText(text, typed), marked && begins(word, typed));
    size_t letters = 0;
    for (char32 c : word) letters += c != '\'' && c != '-';
    EXPECT_EQ(IsTypedText(text, typed),
              !marked && begins(word, typed) && letters == typed.size());
  }
}

// A word typed in full that is not first is not overtaken by its own
// completions unless they beat it by the charge, as in the first place.
TEST(StripOrderTest, CompletionsDoNotOvertakeTheTypedTextByLessThanTheirCharge) {
  const std::string gate = "gate" + kMark, gather = "gather" + kMark, gash = "gash" + kMark;
  // gather: -12 + 8 = -4, above "hat": "gat" rises with it and stays ahead;
  // gash beat "gat" by more than the charge already and stays ahead of it.
  std::vector<DecoderResult> results = {Result("fat", -1), Result(gash, -2), Result("hat", -5),
                                        Result("gat", -6), Result(gather, -12), Result(gate, -15)};
  OrderStripAlternatives("gat", [](const DecoderResult&) { return 8.0; }, 0, &results);
  EXPECT_THAT(Texts(results), ElementsAreArray(std::vector<std::string>{
                                  "fat", gash, "gat", gather, "hat", gate}));
}

// A decode may append entries after the others whatever their totals (those
// that rewrite earlier words, offered last): they keep their order, and a
// completion ranks among them by its key without the charge.
TEST(StripOrderTest, EntriesOutOfTheirTotalsOrderKeepIt) {
  const std::string few = "few" + kMark;
  struct Case {
    const char* name;
    double charge;
    std::vector<std::string> expected;
  };
  // Totals: "fe" -1, "de" -5, few -12 (-4 without the charge), "fed" -6,
  // "fez" -2 (appended last).
  const Case cases[] = {
      {"completions off", std::numeric_limits<double>::infinity(), {"fe", "de", few, "fed", "fez"}},
      {"charge 8", 8, {"fe", few, "de", "fed", "fez"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecoderResult> results = {Result("fe", -1), Result("de", -5), Result(few, -12),
                                          Result("fed", -6), Result("fez", -2)};
    const double charge = c.charge;
    OrderStripAlternatives("fe", [charge](const DecoderResult&) { return charge; }, 0,
                           &results);
    EXPECT_THAT(Texts(results), ElementsAreArray(c.expected));
  }
}

TEST(StripOrderTest, AShortListOrNothingTypedIsLeftAlone) {
  const std::string few = "few" + kMark;
  std::vector<DecoderResult> two = {Result("fe", -1), Result(few, -12)};
  std::vector<DecoderResult> three = {Result("fe", -1), Result("de", -5), Result(few, -12)};
  const auto charge = [](const DecoderResult&) { return 8.0; };
  OrderStripAlternatives("fe", charge, 0, &two);
  EXPECT_THAT(Texts(two), ElementsAreArray(std::vector<std::string>{"fe", few}));
  OrderStripAlternatives("", charge, 0, &three);
  EXPECT_THAT(Texts(three), ElementsAreArray(std::vector<std::string>{"fe", "de", few}));
  // The first result being a completion changes nothing: it keeps its place.
  std::vector<DecoderResult> led = {Result(few, -1), Result("de", -5), Result("fez" + kMark, -12)};
  OrderStripAlternatives("fe", charge, 0, &led);
  EXPECT_THAT(Texts(led), ElementsAreArray(std::vector<std::string>{few, "fez" + kMark, "de"}));
}

// The reordering in place answers as a stable sort of the documented keys
// does: random lists with ties, completions that rise, the typed text among
// them and totals that are not numbers, with a key buffer reused from one
// list to the next (left larger and holding other keys).
TEST(StripOrderTest, InPlaceReorderingAgreesWithAStableSortOfTheKeys) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::string> texts = {"fe",         "fed",        "de",        "Fe",
                                          "few" + kMark, "fez" + kMark, "dew" + kMark};
  const std::vector<float> totals = {-1, -2, -2, -3, -5, -9, -12};
  const std::vector<char32> typed = ToFoldedLowercaseCodepoints("fe");
  std::vector<std::pair<float, size_t>> scratch;
  std::mt19937 random(90);
  for (int round = 0; round < 5000; ++round) {
    std::vector<DecoderResult> results;
    const size_t count = random() % 9;
    for (size_t i = 0; i < count; ++i) {
      const float total = random() % 40 == 0 ? nan : totals[random() % totals.size()];
      results.push_back(Result(texts[random() % texts.size()], total));
      results.back().decoder_id = static_cast<uint8_t>(i);  // tells equal texts apart
    }
    const double charge = std::vector<double>{0, 3, 8, 1e20}[random() % 4];
    const size_t first = random() % 3;
    SCOPED_TRACE(::testing::Message() << "round " << round);

    // The keys as OrderStripAlternatives documents them.
    std::vector<std::pair<float, DecoderResult>> keyed;
    float lowest = std::numeric_limits<float>::infinity();
    size_t typed_at = count;
    for (size_t i = first + 1; i < count; ++i) {
      const bool completion = charge > 0 && charge < 1e20 && CompletesTypedText(results[i].text, typed);
      float key = results[i].total_score() + (completion ? static_cast<float>(charge) : 0.0f);
      if (!completion) key = lowest = std::min(lowest, key);
      if (typed_at == count && IsTypedText(results[i].text, typed)) typed_at = keyed.size();
      keyed.emplace_back(key, results[i]);
    }
    for (size_t k = typed_at + 1; k < keyed.size(); ++k) {
      keyed[typed_at].first = std::max(keyed[typed_at].first, keyed[k].first);
    }
    std::vector<DecoderResult> expected = results;
    if (count >= first + 3) {
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (size_t k = 0; k < keyed.size(); ++k) expected[first + 1 + k] = keyed[k].second;
    }

    const auto charge_of = [charge](const DecoderResult&) { return charge; };
    std::vector<DecoderResult> by_text = results;
    OrderStripAlternatives("fe", charge_of, first, &by_text);
    std::vector<DecoderResult> by_folding = results;
    OrderStripAlternatives(typed, charge_of, first, &by_folding, &scratch);
    for (const std::vector<DecoderResult>* ordered : {&by_text, &by_folding}) {
      ASSERT_EQ(ordered->size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*ordered)[i].text, expected[i].text) << i;
        EXPECT_EQ((*ordered)[i].decoder_id, expected[i].decoder_id) << i;
      }
    }
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
