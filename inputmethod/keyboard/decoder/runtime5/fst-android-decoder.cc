/*
 * Turns touch points or typed text into word hypotheses and next-word predictions, using a loaded
 * language model together with the user's own LMs. A model arrives through LoadLanguageModel and a
 * layout through SetKeyboardLayout; BuildDecoder needs both, and runs lazily from the first call
 * that needs a search. What it makes, stack_, borrows the model, the symbols, the layout and the
 * OOV words, so it has to be dropped before any of them is replaced, and the next use builds it
 * again. mutex_ guards this shared state: methods that build, decode or change words take it
 * exclusively, many plain queries take it as readers.
 */
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/runtime5/bad-phrases.h"
#include "speech/common/error_code_table.h"
#include "util/strip.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// A literal cost at or above this switches literal spellings off in DecodeLocked, which then also
// skips the second decode of a finished gesture.
constexpr double kNoLiterals = 1e20;

// What LogOnce has said.
enum LoggedOnce {
  // Each message owns one bit of logged_ (2 and 4 here), so having said one does not silence the
  // other. A new message needs a bit of its own.
  kNoMultiWordPredictor = 1 << 1,
  kNoPunctuationModel = 1 << 2,
};

// The size test has to come first: the sizes are unsigned, so for a suffix longer than the text
// the subtraction would wrap and compare would throw.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string TrimWhiteSpace(std::string text) {
  StripWhitespace(&text);
  return text;
}

// Orders by cost alone, lower first. Equal costs compare as equivalent, which leaves ties to the
// stable sort and the merge below.
bool ByCost(const Prediction& a, const Prediction& b) { return a.second < b.second; }

// Keeps the `capacity` cheapest entries, each text once at its best cost.
class BoundedPredictions {
 public:
  // A negative capacity is treated as zero, and then nothing is ever kept.
  explicit BoundedPredictions(int32_t capacity) : capacity_(std::max(capacity, 0)) {}

  // A text already held takes no second slot, its cost is just lowered if the new one is better.
  // Once full, a new text has to beat the dearest entry: with capacity 2 holding costs 1.0 and
  // 3.0, a text at 2.0 replaces the one at 3.0, while one at 3.0 is dropped.
  void Add(const std::string& text, float cost) {
    for (Prediction& entry : entries_) {
      if (entry.first == text) {
        entry.second = std::min(entry.second, cost);
        return;
      }
    }
    if (static_cast<int32_t>(entries_.size()) < capacity_) {
      entries_.emplace_back(text, cost);
      return;
    }
    // max_element on an empty vector returns end(), which the code below would dereference.
    if (capacity_ == 0) return;
    auto worst = std::max_element(entries_.begin(), entries_.end(), ByCost);
    if (cost < worst->second) *worst = Prediction(text, cost);
  }

  // Stable, so texts of equal cost keep the order of their slots. It sorts the entries in place
  // and returns a copy.
  std::vector<Prediction> Sorted() {
    std::stable_sort(entries_.begin(), entries_.end(), ByCost);
    return entries_;
  }

 private:
  const int32_t capacity_;
  std::vector<Prediction> entries_;
};

// Asks the model which characters may follow `text` and offers those whose cost is under their own
// threshold. What is offered is `prefix` plus the character, so a word and the mark after it
// become one prediction.
void AddPunctuationAfter(::keyboard::lm::NeuralCharPredictionModelInterface* model,
                         const std::string& text, const std::string& prefix,
                         BoundedPredictions* out) {
  const auto& thresholds = model->thresholds();
  for (const auto& entry : model->PredictNextCharCosts(text)) {
    const auto threshold = thresholds.find(entry.first);
    // A character without a threshold gets the limit 0, so just a negative cost would let it
    // through.
    const float limit = threshold == thresholds.end() ? 0.0f : threshold->second;
    // Written as a negated "less than" so that a NaN cost is dropped too; `entry.second >= limit`
    // would let it pass.
    if (!(entry.second < limit)) continue;
    const char32 code_point = entry.first;
    out->Add(prefix + CodepointsToUTF8(&code_point, 1), entry.second);
  }
}

}  // namespace

// Lets SetKeyboardLayout keep the built stack when the same layout is set again. Values are
// compared exactly and keys by position, so the same keys in another order count as a different
// layout. A field that is not compared here can change without a rebuild: add any new field that
// the stack depends on.
bool SameKeyboardLayout(const KeyboardLayout& a, const KeyboardLayout& b) {
  // Whether the scale is set is compared apart from its value, because an unset field reads as its
  // default, and BuildDecoder refuses a layout without a scale.
  if (a.has_distance_scale() != b.has_distance_scale() ||
      a.distance_scale() != b.distance_scale() ||
      a.neighbour_distance_unit() != b.neighbour_distance_unit() ||
      a.keyboard_width() != b.keyboard_width() || a.keyboard_height() != b.keyboard_height() ||
      a.key_size() != b.key_size()) {
    return false;
  }
  for (int i = 0; i < a.key_size(); ++i) {
    const Key& p = a.key(i);
    const Key& q = b.key(i);
    if (p.code() != q.code() || p.label() != q.label() || p.x() != q.x() || p.y() != q.y() ||
        p.width() != q.width() || p.height() != q.height()) {
      return false;
    }
  }
  return true;
}

std::vector<Prediction> PunctuationPredictions(
    ::keyboard::lm::NeuralCharPredictionModelInterface* model, const std::string& context,
    const std::vector<Prediction>& word_predictions, int32_t count) {
  if (model == nullptr) return {};
  BoundedPredictions kept(count);
  const std::string trimmed = TrimWhiteSpace(context);
  AddPunctuationAfter(model, trimmed, "", &kept);
  for (const Prediction& word : word_predictions) {
    // The outer trim matters for an empty context, where the joined text would otherwise begin
    // with the space.
    AddPunctuationAfter(model, TrimWhiteSpace(trimmed + " " + word.first), word.first, &kept);
  }
  return kept.Sorted();
}

// Both lists must already be sorted by cost, as std::merge requires. On equal cost the word comes
// before the punctuation.
std::vector<Prediction> MergePunctuationPredictions(std::vector<Prediction> words,
                                                    const std::vector<Prediction>& punctuation,
                                                    int32_t count) {
  const size_t limit = static_cast<size_t>(std::max(count, 0));
  // Words past the limit could not survive the final cut, so they go before the merge. With count
  // 3, words at 1, 2 and 4 and punctuation at 3 give 1, 2 and 3: the mark pushes the dearest word
  // out.
  if (words.size() > limit) words.resize(limit);
  std::vector<Prediction> merged;
  std::merge(words.begin(), words.end(), punctuation.begin(), punctuation.end(),
             std::back_inserter(merged), ByCost);
  if (merged.size() > limit) merged.resize(limit);
  return merged;
}

// Builds nothing yet: without a model and a layout there is nothing to search. The keyboard
// decoder factory may be empty, in which case BuildDecoder falls back to CreateFstKeyboardDecoder.
FstAndroidDecoder::FstAndroidDecoder(const android::AndroidDecoderParams& params,
                                     const std::string& locale, bool use_second_search_params,
                                     const DecoderExperimentParams& experiment_params,
                                     KeyboardDecoderFactory keyboard_decoder_factory,
                                     DynamicOovWords::Clock clock)
    : locale_(locale),
      dynamic_lm_manager_(std::make_unique<lm::DynamicLmFactory>(), params),
      keyboard_decoder_factory_(std::move(keyboard_decoder_factory)),
      use_second_search_params_(use_second_search_params),
      experiment_params_(experiment_params),
      clock_(std::move(clock)) {}

FstAndroidDecoder::~FstAndroidDecoder() {
  // The stack borrows the model's parts, the symbols and the OOV FST.
  stack_.reset();
}

// Callers hold mutex_ exclusively, since logged_ is read and then written. It keeps a message
// about a missing part from being repeated at every rebuild of the stack.
void FstAndroidDecoder::LogOnce(int which, const char* text) {
  if ((logged_ & which) != 0) return;
  logged_ |= which;
  LOG(WARNING) << text;
}

// Drops the search but keeps the model, the layout and the words, so BuildDecoder can make a new
// stack from them. The caller holds mutex_ exclusively and must not use stack_ afterwards without
// a check.
void FstAndroidDecoder::Invalidate() {
  stack_.reset();
}

// Drops the stack when the user words have gone from none to some, or from some to none, since it
// was built. The first learned word therefore costs a rebuild, and a second one does not. Returns
// true if the stack was dropped; the caller then has no decoder left to refresh.
bool FstAndroidDecoder::FollowUserWords() {
  // stack_follows_user_words_ is false for a decoder put in by ReplaceKeyboardDecoder.
  // BuildDecoder could not make that one again, so it must not be dropped here.
  if (stack_ == nullptr || !stack_follows_user_words_ || dynamic_oov_words_ == nullptr ||
      dynamic_oov_words_->HoldsWords() == stack_has_user_words_) {
    return false;
  }
  // The composite LM's components are fixed when the search is made: the
  // next use builds the stack over the words as they are now.
  Invalidate();
  return true;
}

// Replaces the earlier params as a whole, nothing is merged. A new autocorrection penalty is
// written into the live stack, but LM params are read while the stack is built, so they need a new
// one.
void FstAndroidDecoder::ApplyAdaptationParams(const DecoderAdaptationParams& params) {
  base::MutexLock lock(&mutex_);
  adaptation_params_ = params;
  // ApplyAutocorrectionPenalty CHECKs for a model. Without one the params just wait in
  // adaptation_params_, and BuildDecoder applies them later.
  if (fst_model_ != nullptr) ApplyAutocorrectionPenalty();
  if (params.lm_params_size() > 0) Invalidate();
}

// Reads the model without holding mutex_, so decoding can go on with the old model meanwhile;
// SetFstModel takes the lock just for the swap.
bool FstAndroidDecoder::LoadLanguageModel(const std::string& path) {
  speech::StatusOr<std::unique_ptr<fst::FstModel>> read = LoadFstModel(path);
  if (!read.ok()) {
    LOG(ERROR) << read.status().message();
    // The model loaded before goes as it would for a model refused later.
    SetFstModel(path, nullptr);
    return false;
  }
  return SetFstModel(path, std::move(read).value());
}

// Tries the path as a packed file first, then, for a ".dict" file, decompresses it and reads it
// again, and at last tries it as a directory. The result has at least word symbols and an LM; key
// symbols are checked by SetFstModel.
speech::StatusOr<std::unique_ptr<fst::FstModel>> FstAndroidDecoder::LoadFstModel(
    const std::string& path) {
  // A directory is no packed file: reading it as one could only fail, and
  // its error line would show on every normal load of a model directory.
  struct stat info;
  const bool directory = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  std::unique_ptr<fst::FstModel> model =
      directory ? nullptr : fst::FstModel::LoadFromFile(path);
  if (model == nullptr && !directory && EndsWith(path, ".dict")) {
    if (!fst::FstModel::DecompressFile(path)) {
      return speech::Status(speech_decoder::INITIALIZATION_ERROR,
                            "Failed to move uncompressed file " + path);
    }
    // DecompressFile has put the unpacked model at the same path, so the same read is tried once
    // more.
    model = fst::FstModel::LoadFromFile(path);
  }
  if (model == nullptr) model = fst::FstModel::LoadFromDirectory(path);
  if (model == nullptr || model->word_symbols() == nullptr || model->lm_fst() == nullptr) {
    return speech::Status(speech_decoder::INITIALIZATION_ERROR,
                          "Failed to load fst model from " + path);
  }
  return model;
}

// Swaps in a model and rebuilds the words over it. A null or refused model leaves the decoder
// without any, not with the previous one.
bool FstAndroidDecoder::SetFstModel(const std::string& path, std::unique_ptr<fst::FstModel> model) {
  base::MutexLock lock(&mutex_);
  // The stack goes first, because it borrows all that is reset below. After it come the users of
  // word_symbols_, then the symbols, and the model they were made from last.
  Invalidate();
  // What was built over the previous model goes before it.
  punc_model_.reset();
  word_context_.reset();
  subword_segmenter_.reset();
  subword_vocabulary_.reset();
  dynamic_oov_words_.reset();
  word_symbols_.reset();
  ForgetModelVocabularyAnswers();
  fst_model_ = std::move(model);
  if (fst_model_ == nullptr) return false;
  // InitWords stands last in this test because it reads the LM and the word symbols that the tests
  // before it check.
  if (fst_model_->lm_fst() == nullptr || fst_model_->word_symbols() == nullptr ||
      fst_model_->key_symbols() == nullptr || !InitWords()) {
    if (fst_model_->key_symbols() == nullptr) LOG(ERROR) << "The model has no key symbols";
    LOG(ERROR) << "Failed to load fst model from " << path;
    // InitWords may have stopped halfway, so the parts it did make are taken down in the same
    // order as above. Otherwise they would outlive the model they point into.
    word_context_.reset();
    subword_segmenter_.reset();
    subword_vocabulary_.reset();
    dynamic_oov_words_.reset();
    word_symbols_.reset();
    ForgetModelVocabularyAnswers();
    fst_model_.reset();
    return false;
  }
  search_params_ = KeyboardSearchParams(fst_model_->params(), use_second_search_params_);
  model_path_ = path;
  // SIZE_MAX stands for "no phrases": any list of words is shorter, so IsBadPhrase can answer a
  // word model at once.
  shortest_phrase_ = SIZE_MAX;
  if (const fst::PhraseSet* phrases = fst_model_->phrases()) {
    for (const std::vector<int32_t>& phrase : *phrases) {
      // An empty phrase is skipped; counted, it would make the shortest length 0 and the quick
      // answer in IsBadPhrase would never be taken.
      if (!phrase.empty()) shortest_phrase_ = std::min(shortest_phrase_, phrase.size());
    }
  }
  return true;
}

// Makes the symbol table afresh from the model, which forgets every word added since, and then the
// parts that depend on it. It runs for a new model and again when a user LM is unloaded. The
// caller holds mutex_ exclusively and has dropped the stack.
bool FstAndroidDecoder::InitWords() {
  if (fst_model_ == nullptr) {
    LOG(WARNING) << "Cannot call InitWords without a model.";
    return false;
  }
  const fst::FstModelParams& params = fst_model_->params();
  const ::fst::Fst<::fst::StdArc>& lm = *fst_model_->lm_fst();
  // Comes first, as the OOV words, the context and the vocabularies are all given pointers into
  // this table.
  word_symbols_ = std::make_unique<AugmentedSymbolTable>(*fst_model_->word_symbols());
  ForgetModelVocabularyAnswers();
  dynamic_oov_words_ =
      DynamicOovWords::Create(params, &dynamic_lm_manager_, &lm, word_symbols_.get(),
                              fst_model_->literal_symbols(), clock_);
  if (dynamic_oov_words_ == nullptr) return false;
  // DynamicOovWords::Create refused a character-unit model without its
  // terminator, so only an unknown LM type leaves no context.
  word_context_ = CreateWordContext(params, word_symbols_.get(), lm);
  if (word_context_ == nullptr) return false;
  // In the two subword model types a word is spelled from several units, so finding its text in
  // the symbol table is not enough, and a helper answers for whole words. A WORD model needs
  // neither helper.
  if (params.lm_type() == fst::SUBWORD) {
    const int64_t word_end = word_symbols_->Find(params.word_terminator_symbol());
    subword_vocabulary_ = std::make_unique<SubwordVocabulary>(&lm, word_symbols_.get(),
                                                              fst_model_->weight_discounter(),
                                                              static_cast<int32_t>(word_end));
  } else if (params.lm_type() == fst::BISE_SUBWORD) {
    // The segmenter gets the base symbols, not the augmented table, so words added by the user are
    // not taken for units of the model.
    subword_segmenter_ =
        std::make_unique<BiseSubwordSegmenter>(&word_symbols_->GetBaseSymbols(), &lm, params);
  }
  return true;
}

bool FstAndroidDecoder::SetKeyboardLayout(const KeyboardLayout& layout) {
  {
    // Compares under the reader lock, so setting the same layout again neither blocks other
    // readers nor costs a rebuild.
    base::ReaderMutexLock lock(&mutex_);
    if (SameKeyboardLayout(layout, layout_)) return true;
  }
  // The reader lock has been released by now. Should another thread have set a layout in between,
  // this one simply replaces it.
  base::MutexLock lock(&mutex_);
  layout_ = layout;
  Invalidate();
  return true;
}

// Makes stack_ if there is none; the caller holds mutex_ exclusively. Returns false without a
// model or without a layout that has a distance scale. A failure leaves stack_ null, so the next
// call tries again. True does not imply a model: a decoder from ReplaceKeyboardDecoder also counts
// as built.
bool FstAndroidDecoder::BuildDecoder() {
  if (stack_ != nullptr) return true;
  if (fst_model_ == nullptr || !layout_.has_distance_scale()) return false;
  CHECK(word_symbols_ != nullptr);
  CHECK(dynamic_oov_words_ != nullptr);
  CHECK(word_context_ != nullptr);
  // Made anew with each stack, so that it follows the current experiment params. If it cannot be
  // made, the build goes on and predictions come without punctuation.
  punc_model_.reset();
  if (experiment_params_.use_punctuation_model()) {
    punc_model_ =
        ::keyboard::lm::NeuralCharPredictionModel::Create(fst_model_->neural_char_model_data());
    if (punc_model_ == nullptr) {
      LogOnce(kNoPunctuationModel, "Cannot create punctuation prediction model.");
    }
  }
  // Several inputs are pointers to members of this object. That is why a new layout, new LM params
  // or other user LMs call Invalidate instead of changing a running search.
  KeyboardDecoderStackInputs inputs;
  inputs.model = fst_model_.get();
  inputs.layout = &layout_;
  inputs.use_second_search_params = use_second_search_params_;
  inputs.experiment = experiment_params_;
  inputs.word_symbols = word_symbols_.get();
  inputs.oov_fst = &dynamic_oov_words_->GetFst();
  inputs.user_lms = dynamic_lm_manager_.GetActiveLms();
  inputs.adaptation = &adaptation_params_;
  // The callback captures this raw pointer, so dynamic_oov_words_ has to outlive the stack; each
  // place that resets it drops the stack first.
  DynamicOovWords* const oov_words = dynamic_oov_words_.get();
  inputs.on_user_oov_words = [oov_words](const std::unordered_set<std::string>& words) {
    oov_words->SetPendingWords(words);
  };
  // An FST that spells no word would still be linked into the LM and
  // searched: hypotheses that can never end in a word, which crowd out
  // the ones completions are made from. Whether it spells one is asked when
  // the search is made, after the user LMs' words have gone in.
  bool has_user_words = false;
  const KeyboardDecoderFactory factory =
      keyboard_decoder_factory_ ? keyboard_decoder_factory_
                                : KeyboardDecoderFactory(CreateFstKeyboardDecoder);
  // Wraps the real factory to decide, at the moment the search is made, whether the OOV FST is
  // linked in. The choice is noted in has_user_words, which FollowUserWords later compares with
  // the words held then.
  inputs.keyboard_decoder_factory =
      [&factory, &has_user_words, oov_words](
          const speech_decoder::FstSearchParams& search, const fst::FstModel& model,
          const ::fst::SymbolTable* symbols, const ::fst::StdVectorFst* oov,
          SpatialModel* spatial, std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring,
          const speech_decoder::keyboard::CompletionPredictorFactory& completions) {
        has_user_words = oov != nullptr && oov_words->HoldsWords();
        return factory(search, model, symbols, has_user_words ? oov : nullptr, spatial,
                       std::move(rescoring), completions);
      };
  inputs.model_name = model_path_;
  speech::StatusOr<std::unique_ptr<KeyboardDecoderStack>> built =
      BuildKeyboardDecoderStack(inputs);
  if (!built.ok()) {
    LOG(ERROR) << built.status().message();
    return false;
  }
  stack_ = std::move(built).value();
  stack_has_user_words_ = has_user_words;
  stack_follows_user_words_ = true;
  // Just a warning, because both users cope: PredictionList falls back to the next-word predictor,
  // and DecodeLocked passes a null predictor on.
  if ((experiment_params_.value_6() >= 2 || experiment_params_.use_multi_word_predictor()) &&
      stack_->multi_word_predictor == nullptr) {
    LogOnce(kNoMultiWordPredictor, "No multi-word predictor: phrases are off");
  }
  // A new spatial model and decoder know nothing of a penalty set earlier, so it is applied to
  // every new stack.
  ApplyAutocorrectionPenalty();
  return true;
}

// Does nothing without a stack, a spatial model or a penalty that was set; in the last case the
// stack keeps the costs it was built with. The model must be loaded.
void FstAndroidDecoder::ApplyAutocorrectionPenalty() {
  CHECK(fst_model_ != nullptr);
  if (stack_ == nullptr || stack_->spatial_model == nullptr ||
      !adaptation_params_.has_autocorrection_penalty()) {
    return;
  }
  // Half of the penalty goes to the spatial model and the same half to the decoder's result
  // weight: a penalty of 3.0 gives 1.5 to each.
  const float penalty = 0.5f * adaptation_params_.autocorrection_penalty();
  stack_->spatial_model->SetCostParam(penalty);
  stack_->decoder->SetResultWeight(penalty);
}

// Reports the penalty from the model's own params, not one set through ApplyAdaptationParams. The
// LM values come from the live rescoring model if there is one, else from the model's params. A
// model must be loaded, or the CHECK fails.
DecoderAdaptationParams FstAndroidDecoder::GetDecoderAdaptationParams() {
  base::ReaderMutexLock lock(&mutex_);
  CHECK(fst_model_ != nullptr);
  const fst::FstModelParams& params = fst_model_->params();
  DecoderAdaptationParams result;
  std::vector<std::string> pieces;
  // The total is a general part plus the part of the spatial model in use. With 1.0 in the params
  // and 0.5 in the neural model's options, 1.5 is reported.
  float penalty = static_cast<float>(params.autocorrection_penalty());
  const auto* neural = fst_model_->neural_spatial_model_data();
  if (experiment_params_.use_neural_spatial_model() && neural != nullptr) {
    penalty += neural->options().autocorrection_penalty();
    pieces.push_back("NSM_" + neural->options().model_name());
  } else {
    penalty += params.bikey_model_params().autocorrection_penalty();
  }
  result.set_autocorrection_penalty(penalty);
  if (stack_ != nullptr && stack_->dynamic_lm_rescoring_model != nullptr) {
    const DynamicLmRescoringModel& rescoring = *stack_->dynamic_lm_rescoring_model;
    // lm_keys, lm_scales and oov_offsets are parallel: index i means the same LM in all three.
    for (size_t i = 0; i < rescoring.lm_keys().size(); ++i) {
      LmAdaptationParams* entry = result.add_lm_params();
      entry->set_lm_id(rescoring.lm_keys()[i]);
      entry->set_lm_scale(rescoring.lm_scales()[i]);
      entry->set_oov_cost(rescoring.oov_offsets()[i]);
    }
  } else {
    for (const fst::DynamicLmParams& lm : params.dynamic_lm_params()) {
      LmAdaptationParams* entry = result.add_lm_params();
      entry->set_lm_id(lm.type());
      entry->set_lm_scale(lm.weight_combination_params().rescore_lm_scale());
      entry->set_oov_cost(static_cast<float>(lm.oov_cost()));
    }
  }
  // Empty pieces are removed and the rest sorted, so the signature has no stray commas and does
  // not depend on the order of the pushes. A neural model named "abc" gives "NSM_abc".
  pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
  std::sort(pieces.begin(), pieces.end());
  std::string signature;
  for (const std::string& piece : pieces) {
    if (!signature.empty()) signature += ",";
    signature += piece;
  }
  result.set_decoder_signature(signature);
  return result;
}

bool FstAndroidDecoder::Decode(const TouchData& touch_data, const std::string& context,
                               bool is_primary,
                               std::unique_ptr<FstDecoderResultInterface>* result) {
  base::MutexLock lock(&mutex_);
  return DecodeLocked(touch_data, context, is_primary, result);
}

// The body of Decode; the caller holds mutex_ exclusively. The whole trace is passed each time,
// and its last point decides how it is treated. With a null `result` the searches still run, for
// the state they leave in the decoder, and true is returned. If no result comes out, false is
// returned and `*result` stays as it was.
bool FstAndroidDecoder::DecodeLocked(const TouchData& touch_data, const std::string& context,
                                     bool is_primary,
                                     std::unique_ptr<FstDecoderResultInterface>* result) {
  if (!BuildDecoder()) {
    LOG(WARNING) << "Decoder not initialized for decode: " << locale_;
    return false;
  }
  const int size = touch_data.touch_points_size();
  if (word_context_ == nullptr || size == 0) return false;
  word_context_->SetText(context);
  const int action = touch_data.touch_points(size - 1).action();
  // A decoder from ReplaceKeyboardDecoder can run with no model loaded; the literal costs are then
  // the defaults of the message.
  const fst::FstModelParams& params =
      fst_model_ != nullptr ? fst_model_->params() : fst::FstModelParams::default_instance();
  const double literal_cost =
      action == DOWN ? params.tap_literal_cost() : params.gesture_literal_cost();
  const bool literals = literal_cost < kNoLiterals;
  // A finished gesture's literal spelling is read from the trace before its
  // last point; the final decode then covers the whole trace.
  const bool twice = action == UP && literals && size >= 2;
  FstKeyboardDecoderInterface* const decoder = stack_->decoder.get();
  // The last argument asks for a readable result. It is false for the first of two decodes, whose
  // return value is replaced by the second's.
  std::unique_ptr<FstDecoderResultInterface> decoded =
      decoder->Decode(TouchPointRange(&touch_data, 0, twice ? size - 1 : size),
                       word_context_.get(), true, is_primary, !twice && result != nullptr);
  if (result == nullptr) {
    // The same searches as for a result; the lattice and the literal paths
    // nobody reads were a tenth of the space bar's decode.
    if (twice) {
      decoder->Decode(TouchPointRange(&touch_data, 0, size), word_context_.get(), true,
                      is_primary, false);
    }
    return true;
  }
  if (literals) {
    // Points in the middle of a gesture do without the multi-word predictor; it is used just for a
    // tap or a finished gesture.
    const bool multi_word =
        experiment_params_.use_multi_word_predictor() && (action == DOWN || action == UP);
    // Has to be read before the second decode below, as it describes the search that has just run,
    // the one without the last point.
    const IntermediateResults intermediate = decoder->GetIntermediateResults(
        multi_word ? stack_->multi_word_predictor.get() : nullptr,
        multi_word ? word_context_.get() : nullptr, action != DOWN);
    if (twice) {
      decoded = decoder->Decode(TouchPointRange(&touch_data, 0, size), word_context_.get(), true,
                                is_primary, true);
    }
    if (decoded != nullptr) {
      // The literal spellings join the final result at the literal cost, though for a finished
      // gesture they come from the shorter trace.
      decoded->AddIntermediateResults(intermediate.paths, static_cast<float>(literal_cost));
      decoded->SetKeyStrings(decoder->GetKeyStrings(intermediate));
    }
  }
  if (decoded == nullptr) return false;
  *result = std::move(decoded);
  return true;
}

// Plays typed text as a series of taps, one DOWN point for each code point, and hands them to
// Decode. "ab" becomes two points with times 0 and 1, placed where the layout has keys with those
// codes.
bool FstAndroidDecoder::DecodeText(const std::string& text, const std::string& context,
                                   bool is_primary,
                                   std::unique_ptr<FstDecoderResultInterface>* result) {
  if (text.empty()) {
    *result = GetNextWordPredictions(context);
    return false;
  }
  TouchData touch;
  {
    // This lock covers just the reading of the layout. It must be released before Decode, which
    // takes mutex_ exclusively and would otherwise wait for this very thread.
    base::ReaderMutexLock lock(&mutex_);
    if (word_context_ == nullptr) {
      LOG(WARNING) << "Decoder not initialized for decode: " << locale_;
      return false;
    }
    const std::vector<char32> code_points = UTF8StringToCodepoints(text);
    for (size_t i = 0; i < code_points.size(); ++i) {
      TouchPoint* point = touch.add_touch_points();
      // Stays in place for a character that has no key in the layout: no real position is this far
      // out, and key_code still says what was typed.
      point->set_x(-std::numeric_limits<float>::infinity());
      point->set_y(-std::numeric_limits<float>::infinity());
      for (const Key& key : layout_.key()) {
        if (key.code() == static_cast<int32_t>(code_points[i])) {
          point->set_x(key.x());
          point->set_y(key.y());
          // The first key with the code gives the position; later keys with the same code are
          // ignored.
          break;
        }
      }
      point->set_action(DOWN);
      point->set_pointer_id(0);
      point->set_time(static_cast<int32_t>(i));
      point->set_key_code(static_cast<int32_t>(code_points[i]));
    }
    touch.set_is_gesture(false);
  }
  if (touch.touch_points_size() == 0) return false;
  return Decode(touch, context, is_primary, result);
}

// Expects mutex_ held exclusively and a stack with a next-word predictor, a word context and a
// model, which GetNextWordPredictions has checked. Words come from the phrase predictor if the
// experiment asks for it and it exists, else from the next-word predictor.
std::vector<Prediction> FstAndroidDecoder::PredictionList(const std::string& context) {
  word_context_->SetText(context);
  const fst::PredictionParams& prediction = fst_model_->params().prediction_params();
  const int32_t n = prediction.max_predictions();
  std::vector<Prediction> list;
  if (experiment_params_.value_6() >= 2 && stack_->multi_word_predictor != nullptr) {
    list = stack_->multi_word_predictor->PredictPhrases(word_context_.get());
  } else {
    list = stack_->next_word_predictor->PredictNextWords(word_context_.get(), n);
  }
  if (experiment_params_.use_punctuation_model() && punc_model_ != nullptr &&
      EndsWithWordOrNothing(context)) {
    // Cut before the punctuation model is asked, so that it does not run for words that would not
    // be shown.
    if (list.size() > static_cast<size_t>(std::max(n, 0))) list.resize(std::max(n, 0));
    const std::string sentence = TrimWhiteSpace(SplitAtSentenceStart(context, nullptr));
    // The count of 1 lets at most one punctuation entry into the list, and it still has to earn
    // its place by cost.
    list = MergePunctuationPredictions(
        list, PunctuationPredictions(punc_model_.get(), sentence, list, 1), n);
  }
  return list;
}

// Returns null if the stack cannot be built, and also for a stack from ReplaceKeyboardDecoder,
// which has a decoder but no next-word predictor.
std::unique_ptr<FstDecoderResultInterface> FstAndroidDecoder::GetNextWordPredictions(
    const std::string& context) {
  base::MutexLock lock(&mutex_);
  if (!BuildDecoder()) {
    LOG(WARNING) << "Decoder not initialized for prediction: " << locale_;
    return nullptr;
  }
  if (stack_->next_word_predictor == nullptr || word_context_ == nullptr || fst_model_ == nullptr) {
    return nullptr;
  }
  auto result = std::make_unique<NextWordPredictionResult>();
  AppendDecoderHypotheses(result.get(), PredictionList(context));
  return result;
}

std::vector<Prediction> FstAndroidDecoder::GetPunctuationPredictions(
    const std::string& context, const std::vector<Prediction>& word_predictions, int32_t count) {
  // The model keeps state between calls.
  base::MutexLock lock(&mutex_);
  // Does not build the stack. punc_model_ is made by BuildDecoder, so before the first build, or
  // with the experiment off, the list is empty.
  return PunctuationPredictions(punc_model_.get(), context, word_predictions, count);
}

// Counts the term in the named user LM and then brings the OOV words in line, so that a learned
// word can be decoded and a forgotten one goes away. A change of 0 leaves the words as they are.
void FstAndroidDecoder::AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                                           const std::string& context, int32_t count_change,
                                           int32_t time) {
  base::MutexLock lock(&mutex_);
  if (dynamic_lm_manager_.GetActiveLms().empty()) return;
  const bool changed =
      dynamic_lm_manager_.IncrementNgram(lm_name, term, context, count_change, time);
  if (dynamic_oov_words_ == nullptr) return;
  bool words_changed = false;
  if (count_change >= 1) {
    // If the LM took no count, the word is added just when it was already pending.
    words_changed = dynamic_oov_words_->AddWord(term, /*only_if_pending=*/!changed);
    // word_symbols_ needs no check of its own: wherever the OOV words exist, the table they were
    // made over exists too.
    const int64_t label = word_symbols_->Find(term);
    if (label >= 0) {
      // Each rescoring model over the user LMs keeps its own unscored
      // words: the next-word predictor's second one (character models)
      // would otherwise never score the word it just learned.
      if (stack_ != nullptr) {
        // The prediction model may be of another type, and then the cast gives null and the loop
        // skips it.
        auto* prediction =
            dynamic_cast<DynamicLmRescoringModel*>(stack_->prediction_rescoring_model.get());
        for (DynamicLmRescoringModel* model : {stack_->dynamic_lm_rescoring_model, prediction}) {
          if (model != nullptr) model->ClearUnscoredLabel(static_cast<int32_t>(label));
        }
      }
    }
  } else if (count_change < 0 && changed) {
    words_changed = dynamic_oov_words_->RemoveWord(term);
  }
  // If this dropped the stack there is no decoder left, so returning here also protects the next
  // line.
  if (FollowUserWords()) return;
  // The stack stays but the words under it have changed, so the decoder is given its search params
  // again. RemoveTerm does the same.
  if (words_changed && stack_ != nullptr) stack_->decoder->SetSearchParams(search_params_, true);
}

int32_t FstAndroidDecoder::GetNgramCount(const std::string& lm_name, const std::string& term,
                                         const std::string& context) {
  return dynamic_lm_manager_.GetNgramCount(lm_name, term, context);
}

int32_t FstAndroidDecoder::NumFrames() {
  base::ReaderMutexLock lock(&mutex_);
  return stack_ != nullptr ? stack_->decoder->NumFrames() : 0;
}

bool FstAndroidDecoder::LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) {
  base::MutexLock lock(&mutex_);
  const bool loaded = dynamic_lm_manager_.LoadOrCreate(descriptor, create);
  // The list of active LMs is read when the stack is built, so a running search would not see the
  // one just loaded.
  if (loaded && stack_ != nullptr) Invalidate();
  return loaded;
}

bool FstAndroidDecoder::UnloadDynamicLm(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  const bool unloaded = dynamic_lm_manager_.Unload(descriptor);
  if (unloaded) {
    // The user words of the unloaded model leave with the symbols.
    Invalidate();
    if (fst_model_ != nullptr) InitWords();
  }
  return unloaded;
}

bool FstAndroidDecoder::FlushDynamicLm(const std::string& lm_name) {
  base::ReaderMutexLock lock(&mutex_);
  return dynamic_lm_manager_.FlushLm(lm_name);
}

// A word that another user LM still contains stays decodable; it leaves the OOV words with the
// last LM that has it.
bool FstAndroidDecoder::RemoveTerm(const std::string& lm_name, const std::string& term) {
  base::MutexLock lock(&mutex_);
  const bool removed = dynamic_lm_manager_.RemoveTerm(lm_name, term);
  if (removed && !dynamic_lm_manager_.ContainsWord(term) && stack_ != nullptr &&
      dynamic_oov_words_ != nullptr) {
    dynamic_oov_words_->RemoveWord(term);
    if (!FollowUserWords()) stack_->decoder->SetSearchParams(search_params_, true);
  }
  return removed;
}

// The reference points into the loaded model, so it is good until that model is replaced. A model
// must be loaded.
const fst::FstModelParams& FstAndroidDecoder::GetFstModelParams() {
  base::ReaderMutexLock lock(&mutex_);
  CHECK(fst_model_ != nullptr);
  return fst_model_->params();
}

// The LM type decides how words become labels: one per word, one per character, or the segmenter's
// units. Phrases are looked up over the base symbols, since the model's phrase set knows nothing
// of words added later. Without a model the answer is false.
bool FstAndroidDecoder::IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                                    std::vector<bool>* marks) {
  base::ReaderMutexLock lock(&mutex_);
  if (fst_model_ == nullptr || word_symbols_ == nullptr) return false;
  const fst::PhraseSet* phrases = fst_model_->phrases();
  const ::fst::SymbolTable* base = &word_symbols_->GetBaseSymbols();
  switch (fst_model_->params().lm_type()) {
    case fst::WORD:
      // One label per word: fewer words than the shortest phrase has labels
      // hold none, and without marks there is nothing else to tell.
      if (marks == nullptr && words.size() < shortest_phrase_) return false;
      return BadPhrases(phrases, &dynamic_lm_manager_, base)
          .IsBadPhrase(words, check_user_lms, marks);
    case fst::SUBWORD: {
      const int64_t separator = word_symbols_->Find(fst_model_->params().word_terminator_symbol());
      auto characters = [](const std::string& word, const ::fst::SymbolTable& units) {
        std::vector<int32_t> labels;
        for (const char32 c : UTF8StringToCodepoints(word)) {
          // A character the model lacks gives kNoSymbol, which stays in the list, so the labels
          // keep one place per character.
          labels.push_back(static_cast<int32_t>(units.Find(CodepointsToUTF8(&c, 1))));
        }
        return labels;
      };
      return SubwordBadPhrases(phrases, &dynamic_lm_manager_, base, static_cast<int32_t>(separator),
                               characters)
          .IsBadPhrase(words, check_user_lms, marks);
    }
    case fst::BISE_SUBWORD: {
      BiseSubwordSegmenter* segmenter = CHECK_NOTNULL(subword_segmenter_.get());
      auto units = [segmenter](const std::string& word, const ::fst::SymbolTable&) {
        return segmenter->Segment(word);
      };
      return SubwordBadPhrases(phrases, &dynamic_lm_manager_, base,
                               static_cast<int32_t>(word_symbols_->Find("<epsilon>")), units)
          .IsBadPhrase(words, check_user_lms, marks);
    }
  }
  return false;
}

// Lets a caller skip asking about single words. In a word model a single word is one label, so it
// can match just if some phrase has length 1; with a shortest phrase of 2 the answer is false. In
// the other types one word can span many labels, so the answer is true.
bool FstAndroidDecoder::MayFindOneWordBadPhrase() {
  base::ReaderMutexLock lock(&mutex_);
  // As IsBadPhrase answers a single word without marks.
  if (fst_model_ == nullptr || word_symbols_ == nullptr) return false;
  return fst_model_->params().lm_type() != fst::WORD || shortest_phrase_ <= 1;
}

// Asks the model alone, so words the user added do not count. The caller holds mutex_, shared or
// exclusive.
bool FstAndroidDecoder::IsKnownWordLocked(const std::string& word) {
  if (fst_model_ == nullptr || word_symbols_ == nullptr) return false;
  if (fst_model_->params().lm_type() == fst::BISE_SUBWORD) {
    return subword_segmenter_ != nullptr && subword_segmenter_->CanSegment(word, nullptr);
  }
  return word_symbols_->GetBaseSymbols().Find(word) != ::fst::kNoSymbol;
}

bool FstAndroidDecoder::IsKnownWord(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  return IsKnownWordLocked(word);
}

bool FstAndroidDecoder::IsKnownOrAddedWord(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  if (word_symbols_ == nullptr) return false;
  const int64_t label = word_symbols_->Find(word);
  if (fst_model_ == nullptr || fst_model_->params().lm_type() != fst::BISE_SUBWORD) {
    return label != ::fst::kNoSymbol;
  }
  // Added words get labels from BaseAvailableKey upwards. If that is 1000, label 1000 is an added
  // word, while label 42 is a unit of the model. A unit is no proof of a word, so that case goes
  // on to the segmentation test.
  if (label != ::fst::kNoSymbol && label >= word_symbols_->BaseAvailableKey()) return true;
  return IsKnownWordLocked(word);
}

// Visits the model's path first if the model has the term, then each user LM that contains it.
// `visit` runs with mutex_ held, so it must not call back into a method of this object that locks.
void FstAndroidDecoder::ForEachLanguageModelContaining(
    const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) {
  base::MutexLock lock(&mutex_);
  if (!BuildDecoder() || stack_ == nullptr) return;
  bool contains = false;
  const fst::LmType type = fst_model_->params().lm_type();
  if (type == fst::BISE_SUBWORD) {
    contains = subword_segmenter_ != nullptr && subword_segmenter_->CanSegment(term, nullptr);
  } else if (InModelVocabulary(term)) {
    // For a character model, a term missing from the table counts as contained if the predictor
    // finds anything to follow it. A term that is in the table but was refused above is an added
    // word and is left to the user LMs.
    contains = true;
  } else if (type == fst::SUBWORD && stack_->next_word_predictor != nullptr &&
             word_symbols_->Find(term) == ::fst::kNoSymbol) {
    // Overwrites the shared context. That does no harm, as DecodeLocked and PredictionList set
    // their own text before they use it.
    word_context_->SetText(term);
    contains = !stack_->next_word_predictor->PredictNextWords(word_context_.get(), 1).empty();
  }
  if (contains) visit(model_path_);
  for (const std::string& name : dynamic_lm_manager_.GetLmsContainingWord(term)) visit(name);
}

// Keeps recent answers in a fixed table with one slot per hash value modulo its size. Two terms
// that fall on the same slot push each other out; the stored text is compared, so a clash costs a
// new lookup but never a wrong answer. It writes, so mutex_ must be held exclusively.
bool FstAndroidDecoder::InModelVocabulary(const std::string& term) {
  if (vocabulary_answers_for_ != word_symbols_.get()) ForgetModelVocabularyAnswers();
  VocabularyAnswer& answer =
      vocabulary_answers_[std::hash<std::string>()(term) % kVocabularyAnswers];
  if (answer.known && answer.text == term) return answer.in_model;
  // The model's words hold the labels below the first one added, and a
  // text the model's table lacks is never one of them: its table is asked
  // alone, not the added words after it (most texts asked are no words).
  const int64_t label = word_symbols_->GetBaseSymbols().Find(term);
  answer.text = term;
  answer.known = true;
  answer.in_model = label != ::fst::kNoSymbol && label < word_symbols_->BaseAvailableKey();
  return answer.in_model;
}

// Has to be called whenever word_symbols_ is replaced. The pointer test in InModelVocabulary is
// not enough by itself, because a new table can be allocated at the address of the old one.
void FstAndroidDecoder::ForgetModelVocabularyAnswers() {
  for (VocabularyAnswer& answer : vocabulary_answers_) answer.known = false;
  vocabulary_answers_for_ = word_symbols_.get();
}

void FstAndroidDecoder::FixPrefix() {
  base::MutexLock lock(&mutex_);
  // No caller names the labels to keep: an empty prefix releases any fixed
  // one, so that every hypothesis may come back.
  if (stack_ != nullptr) stack_->decoder->FixPrefix({});
}

int32_t FstAndroidDecoder::NumFixedPrefixLabels() {
  base::ReaderMutexLock lock(&mutex_);
  return stack_ != nullptr ? stack_->decoder->NumFixedPrefixLabels() : 0;
}

// Gives the cost of a word of the loaded model, found in the way its LM type spells words. Returns
// false for a word it lacks, and also if the stack cannot be built.
bool FstAndroidDecoder::GetUnigramCost(const std::string& word, float* cost) {
  base::MutexLock lock(&mutex_);
  if (!BuildDecoder()) {
    LOG(WARNING) << "Decoder not initialized: " << locale_;
    return false;
  }
  switch (fst_model_->params().lm_type()) {
    case fst::BISE_SUBWORD:
      return subword_segmenter_ != nullptr && subword_segmenter_->CanSegment(word, cost);
    case fst::SUBWORD:
      return subword_vocabulary_ != nullptr &&
             subword_vocabulary_->MatchStringWithDiscount(word, cost);
    case fst::WORD: {
      const int64_t label = word_symbols_->Find(word);
      // The base table is asked as well, so that a word added by the user, which has a label but
      // is not the model's own, gets no cost.
      if (word_symbols_->GetBaseSymbols().Find(word) == ::fst::kNoSymbol ||
          label == ::fst::kNoSymbol) {
        return false;
      }
      return stack_->decoder->GetUnigramWeight(static_cast<int32_t>(label), cost);
    }
  }
  return false;
}

DecoderDebugStatePerLocale FstAndroidDecoder::GetDebugStatePerLocale() {
  base::ReaderMutexLock lock(&mutex_);
  DecoderDebugStatePerLocale state;
  if (stack_ != nullptr) state = stack_->decoder->GetDebugState();
  state.set_locale(locale_);
  return state;
}

void FstAndroidDecoder::ProcessPendingOovWords() {
  base::MutexLock lock(&mutex_);
  if (dynamic_oov_words_ != nullptr) dynamic_oov_words_->ProcessPendingWords();
  // The pending words may have been the first ones, in which case the stack was built without the
  // OOV FST and has to be made again.
  FollowUserWords();
}

std::string FstAndroidDecoder::GetSpatialModelVersion() {
  base::ReaderMutexLock lock(&mutex_);
  return stack_ != nullptr && stack_->spatial_model != nullptr ? stack_->spatial_model->GetVersion()
                                                               : "";
}

// -1 means there is no spatial model to ask, which keeps it apart from a frame with no touch
// points.
int32_t FstAndroidDecoder::TouchPointCountAtFrame(int32_t frame) {
  base::ReaderMutexLock lock(&mutex_);
  return stack_ != nullptr && stack_->spatial_model != nullptr
             ? stack_->spatial_model->TouchPointCountAtFrame(frame)
             : -1;
}

// Returns 1 for a character the punctuation model has a threshold for, else 0. It is also 0 while
// there is no such model, so 0 does not prove that the character is no punctuation.
int32_t FstAndroidDecoder::ClassifyCharacter(int32_t code_point) {
  base::ReaderMutexLock lock(&mutex_);
  if (punc_model_ == nullptr) return 0;
  return punc_model_->IsThresholdedSymbol(code_point) ? 1 : 0;
}

void FstAndroidDecoder::SetExperimentParams(const DecoderExperimentParams& params) {
  base::MutexLock lock(&mutex_);
  // Equal bytes mean equal params, and the stack is kept. If equal params were ever serialized
  // differently, the cost would be just a needless rebuild.
  if (params.SerializeAsString() == experiment_params_.SerializeAsString()) return;
  experiment_params_ = params;
  Invalidate();
}

// Puts a ready-made decoder in place of a built stack, with words over the given symbols. The
// stack gets no predictors, spatial model or rescoring models, so methods that need those return
// their empty answers. A null decoder leaves no stack, and the next BuildDecoder makes a regular
// one if it can.
void FstAndroidDecoder::ReplaceKeyboardDecoder(std::unique_ptr<FstKeyboardDecoderInterface> decoder,
                                               const ::fst::SymbolTable& word_symbols) {
  base::MutexLock lock(&mutex_);
  // Made once and never deleted, so a reference to it stays good for every context made below,
  // even during shutdown.
  static const ::fst::StdVectorFst* const empty_lm = new ::fst::StdVectorFst;
  // The predictors borrow the old decoder's rescoring model and symbols.
  stack_.reset();
  stack_follows_user_words_ = false;
  if (decoder != nullptr) {
    stack_ = std::make_unique<KeyboardDecoderStack>();
    stack_->search_params = search_params_;
    stack_->decoder = std::move(decoder);
  }
  // Both hold pointers to the old symbol table, so they go before it is replaced.
  word_context_.reset();
  dynamic_oov_words_.reset();
  word_symbols_ = std::make_unique<AugmentedSymbolTable>(word_symbols);
  ForgetModelVocabularyAnswers();
  dynamic_oov_words_ = DynamicOovWords::Create(fst::FstModelParams(), &dynamic_lm_manager_, nullptr,
                                               word_symbols_.get(), nullptr, clock_);
  word_context_ = std::make_unique<LmWordContext>(word_symbols_.get(), *empty_lm, nullptr);
}

// Hides the concrete class behind the interface. The decoder id is not used, and the clock is left
// to the constructor's default.
std::unique_ptr<FstAndroidDecoderInterface> CreateFstAndroidDecoder(
    const android::AndroidDecoderParams& params, int32_t /*decoder_id*/, const std::string& locale,
    bool use_second_search_params, const DecoderExperimentParams& experiment_params) {
  return std::make_unique<FstAndroidDecoder>(params, locale, use_second_search_params,
                                             experiment_params, CreateFstKeyboardDecoder);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
