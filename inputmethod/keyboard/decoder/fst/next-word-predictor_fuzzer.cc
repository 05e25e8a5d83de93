// Precomputed predictions come from a model file (predictor.pb): any bytes
// that parse. The predictors of a word LM, a character LM and a BISE LM
// cache them and answer from them; every answer holds words (of the word LM's
// symbols), each once, best first, and nothing may crash or hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"

namespace {

struct NwpFuzzLm {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> fst;
};

// The texts are constants of this program, so a CHECK that fails here points at them and not at
// the fuzz input.
NwpFuzzLm MakeNwpFuzzLm(const std::string& text) {
  nl_models::ArpaModel model;
  std::string error;
  CHECK(nl_models::ReadArpaText(text, &model, &error)) << error;
  NwpFuzzLm lm;
  lm.symbols = nl_models::SymbolsFromArpa(model);
  lm.fst = nl_models::ArpaToFst(model, *lm.symbols, &error);
  CHECK(lm.fst != nullptr) << error;
  return lm;
}

// Words of a word LM are its symbols; those of a character LM are spelled
// by them.
void CheckPredictions(const keyboard::decoder::PredictionList& list,
                      const ::fst::SymbolTable* symbols, int max) {
  CHECK_LE(static_cast<int>(list.size()), max);
  std::set<std::string> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    CHECK(symbols == nullptr || symbols->Find(list[i].first) != ::fst::kNoSymbol);
    CHECK(!list[i].first.empty());
    // `second` is false when the word was already in the set, which fails the check on a repeated
    // word.
    CHECK(seen.insert(list[i].first).second);
    // Written as "not less" so that equal costs pass. NaN, which parsed costs may hold, passes too
    // because it compares false.
    CHECK(i == 0 || !(list[i].second < list[i - 1].second));
  }
}

}  // namespace

// One input feeds four predictors in turn: plain word, compound, character and BISE. A broken
// answer aborts through CHECK, which the fuzzer reports as a crash; bytes that do not parse are
// passed over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first run and kept for the life of the process, so later inputs do not pay for it
  // again. "haus+" is the one compound part in it, and "dog", used as a context word below, is
  // missing.
  static const NwpFuzzLm* const lm = new NwpFuzzLm(MakeNwpFuzzLm(
      "\\data\\\nngram 1=7\nngram 2=3\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n"
      "-1.5\t<unk>\n-0.5\tthe\t-0.2\n-0.8\tcat\t-0.1\n-0.9\tsat\n-1.2\thaus+\n"
      "\n\\2-grams:\n-0.2\t<s> the\n-0.1\tthe cat\n-0.3\tcat sat\n\\end\\\n"));
  static const NwpFuzzLm* const chars = new NwpFuzzLm(MakeNwpFuzzLm(
      "\\data\\\nngram 1=5\nngram 2=3\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n"
      "-0.5\ta\t-0.2\n-0.8\tb\t-0.1\n-0.6\t</w>\t-0.1\n"
      "\n\\2-grams:\n-0.2\t<s> a\n-0.1\ta b\n-0.3\tb </w>\n\\end\\\n"));
  keyboard::decoder::fst::PrecomputedPredictionsData precomputed;
  if (!precomputed.ParseFromArray(data, static_cast<int>(size))) return 0;
  for (const bool compound : {false, true}) {
    keyboard::decoder::fst::FstModelParams params;
    if (compound) params.set_compound_marker("+");
    // Tries both sides of the version limit: an even size picks the last version whose unigram
    // predictions get the penalty added, an odd size one above it.
    params.set_content_version(size % 2 == 0 ? 20170515 : 20170516);
    std::unique_ptr<keyboard::decoder::NextWordPredictorInterface> predictor =
        keyboard::decoder::CreateNextWordPredictor(params, lm->fst.get(), lm->symbols.get(),
                                                   nullptr, nullptr, nullptr, precomputed,
                                                   nullptr);
    CHECK(predictor != nullptr);
    // 20 is more than the LM has words, so at that size its arcs alone cannot fill the list.
    for (const int max : {1, 3, 20}) {
      for (const auto& words : std::vector<std::vector<std::string>>{
               {}, {"the"}, {"the", "cat"}, {"dog", "cat"}}) {
        CheckPredictions(predictor->PredictNextWords(words, max), lm->symbols.get(), max);
      }
      // The cast relies on the factory making a NextWordPredictor, or the compound kind derived
      // from it, when params leaves lm_type unset. The call passes labels directly and asks for an
      // empty context that is not a sentence start.
      auto* word_predictor = static_cast<keyboard::decoder::NextWordPredictor*>(predictor.get());
      CheckPredictions(word_predictor->PredictFromLabels({}, false, max), lm->symbols.get(), max);
    }
    // The result is not looked at; the call just has to return.
    predictor->GetPrecomputedPredictionsData();
  }
  // The same parsed data is now read against character symbols, so a label in it may stand for
  // another symbol than before, or for none.
  keyboard::decoder::fst::FstModelParams params;
  params.set_lm_type(keyboard::decoder::fst::SUBWORD);
  params.set_word_terminator_symbol("</w>");
  std::unique_ptr<keyboard::decoder::NextWordPredictorInterface> subword =
      keyboard::decoder::CreateNextWordPredictor(params, chars->fst.get(), chars->symbols.get(),
                                                 nullptr, nullptr, nullptr, precomputed,
                                                 nullptr);
  CHECK(subword != nullptr);
  for (const int max : {1, 3, 20}) {
    // "ab" and "ba" can be spelled with the units a and b, while "xa" has a letter the symbols
    // lack.
    for (const auto& words :
         std::vector<std::vector<std::string>>{{}, {"ab"}, {"ba", "xa"}}) {
      CheckPredictions(subword->PredictNextWords(words, max), nullptr, max);
    }
  }
  subword->GetPrecomputedPredictionsData();

  static const NwpFuzzLm* const units = new NwpFuzzLm(MakeNwpFuzzLm(
      "\\data\\\nngram 1=8\nngram 2=2\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n"
      "-0.5\t<unk>\n-0.5\tS___a\t-0.2\n-0.8\tB___ca\n-0.6\tE___t\n-0.9\tat\n-1.1\tE___at\n"
      "\n\\2-grams:\n-0.2\tS___a B___ca\n-0.1\tS___a at\n\\end\\\n"));
  keyboard::decoder::fst::FstModelParams bise_params;
  bise_params.set_lm_type(keyboard::decoder::fst::BISE_SUBWORD);
  bise_params.set_bise_max_units_per_word(3);
  // The arguments are the same on each run, so the object made on the first one fits the later
  // ones. It also outlives the predictors it is given to, as the factory requires.
  static const keyboard::decoder::BiseSymbols* const bise =
      new keyboard::decoder::BiseSymbols(*units->symbols, bise_params);
  std::unique_ptr<keyboard::decoder::NextWordPredictorInterface> bise_predictor =
      keyboard::decoder::CreateNextWordPredictor(bise_params, units->fst.get(),
                                                 units->symbols.get(), nullptr, nullptr, nullptr,
                                                 precomputed, bise);
  CHECK(bise_predictor != nullptr);
  for (const int max : {1, 3, 20}) {
    for (const auto& words : std::vector<std::vector<std::string>>{{}, {"a"}, {"cat", "a"}}) {
      CheckPredictions(bise_predictor->PredictNextWords(words, max), nullptr, max);
    }
  }
  bise_predictor->GetPrecomputedPredictionsData();
  return 0;
}
