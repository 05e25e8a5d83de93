// Language rules per key press and per word.
//
// Dynamic keys: MaybeUpdateKeyboardDynamicKeys with 10 dynamic keys and 5
// rules compiled once when the layout is set, beside the same update with the
// rules compiled again on every call.
//
// Word tests: IsWordLike, CapitalizeWords and FoldAndLower of a 10-letter
// word (ASCII and Greek), beside one BaseCaser::ToLower of the same word.

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Measures two costs of language handling: updating dynamic keys through regex rules, and per-word
// text operations. The dynamic-key pair shares one layout and one typed context and differs only
// in whether BuildDynamicRuleIndexes runs before the loop or inside it, so the gap between their
// times is the cost of building the indexes. The word tests share a fixture that owns the language
// utilities and a plain caser, and the benchmark argument picks the word. Inputs are made ahead of
// each timed loop.
KeyboardLayout DynamicLayout() {
  KeyboardLayout layout;
  const char* const patterns[][2] = {
      {"([kgcj])a", "\\1A"}, {"([td])h", "\\1H"}, {"nd", "ND"},
      {"(s)(h)", "\\2\\1"},  {"([aeiou])i", "\\1I"},
  };
  // Each pair is a pattern with capture groups and a replacement that refers back to them: "ka"
  // becomes "kA" under the first rule, and "sh" becomes "hs" under the fourth, which swaps its two
  // groups.
  for (const auto& p : patterns) {
    DynamicRule* rule = layout.add_dynamic_rule();
    rule->set_pattern(p[0]);
    rule->set_replacement(p[1]);
  }
  const char* const labels[] = {"a", "h", "d", "i", "u", "e", "o", "k", "s", "n"};
  for (int i = 0; i < 10; ++i) {
    DynamicKey* key = layout.add_dynamic_key();
    key->set_code(1000 + i);
    key->add_labels(labels[i]);
    // The alternate is the next key's label, and the modulo wraps the last key round: key 0 has
    // "a" with alternate "h", key 9 has "n" with alternate "a".
    key->add_alternate_labels(labels[(i + 1) % 10]);
  }
  return layout;
}

InputContext TypedContext() {
  InputContext context;
  TextSpan* span = context.add_spans();
  span->set_text("thank");
  context.set_end_of_composing_span_index(1);
  // Start and end are equal and match the length of "thank", so the selection is empty and sits
  // after the last letter. Change all three together if the text changes.
  context.set_start_of_selection_character_index(5);
  context.set_end_of_selection_character_index(5);
  return context;
}

void BM_DynamicKeysCompiledOnce(benchmark::State& state) {
  const KeyboardLayout layout = DynamicLayout();
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(layout, &indexes);
  InputContext context = TypedContext();
  for (auto _ : state) {
    // One context serves all iterations, so whatever a call writes into it is what the next call
    // starts from.
    MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_DynamicKeysCompiledOnce);

void BM_DynamicKeysCompiledEveryCall(benchmark::State& state) {
  const KeyboardLayout layout = DynamicLayout();
  InputContext context = TypedContext();
  for (auto _ : state) {
    // Declared inside the loop so that no compiled rule survives from one call to the next; the
    // time therefore includes building and destroying the indexes.
    DynamicRuleIndexes indexes;
    BuildDynamicRuleIndexes(layout, &indexes);
    MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_DynamicKeysCompiledEveryCall);

// Any nonzero argument selects the Greek word. Both have ten letters, but the Greek one takes 20
// bytes in UTF-8 against 10, so a per-byte cost shows up as a difference between the two runs.
const char* Word(int greek) {
  // Ten letters each: "ελληνικούς" and "helloworld".
  return greek ? "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xBF\xCF\x8D\xCF\x82"
               : "helloworld";
}

class WordFixture : public benchmark::Fixture {
 public:
  WordFixture() {
    KeyboardLanguageParams params;
    params.set_language_code("en");
    params.set_space_delimited(true);
    utils_ = std::make_unique<LanguageUtils>(params, &decoding_context_);
  }

 protected:
  // Must stay declared before utils_, which is given its address: members are destroyed in reverse
  // order, so the context outlives its user.
  DecodingContext decoding_context_;
  std::unique_ptr<LanguageUtils> utils_;
  BaseCaser caser_;
};

BENCHMARK_DEFINE_F(WordFixture, BaseCaserToLower)(benchmark::State& state) {
  // Made into a std::string once, outside the loop, so that the conversion from the literal is not
  // timed.
  const std::string word = Word(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(caser_.ToLower(word));
}
BENCHMARK_DEFINE_F(WordFixture, IsWordLike)(benchmark::State& state) {
  const std::string word = Word(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(utils_->IsWordLike(word));
}
BENCHMARK_DEFINE_F(WordFixture, CapitalizeWords)(benchmark::State& state) {
  const std::string word = Word(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(utils_->CapitalizeWords(word));
}
BENCHMARK_DEFINE_F(WordFixture, FoldAndLower)(benchmark::State& state) {
  const std::string word = Word(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(utils_->FoldAndLower(word));
}
// 0: ASCII, 1: Greek.
BENCHMARK_REGISTER_F(WordFixture, BaseCaserToLower)->Arg(0)->Arg(1);
BENCHMARK_REGISTER_F(WordFixture, IsWordLike)->Arg(0)->Arg(1);
BENCHMARK_REGISTER_F(WordFixture, CapitalizeWords)->Arg(0)->Arg(1);
BENCHMARK_REGISTER_F(WordFixture, FoldAndLower)->Arg(0)->Arg(1);

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
