/*
 * Grows phrases with a depth-first walk over next-word predictions: each level puts the phrase so
 * far into the context's text, asks the predictor again and then puts the text back.
 * PredictPhraseLists starts the walk at the context's own text, and PredictPhrases flattens the
 * result to strings with summed costs. ExtendCompletions starts it after the words of each chosen
 * search path and turns the phrases into new paths. The levels share one context object, so the
 * text must be restored before a sibling word is tried.
 */
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {

namespace {

std::string PhraseText(const Phrase& phrase) {
  std::string text;
  for (const auto& [word, cost] : phrase) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

float PhraseCost(const Phrase& phrase) {
  float cost = 0;
  for (const auto& [word, word_cost] : phrase) cost += word_cost;
  return cost;
}

}  // namespace

MultiWordPredictor::MultiWordPredictor(NextWordPredictorInterface* predictor,
                                       const ::fst::SymbolTable* word_symbols,
                                       int32_t min_words, int32_t max_words,
                                       int32_t branching_limit,
                                       int32_t predictions_per_step,
                                       float cost_limit)
    : predictor_(predictor),
      word_symbols_(word_symbols),
      min_words_(min_words),
      max_words_(max_words),
      branching_limit_(branching_limit),
      predictions_per_step_(predictions_per_step),
      cost_limit_(cost_limit) {
  CHECK(predictor_ != nullptr);
  CHECK(word_symbols_ != nullptr);
}

void MultiWordPredictor::GeneratePhrases(WordContextInterface* context,
                                         bool extension,
                                         int32_t used_codepoints,
                                         const Phrase& phrase, int32_t depth,
                                         std::vector<Phrase>* output) {
  CHECK(depth > 0) << "words_predicted > 0";
  // Per added word: 5.1 with `extension`, 0.1 without.
  const float penalty = kWordPenalty + (extension ? kCompletionWordPenalty : 0.0f);
  // Must be a copy, because SetText below replaces the text that GetText reads.
  const std::string remembered = context->GetText();
  const PredictionList predictions =
      predictor_->PredictNextWords(context, predictions_per_step_);
  int32_t phrase_codepoints = used_codepoints;
  for (const auto& [word, cost] : phrase) {
    phrase_codepoints += CountUtf8Codepoints(word);
  }
  for (size_t i = 0; i < predictions.size(); ++i) {
    const auto& [word, cost] = predictions[i];
    // Compares the predictor's own cost, without the penalty and not summed over the phrase.
    if (cost > cost_limit_) break;
    Phrase extended = phrase;
    extended.emplace_back(word, cost + penalty);
    const bool too_long = phrase_codepoints + CountUtf8Codepoints(word) >
                          kMaxPhraseCodepoints;
    // From the second word on, an overlong phrase ends the level: "a" plus a 12-letter word makes
    // 13. An overlong first word passes this test, is offered below and is not extended.
    if (depth >= 2 && too_long) break;
    // Phrases under the minimum are not offered but are still walked through. A phrase is stored
    // before its own extensions.
    if (depth >= min_words_) output->push_back(extended);
    if (depth < max_words_ && !too_long &&
        (branching_limit_ == 0 || static_cast<int32_t>(i) < branching_limit_)) {
      context->SetText(remembered + " " + word);
      GeneratePhrases(context, extension, used_codepoints, extended, depth + 1,
                      output);
      context->SetText(remembered);
    }
  }
}

PredictionList MultiWordPredictor::PredictPhrases(WordContextInterface* context) {
  PredictionList result;
  for (const Phrase& phrase : PredictPhraseLists(context)) {
    result.emplace_back(PhraseText(phrase), PhraseCost(phrase));
  }
  return result;
}

std::vector<Phrase> MultiWordPredictor::PredictPhraseLists(
    WordContextInterface* context) {
  std::vector<Phrase> phrases;
  if (context == nullptr) return phrases;
  GeneratePhrases(context, false, 0, {}, 1, &phrases);
  return phrases;
}

void MultiWordPredictor::ExtendCompletions(WordContextInterface* context,
                                           IntermediateResults* results,
                                           bool extension) {
  if (context == nullptr || results == nullptr) return;
  std::vector<IntermediatePath>& paths = results->paths;
  const size_t count = paths.size();
  const auto cheaper = [](const IntermediatePath& a, const IntermediatePath& b) {
    return a.cost + a.secondary_cost < b.cost + b.secondary_cost;
  };
  size_t to_extend = count;
  if (branching_limit_ > 0) {
    const size_t limit = static_cast<size_t>(branching_limit_);
    if (count >= 2) {
      // Once the cheapest count - 1 paths are in order, the last one is the dearest, so that is
      // enough even for a full sort. This reorders the caller's list.
      std::partial_sort(paths.begin(), paths.begin() + std::min(limit, count - 1),
                        paths.end(), cheaper);
    }
    to_extend = std::min(limit, count);
  }
  // `to_extend` was fixed before the first append, so new paths are not extended in turn.
  for (size_t i = 0; i < to_extend; ++i) {
    // A copy: new paths are appended to the same list.
    const IntermediatePath path = paths[i];
    // A dear last segment stops the loop instead of skipping one path, so the paths after it stay
    // unextended too.
    if (!path.segments.empty() &&
        path.segments.back().secondary_cost > cost_limit_) {
      break;
    }
    const std::string remembered = context->GetText();
    std::string text = remembered;
    for (const speech_decoder::ResultSegment& segment : path.segments) {
      // Steps that spell no word (key steps, epsilons) are not context.
      if (segment.olabel <= 0) continue;
      text += " " + word_symbols_->Find(segment.olabel);
    }
    context->SetText(text);
    // Counts the joining spaces as well: "hi" with a path that spells "a" gives "hi a", so 2 are
    // used.
    const int32_t used = CountUtf8Codepoints(text) -
                         CountUtf8Codepoints(remembered);
    std::vector<Phrase> phrases;
    GeneratePhrases(context, extension, used, {}, 1, &phrases);
    // Added words take up no frames: they start and end where the path stops.
    const int32_t frame = path.segments.empty() ? 0 : path.segments.back().end_frame;
    for (const Phrase& phrase : phrases) {
      if (phrase.empty()) continue;
      IntermediatePath extended = path;
      for (const auto& [word, cost] : phrase) {
        speech_decoder::ResultSegment segment;
        segment.ilabel = 0;
        segment.olabel = static_cast<int32_t>(word_symbols_->Find(word));
        segment.start_frame = frame;
        segment.end_frame = frame;
        segment.cost = 0;
        segment.secondary_cost = cost;
        extended.segments.push_back(segment);
      }
      // `cost` stays as it was; the secondary cost grows by just what the new segments carry.
      extended.secondary_cost += PhraseCost(phrase);
      CHECK(extended.segments.size() > path.segments.size())
          << "result.path.size() > completion.path.size()";
      paths.push_back(std::move(extended));
    }
    context->SetText(remembered);
  }
}

}  // namespace decoder
}  // namespace keyboard
