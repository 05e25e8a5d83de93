// The per-language decoder's parts that need no model: bad phrases over
// hand-made phrase tables, layout equality, and the punctuation entries
// beside the word predictions over a scripted character model.

#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"

#include <fst/symbol-table.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"
#include "inputmethod/keyboard/decoder/runtime5/bad-phrases.h"
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"
#include "platform/testing/child_process.h"
#include "proto/default_android_decoder_params.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// A user model of `type` in a scratch folder holding `words`.
class BadPhraseUserLms {
 public:
  BadPhraseUserLms()
      : manager_(std::make_unique<lm::DynamicLmFactory>(), android::DefaultAndroidDecoderParams()) {
  }

  void Add(LanguageModelType type, const std::vector<std::string>& words) {
    LanguageModelDescriptor descriptor;
    descriptor.set_type(type);
    // The type's number is part of the file name, so each type has a file of its own, and adding
    // more words of the same type goes to the same file.
    descriptor.set_file_path(dir_.path() + "/user" + std::to_string(type) + ".lm");
    manager_.LoadOrCreate(descriptor, /*create=*/true);
    for (const std::string& word : words) {
      manager_.IncrementNgram(descriptor.file_path(), word, "", 1, 0);
    }
  }

  // The manager stays owned by this object, which must therefore outlive each checker built on it.
  lm::DynamicLmManager* manager() { return &manager_; }

 private:
  // Declared before the manager and so destroyed after it: the folder still exists while the
  // manager lets go of its models.
  platform::TempDir dir_;
  lm::DynamicLmManager manager_;
};

// Words "a" .. "f" with labels 1 .. 6.
::fst::SymbolTable BadPhraseWords() {
  ::fst::SymbolTable words;
  // Label 0 is taken explicitly, so the letters added without a label get the next free ones, 1 to
  // 6. The phrase tables below are written in these numbers.
  words.AddSymbol("<eps>", 0);
  for (char c = 'a'; c <= 'f'; ++c) words.AddSymbol(std::string(1, c));
  return words;
}

TEST(BadPhrasesTest, WordPhrasesWithUserWordsAndMarks) {
  const ::fst::SymbolTable words = BadPhraseWords();
  fst::PhraseSet phrases;
  phrases.insert({2, 3});  // "b c"
  phrases.insert({5});     // "e"
  BadPhraseUserLms users;
  users.Add(LM_TYPE_4, {"e"});
  users.Add(USER_HISTORY, {"c"});
  // The checker is handed pointers to the phrases, the user models and the symbols, so all three
  // are declared before it and outlive it.
  BadPhrases checker(&phrases, users.manager(), &words);

  // check_user_lms extends the exemption to the user's history: "b c" is bad with it off and
  // cleared with it on, as "c" is in the history. A type-4 word such as "e" is exempt even with it
  // off.
  struct Case {
    std::vector<std::string> words;
    bool check_user_lms;
    bool bad;
  };
  const Case cases[] = {
      {{"b", "c"}, false, true},
      {{"a", "b", "c", "d"}, false, true},
      {{"c", "b"}, false, false},
      {{"b", "x", "c"}, false, false},  // an unknown word breaks the phrase
      {{"e"}, false, false},            // the user's type-4 word
      {{"b", "c"}, true, false},        // "c" is in the user's history
      {{}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checker.IsBadPhrase(c.words, c.check_user_lms, nullptr), c.bad)
        << c.words.size() << " words";
  }
  // A model without a phrase table is allowed, and then nothing is bad.
  BadPhrases no_table(nullptr, users.manager(), &words);
  EXPECT_FALSE(no_table.IsBadPhrase({"b", "c"}, false, nullptr));

  // Marks: a word outside every phrase found keeps its mark; a set mark
  // exempts its word.
  std::vector<bool> marks(4, false);
  EXPECT_TRUE(checker.IsBadPhrase({"a", "b", "c", "d"}, false, &marks));
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false, true}));
  // The mark on "b" takes it out of the matching, so "b c" can no longer be found. With no phrase
  // left, all three words come back marked.
  marks = {false, true, false};
  EXPECT_FALSE(checker.IsBadPhrase({"a", "b", "c"}, false, &marks));
  EXPECT_EQ(marks, (std::vector<bool>{true, true, true}));
}

TEST(BadPhrasesTest, AUserType4WordClearsThePhrase) {
  const ::fst::SymbolTable words = BadPhraseWords();
  fst::PhraseSet phrases;
  phrases.insert({2, 3});
  BadPhraseUserLms users;
  BadPhrases checker(&phrases, users.manager(), &words);
  // The same checker is asked before and after the word is added. The changed answer shows that
  // the user models are consulted on each call and not copied when the checker is made.
  EXPECT_TRUE(checker.IsBadPhrase({"b", "c"}, false, nullptr));
  users.Add(LM_TYPE_4, {"b"});
  EXPECT_FALSE(checker.IsBadPhrase({"b", "c"}, false, nullptr));
}

TEST(BadPhrasesTest, SubwordPhrasesStartOnlyAtWordStarts) {
  // Units: one per letter, label = letter - 'a' + 1; the separator is 9.
  const ::fst::SymbolTable units = BadPhraseWords();
  // Stands in for a real splitter into units: "bcd" becomes 2 3 4. The symbol table it is handed
  // is not needed for this.
  auto letters = [](const std::string& word, const ::fst::SymbolTable&) {
    std::vector<int32_t> labels;
    for (char c : word) labels.push_back(c - 'a' + 1);
    return labels;
  };
  fst::PhraseSet phrases;
  phrases.insert({2, 3});  // "bc" as units
  BadPhraseUserLms users;
  users.Add(LM_TYPE_4, {"ff"});
  SubwordBadPhrases checker(&phrases, users.manager(), &units, 9, letters);

  struct Case {
    std::vector<std::string> words;
    bool bad;
  };
  // "bcd" gives 2 3 4 and starts with the phrase, so a longer word is caught as well. "abc" gives
  // 1 2 3, where the phrase begins at the second unit and does not count. The exempt "ff" does not
  // shield the word after it.
  const Case cases[] = {
      {{"bc"}, true},         {{"bcd"}, true}, {{"abc"}, false},  // inside the word
      {{"ab", "cd"}, false},  // across two words, starting inside the first
      {{"ff", "bc"}, true},   // after the separator of an exempt word
      {{"ff", "abc"}, false}, {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checker.IsBadPhrase(c.words, false, nullptr), c.bad) << c.words.size();
  }
  // Marks stay per word although matching runs on units: two words, two marks, with "bc" left
  // unmarked and "d" marked.
  std::vector<bool> marks(2, false);
  EXPECT_TRUE(checker.IsBadPhrase({"bc", "d"}, false, &marks));
  EXPECT_EQ(marks, (std::vector<bool>{false, true}));
}

KeyboardLayout TwoKeyLayout() {
  KeyboardLayout layout;
  // Set explicitly, so that the case which clears the scale really takes something away.
  layout.set_distance_scale(1);
  layout.set_keyboard_width(20);
  layout.set_keyboard_height(10);
  for (int i = 0; i < 2; ++i) {
    Key* key = layout.add_key();
    key->set_code('a' + i);
    key->set_label(std::string(1, static_cast<char>('a' + i)));
    // The keys lie at 5 and 15, so moving the second one to 16 in the cases below is a change of a
    // single unit.
    key->set_x(5 + 10 * i);
    key->set_y(5);
    key->set_width(10);
    key->set_height(10);
  }
  return layout;
}

TEST(SameKeyboardLayoutTest, OnlyTheKeysPlacesCount) {
  // The change is a plain function pointer, which the lambdas convert to because they capture
  // nothing.
  struct Case {
    const char* name;
    void (*change)(KeyboardLayout*);
    bool same;
  };
  const Case cases[] = {
      {"nothing", [](KeyboardLayout*) {}, true},
      {"dynamic key", [](KeyboardLayout* l) { l->add_dynamic_key()->set_code(7); }, true},
      {"rule", [](KeyboardLayout* l) { l->add_dynamic_rule()->set_pattern("x"); }, true},
      {"excluded", [](KeyboardLayout* l) { l->mutable_key(0)->set_excluded(true); }, true},
      {"param 8", [](KeyboardLayout* l) { l->set_float_param_8(2); }, true},
      {"param 9", [](KeyboardLayout* l) { l->set_float_param_9(2); }, true},
      {"key x", [](KeyboardLayout* l) { l->mutable_key(1)->set_x(16); }, false},
      {"key label", [](KeyboardLayout* l) { l->mutable_key(1)->set_label("B"); }, false},
      {"key code", [](KeyboardLayout* l) { l->mutable_key(0)->set_code('z'); }, false},
      {"width", [](KeyboardLayout* l) { l->set_keyboard_width(21); }, false},
      {"scale", [](KeyboardLayout* l) { l->set_distance_scale(2); }, false},
      {"no scale", [](KeyboardLayout* l) { l->clear_distance_scale(); }, false},
      {"a key more", [](KeyboardLayout* l) { l->add_key()->set_code('c'); }, false},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh layout, so an earlier change cannot hide or cause a difference in
    // a later one.
    KeyboardLayout changed = TwoKeyLayout();
    c.change(&changed);
    EXPECT_EQ(SameKeyboardLayout(TwoKeyLayout(), changed), c.same) << c.name;
  }
}

// A character model whose costs after each text are scripted.
class ScriptedPunctuationModel : public ::keyboard::lm::NeuralCharPredictionModelInterface {
 public:
  ScriptedPunctuationModel(Thresholds thresholds, std::map<std::string, Costs> costs)
      : thresholds_(std::move(thresholds)), costs_(std::move(costs)) {}

  bool Write(std::ostream&) const override { return false; }
  // Both symbol tables are the same empty one, and the label and posterior methods do nothing: the
  // tests below work through the thresholds and PredictNextCharCosts.
  const ::fst::SymbolTable& input_symbols() const override { return symbols_; }
  const ::fst::SymbolTable& output_symbols() const override { return symbols_; }
  void TextToLabels(const std::string&, std::vector<int32_t>*,
                    std::vector<int32_t>*) const override {}
  ::keyboard::lm::CharMatrix ComputePosteriors(const ::keyboard::lm::CharMatrix&, bool) override {
    return {};
  }
  const Thresholds& thresholds() const override { return thresholds_; }
  // A symbol counts as thresholded by merely having an entry, whatever its value; '!' and '?' have
  // none in the test below.
  bool IsThresholdedSymbol(int32_t code_point) const override {
    return thresholds_.count(code_point) > 0;
  }
  // Notes each text in the order asked, including those without a script, for which it returns no
  // costs.
  Costs PredictNextCharCosts(const std::string& text) override {
    asked_.push_back(text);
    const auto it = costs_.find(text);
    return it == costs_.end() ? Costs() : it->second;
  }

  // Public so that a test can check which texts were asked for and in what order.
  std::vector<std::string> asked_;

 private:
  ::fst::SymbolTable symbols_;
  Thresholds thresholds_;
  std::map<std::string, Costs> costs_;
};

TEST(PunctuationPredictionsTest, ThresholdsBoundAndTexts) {
  // With thresholds of 5 for "." and 2 for ",", the context keeps "." at 4, and "!" gets in with a
  // cost below 0. After "is" the "." at 1 passes, and after "was" the "," at 1.5 does.
  ScriptedPunctuationModel model({{'.', 5.0f}, {',', 2.0f}},
                                 {{"so it", {{'.', 4.0f}, {',', 3.0f}, {'!', -0.5f}, {'?', 0.5f}}},
                                  {"so it is", {{'.', 1.0f}}},
                                  {"so it was", {{',', 1.5f}, {'.', 6.0f}}}});
  const std::vector<Prediction> words = {{"is", 2.0f}, {"was", 3.0f}};
  // "," is above its threshold after the context, "?" has no threshold and
  // a cost above 0, "." after "was" is above its threshold.
  EXPECT_EQ(PunctuationPredictions(&model, "  so it ", words, 10),
            (std::vector<Prediction>{{"!", -0.5f}, {"is.", 1.0f}, {"was,", 1.5f}, {".", 4.0f}}));
  // The context is stripped of its outer spaces and asked first, then once with each word after a
  // single space. This is checked before the next call, which would add to the record.
  EXPECT_EQ(model.asked_, (std::vector<std::string>{"so it", "so it is", "so it was"}));
  // The bound applies after sorting, so a limit of 1 leaves the cheapest entry and not the first
  // one found.
  EXPECT_EQ(PunctuationPredictions(&model, "so it", words, 1),
            (std::vector<Prediction>{{"!", -0.5f}}));
  EXPECT_TRUE(PunctuationPredictions(nullptr, "so it", words, 3).empty());
}

TEST(PunctuationPredictionsTest, MergeKeepsTheCheapestAndWordsOnTies) {
  struct Case {
    const char* name;
    std::vector<Prediction> words;
    std::vector<Prediction> punctuation;
    int32_t count;
    std::vector<Prediction> merged;
  };
  // With room for two, "." at 1.5 pushes out "b" at 2, but at exactly 2 it does not, since the
  // word wins a tie. In "words cut first" the list is cut to "a" and "b" before merging, so "." at
  // 2.5 is measured against 2 and stays out, even though it is cheaper than "c" at 3.
  const Case cases[] = {
      {"room left", {{"a", 1}, {"b", 2}}, {{".", 1.5f}}, 3, {{"a", 1}, {".", 1.5f}, {"b", 2}}},
      {"cheaper than the worst", {{"a", 1}, {"b", 2}}, {{".", 1.5f}}, 2, {{"a", 1}, {".", 1.5f}}},
      {"tie with the worst", {{"a", 1}, {"b", 2}}, {{".", 2}}, 2, {{"a", 1}, {"b", 2}}},
      {"dearer", {{"a", 1}, {"b", 2}}, {{".", 3}}, 2, {{"a", 1}, {"b", 2}}},
      {"words cut first", {{"a", 1}, {"b", 2}, {"c", 3}}, {{".", 2.5f}}, 2, {{"a", 1}, {"b", 2}}},
      {"no words", {}, {{".", 1}}, 2, {{".", 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergePunctuationPredictions(c.words, c.punctuation, c.count), c.merged) << c.name;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
