// Word contexts on every change of the text before the cursor: the BISE
// context (segmentation lattice, then the best path under the LM) for a
// typical context and for 2,000 characters without a space (a pasted URL),
// beside the word-LM context on the same words.
//
// Each iteration alternates between two texts so that SetText recomputes.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"

namespace {

using keyboard::decoder::BiseSubwordContext;
using keyboard::decoder::LmWordContext;

// Owns the symbol table and the model. The contexts in the benchmarks are built from raw pointers
// or references to them, so an Lm must outlive any context made from it.
struct Lm {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> fst;
};

// Writes an ARPA bigram model as text and converts it. The unigram count is the words plus <s> and
// </s>, so 3 words give "ngram 1=5". `words` must not be empty, because the only bigram uses
// words[0]. The seed is fixed, so the same list gives the same model.
Lm MakeLm(const std::vector<std::string>& words) {
  std::string text = "\\data\\\nngram 1=" + std::to_string(words.size() + 2) +
                     "\nngram 2=1\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n";
  std::mt19937 random(7);
  for (const std::string& word : words) {
    // Log probabilities from -1.00 to -4.99: a draw of 250 modulo 400 gives 1 + 2.5, written as
    // -3.500000.
    text += "-" + std::to_string(1 + random() % 400 / 100.0) + "\t" + word +
            "\t-0.2\n";
  }
  text += "\n\\2-grams:\n-0.5\t<s> " + words[0] + "\n\\end\\\n";
  nl_models::ArpaModel model;
  std::string error;
  nl_models::ReadArpaText(text, &model, &error);
  Lm lm;
  lm.symbols = nl_models::SymbolsFromArpa(model);
  lm.fst = nl_models::ArpaToFst(model, *lm.symbols, &error);
  return lm;
}

// Takes the generator by pointer so that successive calls continue one sequence; a copy would
// repeat the same letters.
std::string RandomLetters(std::mt19937* random, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (*random)() % 26);
  return text;
}

// One seeded generator feeds the units, the words and the texts in turn, so an added or removed
// draw changes everything made after it.
struct Fixture {
  Fixture() {
    std::mt19937 random(27);
    // 3,000 units of 1-5 letters with their markers, and 2,000 words.
    std::vector<std::string> units;
    const char* markers[] = {"B___", "E___", "S___", ""};
    for (int i = 0; i < 3000; ++i) {
      units.push_back(markers[i % 4] + RandomLetters(&random, 1 + random() % 5));
    }
    // Duplicates are certain: about 150 of the 750 units per marker have one letter, and there are
    // only 26 letters. Each entry becomes a unigram line, so repeats are dropped, and unique
    // removes only neighbours, hence the sort. The models end up somewhat smaller than the loop
    // counts.
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    bise = MakeLm(units);
    for (int i = 0; i < 2000; ++i) words.push_back(RandomLetters(&random, 3 + random() % 6));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    word_lm = MakeLm(words);
    for (int t = 0; t < 2; ++t) {
      std::string text;
      // Six words of 3 to 8 letters with five single spaces, so 23 to 53 characters, all drawn
      // from the vocabulary of `word_lm`.
      for (int w = 0; w < 6; ++w) text += (w ? " " : "") + words[random() % words.size()];
      typical[t] = text;
      long_run[t] = RandomLetters(&random, 2000);
    }
  }
  Lm bise;
  Lm word_lm;
  std::vector<std::string> words;
  std::string typical[2];
  std::string long_run[2];
};

// Built on first use and never freed, so all the benchmarks share the same models and texts.
const Fixture& GetFixture() {
  static const Fixture* const fixture = new Fixture;
  return *fixture;
}

void BM_BiseContext(benchmark::State& state, bool long_text) {
  const Fixture& f = GetFixture();
  keyboard::decoder::fst::FstModelParams params;
  BiseSubwordContext context(f.bise.symbols.get(), f.bise.fst.get(), params,
                             nullptr);
  const std::string* texts = long_text ? f.long_run : f.typical;
  int i = 0;
  for (auto _ : state) {
    context.SetText(texts[i++ & 1]);
    benchmark::DoNotOptimize(context.GetLmLabels().size());
  }
  // Describes the last text set. The first iteration uses text 0, so after an even number of
  // iterations this is the lattice of text 1.
  state.counters["lattice_states"] = context.GetContextLattice().NumStates();
}
BENCHMARK_CAPTURE(BM_BiseContext, typical, false);
BENCHMARK_CAPTURE(BM_BiseContext, long_2000, true);

// The lattice alone, without the best path.
void BM_BiseLattice(benchmark::State& state, bool long_text) {
  const Fixture& f = GetFixture();
  keyboard::decoder::fst::FstModelParams params;
  BiseSubwordContext context(f.bise.symbols.get(), f.bise.fst.get(), params,
                             nullptr);
  std::vector<std::string> words;
  const std::string& text = long_text ? f.long_run[0] : f.typical[0];
  // Splits at single spaces. For "ab cde" the first pass takes "ab" and moves begin to 3; the
  // second finds no space, takes "cde" up to 6 and sets begin to 7, which ends the loop. The long
  // text has no space and stays one word.
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  ::fst::StdVectorFst lattice;
  for (auto _ : state) {
    context.BuildSegmentationLattice(words, &lattice);
    benchmark::DoNotOptimize(lattice.NumStates());
  }
}
BENCHMARK_CAPTURE(BM_BiseLattice, typical, false);
BENCHMARK_CAPTURE(BM_BiseLattice, long_2000, true);

// Runs on the same typical texts as the BISE benchmark, so the two times can be set side by side.
void BM_LmWordContext(benchmark::State& state) {
  const Fixture& f = GetFixture();
  LmWordContext context(f.word_lm.symbols.get(), *f.word_lm.fst, nullptr);
  int i = 0;
  for (auto _ : state) {
    context.SetText(f.typical[i++ & 1]);
    benchmark::DoNotOptimize(context.GetLmLabels().size());
  }
}
BENCHMARK(BM_LmWordContext);

}  // namespace
