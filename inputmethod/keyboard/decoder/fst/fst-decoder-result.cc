/*
 * Turns the output of a decode into scored text candidates and merges them into a list with one
 * entry per text. A result takes a lattice through SetLattice and live paths through
 * AddIntermediateResults, and AddCandidates later spells the best lattice paths as words and hands
 * both kinds to a CandidateList. Costs are negated into scores on the way, so higher is better in
 * the list. The decoder id is stamped while candidates are added, so it has to be set before that,
 * and Finalize comes last because the list accepts nothing afterwards.
 */
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"

#include <fst/project.h>

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "speech/portable/fst/nbest.h"

namespace keyboard {
namespace decoder {
namespace {

// Texts joined as candidate texts are.
template <typename GetText>
std::string JoinWords(const std::vector<ResultWord>& words, GetText get) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // The spacing depends on the words themselves even when `get` returns their typed input, so
    // typed text and candidate text get their separators at the same places.
    if (i > 0 &&
        !(ContainsChineseOrJapaneseLetter(words[i - 1].word) &&
          ContainsChineseOrJapaneseLetter(words[i].word))) {
      text += ' ';
    }
    text += get(words[i]);
  }
  return text;
}

}  // namespace

FstDecoderHypothesis MakeCandidate(std::vector<ResultWord> words,
                                   float first_score, float second_score) {
  FstDecoderHypothesis candidate;
  candidate.text =
      JoinWords(words, [](const ResultWord& word) { return word.word; });
  candidate.score = first_score;
  candidate.lm_score = second_score;
  // Moved last, since the text above is read from the words.
  candidate.words = std::move(words);
  return candidate;
}

uint8_t TypedPrefixBytes(const FstDecoderHypothesis& candidate) {
  std::string typed = JoinWords(
      candidate.words, [](const ResultWord& word) { return word.input_text; });
  // Words typed for nothing (predicted after the typed ones) add no space.
  while (!typed.empty() && typed.back() == ' ') typed.pop_back();
  // Counted in code points because typed and shown letters can differ in bytes. For the text "café
  // au" with the inputs "cafe" and "", the typed text is trimmed to "cafe", k is 4, and the prefix
  // is the 5 bytes of "café".
  const int k = CountUtf8Codepoints(typed);
  const int bytes = Utf8CodepointOffset(candidate.text, k);
  // Clamped before the cast: 300 would otherwise wrap to 44.
  return static_cast<uint8_t>(std::min(bytes, 255));
}

// A list takes about 22 candidates per update on en-50k's development taps
// and gestures: room for that is made at once, not by doubling (each step
// moves every candidate).
constexpr size_t kTypicalCandidates = 32;

CandidateList::CandidateList() {
  index_.reserve(kTypicalCandidates);
  candidates_.reserve(kTypicalCandidates);
}

int CandidateList::AddCandidate(FstDecoderHypothesis candidate,
                                bool intermediate) {
  CHECK(!finalized_);
  // Indexed before the marker is added below, so a live path and a finished word of the same
  // spelling meet in one entry. On a duplicate, emplace leaves the stored position as it was.
  const auto [it, inserted] = index_.emplace(
      candidate.text, static_cast<int>(candidates_.size()));
  if (intermediate) {
    if (!candidate.words.empty()) candidate.words.back().word += kZeroWidthSpace;
    candidate.text += kZeroWidthSpace;
  }
  if (inserted) {
    candidates_.push_back(std::move(candidate));
    return it->second;
  }
  FstDecoderHypothesis& entry = candidates_[it->second];
  // On equal totals the earlier entry stays.
  if (entry.total_score() >= candidate.total_score()) return -1;
  // Here the newcomer has the higher total. It is still turned away if it is a live path from
  // another decoder and the entry is itself a live path or shorter than three bytes.
  if (intermediate &&
      (entry.text.size() < 3 || EndsWithZeroWidthSpace(entry.text)) &&
      candidate.decoder_id != entry.decoder_id) {
    return -1;
  }
  // Replaced in place, so the indexed position stays right and the list does not grow.
  entry = std::move(candidate);
  return it->second;
}

void CandidateList::Finalize() {
  // Sorted through their positions, then each moved once: sorting the
  // records moved each several times. The sort makes the same comparisons
  // on the positions as on the records, so ties end in the same order.
  const size_t n = candidates_.size();
  std::vector<float> totals(n);
  std::vector<int> order(n);
  for (size_t i = 0; i < n; ++i) {
    totals[i] = candidates_[i].total_score();
    order[i] = static_cast<int>(i);
  }
  std::sort(order.begin(), order.end(),
            [&totals](int a, int b) { return totals[a] > totals[b]; });
  std::vector<FstDecoderHypothesis> sorted;
  sorted.reserve(n);
  for (const int i : order) sorted.push_back(std::move(candidates_[i]));
  candidates_ = std::move(sorted);
  // The stored positions refer to the order before sorting.
  index_.clear();
  finalized_ = true;
}

void AddPartialPhraseCandidates(
    const std::function<int(int32_t end_frame)>& touch_points,
    CandidateList* list) {
  // Taken before the loop, which appends to the same list, so the prefixes added here are not
  // split again.
  const size_t present = list->candidates().size();
  for (size_t c = 0; c < present; ++c) {
    // Copied: an insertion below may move the list.
    const FstDecoderHypothesis phrase = list->candidates()[c];
    // At most two words and never the whole phrase: four words give 2, two give 1, one gives 0.
    // The last word, which carries the zero-width space in a live path, is therefore never part of
    // a prefix.
    const int k = std::min(static_cast<int>(phrase.words.size()) - 1, 2);
    if (k <= 0) continue;
    float s1 = phrase.score;
    float s2 = phrase.lm_score;
    std::vector<ResultWord> prefix;
    for (int j = 0; j < k; ++j) {
      const ResultWord& word = phrase.words[j];
      prefix.push_back(word);
      // The costs add up over the loop, before the check that may skip a prefix, so the two-word
      // prefix pays for both words. With a phrase score of -5 and first costs of 100 and 50, the
      // prefixes score -6 and -6.5.
      s1 -= 0.01f * word.first_cost;
      s2 -= 0.01f * word.second_cost;
      const int count = touch_points(word.end_frame);
      if (count <= 0) continue;
      FstDecoderHypothesis candidate = MakeCandidate(prefix, s1, s2);
      // Capped to what 16 bits hold.
      candidate.extra = static_cast<uint16_t>(std::min(count, 0xFFFF));
      candidate.decoder_id = phrase.decoder_id;
      list->AddCandidate(std::move(candidate), /*intermediate=*/false);
    }
  }
}

FstDecoderResult::FstDecoderResult(const ::fst::SymbolTable& word_symbols,
                                   ResultWordGenerator* word_generator,
                                   const LiteralSymbols* literals,
                                   const BiseResultTransform* transform)
    : word_symbols_(word_symbols.Copy()),
      word_generator_(CHECK_NOTNULL(word_generator)),
      literals_(CHECK_NOTNULL(literals)),
      transform_(transform) {}

void FstDecoderResult::SetLattice(const ::fst::Fst<LatticeArc>& lattice) {
  if (transform_ == nullptr) {
    lattice_ = ::fst::VectorFst<LatticeArc>(lattice);
    return;
  }
  transform_->Apply(lattice, &lattice_);
  ::fst::Project(&lattice_, ::fst::ProjectType::OUTPUT);
  // The projection put the output labels on the input side, so the input labels must be read with
  // the output table from here on.
  lattice_.SetInputSymbols(lattice_.OutputSymbols());
}

void FstDecoderResult::SetLattice(::fst::VectorFst<LatticeArc>&& lattice) {
  if (transform_ == nullptr) {
    lattice_ = std::move(lattice);
    return;
  }
  // The transform only reads its input, so there is nothing to take over. The cast selects the
  // const overload.
  SetLattice(static_cast<const ::fst::Fst<LatticeArc>&>(lattice));
}

void FstDecoderResult::AddCandidates(int max_new_candidates, int max_paths,
                                     float cost_offset, CandidateList* list) {
  const size_t start_size = list->candidates().size();
  // Without a start state there are no paths, and the best path's labels from an earlier call are
  // kept. The live paths below are added regardless.
  if (lattice_.Start() != ::fst::kNoStateId) {
    best_path_input_labels_.clear();
    nlp_fst::NbestFst nbest(lattice_);
    // One path's arcs at a time, in storage kept across the paths.
    std::vector<LatticeArc> arcs;
    for (int i = 0; i < max_paths; ++i) {
      // Measured by the list's growth, so a path whose text is already listed uses up one of
      // `max_paths` but none of `max_new_candidates`. A negative limit is raised to 0 first, as
      // the cast would turn it into a huge one.
      if (list->candidates().size() - start_size >=
          static_cast<size_t>(std::max(max_new_candidates, 0))) {
        break;
      }
      if (!nbest.FindNextPath()) break;
      arcs.clear();
      nlp_fst::StdLatticeWeight weight;
      nbest.GetNthPath(i, &arcs, &weight, /*final_only=*/false);
      // Recorded before the check for words below, so the best path's labels are kept even if it
      // spells nothing. Label 0 is epsilon and is left out.
      if (i == 0) {
        for (const LatticeArc& arc : arcs) {
          if (arc.ilabel != 0) best_path_input_labels_.push_back(arc.ilabel);
        }
      }
      FstDecoderHypothesis candidate =
          MakeCandidate(word_generator_->Generate(*word_symbols_, arcs),
                        -weight.input_cost(), -weight.graph_cost());
      if (candidate.words.empty()) continue;
      candidate.decoder_id = static_cast<uint8_t>(decoder_id_);
      candidate.lm_score -= cost_offset;
      // Needs the finished text and words, so it follows MakeCandidate.
      candidate.typed_prefix_bytes = TypedPrefixBytes(candidate);
      list->AddCandidate(std::move(candidate), /*intermediate=*/false);
    }
  }
  for (const FstDecoderHypothesis& hypothesis : intermediate_) {
    // Copied so that the stored hypothesis keeps its score without the offset and its text without
    // the marker, and a later call can add it again.
    FstDecoderHypothesis copy = hypothesis;
    copy.lm_score -= cost_offset;
    copy.decoder_id = static_cast<uint8_t>(decoder_id_);
    list->AddCandidate(std::move(copy), /*intermediate=*/true);
  }
}

void FstDecoderResult::AddIntermediateResults(
    const std::vector<IntermediatePath>& paths, float penalty) {
  intermediate_.reserve(intermediate_.size() + paths.size());
  // One path's arcs at a time, in storage kept across the paths.
  std::vector<LatticeArc> arcs;
  for (const IntermediatePath& path : paths) {
    arcs.clear();
    for (const speech_decoder::ResultSegment& segment : path.segments) {
      // The next state is 0 throughout, as the arcs are used here as a plain sequence.
      arcs.emplace_back(segment.ilabel, segment.olabel,
                        nlp_fst::StdLatticeWeight(segment.cost,
                                                  segment.secondary_cost,
                                                  segment.start_frame,
                                                  segment.end_frame),
                        0);
    }
    // The transform works on an FST, so the path is laid out as a chain: n arcs join states 0 to
    // n, and the last state is final.
    if (transform_ != nullptr) {
      ::fst::VectorFst<LatticeArc> linear;
      linear.AddState();
      linear.SetStart(0);
      for (const LatticeArc& arc : arcs) {
        const int32_t next = linear.AddState();
        linear.AddArc(next - 1, LatticeArc(arc.ilabel, arc.olabel, arc.weight,
                                           next));
      }
      linear.SetFinal(linear.NumStates() - 1, LatticeArc::Weight::One());
      ::fst::VectorFst<LatticeArc> rewritten;
      transform_->ApplyToPath(linear, &rewritten);
      // Read back the single path; arcs after the last final state lead
      // nowhere.
      arcs.clear();
      size_t complete = 0;
      int32_t state = rewritten.Start();
      while (state != ::fst::kNoStateId && rewritten.NumArcs(state) > 0) {
        // Logged but not fatal: the walk goes on along the first arc.
        if (rewritten.NumArcs(state) > 1) {
          LOG(ERROR) << "Unexpected FST structure";
        }
        ::fst::ArcIterator<::fst::VectorFst<LatticeArc>> it(rewritten, state);
        arcs.push_back(it.Value());
        state = it.Value().nextstate;
        // Remembers the length up to the latest final state. With five arcs and the last final
        // state after the third, the resize below keeps three. With no final state reached it
        // keeps none.
        if (rewritten.Final(state) != LatticeArc::Weight::Zero()) {
          complete = arcs.size();
        }
      }
      arcs.resize(complete);
    }
    // The scores come from the path's own totals, not from the arcs, so cutting or rewriting arcs
    // does not change them.
    FstDecoderHypothesis candidate =
        MakeCandidate(word_generator_->Generate(*word_symbols_, arcs),
                      -(penalty + path.cost), -path.secondary_cost);
    if (candidate.words.empty()) continue;
    candidate.typed_prefix_bytes = TypedPrefixBytes(candidate);
    intermediate_.push_back(std::move(candidate));
  }
}

// The limits and the cost offset are ignored: every stored prediction is offered with the scores
// it has.
void NextWordPredictionResult::AddCandidates(int, int, float,
                                             CandidateList* list) {
  for (const DecoderResult& prediction : predictions_) {
    FstDecoderHypothesis candidate;
    // Assigns just the base part, so `words` stays empty.
    static_cast<DecoderResult&>(candidate) = prediction;
    candidate.decoder_id = static_cast<uint8_t>(decoder_id_);
    list->AddCandidate(std::move(candidate), /*intermediate=*/false);
  }
}

void AppendDecoderHypotheses(
    NextWordPredictionResult* result,
    const std::vector<std::pair<std::string, float>>& predictions) {
  for (const auto& [text, cost] : predictions) {
    DecoderResult prediction;
    prediction.text = text;
    prediction.score = 0;
    prediction.lm_score = -cost;
    result->mutable_predictions()->push_back(std::move(prediction));
  }
}

}  // namespace decoder
}  // namespace keyboard
