// The rescoring models read their settings from the model's parameters and
// from the adaptation state the learner stored: any bytes that parse. The
// input is a 2-byte length, that many bytes of FstModelParams, then
// DecoderAdaptationParams. Both rescoring models are built over small fixed
// user models, symbols and word filter, and every label is scored and
// combined: a model may refuse to initialise, but nothing may crash or
// hang, and the word filter's weights are 0 or its penalty.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/dynamic-lm-rescoring-model.h"
#include "inputmethod/keyboard/decoder/fst/prefix-filter.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"

namespace {

using keyboard::decoder::AugmentedSymbolTable;
using keyboard::decoder::lm::DynamicLm;

// Owns the fixtures that the models of each input are built over; it has to outlive those models,
// which hold on to parts of it.
struct RescoringFuzzWorld {
  std::unique_ptr<DynamicLm> user;
  std::unique_ptr<::fst::SymbolTable> base;
  std::unique_ptr<keyboard::decoder::WordFilter> filter;
};

// Built once and kept for the life of the process, so an input pays only for its own parsing and
// models.
RescoringFuzzWorld* MakeRescoringFuzzWorld() {
  auto* world = new RescoringFuzzWorld;
  keyboard::decoder::LanguageModelDescriptor descriptor;
  descriptor.set_type(keyboard::decoder::USER_HISTORY);
  descriptor.set_file_path("/nonexistent/fuzz.lm");
  descriptor.set_file_format_version(static_cast<keyboard::decoder::DynamicLmFormatVersion>(
      keyboard::lm::triemap::kTrieMapFormat));
  world->user = std::make_unique<DynamicLm>(descriptor, 3, -10.0f, 100);
  world->user->IncrementNgram("cat", "the", 3, 0, 10);
  // "zork" is not among the base symbols below, which gives CollectOovWords a word from outside
  // the table.
  world->user->IncrementNgram("zork", "cat", 2, 0, 10);
  world->base = std::make_unique<::fst::SymbolTable>();
  world->base->AddSymbol("<eps>", 0);
  // The labels run from 1 to 7 in this order. The last literal is split because "c" is a hex digit
  // and would otherwise be read as part of the escape.
  for (const char* symbol : {"the", "cat", "B___ca", "E___t", "S___dog", "</w>", "\x9A" "c"}) {
    world->base->AddSymbol(symbol);
  }
  ::fst::SymbolTable words;
  for (const char* word : {"the", "cat", "dog"}) words.AddSymbol(word);
  world->filter = keyboard::decoder::WordFilter::Build(words);
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RescoringFuzzWorld* const world = MakeRescoringFuzzWorld();
  if (size < 2) return 0;
  // The length is little-endian and capped at what is left: bytes 5 and 1 ask for 5 + 256 = 261,
  // but an input of 100 bytes gives the params 98 and leaves none for the adaptation state.
  const size_t params_size = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
  keyboard::decoder::fst::FstModelParams params;
  if (!params.ParseFromArray(data + 2, static_cast<int>(params_size))) return 0;
  keyboard::decoder::DecoderAdaptationParams adaptation;
  if (!adaptation.ParseFromArray(data + 2 + params_size,
                                 static_cast<int>(size - 2 - params_size))) {
    return 0;
  }
  keyboard::decoder::fst::FstModel model("", "", "", "", "", "", false, "", "", "", "", "", "");
  model.set_params(params);
  AugmentedSymbolTable symbols(*world->base);
  const keyboard::decoder::BiseSymbols bise(*world->base, params);
  std::vector<speech_decoder::keyboard::RescoringModel*> models;
  keyboard::decoder::DynamicLmRescoringModel user({world->user.get()}, &symbols, &model,
                                                  &adaptation, &bise);
  // Only a model that initialised is scored below, since the loop uses its components without a
  // check.
  if (user.Init(speech_decoder::RescoringLmParams())) models.push_back(&user);
  user.CollectOovWords();
  keyboard::decoder::PrefixFilterRescoringModel filter(params, *world->base, *world->filter,
                                                       nullptr);
  // Unlike the user model, the filter has to initialise whatever the params say.
  CHECK(filter.Init(speech_decoder::RescoringLmParams()));
  models.push_back(&filter);
  // Narrowed to float because the weights are floats and are compared exactly below. A NaN setting
  // becomes 1e20 first, so the equality can hold.
  const float penalty =
      static_cast<float>(keyboard::decoder::PrefixFilterPenalty(params));
  for (speech_decoder::keyboard::RescoringModel* rescoring : models) {
    rescoring->SetContextLabels({1, 2}, true);
    rescoring->NextWordPredictions({1}, false);
    speech_decoder::RescoringComponents* components = rescoring->GetRescoringComponents();
    int32_t history = components->rescoring_lm->InitialHistory();
    // Starts below the valid labels and ends past the first free key: with 8 as that key, the
    // labels are -1 to 9.
    for (int32_t label = -1; label <= symbols.AvailableKey() + 1; ++label) {
      speech_decoder::RescoringWeights weights;
      int32_t next = history;
      if (components->rescoring_lm->Score(history, label, 2.0f, &weights, &next)) {
        // The history moves on only when the label was accepted, so a refused label leaves the
        // walk where it was.
        history = next;
        if (rescoring == &filter) {
          CHECK_EQ(weights.size(), 1u);
          CHECK(weights[0] == 0.0f || weights[0] == penalty);
        }
      }
      float cost = 2.0f;
      // Runs on the history already advanced by Score; the resulting cost and history are dropped,
      // as only finishing matters here.
      speech_decoder::RescoringComponents::Rescore(*components, history, label, &cost, &next);
    }
    rescoring->HistoryForLabels({1, 2, 3}, true);
  }
  return 0;
}
