/*
 * Covers three stages: pair merges are learnt from counted words and then split other words, units
 * are checked and marked by their place, and whole decoder folders go through CheckModel. The
 * folder test copies a preset's files into a scratch directory, lets one damage function change
 * the copy, and compares the checker's verdict and message with the expected ones. The preset
 * folders must already exist where DecoderModelDir points, because the test only reads them.
 * Damage functions rewrite files in the copy, so the cases cannot affect each other.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fst/const-fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "proto/fst-model-params.pb.h"
#include "tools/models/model_checker.h"
#include "tools/models/model_paths.h"
#include "tools/models/subword_models.h"

namespace nl_models {
namespace {

using SubwordWordCounts = std::vector<std::pair<std::string, long>>;
using SubwordUnitList = std::vector<std::string>;

// The counts work out by hand. At first w-e occurs 8 times (lower 2, newest 6), more than l-o with
// 7, but merging e-s turns "newest" into n e w es t and leaves w-e only the 2 from "lower". So
// es-t (9) is next, and then l-o (7).
TEST(PairMergesTest, MostFrequentPairFirstAndTiesByBytes) {
  PairMerges merges;
  std::string error;
  // e-s and s-t both occur 9 times: "e" sorts first; then l-o and o-w,
  // 7 times each.
  ASSERT_TRUE(LearnPairMerges({{"low", 5}, {"lower", 2}, {"newest", 6}, {"widest", 3}}, 14,
                              &merges, &error));
  EXPECT_EQ(merges.characters, (SubwordUnitList{"d", "e", "i", "l", "n", "o", "r", "s", "t", "w"}));
  // The limit of 14 units less the 10 single characters leaves room for four merges.
  ASSERT_EQ(merges.merges.size(), 4u);
  EXPECT_EQ(merges.merges[0], (std::pair<std::string, std::string>("e", "s")));
  EXPECT_EQ(merges.merges[1], (std::pair<std::string, std::string>("es", "t")));
  EXPECT_EQ(merges.merges[2], (std::pair<std::string, std::string>("l", "o")));
  EXPECT_EQ(merges.merges[3], (std::pair<std::string, std::string>("lo", "w")));
  EXPECT_EQ(merges.units.size(), 14u);
  const struct {
    const char* word;
    SubwordUnitList units;
  } cases[] = {
      {"lowest", {"low", "est"}},       // unseen, merged in learnt order
      {"newest", {"n", "e", "w", "est"}},
      {"low", {"low"}},
      {"w", {"w"}},
      {"lox", {}},                      // "x" is no unit
      {"", {}},
  };
  // "lowest" shows the order at work: e-s, es-t, l-o and lo-w apply in turn and leave low and est.
  // A word with a character outside the units gives an empty list, not a partial split.
  for (const auto& c : cases) EXPECT_EQ(ApplyPairMerges(merges, c.word), c.units) << c.word;
}

// Each case fixes one reason to stop merging: the unit limit, no pair with a count of at least 2,
// or no pair left because the word is already one unit, as with the doubled two-byte character.
TEST(PairMergesTest, DeterministicAndBounded) {
  const struct {
    SubwordWordCounts words;
    int max_units;
    std::vector<std::pair<std::string, std::string>> merges;
  } cases[] = {
      // A tie between a-b and b-a, in either input order: a-b.
      {{{"ab", 2}, {"ba", 2}}, 3, {{"a", "b"}}},
      {{{"ba", 2}, {"ab", 2}}, 3, {{"a", "b"}}},
      // No pair occurs twice.
      {{{"ab", 1}, {"cd", 1}}, 10, {}},
      // The characters already fill the units.
      {{{"ab", 5}}, 2, {}},
      // Multi-byte characters stay whole.
      {{{"\xc3\xa4\xc3\xa4", 3}}, 5, {{"\xc3\xa4", "\xc3\xa4"}}},
  };
  for (const auto& c : cases) {
    PairMerges merges;
    std::string error;
    ASSERT_TRUE(LearnPairMerges(c.words, c.max_units, &merges, &error));
    EXPECT_EQ(merges.merges, c.merges);
    // The characters are kept even when they outnumber max_units, so the bound is the larger of
    // the two and not max_units alone.
    EXPECT_LE(merges.units.size(), static_cast<size_t>(std::max<int>(c.max_units, merges.characters.size())));
  }
  PairMerges merges;
  std::string error;
  // The byte 0xFF occurs in no valid UTF-8, and one such word fails the whole call even though
  // "ok" comes before it.
  EXPECT_FALSE(LearnPairMerges({{"ok", 1}, {"\xff", 1}}, 10, &merges, &error));
  EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
}

// The expected units are the distinct characters in byte order, which puts the apostrophe (0x27)
// before "B" (0x42) and both before the small letters. A space, a tab or a byte outside ASCII
// makes the call fail.
TEST(SubwordUnitsTest, CharacterUnitsAreAsciiBytes) {
  const struct {
    std::vector<std::string> words;
    bool ok;
    std::string units;
  } cases[] = {
      {{"cat", "dog"}, true, "acdgot"},
      {{"it's", "Bob"}, true, "'Bbiost"},
      {{"caf\xc3\xa9"}, false, ""},
      {{"a b"}, false, ""},
      {{"tab\t"}, false, ""},
  };
  for (const auto& c : cases) {
    std::string units, error;
    EXPECT_EQ(CharacterUnits(c.words, &units, &error), c.ok) << c.words[0];
    if (c.ok) {
      EXPECT_EQ(units, c.units);
    } else {
      // The error has to name the offending word; words[0] is the right one because each failing
      // case has a single word.
      EXPECT_NE(error.find(c.words[0]), std::string::npos) << error;
    }
  }
}

// A lone unit gets the S mark, the first and last of several get B and E, and those between stay
// bare. The params are default-constructed, so the marks are those that hold with no field set.
TEST(SubwordUnitsTest, UnitsAreMarkedByTheirPlace) {
  const keyboard::decoder::fst::FstModelParams params;
  const struct {
    SubwordUnitList units, marked;
  } cases[] = {
      {{}, {}},
      {{"a"}, {"S___a"}},
      {{"a", "b"}, {"B___a", "E___b"}},
      {{"a", "b", "c", "d"}, {"B___a", "b", "c", "E___d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkUnits(c.units, params), c.marked);
}

// A private copy of a subword preset's decoder folder, damaged by `damage`.
class DamagedSubwordModel {
 public:
  // The damage runs last, on closed files: each output stream is a temporary that is flushed and
  // closed at the end of its statement.
  DamagedSubwordModel(const std::string& preset, const std::function<void(const std::string&)>& damage) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/subword_damage.XXXXXX";
    dir_ = mkdtemp(scratch) ? scratch : "";
    for (const char* file : {"lexicon.fst", "lm.fst", "lm.sym", "lm.csym", "keys.sym", "params.pb",
                             "lm.acc", "lm.wd", "result_transform.fst"}) {
      std::ifstream in(DecoderModelDir(preset) + "/" + file, std::ios::binary);
      // Presets do not all need the same files. One that cannot be opened is left out of the copy
      // and of files_.
      if (!in) continue;
      std::ofstream(dir_ + "/" + file, std::ios::binary) << in.rdbuf();
      files_.push_back(file);
    }
    damage(dir_);
  }
  ~DamagedSubwordModel() {
    for (const std::string& file : files_) std::remove((dir_ + "/" + file).c_str());
    // rmdir removes only an empty directory, so a damage function should write under names that
    // were copied; a file with a new name would keep the directory in /tmp.
    rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

TEST(SubwordModelCheckTest, DamagedModelsAreNamed) {
  using Params = keyboard::decoder::fst::FstModelParams;
  // Turns a change to the parsed params into a damage function that reads, edits and rewrites
  // params.pb. An ASSERT in a damage function returns from that function only, so CheckModel still
  // runs afterwards.
  auto edit_params = [](const std::function<void(Params*)>& edit) {
    // The edit is captured by copy because the reference parameter may be gone when the damage
    // runs.
    return [edit](const std::string& dir) {
      Params params;
      std::ifstream in(dir + "/params.pb", std::ios::binary);
      std::stringstream bytes;
      // The file is read completely before the output stream below truncates it.
      bytes << in.rdbuf();
      ASSERT_TRUE(params.ParseFromString(bytes.str()));
      edit(&params);
      std::ofstream(dir + "/params.pb", std::ios::binary) << params.SerializeAsString();
    };
  };
  // Exchanges labels 4 and 5 and leaves the other symbols alone. Text and compact tables are both
  // written from the swapped copy, so they agree with each other and the label check is what
  // fails.
  auto swap_class_symbols = [](const std::string& dir) {
    std::unique_ptr<::fst::SymbolTable> words(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
    ASSERT_NE(words, nullptr);
    ::fst::SymbolTable swapped("lm.sym");
    for (const auto& item : *words) {
      const int64_t label = item.Label() == 4 ? 5 : item.Label() == 5 ? 4 : item.Label();
      swapped.AddSymbol(item.Symbol(), label);
    }
    ASSERT_TRUE(swapped.WriteText(dir + "/lm.sym"));
    ASSERT_TRUE(keyboard::decoder::CompactSymbolTable(swapped).Write(dir + "/lm.csym"));
  };
  auto key_without_boundary = [](const std::string& dir) {
    auto trie = std::make_unique<keyboard::decoder::WeightDiscounter::Trie>();
    // The key ends in a letter instead of a boundary. The expected message names 'th', the key
    // without its last symbol.
    ASSERT_TRUE(trie->Build({{{'t', 'h', 'e'}, 3}}));
    ASSERT_TRUE(keyboard::decoder::WeightDiscounter(0.5f, std::move(trie)).Write(dir + "/lm.wd"));
  };
  // State 0 starts a word and state 2 ends it. The damage is the arc {0, 5, 2}, which takes label
  // 5 without the label 4 that leads to state 1, where label 5 belongs.
  auto transform_taking_an_end_first = [](const std::string& dir) {
    ::fst::StdVectorFst transform;
    for (int s = 0; s < 3; ++s) transform.AddState();
    transform.SetStart(0);
    transform.SetFinal(2, ::fst::StdArc::Weight::One());
    for (const auto& [from, label, to] : std::vector<std::tuple<int, int, int>>{
             {0, 4, 1}, {0, 5, 2}, {0, 6, 2}, {1, 5, 2}, {1, 7, 1}}) {
      transform.AddArc(from, ::fst::StdArc(label, label, ::fst::StdArc::Weight::One(), to));
    }
    // After a finished word this arc reads nothing (input label 0), writes the boundary label and
    // returns to the start.
    transform.AddArc(2, ::fst::StdArc(0, kBiseBoundaryLabel, ::fst::StdArc::Weight::One(), 0));
    std::ofstream out(dir + "/result_transform.fst", std::ios::binary);
    ::fst::ConstFst<::fst::StdArc>(transform).Write(out, ::fst::FstWriteOptions("result_transform.fst"));
  };
  const struct {
    const char* preset;
    std::function<void(const std::string&)> damage;
    const char* failure;  // empty: passes
  } cases[] = {
      {"en-small-char", [](const std::string&) {}, ""},
      {"en-small-bise", [](const std::string&) {}, ""},
      {"en-small-char", edit_params([](Params* p) { p->clear_oov_subword_cost(); }),
       "oov_subword_cost is not set"},
      {"en-small-char", edit_params([](Params* p) { p->set_word_terminator_symbol("a"); }),
       "word terminator"},
      {"en-small-char", key_without_boundary, "lm.wd: 'th' is no word"},
      {"en-small-bise", swap_class_symbols, "lm.sym: label 4 is not [[begin]]"},
      {"en-small-bise", edit_params([](Params* p) { p->clear_bise_max_unit_length(); }),
       "the longest unit is not set"},
      {"en-small-bise", transform_taking_an_end_first,
       "result_transform.fst: wrong answer for [[end]]"},
  };
  for (const auto& c : cases) {
    // The copy must outlive the CheckModel call below, since its destructor deletes the folder.
    DamagedSubwordModel model(c.preset, c.damage);
    CheckOptions options;
    options.model_dir = model.dir();
    options.layout_path = LayoutPath(std::string(c.preset).rfind("de-", 0) == 0 ? "qwertz-de" : "qwerty-en");
    options.decoder = true;
    options.order = std::string(c.preset) == "en-small-char" ? 6 : 4;
    std::string failure;
    EXPECT_EQ(CheckModel(options, &failure), std::string(c.failure).empty()) << c.failure << ": " << failure;
    // An empty expected text is found in any string, so for the two undamaged presets the check
    // above does the work.
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace nl_models
