/*
 * Keeps a word n-gram model in two back ends, a lexicon that turns words into term ids and an LM
 * that counts sequences of those ids, so a call here turns text into ids, asks the LM and turns
 * ids back into words. The two must change together, because an id means nothing to the LM once
 * the lexicon has freed it. Calls that change the model, and the two scoring calls that may
 * recover, first replace missing or damaged back ends; plain reads and scorers give an empty or
 * negative infinite answer on damage instead. Recovery swaps both back ends, so pointers to them
 * must be fetched after it.
 */
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/base/constants.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "util/str_split.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

using keyboard::lm::kFirstRegularTermId;
using keyboard::lm::kUnknownTermId;
using keyboard::lm::triemap::kMutableFormat;
using keyboard::lm::triemap::MutableLexiconInterface;
using keyboard::lm::triemap::MutableLmInterface;
using keyboard::lm::triemap::NgramRecord;

// The log of probability zero; adding a finite penalty leaves it unchanged.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
// Ids a lexicon may hand out beyond max words before its readers refuse it.
constexpr int kTermIdSlack = 2000;

// Repeated, leading or trailing spaces yield no empty words. The pieces point into the caller's
// text, which must stay alive while they are used.
std::vector<StringPiece> ContextWords(StringPiece context) {
  return StrSplitSkipEmpty(context, ' ');
}

// Makes views, not copies: the strings must outlive the result.
std::vector<StringPiece> AsPieces(const std::vector<std::string>& words) {
  return std::vector<StringPiece>(words.begin(), words.end());
}

}  // namespace

LexiconNode DynamicLexicon::GetRootNode() {
  LexiconNode node;
  node.tag = -1;
  node.node_id = backend_->GetRootNodeId();
  return node;
}

std::string DynamicLexicon::GetNodeTerm(const LexiconNode& node) {
  return backend_->NodeIdToTerm(node.node_id);
}

// Appends without clearing, so a caller can pass its stack of pending nodes, as a depth-first walk
// does.
void DynamicLexicon::GetChildren(const LexiconNode& node, std::vector<LexiconNode>* children) {
  std::vector<int64_t> ids;
  backend_->GetChildren(node.node_id, &ids);
  for (int64_t id : ids) {
    LexiconNode child;
    // The upper half of a node id is the child's tag: 0x0000006100000005 gives 0x61. The unsigned
    // cast makes the shift fill with zeros even for a negative id.
    child.tag = static_cast<int32_t>(static_cast<uint64_t>(id) >> 32);
    child.node_id = id;
    children->push_back(child);
  }
}

bool DynamicLexicon::IsTermNode(const LexiconNode& node) {
  return backend_->NodeIdToTermId(node.node_id) != kUnknownTermId;
}

// Leaves *weight untouched when no word ends at the node.
bool DynamicLexicon::GetFinalWeight(const LexiconNode& node, float* weight) {
  if (!IsTermNode(node)) return false;
  *weight = prefix_logp_;
  return true;
}

bool DynamicLexicon::GetPrefixWeight(const LexiconNode&, float* weight) {
  *weight = prefix_logp_;
  return true;
}

// Scores words after a bound context with the model it was made by.
class DynamicLmScorer : public LanguageModelScorerInterface {
 public:
  // The context is held as ids looked up once, at creation. A context word that the lexicon learns
  // later stays unknown to this scorer.
  DynamicLmScorer(DynamicLm* lm, std::vector<int> context)
      : lm_(lm), context_(std::move(context)) {}

  float FinalScore() override { return kNegativeInfinity; }

  // Scores the last of the words, with the earlier words and then the bound context as its
  // history. An unknown last word leaves no ids and gives negative infinity.
  float Score(const std::vector<StringPiece>& words) override {
    if (lm_->IsCorrupt()) return kNegativeInfinity;
    const std::vector<int> ids = lm_->TrailingTermIds(context_, words, lm_->max_order_);
    if (ids.empty()) return kNegativeInfinity;
    int order = 0;
    // Counts unknown words too, since the bound context keeps an id for each of them. With order
    // 3, two context words and one scored word, 3 are available; if the farthest one is unknown, 2
    // ids remain and one penalty is added.
    const int available = static_cast<int>(words.size() + context_.size());
    const float cut =
        static_cast<float>(std::min(lm_->max_order_, available) - static_cast<int>(ids.size())) *
        lm_->lm_->BackoffPenalty();
    return lm_->lm_->LogProbability(ids, &order) + cut;
  }

  void GetPredictions(const std::vector<StringPiece>& words,
                      std::vector<std::pair<std::string, float>>* predictions) override {
    if (lm_->IsCorrupt()) return;
    // One less than the full order, as the predicted word takes the last place of the n-gram.
    const std::vector<int> ids = lm_->TrailingTermIds(context_, words, lm_->max_order_ - 1);
    if (ids.empty()) return;
    const int available = static_cast<int>(words.size() + context_.size());
    const float weight = static_cast<float>(std::min(lm_->max_order_ - 1, available) -
                                            static_cast<int>(ids.size())) *
                         lm_->lm_->BackoffPenalty();
    std::map<int, float> scores;
    lm_->lm_->GetPredictions(ids, &scores);
    for (const auto& [id, score] : scores) {
      // Ids below the first regular one are reserved terms, not words to offer.
      if (id >= kFirstRegularTermId) {
        predictions->emplace_back(lm_->lexicon_->backend()->GetTerm(id), score + weight);
      }
    }
  }

 private:
  DynamicLm* const lm_;
  const std::vector<int> context_;
};

DynamicLm::DynamicLm(const LanguageModelDescriptor& descriptor, int max_order, float prefix_logp,
                     int max_words)
    : descriptor_(descriptor),
      max_order_(max_order),
      max_words_(max_words),
      prefix_logp_(prefix_logp),
      format_(static_cast<int32_t>(descriptor.file_format_version())) {
  SetBackEnds(keyboard::lm::triemap::NewLexiconForFormat(format_),
              keyboard::lm::triemap::NewLmForFormat(format_));
}

DynamicLm::~DynamicLm() {
  // The back ends read from the mapped file: they go first.
  lm_.reset();
  lexicon_.reset();
  mapped_file_.reset();
}

void DynamicLm::SetBackEnds(std::unique_ptr<MutableLexiconInterface> lexicon,
                            std::unique_ptr<MutableLmInterface> lm) {
  // A null lexicon is kept as null rather than wrapped, so testing lexicon_ alone tells whether
  // there is a back end behind it.
  lexicon_ = lexicon == nullptr ? nullptr
                                : std::make_unique<DynamicLexicon>(std::move(lexicon), prefix_logp_);
  lm_ = std::move(lm);
}

// A missing back end does not count as corrupt here; callers that may meet one test for null
// themselves.
bool DynamicLm::IsCorrupt() const {
  return (lm_ != nullptr && lm_->IsCorrupt()) ||
         (lexicon_ != nullptr && lexicon_->backend()->IsCorrupt());
}

bool DynamicLm::IsValid() {
  if (IsCorrupt() || lexicon_ == nullptr || lm_ == nullptr) return false;
  MutableLexiconInterface* lexicon = lexicon_->backend();
  // The two are checked against each other: the lexicon is given the LM, then the LM the largest
  // id of the lexicon.
  return lexicon->Validate(max_words_, lm_.get()) &&
         lm_->Validate(lexicon->MaxTermId(), max_words_);
}

void DynamicLm::RecoverIfCorrupt() {
  if (IsCorrupt() || lexicon_ == nullptr || lm_ == nullptr) RecoverFromCorruption();
}

void DynamicLm::RecoverFromCorruption() {
  keyboard::lm::RecordLmStatus(format_ == kMutableFormat
                                   ? keyboard::lm::kStatusCorruptInUseMutable
                                   : keyboard::lm::kStatusCorruptInUseTrieMap);
  modified_ = true;
  // The flag is set before reading, so a reload that fails, or one that brings back the same
  // damage, is not tried again and the next step is an empty model.
  if (!reload_attempted_) {
    reload_attempted_ = true;
    // Must come before the mapping is released, because the old back ends may still read from it.
    SetBackEnds(nullptr, nullptr);
    mapped_file_.reset();
    if (ReadFromFile(descriptor_.file_path())) return;
  }
  ResetToEmpty();
}

void DynamicLm::ResetToEmpty() {
  modified_ = true;
  // Replacing the back ends first destroys the old ones while their mapped file still exists.
  SetBackEnds(keyboard::lm::triemap::NewLexiconForFormat(format_),
              keyboard::lm::triemap::NewLmForFormat(format_));
  mapped_file_.reset();
}

// Needs a lexicon: there is no null test. A word the lexicon lacks gives kUnknownTermId.
int DynamicLm::TermId(StringPiece word) { return lexicon_->backend()->GetTermId(word); }

// Unknown words keep their place as kUnknownTermId, so that positions and length match the input
// and later steps can see where to cut.
std::vector<int> DynamicLm::TermIdsOf(const std::vector<StringPiece>& words) {
  std::vector<int> ids;
  if (IsCorrupt()) return ids;
  for (StringPiece word : words) ids.push_back(TermId(word));
  return ids;
}

// Collects at most `limit` ids from the end backwards, first from the words, then from the bound
// ids, and returns them in reading order. Bound ids 5 and 7 with words of ids 8 and 9 and limit 3
// give 7, 8, 9. If the word before 9 is unknown, the result is just 9.
std::vector<int> DynamicLm::TrailingTermIds(const std::vector<int>& bound_ids,
                                            const std::vector<StringPiece>& words, int limit) {
  std::vector<int> ids;
  if (IsCorrupt() || limit < 1) return ids;
  bool all_words = true;
  for (size_t i = words.size(); i > 0 && static_cast<int>(ids.size()) < limit; --i) {
    const int id = TermId(words[i - 1]);
    if (id == kUnknownTermId) {
      all_words = false;
      break;
    }
    ids.push_back(id);
  }
  if (all_words && ids.size() < words.size()) all_words = false;
  // The bound ids may join only when no word was left out; otherwise words that never stood side
  // by side would form one n-gram.
  if (all_words) {
    for (size_t i = bound_ids.size(); i > 0 && static_cast<int>(ids.size()) < limit; --i) {
      if (bound_ids[i - 1] == kUnknownTermId) break;
      ids.push_back(bound_ids[i - 1]);
    }
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// Like TrailingTermIds without bound ids, but also sets the penalty for what was cut. With limit 3
// and four words of which the third is unknown, one id is left and two penalties are charged. On
// corruption *weight is not written, so callers set it to 0 beforehand.
std::vector<int> DynamicLm::ContextTermIds(const std::vector<StringPiece>& words, int limit,
                                           float* weight) {
  std::vector<int> ids;
  if (IsCorrupt()) return ids;
  for (size_t i = words.size(); i > 0 && static_cast<int>(ids.size()) < limit; --i) {
    const int id = TermId(words[i - 1]);
    if (id == kUnknownTermId) break;
    ids.push_back(id);
  }
  std::reverse(ids.begin(), ids.end());
  *weight = static_cast<float>(std::min(limit, static_cast<int>(words.size())) -
                               static_cast<int>(ids.size())) *
            lm_->BackoffPenalty();
  return ids;
}

std::unique_ptr<LanguageModelScorerInterface> DynamicLm::CreateScorer(StringPiece context) {
  if (lm_ == nullptr || lm_->IsCorrupt()) return nullptr;
  return std::make_unique<DynamicLmScorer>(this, TermIdsOf(ContextWords(context)));
}

// False for reserved terms as well, although the lexicon has ids for them.
bool DynamicLm::ContainsWord(StringPiece word) {
  return lexicon_ != nullptr && TermId(word) >= kFirstRegularTermId;
}

void DynamicLm::ForgetWords(const std::vector<int>& term_ids) {
  std::vector<int> freed;
  for (int id : term_ids) {
    if (id < kFirstRegularTermId) continue;
    const std::string word = lexicon_->backend()->GetTerm(id);
    // An id counts as freed only if the lexicon removed its word under that very id, so n-grams of
    // other ids are not touched.
    if (lexicon_->backend()->RemoveTerm(word) == id) freed.push_back(id);
  }
  // A later word given a freed id must not inherit the old word's n-grams.
  if (!freed.empty()) lm_->RemoveTerms(freed);
}

// Returns the count the LM reports, or 0 when the word was refused. Only the word itself is added
// to the lexicon; an unknown context word cuts the context instead.
int DynamicLm::IncrementNgram(StringPiece word, StringPiece context, int increment, int cap,
                              int time) {
  RecoverIfCorrupt();
  // A full lexicon refuses new words but still counts the ones it knows.
  if (NumWords() >= max_words_ && TermId(word) == kUnknownTermId) return 0;
  // Adding the word before the context is looked up lets a new word that also stands in its own
  // context be found there.
  const int id = lexicon_->backend()->AddTerm(word);
  if (id < kFirstRegularTermId) return 0;
  const std::vector<int> preceding =
      TrailingTermIds(TermIdsOf(ContextWords(context)), {}, max_order_ - 1);
  // The word itself is the last member, so at most max_order_ - 1 ids may come before it.
  CHECK(static_cast<int>(preceding.size()) < max_order_)
      << "preceding_termids.size() < max_ngram_order_";
  const int result =
      lm_->IncrementNgram(id, preceding, increment, cap, static_cast<uint32_t>(time));
  if (result == 0) ForgetWords({id});
  modified_ = true;
  return result;
}

// Unlike IncrementNgram, this sets the count outright and adds missing context words to the
// lexicon, so the n-gram is stored with its context uncut up to max_order_.
void DynamicLm::SetNgram(StringPiece word, StringPiece context, int count, int time) {
  RecoverIfCorrupt();
  if (count < 0) {
    LOG(ERROR) << "Refused a negative n-gram count " << count;
    return;
  }
  std::vector<StringPiece> words = ContextWords(context);
  words.push_back(word);
  MutableLexiconInterface* lexicon = lexicon_->backend();
  std::vector<int> ids;
  // Going backwards from the word drops the farthest context words when there are more than
  // max_order_.
  for (size_t i = words.size(); i > 0 && static_cast<int>(ids.size()) < max_order_; --i) {
    // A new word needs an id the readers accept: beyond max words + 2000
    // the model would fail validation and could no longer be saved.
    if (lexicon->GetTermId(words[i - 1]) == kUnknownTermId &&
        lexicon->NumTerms() >= lexicon->MaxTermId() - 3 &&
        lexicon->MaxTermId() >= max_words_ + kTermIdSlack) {
      // With max_words_ 13000 and a largest id of 15000, a new word is refused once 14997 terms
      // are in use. With fewer, or for a known word, the call goes on.
      return;
    }
    const int id = lexicon->AddTerm(words[i - 1]);
    if (id < kFirstRegularTermId) return;
    ids.push_back(id);
  }
  std::reverse(ids.begin(), ids.end());
  lm_->SetNgram(ids, count, static_cast<uint32_t>(time));
  if (count == 0) ForgetWords({ids.back()});
  modified_ = true;
}

// Does not recover. The n-grams go along with the word, since its id may be handed to another word
// later.
bool DynamicLm::DeleteWord(StringPiece word) {
  if (lexicon_ == nullptr || lm_ == nullptr) return false;
  const int id = TermId(word);
  if (id == kUnknownTermId) return false;
  lm_->RemoveTerms({id});
  lexicon_->backend()->RemoveTerm(word);
  modified_ = true;
  return true;
}

int DynamicLm::NumWords() { return lexicon_ == nullptr ? 0 : lexicon_->backend()->NumTerms(); }
int DynamicLm::TotalCount() { return lm_ == nullptr ? 0 : lm_->TotalCount(); }
int DynamicLm::NumStoredNgrams() { return lm_ == nullptr ? 0 : lm_->NumNgrams(); }

// One step of a walk over the words: word to id, the LM's following id, and back to a word. The
// unknown term marks the end and becomes an empty string, on which loops such as ModelDump's stop.
// Damage ends the walk in the same way.
std::string DynamicLm::NextWord(StringPiece word, int time) {
  if (IsCorrupt() || lm_ == nullptr) return std::string();
  const int id = lm_->NextTermId(TermId(word), static_cast<uint32_t>(time));
  const std::string next = lexicon_->backend()->GetTerm(id);
  return next == keyboard::lm::kUnknownTerm ? std::string() : next;
}

// Appends to *ngrams. Each record's ids become words joined by single spaces, in the order the
// record holds them.
void DynamicLm::GetNgramsOfWord(StringPiece word, int time, std::vector<WordNgram>* ngrams) {
  if (IsCorrupt() || lm_ == nullptr) return;
  std::vector<NgramRecord> records;
  lm_->GetNgramsOfTerm(TermId(word), static_cast<uint32_t>(time), &records);
  for (const NgramRecord& record : records) {
    WordNgram ngram;
    for (size_t i = 0; i < record.term_ids.size(); ++i) {
      if (i > 0) ngram.ngram += ' ';
      ngram.ngram += lexicon_->backend()->GetTerm(record.term_ids[i]);
    }
    ngram.count = record.count;
    ngram.time = record.time;
    ngrams->push_back(std::move(ngram));
  }
}

// Looks up the exact n-gram: the context is neither cut at an unknown word nor shortened to
// max_order_, and no penalty or back-off applies.
int DynamicLm::GetNgramCount(StringPiece word, StringPiece context) {
  if (IsCorrupt() || lm_ == nullptr) return 0;
  const int id = TermId(word);
  if (id <= keyboard::lm::kNoneTermId) return 0;
  std::vector<int> ids = TermIdsOf(ContextWords(context));
  ids.push_back(id);
  return lm_->GetCount(ids);
}

void DynamicLm::PruneOlderThan(int time) {
  RecoverIfCorrupt();
  // The LM returns the ids it dropped; ForgetWords then frees their words and removes n-grams that
  // still name them.
  ForgetWords(lm_->PruneOlderThan(static_cast<uint32_t>(time)));
  modified_ = true;
}

void DynamicLm::PruneBelowCount(int min_count) {
  RecoverIfCorrupt();
  ForgetWords(lm_->PruneBelowCount(min_count));
  modified_ = true;
}

int DynamicLm::PruneToMaxWords(int max_words) {
  RecoverIfCorrupt();
  if (NumWords() < max_words) return 0;
  std::vector<std::pair<float, int>> entries;
  for (const auto& [id, count] : lm_->GetUnigramCounts()) {
    entries.emplace_back(static_cast<float>(count), id);
  }
  // Pairs sort by count, then by id, so the rarest words go first and ties fall to the lower id.
  // For counts 5, 1 and 1 on ids 10, 11 and 12 and a maximum of 2, id 11 is removed.
  std::sort(entries.begin(), entries.end());
  const int excess = static_cast<int>(entries.size()) - max_words;
  std::vector<int> removed;
  for (int i = 0; i < excess; ++i) {
    removed.push_back(entries[i].second);
    // The lexicon removes by word, so the word is fetched while the id still resolves.
    lexicon_->backend()->RemoveTerm(lexicon_->backend()->GetTerm(entries[i].second));
  }
  lm_->RemoveTerms(removed);
  modified_ = true;
  return excess;
}

// Follows the scorer's formula, but repairs a damaged model first instead of giving up.
float DynamicLm::LogProbability(const std::vector<std::string>& words, int* matched_order) {
  RecoverIfCorrupt();
  float weight = 0.0f;
  const std::vector<int> ids = ContextTermIds(AsPieces(words), max_order_, &weight);
  if (ids.empty()) {
    *matched_order = 0;
    return kNegativeInfinity;
  }
  return lm_->LogProbability(ids, matched_order) + weight;
}

void DynamicLm::AddNextWordPredictions(const std::vector<std::string>& context,
                                       std::map<std::string, float>* candidates) {
  RecoverIfCorrupt();
  float weight = 0.0f;
  // Unlike the scorer, goes on when no id is left and asks the LM with an empty context. With
  // order 3 and two context words, the last one unknown, the scores then carry two penalties.
  const std::vector<int> ids = ContextTermIds(AsPieces(context), max_order_ - 1, &weight);
  std::map<int, float> scores;
  lm_->GetPredictions(ids, &scores);
  for (const auto& [id, score] : scores) {
    if (id < kFirstRegularTermId) continue;
    const float value = score + weight;
    // emplace leaves an existing entry alone, so a better score is written separately. Keeping the
    // maximum makes the result independent of the order in which calls fill the map.
    auto inserted = candidates->emplace(lexicon_->backend()->GetTerm(id), value);
    if (!inserted.second && inserted.first->second < value) inserted.first->second = value;
  }
}

DynamicLmFactory::~DynamicLmFactory() = default;

std::unique_ptr<DynamicLm> DynamicLmFactory::LoadFromFile(const LanguageModelDescriptor& descriptor,
                                                          int max_order, float prefix_logp,
                                                          int max_words) {
  CHECK(prefix_logp <= 0) << "prefix_logp <= 0";
  auto lm = std::make_unique<DynamicLm>(descriptor, max_order, prefix_logp, max_words);
  // The new model starts with empty back ends, which reading replaces; on failure the whole model
  // is dropped, so a caller never gets an empty one in place of an unreadable file.
  if (!lm->ReadFromFile(descriptor.file_path())) return nullptr;
  return lm;
}

std::unique_ptr<DynamicLm> DynamicLmFactory::Create(const LanguageModelDescriptor& descriptor,
                                                    int max_order, float prefix_logp,
                                                    int max_words) {
  // Reads nothing from the descriptor's path, even if a file is there; that file is only tried
  // should the model later need recovery.
  return std::make_unique<DynamicLm>(descriptor, max_order, prefix_logp, max_words);
}

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard
