/*
 * Runs the keyboard search over one model and turns its state into word lattices, completions and
 * typed keys. Create builds the language model and then the search on top of it. Decode passes
 * touch data to the spatial model, searches the frames that are new, and charges literal words and
 * applies any fixed prefix on the lattice before handing it over. GetIntermediateResults reads the
 * same search between updates, and GetKeyStrings turns the keys it returned into text. The spatial
 * model's frame count links one Decode to the next, while the fixed prefix lasts until a Decode
 * that starts over.
 */
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/matcher.h>
#include <fst/vector-fst.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::FstSearchParams;
using speech_decoder::keyboard::CompositeLmFst;
using speech_decoder::keyboard::CompositeLmFstMatcher;

// A best cost at or above this means that no hypothesis survived; Decode then returns a result
// without a lattice, not null.
constexpr float kNoHypothesisCost = 1e20f;
// OpenFst's label that matches any label in a sigma matcher.
constexpr int kSigmaLabel = -3;
// The search's label of a silence frame.
constexpr int32_t kSilenceInputLabel = 2;

// Looks only in the set of literal labels. Callers that also care about the begin and end labels
// compare those themselves.
bool IsLiteralLabel(const LiteralSymbols& literals, int32_t label) {
  return literals.literal_labels().count(label) > 0;
}

// Adds to the graph cost alone. The input cost and the frame range must stay as they are, because
// word boundaries are read from the weight.
LatticeArc::Weight WithSecondCost(const LatticeArc::Weight& weight, float add) {
  return LatticeArc::Weight(weight.input_cost(), weight.graph_cost() + add,
                            weight.start_frame(), weight.end_frame());
}

// The model's transform over lattice arcs, its weights as graph costs.
::fst::VectorFst<LatticeArc> ToLatticeFst(const ::fst::Fst<::fst::StdArc>& fst) {
  ::fst::VectorFst<LatticeArc> out;
  // Creates the states in a pass of their own, so that final weights and arcs can then be set in
  // whatever order the iterator returns state ids.
  for (::fst::StateIterator<::fst::Fst<::fst::StdArc>> states(fst); !states.Done();
       states.Next()) {
    while (out.NumStates() <= states.Value()) out.AddState();
  }
  for (::fst::StateIterator<::fst::Fst<::fst::StdArc>> states(fst); !states.Done();
       states.Next()) {
    const int state = states.Value();
    const float final_cost = fst.Final(state).Value();
    // Zero is the tropical semiring's infinite cost and marks a non-final state. Such states are
    // skipped and so keep the non-final weight they were created with.
    if (final_cost != ::fst::TropicalWeight::Zero().Value()) {
      out.SetFinal(state, LatticeArc::Weight(0, final_cost));
    }
    for (::fst::ArcIterator<::fst::Fst<::fst::StdArc>> arcs(fst, state); !arcs.Done();
         arcs.Next()) {
      const ::fst::StdArc& arc = arcs.Value();
      out.AddArc(state, LatticeArc(arc.ilabel, arc.olabel,
                                   LatticeArc::Weight(0, arc.weight.Value()),
                                   arc.nextstate));
    }
  }
  // The start can be set only now that its state exists.
  out.SetStart(fst.Start());
  return out;
}

}  // namespace

// Forces the settings this decoder depends on, working on a copy so the caller's parameters stay
// unchanged. Create and SetSearchParams both go through here, so a later parameter change cannot
// undo them.
FstSearchParams OverrideKeyboardSearchParams(const FstSearchParams& params,
                                             const LiteralSymbols* literals,
                                             const ::fst::SymbolTable& word_symbols) {
  FstSearchParams out = params;
  // Needed only with a word penalty. A begin label of -1 means the model has no literals, and then
  // nothing is listed.
  if (out.word_pen() != 0 && literals != nullptr &&
      literals->oov_begin_label() != -1) {
    out.add_epsilon_words(word_symbols.Find(literals->oov_begin_label()));
    // Appended by symbol name, after any epsilon words the caller already gave.
    for (const int32_t label : literals->literal_labels()) {
      out.add_epsilon_words(word_symbols.Find(label));
    }
  }
  // The has_ test tells an explicit false from a field left unset, so only a caller whose choice
  // is overruled gets the error. The next two settings follow the same pattern.
  if (out.has_require_final() && !out.require_final()) {
    LOG(ERROR) << "Overriding FstSearchParams.require_final";
  }
  out.set_require_final(true);
  if (out.has_expand_decoder_graph() && out.expand_decoder_graph()) {
    LOG(ERROR) << "Overriding FstSearchParams.expand_decoder_graph";
  }
  out.set_expand_decoder_graph(false);
  if (out.has_histogram_scale() && out.histogram_scale() != out.local_beam()) {
    LOG(ERROR) << "Overriding FstSearchParams.histogram_scale: "
               << out.histogram_scale();
  }
  // The scale follows the beam: with a local beam of 8 and a histogram scale of 4, the 4 is logged
  // and the search runs with 8.
  out.set_histogram_scale(out.local_beam());
  return out;
}

// Charges a literally typed word once, however many literal labels spell it. The first pass finds
// the states where a word can start; the second adds the weight to begin labels and to literal
// arcs leaving those states. For start -a-> 1 -b-> 2 with a and b literal, only a is charged,
// because state 1 is reached by a literal arc alone.
void PenalizeLiteralLattice(const LiteralSymbols& literals, float weight,
                            ::fst::MutableFst<LatticeArc>* lattice) {
  const auto is_literal = [&literals](int32_t label) {
    return label == literals.oov_begin_label() ||
           label == literals.oov_end_label() || IsLiteralLabel(literals, label);
  };
  // Called on every update's lattice: a flag per state, not a hash set.
  std::vector<bool> word_starts(::fst::CountStates(*lattice), false);
  const auto mark = [&word_starts](int state) {
    // The flags cover the states that were counted, so an id outside that range is ignored, not
    // written past the end.
    if (state >= 0 && static_cast<size_t>(state) < word_starts.size()) {
      word_starts[state] = true;
    }
  };
  // The start state has no incoming arc to mark it, yet a literal may begin there. An empty
  // lattice has no start and nothing to mark.
  if (lattice->Start() != ::fst::kNoStateId) mark(lattice->Start());
  // Must finish before any arc is charged, as an arc into a state may leave from a state with a
  // higher number.
  for (::fst::StateIterator<::fst::Fst<LatticeArc>> states(*lattice);
       !states.Done(); states.Next()) {
    for (::fst::ArcIterator<::fst::Fst<LatticeArc>> arcs(*lattice, states.Value());
         !arcs.Done(); arcs.Next()) {
      // An arc without a word has a non-literal label too, so a literal right after it counts as a
      // new word.
      if (!is_literal(arcs.Value().olabel)) mark(arcs.Value().nextstate);
    }
  }
  for (::fst::StateIterator<::fst::Fst<LatticeArc>> states(*lattice);
       !states.Done(); states.Next()) {
    const int state = states.Value();
    const bool word_start = word_starts[state];
    for (::fst::MutableArcIterator<::fst::MutableFst<LatticeArc>> arcs(lattice, state);
         !arcs.Done(); arcs.Next()) {
      LatticeArc arc = arcs.Value();
      // A begin label is charged wherever it stands. It counts as literal in the first pass, so it
      // does not make its target a word start and the literals after it are not charged again.
      if (arc.olabel == literals.oov_begin_label() ||
          (word_start && IsLiteralLabel(literals, arc.olabel))) {
        arc.weight = WithSecondCost(arc.weight, weight);
        // The iterator hands out a copy of the arc, so the new weight has to be written back.
        arcs.SetValue(arc);
      }
    }
  }
}

// The same single charge for paths stored as a list of segments. With a weight of 2, the sequence
// begin, a, b, end raises the path's secondary cost by 2, not by 6 or 8.
void PenalizeLiteralPaths(const LiteralSymbols& literals, float weight,
                          std::vector<IntermediatePath>* paths) {
  for (IntermediatePath& path : *paths) {
    bool in_run = false;
    for (speech_decoder::ResultSegment& segment : path.segments) {
      if (in_run) {
        // The segment after a run only ends it.
        in_run = IsLiteralLabel(literals, segment.olabel);
        continue;
      }
      if (segment.olabel == literals.oov_begin_label() ||
          IsLiteralLabel(literals, segment.olabel)) {
        // Segment and path are raised together, so the path's cost still accounts for what its
        // segments cost.
        segment.secondary_cost += weight;
        path.secondary_cost += weight;
        in_run = true;
      }
    }
  }
}

// Keeps the lattice paths whose words begin with the prefix by composing the lattice with an
// acceptor. For the prefix {5, 9}, a path with words 5 9 4 survives, while 5 7 and a lone 5 are
// dropped. If nothing matches, the lattice ends up empty.
void RestrictLatticeToPrefix(const std::vector<int32_t>& prefix,
                             ::fst::MutableFst<LatticeArc>* lattice) {
  ::fst::VectorFst<LatticeArc> acceptor;
  // One state per label consumed so far; for an empty prefix the first state is also the last and
  // accepts everything.
  int state = acceptor.AddState();
  acceptor.SetStart(state);
  for (const int32_t label : prefix) {
    const int next = acceptor.AddState();
    acceptor.AddArc(state, LatticeArc(label, label, LatticeArc::Weight::One(), next));
    state = next;
  }
  // Only the end of the chain is final, so a path that stops inside the prefix is not accepted.
  acceptor.SetFinal(state, LatticeArc::Weight::One());
  // The loop lets any number of further words follow the prefix.
  acceptor.AddArc(state, LatticeArc(kSigmaLabel, kSigmaLabel,
                                    LatticeArc::Weight::One(), state));
  ::fst::ArcSort(&acceptor, ::fst::ILabelCompare<LatticeArc>());

  using Sigma = ::fst::SigmaMatcher<::fst::SortedMatcher<::fst::Fst<LatticeArc>>>;
  ::fst::ComposeFstOptions<LatticeArc, Sigma> options;
  // Keeps the cache of the lazy composition minimal, since the result is copied out once and then
  // dropped.
  options.gc_limit = 0;
  // The lattice side does no matching, so the lattice need not be sorted by output label. The
  // composition takes ownership of both matchers, which is why they are not deleted here.
  options.matcher1 = new Sigma(*lattice, ::fst::MATCH_NONE, ::fst::kNoLabel);
  // Rewriting puts the word that was matched in place of the sigma label; otherwise the later
  // words would come out as -3.
  options.matcher2 = new Sigma(acceptor, ::fst::MATCH_INPUT, kSigmaLabel,
                               ::fst::MATCHER_REWRITE_ALWAYS);
  ::fst::VectorFst<LatticeArc> restricted(
      ::fst::ComposeFst<LatticeArc>(*lattice, acceptor, options));
  ::fst::Connect(&restricted);
  *lattice = restricted;
}

// Prepares everything the search is built from, but not the search itself, which Create adds. The
// key symbols are copied; the word and literal symbols are kept as pointers and must outlive this
// object.
FstKeyboardDecoder::FstKeyboardDecoder(const FstSearchParams& params,
                                       const fst::FstModel& model,
                                       const ::fst::SymbolTable* word_symbols,
                                       const ExtraFst* extra_fst,
                                       SpatialModel* spatial_model)
    : word_symbols_(word_symbols), spatial_model_(spatial_model) {
  // Checked before the copy below dereferences it. A missing table is a setup error and aborts,
  // unlike a model the search refuses, for which Create returns null.
  CHECK(model.key_symbols() != nullptr)
      << "'fst_model.key_symbols()' Must be non NULL";
  CHECK(word_symbols_ != nullptr) << "'word_symbols' Must be non NULL";
  key_symbols_.reset(model.key_symbols()->Copy());
  if (model.result_transform_fst() != nullptr) {
    result_transform_ = std::make_unique<BiseResultTransform>(
        word_symbols_, model.bise_symbols(),
        ToLatticeFst(*model.result_transform_fst()),
        model.params().word_terminator_symbol());
  }
  literal_symbols_ = model.literal_symbols();
  // The factor that separates the two parts of a pair label; GetKeyStrings divides by it to get
  // the key back.
  key_label_base_ = static_cast<int32_t>(key_symbols_->AvailableKey());
  // Typed text per word needs input labels in the lattice, and those are asked for only with this
  // response type and option. Otherwise the generator gets no key table.
  const bool input_labels =
      params.response() == FstSearchParams::RESCORED_WORD_LATTICE &&
      params.GetExtension(speech_decoder::WordLatticeBacktraceParams::id)
          .use_input_labels();
  word_generator_ = std::make_unique<ResultWordGenerator>(
      *word_symbols_, literal_symbols_, model.bise_symbols(), model.params(),
      input_labels ? key_symbols_.get() : nullptr);
  // The charge for a literal word starts at the model's value; Decode and GetIntermediateResults
  // both use it.
  result_weight_ = static_cast<float>(model.params().autocorrection_penalty());
  CHECK(model.lm_fst() != nullptr);
  // The false argument asks only for properties already known, so no costly computation is
  // started.
  CHECK(model.lm_fst()->Properties(::fst::kExpanded, false))
      << "model.lm_fst()->Properties(nlp_fst::kExpanded, false)";
  // Optional models joined to the main language model, the literals first and then the extra
  // words. Either may be absent.
  std::vector<const ::fst::Fst<::fst::StdArc>*> further;
  if (model.literals_fst() != nullptr) {
    CHECK(model.literals_fst()->Properties(::fst::kExpanded, false))
        << "model.literals_fst()->Properties(nlp_fst::kExpanded, false)";
    further.push_back(model.literals_fst());
  }
  if (extra_fst != nullptr) further.push_back(extra_fst);
  composite_lm_ = std::make_unique<CompositeLmFst>(*model.lm_fst(), further);
}

// Builds the decoder in two steps, because a constructor could not report that the search refuses
// the model. Callers must check for null.
std::unique_ptr<FstKeyboardDecoder> FstKeyboardDecoder::Create(
    const FstSearchParams& params, const fst::FstModel& model,
    const ::fst::SymbolTable* word_symbols, const ExtraFst* extra_fst,
    SpatialModel* spatial_model,
    std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring_model,
    const speech_decoder::keyboard::CompletionPredictorFactory& completion_factory) {
  std::unique_ptr<FstKeyboardDecoder> decoder(new FstKeyboardDecoder(
      params, model, word_symbols, extra_fst, spatial_model));
  // Comes after construction because it reads the literal symbols the constructor took from the
  // model.
  const FstSearchParams overridden = OverrideKeyboardSearchParams(
      params, decoder->literal_symbols_, *decoder->word_symbols_);
  CHECK(model.lexicon_fst() != nullptr)
      << "'fst_model.lexicon_fst()' Must be non NULL";
  CHECK(decoder->composite_lm_ != nullptr) << "'composite_lm_' Must be non NULL";
  decoder->decoder_ = speech_decoder::keyboard::KeyboardDecoder::Create(
      overridden, *model.lexicon_fst(), *decoder->composite_lm_,
      *decoder->word_symbols_, spatial_model, std::move(rescoring_model),
      extra_fst, model.lm_accumulator_data(), completion_factory);
  // A model the search cannot run over is refused here rather than
  // aborting every start of the keyboard.
  if (decoder->decoder_ == nullptr) return nullptr;
  return decoder;
}

FstKeyboardDecoder::~FstKeyboardDecoder() = default;

// Advances the search to the end of the touch data and, if asked, packs the lattice into a result.
// If 5 frames were known and the data now gives 8, the search runs from 5 to 7; if the spatial
// model does not continue the old data, it restarts at 0.
std::unique_ptr<FstDecoderResultInterface> FstKeyboardDecoder::Decode(
    const TouchPointRange& touch_data, WordContextInterface* context,
    bool incremental, bool /*primary*/, bool make_result) {
  // Read before the update, which changes the count; taken afterwards, the new frames would look
  // already searched.
  const int32_t old_frames = spatial_model_->NumFrames();
  const bool continuing = spatial_model_->UpdateTouchData(touch_data, incremental);
  const int32_t end = spatial_model_->NumFrames() - 1;
  const int32_t start = continuing ? old_frames : 0;
  // A restart needs the context to seed the language model, so a null context is accepted only
  // while continuing. The fixed prefix belonged to the previous search and is dropped with it.
  if (!continuing) {
    CHECK(context != nullptr);
    decoder_->ResetWithContext(context->GetLmLabels(), context->AtSentenceStart());
    fixed_prefix_.clear();
  }
  const speech_decoder::FstSearchResult best = decoder_->Decode(start, end);
  // Only after the search, which still reads these frames.
  spatial_model_->ReleaseFrames(end);
  // The search has already advanced here, so skipping the result does not lose any touch data.
  if (!make_result) return nullptr;
  auto result = std::make_unique<FstDecoderResult>(
      *word_symbols_, word_generator_.get(), literal_symbols_,
      result_transform_.get());
  if (best.cost < kNoHypothesisCost) {
    ::fst::VectorFst<LatticeArc> lattice;
    if (best.GetLattice(&lattice)) {
      // A zero weight would change nothing, so the walk over the lattice is skipped.
      if (result_weight_ != 0 && literal_symbols_ != nullptr) {
        PenalizeLiteralLattice(*literal_symbols_, result_weight_, &lattice);
      }
      // An empty prefix would let every path through, so the composition is skipped as well.
      if (!fixed_prefix_.empty()) RestrictLatticeToPrefix(fixed_prefix_, &lattice);
      result->SetLattice(std::move(lattice));
    }
  }
  return result;
}

// Converts the live paths and keys of the search without advancing it. Literal words are charged
// as in Decode, so that completions and decoded words compare on equal terms.
IntermediateResults FstKeyboardDecoder::GetIntermediateResults(
    MultiWordPredictorInterface* predictor, WordContextInterface* context,
    bool extension) {
  const speech_decoder::keyboard::CompletionResult completions =
      decoder_->GetIntermediateResults();
  IntermediateResults results;
  results.paths.reserve(completions.completions.size());
  results.keys.reserve(completions.next_keys.size());
  for (const speech_decoder::keyboard::ScoredPath& scored : completions.completions) {
    if (scored.words.empty()) continue;
    // Only the last word decides: a path with a finished literal further back is kept and charged
    // below.
    const int32_t last = scored.words.back().label;
    if (literal_symbols_ != nullptr &&
        (last == literal_symbols_->oov_end_label() ||
         IsLiteralLabel(*literal_symbols_, last))) {
      // A literal still being typed is no completion.
      continue;
    }
    IntermediatePath path;
    path.cost = scored.cost;
    path.secondary_cost = scored.secondary_cost;
    path.segments.reserve(scored.words.size());
    for (const speech_decoder::keyboard::CompletionWord& word : scored.words) {
      speech_decoder::ResultSegment segment;
      segment.olabel = word.label;
      segment.start_frame = word.start_frame;
      segment.end_frame = word.end_frame;
      segment.cost = word.cost;
      segment.secondary_cost = word.secondary_cost;
      path.segments.push_back(segment);
    }
    results.paths.push_back(std::move(path));
  }
  // Order matters here, because GetKeyStrings walks these keys from the back to list the latest
  // first.
  for (const speech_decoder::keyboard::NextKey& key : completions.next_keys) {
    results.keys.push_back({key.label, key.cost, key.secondary_cost});
  }
  if (literal_symbols_ != nullptr) {
    // Done before the extension below, so the predictor starts from costs that already include the
    // charge.
    PenalizeLiteralPaths(*literal_symbols_, result_weight_, &results.paths);
  }
  if (predictor != nullptr && context != nullptr) {
    predictor->ExtendCompletions(context, &results, extension);
  }
  return results;
}

// Turns key labels into key names. Walking backwards and keeping the first sighting means that a
// repeated key is reported with the cost of its latest entry.
std::vector<KeyString> FstKeyboardDecoder::GetKeyStrings(
    const IntermediateResults& results) {
  const int64_t silence = key_symbols_->Find(bikey::kSilenceSymbol);
  std::unordered_set<int64_t> seen;
  std::vector<KeyString> keys;
  for (auto entry = results.keys.rbegin(); entry != results.keys.rend(); ++entry) {
    // Stays 0 for a label that is neither silence nor a pair label, and the entry is then skipped.
    int64_t key = 0;
    if (entry->ilabel == kSilenceInputLabel) {
      key = silence;
    } else if (entry->ilabel > bikey::kFirstPairLabel && key_label_base_ > 0) {
      // Integer division drops the second part of the pair. With a base of 6, an offset of 13
      // gives key 2 and the remainder 1 is ignored.
      key = (entry->ilabel - bikey::kFirstPairLabel) / key_label_base_;
    }
    // Also skips silence when the table lacks it, as the lookup then returns -1. The insertion
    // fails for a key already listed.
    if (key <= 0 || !seen.insert(key).second) continue;
    // Silence is reported as a space instead of its symbol name, and the two costs are summed into
    // one.
    keys.push_back({key == silence ? std::string(" ") : key_symbols_->Find(key),
                    entry->cost + entry->secondary_cost});
  }
  return keys;
}

// Applies the same overrides as Create before the search sees the parameters. The search's own
// verdict is returned.
bool FstKeyboardDecoder::SetSearchParams(const FstSearchParams& params,
                                         bool reset) {
  CHECK(decoder_ != nullptr);
  const FstSearchParams overridden =
      OverrideKeyboardSearchParams(params, literal_symbols_, *word_symbols_);
  // The spatial model is reset before the search is initialised again, so both begin from no
  // frames.
  if (reset) spatial_model_->Reset();
  return decoder_->Init(overridden, reset);
}

int FstKeyboardDecoder::NumFrames() { return spatial_model_->NumFrames(); }

// Records the prefix for the lattices Decode builds and passes it to the search, so both follow
// the same committed words.
void FstKeyboardDecoder::FixPrefix(const std::vector<int32_t>& labels) {
  // An empty list only lifts the restriction on later lattices; the search is not called.
  if (labels.empty()) {
    LOG(WARNING) << "Cannot fix prefix, num_olabels=" << 0;
    fixed_prefix_.clear();
    return;
  }
  // Fixing the same prefix again would only repeat work in the search.
  if (labels == fixed_prefix_) return;
  fixed_prefix_ = labels;
  decoder_->FixPrefix(labels);
}

// Looks the word up among the arcs leaving the unigram state, where no earlier words affect the
// cost. The output is written only on success, so callers must test the return value before using
// it.
bool FstKeyboardDecoder::GetUnigramWeight(int32_t label, float* weight) {
  const auto unigram = composite_lm_->impl().unigram_state();
  // A language model without a unigram state cannot answer for any word.
  if (unigram == ::fst::kNoStateId) return false;
  CompositeLmFstMatcher matcher(*composite_lm_, ::fst::MATCH_INPUT);
  matcher.SetState(unigram);
  if (!matcher.Find(label)) return false;
  *weight = matcher.Value().weight.Value();
  return true;
}

}  // namespace decoder
}  // namespace keyboard
