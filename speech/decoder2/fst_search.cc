#include "speech/decoder2/fst_search.h"

#include <cmath>

#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/common/error_code_table.h"
#include "speech/decoder2/backtrace_registry.h"

namespace speech_decoder {
namespace {

// Far above any model's count; keeps a trace's size within a chunk element.
constexpr int kMaxWordTokens = 1024;
// The search buffers grow as a search needs (the default starts at 1 MB); a
// start above this would only be an allocation a phone cannot make.
constexpr int32_t kMaxSearchBufferSize = 64 << 20;
// The histogram is counted and scanned every frame (default 100 buckets).
constexpr int32_t kMaxHistogramBuckets = 1 << 16;

bool Finite(float value) { return std::isfinite(value); }

speech::Status Refuse(const char* message) {
  return speech::Status(INITIALIZATION_ERROR, message);
}

}  // namespace

speech::Status CheckSearchParams(const FstSearchParams& params) {
  // The lattice backtraces that keep several histories per trace would
  // abort on a model file that asks for none, and size each trace from the
  // count: a huge one would overflow the size of a chunk element.
  switch (params.response()) {
    case FstSearchParams::WORD_TOKEN_LATTICE:
    case FstSearchParams::WORD_TOKEN_PHONEME_LATTICE:
    case FstSearchParams::RESCORED_WORD_LATTICE:
      if (params.num_word_tokens() <= 0 ||
          params.num_word_tokens() > kMaxWordTokens) {
        return Refuse("num_word_tokens must be in [1, 1024]");
      }
      break;
    default:
      break;
  }
  if (params.response() == FstSearchParams::WORD_LATTICE ||
      params.response() == FstSearchParams::RESCORED_WORD_LATTICE) {
    const WordLatticeBacktraceParams& lattice =
        params.GetExtension(WordLatticeBacktraceParams::id);
    // Determinisation is OpenFst's functional one: a lattice that keeps the
    // keys as input labels maps one key sequence to every word spelt by it
    // (case variants, or words that differ only in letters off the
    // keyboard), which is no function, and OpenFst's error ends the process.
    if (lattice.determinize() && lattice.use_input_labels()) {
      return Refuse(
          "determinize and use_input_labels cannot be combined: a lattice "
          "over keys is not functional");
    }
    if (lattice.has_final_beam() &&
        !(lattice.final_beam() >= 0 && Finite(lattice.final_beam()))) {
      return Refuse("final_beam must be a finite number, 0 or more");
    }
  }
  if (params.histogram_buckets() <= 0) {
    return Refuse("histogram_buckets must be positive");
  }
  if (params.histogram_buckets() > kMaxHistogramBuckets) {
    return Refuse("histogram_buckets must be at most 65536");
  }
  // Each frame divides the beam into the buckets; a bucket of size 0 (a
  // beam too small for its buckets) is a fatal check there.
  if (!(params.histogram_scale() > 0) || !Finite(params.histogram_scale()) ||
      !(params.histogram_scale() / params.histogram_buckets() > 0)) {
    return Refuse("histogram_scale must be positive");
  }
  if (!(params.local_beam() > 0) || !Finite(params.local_beam()) ||
      !(params.local_beam() / params.histogram_buckets() > 0)) {
    return Refuse("local_beam must be positive");
  }
  if (!(params.lattice_beam() >= 0) || !Finite(params.lattice_beam())) {
    return Refuse("lattice_beam must be a finite number, 0 or more");
  }
  // A penalty that is not a number makes every cost none, and lattice
  // weights that OpenFst's algorithms refuse.
  if (!Finite(params.word_pen()) || !Finite(params.state_pen()) ||
      !Finite(params.next_pen()) || !Finite(params.loop_pen())) {
    return Refuse("word_pen, state_pen, next_pen and loop_pen must be finite");
  }
  if (params.garbage_collect_interval() <= 0) {
    return Refuse("garbage_collect_interval must be positive");
  }
  if (params.search_buffer_size() <= 0) {
    return Refuse("search_buffer_size must be positive");
  }
  if (params.search_buffer_size() > kMaxSearchBufferSize) {
    return Refuse("search_buffer_size must be at most 64 MB");
  }
  return speech::Status();
}

FstSearchOptions::FstSearchOptions(DecoderGraph* decoder_graph,
                                   const EpsilonWords* epsilon_words,
                                   speech::ScoreCacheInterface* score_cache)
    : decoder_graph(CHECK_NOTNULL(decoder_graph)),
      epsilon_words(CHECK_NOTNULL(epsilon_words)),
      score_cache(CHECK_NOTNULL(score_cache)) {}

FstSearch::~FstSearch() {
  inspector_.reset();
  backtrace_.reset();
  search_space_.reset();
}

void FstSearch::set_owned_inspector(std::unique_ptr<Inspector> inspector) {
  inspector_ = std::move(inspector);
}

speech::Status CreateInspector(FstSearch* search, Inspector** inspector) {
  const std::string name = InspectorClass();
  if (name.empty()) return speech::Status();
  bool found = false;
  std::unique_ptr<Inspector> made = NewRegisteredInspector(name, &found);
  if (found) search->set_owned_inspector(std::move(made));
  *inspector = search->owned_inspector();
  if (*inspector == nullptr) {
    return speech::Status(INITIALIZATION_ERROR, "unknown inspector class");
  }
  return speech::Status();
}

speech::Status FstSearch::Init(const FstSearchParams& params,
                               const FstSearchOptions& options) {
  CHECK(options.decoder_graph != nullptr);
  const speech::Status checked = CheckSearchParams(params);
  if (checked.code() < 0) return checked;
  const bool float_scores = params.score_type() != FstSearchParams::INT;
  backtrace_ = CreateBacktrace(params, options.rescoring_components,
                               options.rescoring_reachability,
                               options.state_mapper);
  if (backtrace_ == nullptr) {
    return speech::Status(INITIALIZATION_ERROR, "unknown response type");
  }
  search_space_ = options.decoder_graph->CreateSearchSpace(
      float_scores, params.expand_decoder_graph(),
      backtrace_->UsesReachability());
  if (search_space_ == nullptr) {
    return speech::Status(INITIALIZATION_ERROR, "unknown decoder graph type");
  }
  Inspector* inspector = options.inspector;
  if (inspector == nullptr) {
    speech::Status status = CreateInspector(this, &inspector);
    if (status.code() < 0) return status;
  }
  if (inspector != nullptr) {
    Backtrace* wrapped = inspector->WrapBacktrace(backtrace_.get());
    // The inspectors of this system hand the backtrace back unchanged; one
    // that wraps it takes it over.
    if (wrapped != backtrace_.get()) {
      backtrace_.release();
      backtrace_.reset(wrapped);
    }
    search_space_->SetInspector(inspector);
  }
  backtrace_->Init(params);
  if (options.score_cache == nullptr) {
    return speech::Status(INITIALIZATION_ERROR,
                          "cannot initialize without a scorer");
  }
  if (backtrace_ == nullptr) {
    return speech::Status(INITIALIZATION_ERROR,
                          "cannot initialize without a backtrace");
  }
  search_space_->SetCollaborators(options.score_cache, options.extension_b,
                                  backtrace_.get(), options.extension_a,
                                  options.epsilon_words);
  return search_space_->Initialize(params);
}

void FstSearch::Reset() { search_space_->Reset(); }

void FstSearch::DecodeFrame(const FrameInterface& frame) {
  search_space_->ProcessFrame(frame);
}

void FstSearch::FixPrefix(const std::vector<int32_t>& labels) {
  search_space_->FixPrefix(labels);
}

void FstSearch::GetBestHypothesis(bool final, FstSearchResult* result) {
  result->hypotheses.clear();
  result->ok = search_space_->GetBestHypothesis(
      final, &result->hypotheses, &result->cost, &result->secondary_cost);
  result->backtrace = backtrace_.get();
}

void FstSearch::GetActiveHypotheses(int32_t n, bool include_final,
                                    std::vector<ActiveHypothesis>* out) {
  out->clear();
  if (n > 0) search_space_->GetActiveHypotheses(n, include_final, out);
}

void FstSearch::Finish() {
  if (search_space_ != nullptr) search_space_->Finish();
}

}  // namespace speech_decoder
