/*
 * Keeps words and their 16-bit term ids in a static marisa trie with two lookup tables, overlaid
 * by maps that hold later changes. Lookups ask the maps first and fall back to the trie, so a
 * removed trie word is hidden by a map entry instead of being taken out. New ids come from a list
 * of freed ones before the counter grows; after ReadBlock, InitializeAfterRead must rebuild both
 * before words are added. Write stores trie, tables and maps as they stand, or for the compact
 * form first folds the maps into a new trie with BuildFrom.
 */
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"

#include <marisa/agent.h>
#include <marisa/iostream.h>
#include <marisa/keyset.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/base/constants.h"
#include "inputmethod/keyboard/lm/louds/marisa-image.h"
#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "proto/dynamic-lm.pb.h"
#include "util/unilib.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using decoder::lm::dynamic::MutableLexiconMetadata;
using decoder::lm::dynamic::Term;

// A table holds at most one entry per id 0..65534.
constexpr size_t kMaxTableSize = MutableLexicon::kMaxTermId + 1;

// A marisa trie that was never built throws when it is queried; building it from no keys makes
// lookups in a new lexicon plain misses.
std::unique_ptr<marisa::Trie> EmptyTrie() {
  marisa::Keyset keys;
  auto trie = std::make_unique<marisa::Trie>();
  trie->build(keys);
  return trie;
}

bool SerializeTable(const louds::MarisaIntVector& table, std::string* out) {
  std::ostringstream stream;
  louds::Writer writer(&stream);
  table.Write(&writer);
  *out = stream.str();
  return writer.ok();
}

// Maps one length-prefixed table in place; false (an error logged) for a
// part that is no table of at most kMaxTableSize entries.
bool ReadTable(BlockBodyReader* reader, louds::MarisaIntVector* table) {
  uint64_t length = 0;
  if (!reader->TakeUint64(&length)) {
    LOG(ERROR) << "Cannot read lookup table, buffer too small.";
    return false;
  }
  if (length == 0) {
    LOG(ERROR) << "Cannot read lookup table, size is zero.";
    return false;
  }
  if (length > 0xFFFFFFFFu || !reader->Fits(length)) {
    LOG(ERROR) << "Cannot read lookup table, buffer too small.";
    return false;
  }
  louds::Mapper mapper(reader->TakePadded(length), static_cast<size_t>(length));
  // Mapped into a temporary first, so a refused part leaves the caller's table untouched.
  louds::MarisaIntVector mapped(2);
  // The size limit keeps the highest index at 65534, which lets InitializeAfterRead store it in 16
  // bits.
  if (!mapped.Map(&mapper) || mapper.remaining() != 0 ||
      mapped.Size() > kMaxTableSize) {
    LOG(ERROR) << "Cannot read lookup table, not a table of term ids.";
    return false;
  }
  *table = std::move(mapped);
  return true;
}

}  // namespace

// Walks the ids upwards through GetTerm, so it sees the maps and the trie as one. It reads the
// lexicon live and keeps only a pointer, so the lexicon must outlive it.
class MutableLexicon::Iterator : public LexiconIterator {
 public:
  explicit Iterator(MutableLexicon* lexicon) : lexicon_(lexicon) { Next(); }

  std::pair<int, std::string> Value() const override { return {id_, word_}; }
  void Next() override {
    // Skips ids without a word. With ids 4 and 6 in use and 6 the highest, it stops at 4, then at
    // 6, then looks up 7, finds nothing and is done.
    do {
      ++id_;
      word_ = lexicon_->GetTerm(id_);
    } while (word_ == kUnknownTerm && id_ < lexicon_->MaxTermId());
  }
  bool Done() const override { return word_ == kUnknownTerm; }

 private:
  MutableLexicon* lexicon_;
  int id_ = kNoneTermId;
  std::string word_ = kUnknownTerm;
};

MutableLexicon::MutableLexicon() : trie_(EmptyTrie()) {}

MutableLexicon::~MutableLexicon() = default;

// Hands out the most recently freed id first, and otherwise the next one: a counter at 7 gives 8.
// Once the counter is at kMaxTermId and no id is free, the unknown id tells AddTerm to refuse the
// word.
int MutableLexicon::AllocateTermId() {
  if (!free_ids_.empty()) {
    const int id = free_ids_.back();
    free_ids_.pop_back();
    return id;
  }
  if (next_id_ >= kMaxTermId) return kUnknownTermId;
  return ++next_id_;
}

// Goes from word to trie key to term id. A miss, an exception from the trie and a table entry that
// is no regular id all give the unknown id.
int MutableLexicon::LookupStaticTermId(StringPiece word) const {
  size_t key = 0;
  try {
    marisa::Agent agent;
    agent.set_query(word.data(), word.size());
    if (!trie_->lookup(agent)) return kUnknownTermId;
    key = agent.key().id();
  } catch (const std::exception&) {
    return kUnknownTermId;
  }
  // The trie and the table are stored separately, so a key from one may lie past the end of the
  // other.
  if (key >= key_to_id_.Size()) {
    RecordLmStatus(kStatusTrieAndTableDisagree);
    return kUnknownTermId;
  }
  const int64_t id = key_to_id_.Get(key);
  // Only ids a lexicon hands out stand for words.
  return id >= kFirstRegularTermId && id <= kMaxTermId ? static_cast<int>(id)
                                                       : kUnknownTermId;
}

// The reverse path, from term id to trie key to word.
std::string MutableLexicon::GetStaticTerm(int term_id) const {
  if (term_id < 0 || static_cast<size_t>(term_id) >= id_to_key_.Size()) {
    return kUnknownTerm;
  }
  const int64_t key = id_to_key_.Get(static_cast<size_t>(term_id));
  // BuildFrom stores -1 for an id that has no word.
  if (key < 0) return kUnknownTerm;
  try {
    if (static_cast<uint64_t>(key) >= trie_->num_keys()) {
      RecordLmStatus(kStatusTrieAndTableDisagree);
      return kUnknownTerm;
    }
    marisa::Agent agent;
    agent.set_query(static_cast<size_t>(key));
    trie_->reverse_lookup(agent);
    // The key's bytes belong to the agent, which ends with this block, so they are copied out.
    return std::string(agent.key().ptr(), agent.key().length());
  } catch (const std::exception&) {
    RecordLmStatus(kStatusTrieAndTableDisagree);
    return kUnknownTerm;
  }
}

int MutableLexicon::LookupTermId(StringPiece word) const {
  auto it = added_terms_.find(word.ToString());
  if (it == added_terms_.end()) return LookupStaticTermId(word);
  // The placeholder id marks a trie word that was removed.
  if (it->second == kNoneTermId) return kUnknownTermId;
  return it->second;
}

// Reserved words are answered first and so never get a regular id. Nothing is stored until the
// word has passed the checks, proved to be new and been given an id, so a refusal changes nothing.
int MutableLexicon::AddTerm(StringPiece word) {
  const int reserved = ReservedTermId(word);
  if (reserved < kFirstRegularTermId) return reserved;
  if (word.empty() || word.size() > kMaxWordBytes ||
      !IsStructurallyValidUTF8Piece(word)) {
    RecordLmStatus(kStatusWordRefused);
    return kUnknownTermId;
  }
  int id = LookupTermId(word);
  // Adding a known word again returns its present id and uses up no new one.
  if (id != kUnknownTermId) return id;
  id = AllocateTermId();
  if (id == kUnknownTermId) return id;
  // The two maps mirror each other and must change together. If "cat" with id 9 is removed and
  // "dog" then gets id 9, the entry for 9 turns from empty to "dog", while "cat" keeps its
  // placeholder.
  added_terms_[word.ToString()] = static_cast<uint16_t>(id);
  added_words_[static_cast<uint16_t>(id)] = word.ToString();
  return id;
}

int MutableLexicon::RemoveTerm(StringPiece word) {
  const int id = LookupTermId(word);
  if (id == kUnknownTermId) return id;
  // Erasing the entry instead would let a word that is also in the trie show through again.
  added_terms_[word.ToString()] = kNoneTermId;
  // The empty string does the same for the id: GetTerm stops here and does not ask the trie.
  added_words_[static_cast<uint16_t>(id)] = std::string();
  free_ids_.push_back(static_cast<uint16_t>(id));
  return id;
}

int MutableLexicon::GetTermId(StringPiece word) {
  const int reserved = ReservedTermId(word);
  if (reserved < kFirstRegularTermId) return reserved;
  return LookupTermId(word);
}

std::string MutableLexicon::GetTerm(int term_id) {
  if (term_id >= 0 && term_id < kFirstRegularTermId) return ReservedTerm(term_id);
  // Tested before the cast to 16 bits, which would otherwise turn 65540 into 4 and return another
  // id's word.
  if (term_id < kFirstRegularTermId || term_id > kMaxTermId) return kUnknownTerm;
  auto it = added_words_.find(static_cast<uint16_t>(term_id));
  if (it != added_words_.end()) {
    return it->second.empty() ? std::string(kUnknownTerm) : it->second;
  }
  return GetStaticTerm(term_id);
}

// Rebuilds the counter and the list of free ids from the tables and maps, even when Validate
// fails. With 8 entries in id_to_key_ and an added word at id 10, the highest id is 10, and 8 and
// 9 become free if the maps give them no word.
bool MutableLexicon::InitializeAfterRead(int max_words) {
  const bool valid = Validate(max_words, nullptr);
  int highest = std::max<int>(kNoneTermId, static_cast<int>(id_to_key_.Size()) - 1);
  for (const auto& entry : added_words_) highest = std::max<int>(highest, entry.first);
  free_ids_.clear();
  // Ids are pushed in rising order and taken from the back, so the highest free id is handed out
  // first.
  for (int id = kFirstRegularTermId; id <= highest; ++id) {
    if (GetTerm(id) == kUnknownTerm) free_ids_.push_back(static_cast<uint16_t>(id));
  }
  next_id_ = static_cast<uint16_t>(highest);
  return valid;
}

int MutableLexicon::NumTerms() const {
  // Reserved ids lie at or below kNoneTermId, which is 3: a counter at 7 with two free ids leaves
  // 7 - 2 - 3 = 2 words.
  return static_cast<int>(next_id_) - static_cast<int>(free_ids_.size()) - kNoneTermId;
}

std::unique_ptr<MutableLexiconInterface::LexiconIterator>
MutableLexicon::CreateIterator() {
  return std::make_unique<Iterator>(this);
}

// This and the three node methods below end the process through LOG(FATAL); the return statements
// there only satisfy the signatures.
void MutableLexicon::GetChildren(int64_t, std::vector<int64_t>*) {
  LOG(FATAL) << "GetChildren Not supported";
}

std::string MutableLexicon::NodeIdToTerm(int64_t) {
  LOG(FATAL) << "NodeIdToTerm Not supported";
  return std::string();
}

int64_t MutableLexicon::GetRootNodeId() {
  LOG(FATAL) << "GetRootNodeId Not supported";
  return 0;
}

int MutableLexicon::NodeIdToTermId(int64_t) {
  LOG(FATAL) << "NodeIdToTermId Not supported";
  return kUnknownTermId;
}

// Works in two passes, because marisa assigns key numbers only when the trie is built: the first
// collects the words, the second looks each one up to fill the tables. Term ids are kept. With "b"
// as 4 and "a" as 6, id_to_key_ gets seven entries with -1 at 0 to 3 and at 5, and key_to_id_ gets
// two, holding 4 and 6 in key order. The source must not change between the passes.
std::unique_ptr<MutableLexicon> MutableLexicon::BuildFrom(
    MutableLexiconInterface* source) {
  marisa::Keyset keys;
  int largest = kNoneTermId;
  std::unique_ptr<LexiconIterator> it = source->CreateIterator();
  try {
    for (; !it->Done(); it->Next()) {
      const auto [id, word] = it->Value();
      // Such an id does not fit the tables, so its word is left out and the build goes on.
      if (id > kMaxTermId) {
        LOG(ERROR) << "termid " << id << " too large for MutableLexicon";
        RecordLmStatus(kStatusTrieAndTableDisagree);
        continue;
      }
      // The key set copies the bytes, so the word may go away with this iteration.
      keys.push_back(word.data(), word.size(), 1.0f);
      largest = std::max(largest, id);
    }
  } catch (const std::exception&) {
    LOG(ERROR) << "Error building marisa trie for MutableLexicon";
    RecordLmStatus(kStatusTrieAndTableDisagree);
    return nullptr;
  }
  std::unique_ptr<MutableLexicon> built(new MutableLexicon());
  try {
    built->trie_->build(keys);
  } catch (const std::exception&) {
    LOG(ERROR) << "Error building marisa trie for MutableLexicon";
    RecordLmStatus(kStatusTrieAndTableDisagree);
    return nullptr;
  }
  // Collected here first because the ids turn up in id order while the table can only be appended
  // to in key order. A key that no id claims stays -1, which LookupStaticTermId reads as unknown.
  std::vector<int> key_ids(built->trie_->num_keys(), -1);
  for (int id = 0; id <= largest; ++id) {
    // Reserved ids take up entries without a key, so that a position in the table equals the term
    // id.
    const std::string word =
        id < kFirstRegularTermId ? std::string(kUnknownTerm) : source->GetTerm(id);
    if (word == kUnknownTerm) {
      built->id_to_key_.PushBack(-1);
      continue;
    }
    marisa::Agent agent;
    agent.set_query(word.data(), word.size());
    if (!built->trie_->lookup(agent)) {
      LOG(ERROR) << "Error building marisa trie for MutableLexicon";
      RecordLmStatus(kStatusTrieAndTableDisagree);
      // Each turn of the loop appends exactly one entry, on failure too; leaving one out would
      // shift every later id.
      built->id_to_key_.PushBack(-1);
      continue;
    }
    const size_t key = agent.key().id();
    built->id_to_key_.PushBack(static_cast<int64_t>(key));
    key_ids[key] = id;
  }
  for (int id : key_ids) built->key_to_id_.PushBack(id);
  return built;
}

// The compact form is written from a temporary lexicon with empty maps, so this one keeps its trie
// and maps. If the rebuild fails, nothing is written to the file.
bool MutableLexicon::Write(FILE* file, bool compact) {
  if (!compact) return WriteBlock(file);
  std::unique_ptr<MutableLexicon> rebuilt = BuildFrom(this);
  if (rebuilt == nullptr) return false;
  return rebuilt->WriteBlock(file);
}

// Puts the whole body together in memory before touching the file, so a part that cannot be
// serialized leaves the file as it was. ReadBlock relies on this order of parts: trie, id_to_key_,
// key_to_id_, metadata.
bool MutableLexicon::WriteBlock(FILE* file) const {
  BlockBodyWriter body;
  std::ostringstream trie_bytes;
  try {
    marisa::write(trie_bytes, *trie_);
  } catch (const std::exception&) {
    LOG(ERROR) << "Failed to serialize lexicon trie";
    return false;
  }
  if (!trie_bytes) {
    LOG(ERROR) << "Failed to serialize lexicon trie";
    return false;
  }
  body.AppendUint64(trie_bytes.str().size());
  body.AppendPadded(trie_bytes.str());
  std::string table;
  if (!SerializeTable(id_to_key_, &table)) return false;
  body.AppendLengthPrefixed(table);
  if (!SerializeTable(key_to_id_, &table)) return false;
  body.AppendLengthPrefixed(table);
  MutableLexiconMetadata metadata;
  for (const auto& [id, word] : added_words_) {
    // An empty word marks a freed id. It has to be saved, or the trie's old word for that id would
    // come back after reading.
    if (word.empty()) {
      metadata.add_freed_id(id);
    } else {
      Term* term = metadata.add_term();
      term->set_id(id);
      term->set_text(word);
    }
  }
  for (const auto& [word, id] : added_terms_) {
    // Only the placeholders are written from this map; words with an id have already gone out as
    // terms above.
    if (id == kNoneTermId) metadata.add_removed_term(word);
  }
  body.AppendLengthPrefixed(metadata.SerializeAsString());
  return triemap::WriteBlock(file, body.body(),
                             {"Failed to write lexicon checksum",
                              "Failed to write lexicon size",
                              "Failed to write lexicon"});
}

// Reads one framed block starting at *position, which moves past the block only on success. The
// trie and the tables are mapped in place, so the buffer must outlive the lexicon. The result
// cannot hand out ids correctly until InitializeAfterRead has run.
std::unique_ptr<MutableLexicon> MutableLexicon::ReadBlock(const uint8_t* buffer,
                                                          size_t size,
                                                          size_t* position) {
  const uint8_t* body = nullptr;
  size_t body_size = 0;
  switch (ReadFrame(buffer, size, *position, &body, &body_size)) {
    case FrameResult::kTooSmall:
      LOG(ERROR) << "Cannot read lexicon, buffer too small";
      RecordLmStatus(kStatusLexiconBlock);
      return nullptr;
    case FrameResult::kChecksumMismatch:
      LOG(ERROR) << "Cannot read lexicon, checksums do not match";
      RecordLmStatus(kStatusLexiconBlock);
      return nullptr;
    case FrameResult::kOk:
      break;
  }
  BlockBodyReader reader(body, body_size);
  std::unique_ptr<MutableLexicon> lexicon(new MutableLexicon());

  uint64_t trie_size = 0;
  if (!reader.TakeUint64(&trie_size)) {
    LOG(ERROR) << "Cannot read lexicon trie, buffer too small.";
    RecordLmStatus(kStatusLexiconTrie);
    return nullptr;
  }
  if (trie_size == 0) {
    LOG(ERROR) << "Cannot read lexicon trie, size is zero.";
    RecordLmStatus(kStatusLexiconTrie);
    return nullptr;
  }
  if (trie_size > 0xFFFFFFFFu || !reader.Fits(trie_size)) {
    LOG(ERROR) << "Cannot read lexicon trie, buffer too small.";
    RecordLmStatus(kStatusLexiconTrie);
    return nullptr;
  }
  const uint8_t* trie_bytes = reader.TakePadded(trie_size);
  // The trie library trusts its image: a damaged one behind a matching
  // checksum (a crafted file) would make its lookups read wild.
  if (reinterpret_cast<uintptr_t>(trie_bytes) % 8 != 0 ||
      !louds::CheckMarisaImage(trie_bytes, static_cast<size_t>(trie_size))) {
    LOG(ERROR) << "Cannot read lexicon trie, not a trie.";
    RecordLmStatus(kStatusLexiconTrie);
    return nullptr;
  }
  try {
    auto trie = std::make_unique<marisa::Trie>();
    trie->map(trie_bytes, static_cast<size_t>(trie_size));
    // The trie must account for every byte of its part; throwing here shares the log message and
    // status of the handler below.
    if (trie->io_size() != trie_size) throw std::exception();
    lexicon->trie_ = std::move(trie);
  } catch (const std::exception&) {
    LOG(ERROR) << "Cannot read lexicon trie, not a trie.";
    RecordLmStatus(kStatusLexiconTrie);
    return nullptr;
  }

  // Both tables have the same format, so nothing in ReadTable would notice them being taken in the
  // wrong order.
  if (!ReadTable(&reader, &lexicon->id_to_key_) ||
      !ReadTable(&reader, &lexicon->key_to_id_)) {
    RecordLmStatus(kStatusLexiconTable);
    return nullptr;
  }

  uint64_t length = 0;
  // Zero is allowed here, unlike for the trie and the tables, because a message without entries
  // serializes to no bytes, as happens in the compact form.
  if (!reader.TakeUint64(&length) ||
      (length != 0 && (length > 0xFFFFFFFFu || !reader.Fits(length)))) {
    LOG(ERROR) << "Cannot read lexicon proto, buffer too small.";
    RecordLmStatus(kStatusLexiconMetadata);
    return nullptr;
  }
  if (length != 0) {
    MutableLexiconMetadata metadata;
    if (!metadata.ParseFromArray(reader.TakePadded(length),
                                 static_cast<int>(length))) {
      LOG(ERROR) << "Error parsing lexicon proto.";
      RecordLmStatus(kStatusLexiconMetadata);
      return nullptr;
    }
    // An id outside the ones a lexicon hands out would alias another word
    // in the 16-bit maps.
    auto valid = [](int32_t id) {
      return id >= kFirstRegularTermId && id <= kMaxTermId;
    };
    // Terms, removals and freed ids are applied in this order, so a removal overrides a term with
    // the same word, and a freed id overrides a term with the same id.
    for (const Term& term : metadata.term()) {
      if (!valid(term.id())) {
        LOG(ERROR) << "Invalid lexicon proto: termid " << term.id();
        RecordLmStatus(kStatusLexiconMetadata);
        return nullptr;
      }
      const uint16_t id = static_cast<uint16_t>(term.id());
      lexicon->added_terms_[term.text()] = id;
      lexicon->added_words_[id] = term.text();
    }
    for (const std::string& word : metadata.removed_term()) {
      lexicon->added_terms_[word] = kNoneTermId;
    }
    for (int32_t id : metadata.freed_id()) {
      if (!valid(id)) {
        LOG(ERROR) << "Invalid lexicon proto: freed termid " << id;
        RecordLmStatus(kStatusLexiconMetadata);
        return nullptr;
      }
      lexicon->added_words_[static_cast<uint16_t>(id)] = std::string();
    }
  }
  // Bytes left over mean that the part lengths and the size of the frame disagree.
  if (!reader.AtEnd()) {
    LOG(ERROR) << "Cannot read lexicon, buffer not fully read";
    RecordLmStatus(kStatusLexiconBlock);
    return nullptr;
  }
  *position += kBlockHeaderSize + body_size;
  return lexicon;
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
