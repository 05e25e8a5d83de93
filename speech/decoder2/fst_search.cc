#include "speech/decoder2/fst_search.h"

#include "base/logging.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/common/error_code_table.h"
#include "speech/decoder2/backtrace_registry.h"

namespace speech_decoder {
namespace {

// Far above any model's count; keeps a trace's size within a chunk element.
constexpr int kMaxWordTokens = 1024;

}  // namespace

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
  // The lattice backtraces that keep several histories per trace would
  // abort on a model file that asks for none, and size each trace from the
  // count: a huge one would overflow the size of a chunk element.
  switch (params.response()) {
    case FstSearchParams::WORD_TOKEN_LATTICE:
    case FstSearchParams::WORD_TOKEN_PHONEME_LATTICE:
    case FstSearchParams::RESCORED_WORD_LATTICE:
      if (params.num_word_tokens() <= 0 ||
          params.num_word_tokens() > kMaxWordTokens) {
        return speech::Status(INITIALIZATION_ERROR,
                              "num_word_tokens must be in [1, 1024]");
      }
      break;
    default:
      break;
  }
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
