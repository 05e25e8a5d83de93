/*
 * Keeps two capped maps under one mutex: removed words with the time each was last met, and
 * weighted-down words with their weights. Load adds a file's records only after its size, format
 * and checksum pass, and Save writes a snapshot of both maps. When the file could not be read,
 * TrackChanges starts logs of the session's removals and weight steps; MergeOlder later replays
 * them on a second list loaded from that file and ends the tracking. The methods ending in Locked
 * expect the caller to hold the mutex.
 */
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/file-read.h"
#include "inputmethod/keyboard/decoder/base/file-replace.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

// Feeds bytes into a running 32-bit CRC whose state is lo_ and hi_. The result depends on the
// order of the calls, so writer and reader must add the same fields in the same order. Finish
// changes the state in place and therefore comes last, once.
class BlacklistChecksumBuilder {
 public:
  BlacklistChecksumBuilder() : crc_(CRC::GetDefault(32, 0)) { crc_->InitialValue(&lo_, &hi_); }

  void AddBytes(const std::string& bytes) { crc_->Extend(&lo_, &hi_, bytes.data(), bytes.size()); }
  // Writes the low byte first whatever the machine's own byte order: 0x0102 with size 2 gives 02
  // 01. The size may be at most 8, the length of the buffer.
  void AddLittleEndian(uint64_t value, int size) {
    uint8_t bytes[8];
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    crc_->Extend(&lo_, &hi_, bytes, static_cast<size_t>(size));
  }
  uint32_t Finish() {
    crc_->Scramble(&lo_, &hi_);
    return static_cast<uint32_t>(lo_);
  }

 private:
  const CRC* const crc_;
  uint64_t lo_ = 0;
  uint64_t hi_ = 0;
};

// A 64-bit FNV-1a hash: two words a session removes share one with odds of
// about n^2 / 2^65, and a shared one only keeps a file's word off the list
// that the session also removed one like.
uint64_t WordFingerprint(const std::string& word) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : word) {
    // Through the unsigned cast a byte such as 0xE9 changes only the low eight bits; a signed char
    // would be extended and flip the upper ones as well.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Takes the exact bits, so 1.0 gives 0x3F800000 and no rounding or text form can make the checksum
// of a stored weight differ.
uint32_t BlacklistFloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

// Covers the seed, the record counts and the records in their stored order, but not the checksum
// field, so Save can fill that in last. Changing the order or width of any field here would make
// existing files fail the check in Load.
uint32_t BlacklistChecksum(const BlacklistData& data) {
  BlacklistChecksumBuilder checksum;
  checksum.AddLittleEndian(kBlacklistChecksumSeed, 8);
  checksum.AddLittleEndian(static_cast<uint64_t>(data.blacklist_record_size()), 8);
  for (const BlacklistRecord& record : data.blacklist_record()) {
    checksum.AddBytes(record.word());
    checksum.AddLittleEndian(static_cast<uint64_t>(record.timestamp()), 8);
  }
  // An empty greylist adds nothing, not even its count, so such data has the same checksum as the
  // blacklist part alone.
  if (data.greylist_record_size() > 0) {
    checksum.AddLittleEndian(static_cast<uint64_t>(data.greylist_record_size()), 8);
    for (const GreylistRecord& record : data.greylist_record()) {
      checksum.AddBytes(record.word());
      checksum.AddLittleEndian(BlacklistFloatBits(record.weight()), 4);
    }
  }
  return checksum.Finish();
}

// The capacity bounds each of the two maps separately.
Blacklist::Blacklist(int capacity) : capacity_(capacity) {}

Blacklist::~Blacklist() = default;

// Seconds cut to 32 bits. From 2^31 on, in 2038, the stored value is negative, which is why times
// are compared as unsigned.
int32_t Blacklist::Now() { return static_cast<int32_t>(time(nullptr)); }

bool Blacklist::AddTerm(const std::string& word) {
  if (word.size() > kMaxWordBytes) return false;
  const int32_t now = Now();
  base::MutexLock lock(&mutex_);
  auto found = blacklist_.find(word);
  if (found != blacklist_.end()) {
    // Moves the time forward only: after the clock was set back, the later time stays.
    if (static_cast<uint32_t>(now) > static_cast<uint32_t>(found->second)) found->second = now;
    return false;
  }
  blacklist_.emplace(word, now);
  // Adding the word cancels an earlier removal in both logs, so that MergeOlder no longer holds
  // back the file's entry for it.
  if (tracking_) {
    lost_words_.erase(word);
    absent_removals_.erase(WordFingerprint(word));
  }
  PruneLocked();
  return true;
}

bool Blacklist::RemoveTerm(const std::string& word) {
  base::MutexLock lock(&mutex_);
  const bool held = blacklist_.erase(word) > 0;
  // Also a word the list does not hold: the file may.
  if (tracking_) TrackLostWordLocked(word, held);
  return held;
}

// A miss needs only the shared lock, so lookups of ordinary words do not block each other. A hit
// takes the exclusive lock to write the new time.
bool Blacklist::ContainsTerm(const std::string& word) {
  {
    base::ReaderMutexLock lock(&mutex_);
    if (blacklist_.find(word) == blacklist_.end()) return false;
  }
  const int32_t now = Now();
  base::MutexLock lock(&mutex_);
  // The word is looked up again because another thread may have removed or pruned it between the
  // two locks. Assigning by key would put it back.
  auto found = blacklist_.find(word);
  if (found != blacklist_.end()) found->second = now;
  return true;
}

std::set<std::string> Blacklist::GetTerms() {
  base::ReaderMutexLock lock(&mutex_);
  std::set<std::string> terms;
  for (const auto& entry : blacklist_) terms.insert(entry.first);
  return terms;
}

bool Blacklist::AddToGreylist(const std::string& word, const std::string& /*language*/,
                              float delta) {
  base::MutexLock lock(&mutex_);
  // A NaN step spoils the weight: the word starts again from nothing.
  const bool spoiled = std::isnan(delta);
  if (tracking_) TrackGreylistChangeLocked(word, spoiled ? 0 : delta, spoiled);
  auto found = greylist_.find(word);
  if (found != greylist_.end()) {
    found->second += delta;
    // The negated test is also true for NaN, which a plain comparison with 0 would leave in the
    // map. A weight of 0.5 with a step of -0.5 becomes 0 and goes.
    if (!(found->second > 0)) greylist_.erase(found);
    return false;
  }
  if (!(delta > 0)) return false;
  if (greylist_.size() >= static_cast<size_t>(capacity_)) {
    // Makes room for a tenth of the capacity at once, so that a full greylist is not sorted again
    // for every new word: a capacity of 1000 is cut to 900 or fewer.
    PruneGreylistLocked(static_cast<size_t>(capacity_) * 9 / 10);
  }
  greylist_.emplace(word, delta);
  return true;
}

bool Blacklist::RemoveFromGreylist(const std::string& word) {
  base::MutexLock lock(&mutex_);
  if (tracking_) TrackGreylistChangeLocked(word, 0, /*reset=*/true);
  return greylist_.erase(word) > 0;
}

// From here on removals and greylist steps are logged until MergeOlder. Added words need no log,
// as the list itself holds them.
void Blacklist::TrackChanges() {
  base::MutexLock lock(&mutex_);
  tracking_ = true;
}

// Called with the size of one log at a time, so the lost words and the greylist changes each get
// the full limit. Raising the capacity to at least 1 keeps a zero or negative one from giving a
// zero or, once cast, huge limit.
bool Blacklist::CanTrackLocked(size_t tracked) {
  const size_t limit = static_cast<size_t>(kMaxTrackedChangesPerCapacity) *
                       static_cast<size_t>(std::max(capacity_, 1));
  if (tracked < limit) return true;
  if (!tracking_full_logged_) {
    LOG(WARNING) << "Too many changes to a blacklist whose file is unread: later ones may be "
                 << "undone when it is read";
    tracking_full_logged_ = true;
  }
  return false;
}

void Blacklist::TrackLostWordLocked(const std::string& word, bool held) {
  // No file holds a word this long: the list never loads one.
  if (word.size() > kMaxWordBytes) return;
  if (held) {
    // A word logged already is passed over first, so removing it again neither needs room nor sets
    // off the warning.
    if (lost_words_.count(word) > 0 || !CanTrackLocked(lost_words_.size())) return;
    lost_words_.insert(word);
    return;
  }
  const size_t limit = static_cast<size_t>(kMaxTrackedAbsentRemovalsPerCapacity) *
                       static_cast<size_t>(std::max(capacity_, 1));
  if (absent_removals_.size() >= limit) {
    if (!absent_removals_full_logged_) {
      LOG(WARNING) << "Too many words taken off a blacklist whose file is unread: the file "
                   << "keeps later ones";
      absent_removals_full_logged_ = true;
    }
    return;
  }
  // Only the hash is kept: any word may be asked for here, and a fixed eight bytes of data each
  // keeps a long log small.
  absent_removals_.insert(WordFingerprint(word));
}

bool Blacklist::LostLocked(const std::string& word) const {
  return lost_words_.count(word) > 0 || absent_removals_.count(WordFingerprint(word)) > 0;
}

// Folds all changes of a word into one entry: whether the file's weight still counts, and the sum
// of the steps since. The steps +0.5, removal, +0.2 end as a reset with 0.2, so the merge gives
// 0.2 whatever the file says.
void Blacklist::TrackGreylistChangeLocked(const std::string& word, float delta, bool reset) {
  auto found = greylist_changes_.find(word);
  if (found == greylist_changes_.end()) {
    if (!CanTrackLocked(greylist_changes_.size())) return;
    found = greylist_changes_.emplace(word, GreylistChange()).first;
  }
  if (reset) {
    found->second = {true, 0};
  } else {
    found->second.net += delta;
  }
}

void Blacklist::MergeOlder(Blacklist* older) {
  // Both mutexes are locked below; merging a list into itself would lock the same one twice.
  CHECK(older != this);
  base::ReaderMutexLock older_lock(&older->mutex_);
  base::MutexLock lock(&mutex_);
  for (const auto& [word, seen] : older->blacklist_) {
    if (!LostLocked(word)) blacklist_.emplace(word, seen);  // keeps a newer one
  }
  // The session's weights replayed on the file's: a word the session changed
  // weighs the file's weight (nothing after a removal) plus the session's
  // steps; a word it did not change keeps the file's.
  for (const auto& [word, change] : greylist_changes_) {
    auto in_file = older->greylist_.find(word);
    // The file's entry is read only when it exists and was not reset. A file weight of 2 with
    // steps of -0.5 gives 1.5; a file weight of 0.25 with the same steps gives -0.25, and the word
    // is erased.
    const float before = change.reset || in_file == older->greylist_.end() ? 0 : in_file->second;
    const float merged = before + change.net;
    if (merged > 0) {
      greylist_[word] = merged;
    } else {
      greylist_.erase(word);
    }
  }
  for (const auto& [word, weight] : older->greylist_) {
    // Held and unchanged: changes the log could not keep; the session's stays.
    if (greylist_changes_.count(word) == 0) greylist_.emplace(word, weight);
  }
  // Pruned only after both sides are in, so that the oldest words of the union go, whichever side
  // they came from.
  PruneLocked();
  PruneGreylistLocked(static_cast<size_t>(capacity_));
  // The list now includes the file's words. Clearing the logs and the warning flags lets a later
  // TrackChanges start from nothing.
  tracking_ = false;
  tracking_full_logged_ = false;
  absent_removals_full_logged_ = false;
  lost_words_.clear();
  absent_removals_.clear();
  greylist_changes_.clear();
}

float Blacklist::GetGreylistWeight(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  auto found = greylist_.find(word);
  return found == greylist_.end() ? 0.0f : found->second;
}

void Blacklist::PruneLocked() {
  if (blacklist_.size() > static_cast<size_t>(capacity_)) {
    // The oldest words go, as if removed one at a time: among equal times
    // the one met last first. Erasing keeps the others' iteration order.
    struct Entry {
      uint32_t time;  // unsigned: times past 2038 still count as later
      size_t position;
      std::unordered_map<std::string, int32_t>::iterator word;
    };
    std::vector<Entry> entries;
    entries.reserve(blacklist_.size());
    size_t position = 0;
    for (auto it = blacklist_.begin(); it != blacklist_.end(); ++it) {
      entries.push_back({static_cast<uint32_t>(it->second), position++, it});
    }
    const size_t excess = blacklist_.size() - static_cast<size_t>(capacity_);
    // Puts the words to drop in front without sorting the rest. With a capacity of 3 and times 10
    // 20 20 30 40 the excess is 2: the 10 goes, and of the two 20s the one with the higher
    // position. The excess is at least 1 here, so the index is valid.
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(excess) - 1,
                     entries.end(), [](const Entry& a, const Entry& b) {
                       return a.time != b.time ? a.time < b.time : a.position > b.position;
                     });
    // Erasing from an unordered_map leaves iterators to other elements valid, so the stored ones
    // can be used in turn.
    for (size_t i = 0; i < excess; ++i) blacklist_.erase(entries[i].word);
  }
  PruneGreylistLocked(static_cast<size_t>(capacity_));
}

void Blacklist::PruneGreylistLocked(size_t size) {
  if (greylist_.size() <= size) return;
  std::vector<float> weights;
  weights.reserve(greylist_.size());
  for (const auto& entry : greylist_) weights.push_back(entry.second);
  std::sort(weights.begin(), weights.end());
  // The largest weight that has to go. For 0.1 0.2 0.2 0.5 0.9 and a size of 3 this is index 1, or
  // 0.2. Equal weights go together, so here two words stay, not three, and the choice does not
  // depend on the map's order.
  const float threshold = weights[weights.size() - size - 1];
  for (auto it = greylist_.begin(); it != greylist_.end();) {
    it = it->second <= threshold ? greylist_.erase(it) : std::next(it);
  }
}

// Adds to what the list already holds and leaves it untouched unless the result is kLoaded. The
// other results matter to ReadFile in BlacklistAssembly: a damaged file is moved aside, while an
// unreadable one stays in place to be tried again.
BlacklistLoad Blacklist::Load(const std::string& path) {
  const BoundedFileRead read = ReadBoundedRegularFile(path, kMaxFileBytes);
  switch (read.outcome) {
    case BoundedFileRead::kRead:
      break;
    case BoundedFileRead::kAbsent:
      LOG(INFO) << "No blacklist file for a language. "
                << "(This is OK if the language is loaded for the first time.) " << path;
      return BlacklistLoad::kNoFile;
    case BoundedFileRead::kCannotOpen:
      LOG(ERROR) << "Cannot open fd for " << path << " (" << read.error << ")";
      return BlacklistLoad::kUnreadable;
    case BoundedFileRead::kCannotStat:
      LOG(ERROR) << "Cannot stat " << path << " (" << read.error << ")";
      return BlacklistLoad::kUnreadable;
    case BoundedFileRead::kNotRegularFile:
    case BoundedFileRead::kTooLarge:
      LOG(ERROR) << "Not a blacklist file: " << path;
      return BlacklistLoad::kDamaged;
    case BoundedFileRead::kCannotStream:
      LOG(ERROR) << "Cannot fdopen " << path;
      return BlacklistLoad::kUnreadable;
    case BoundedFileRead::kShortRead:
      LOG(ERROR) << "Failed to read data from " << path;
      return BlacklistLoad::kUnreadable;
  }
  BlacklistData data;
  if (!data.ParseFromString(read.bytes)) {
    LOG(ERROR) << "Failed to parse data from " << path;
    return BlacklistLoad::kDamaged;
  }
  // A file this code wrote never holds more than the capacity of either
  // list; many more would only cost memory.
  const int max_records = 10 * capacity_;
  // Checked before any record is hashed or stored. A file between one and ten times the capacity
  // is still accepted, and PruneLocked cuts it down at the end.
  if (data.blacklist_record_size() > max_records || data.greylist_record_size() > max_records) {
    LOG(ERROR) << "Too many records in " << path;
    return BlacklistLoad::kDamaged;
  }
  const uint32_t computed = BlacklistChecksum(data);
  if (computed != data.checksum()) {
    LOG(ERROR) << "Invalid check sum " << path << " (" << data.checksum() << " != " << computed
               << ")";
    return BlacklistLoad::kDamaged;
  }
  // Reading, parsing and checking are done by now, so other threads wait only while the records
  // are copied in.
  base::MutexLock lock(&mutex_);
  for (const BlacklistRecord& record : data.blacklist_record()) {
    // The file's time replaces one already held, and of two records for the same word the last one
    // counts.
    blacklist_[record.word()] = static_cast<int32_t>(record.timestamp());
  }
  for (const GreylistRecord& record : data.greylist_record()) {
    // Weights are above 0 by definition; a record without one would be a
    // word that no lookup can tell from an absent one.
    if (record.weight() > 0) greylist_[record.word()] = record.weight();
  }
  PruneLocked();
  return BlacklistLoad::kLoaded;
}

bool Blacklist::Save(const std::string& path) {
  BlacklistData data;
  {
    // The lock covers only the copy into the message; lookups and changes go on during the hashing
    // and the file write, and a change made then waits for the next save.
    base::ReaderMutexLock lock(&mutex_);
    data.mutable_blacklist_record()->Reserve(static_cast<int>(blacklist_.size()));
    for (const auto& [word, seen] : blacklist_) {
      BlacklistRecord* record = data.add_blacklist_record();
      record->set_word(word);
      record->set_timestamp(seen);
    }
    data.mutable_greylist_record()->Reserve(static_cast<int>(greylist_.size()));
    for (const auto& [word, weight] : greylist_) {
      GreylistRecord* record = data.add_greylist_record();
      record->set_word(word);
      record->set_weight(weight);
    }
  }
  // Computed once all records are in. The maps have no fixed order, but Load hashes the records in
  // the order they have in the file, so the two sums agree.
  data.set_checksum(BlacklistChecksum(data));
  std::string bytes;
  if (!data.SerializeToString(&bytes)) {
    LOG(ERROR) << "Serializing message failed. " << data.ByteSizeLong();
    return false;
  }
  // A failed write leaves the list in memory as it was, so a later save can try again.
  if (!ReplaceFileContents(path, bytes)) {
    LOG(ERROR) << "Cannot save the blacklist to " << path;
    return false;
  }
  return true;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
