// Blacklist: one language's blacklist and greylist, kept in memory and
// stored in one file (the bytes of one serialized BlacklistData, its
// checksum as BlacklistChecksum says). Each list keeps at most `capacity`
// words: a full blacklist drops its oldest word (times compared unsigned), a
// full greylist drops its lightest tenth.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-interface.h"
#include "proto/blacklist.pb.h"
#include "util/crc.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Stored files depend on the seed: it never changes.
constexpr uint64_t kBlacklistChecksumSeed = 0x2C5E9A71D3B8F046ull;

// What loading a file found. Only a missing file may be replaced by a new
// one without further thought: the others may hold words the user removed.
enum class BlacklistLoad {
  kLoaded,
  kNoFile,
  // It could not be opened, examined or read (an I/O error, no
  // permission, a link loop): it may read fine later.
  kUnreadable,
  // It was read, or is there, but is no blacklist this code would write:
  // not a regular file, too large, not a BlacklistData, more than ten times
  // the capacity of records, or a wrong checksum.
  kDamaged,
};

// The checksum `data` must carry, ignoring its own checksum field: the
// scrambled CRC-32 (CRC::GetDefault(32, 0)) over, in order:
// kBlacklistChecksumSeed as 8 little-endian bytes; the number of blacklist
// records as 8 little-endian bytes; per record its word bytes and its time
// stamp as 8 little-endian bytes; then, only when there is a greylist
// record, their number as 8 little-endian bytes and per record its word
// bytes and its weight's IEEE bits as 4 little-endian bytes. Records are
// written in no particular order.
uint32_t BlacklistChecksum(const BlacklistData& data);

class Blacklist : public BlacklistInterface {
 public:
  static constexpr int kDefaultCapacity = 1000;
  static constexpr size_t kMaxWordBytes = 100;
  // Larger files are refused unread: a full blacklist of 100-byte words
  // with a full greylist of words of several hundred bytes stays below.
  static constexpr int64_t kMaxFileBytes = 2 << 20;

  explicit Blacklist(int capacity = kDefaultCapacity);
  ~Blacklist() override;

  bool AddTerm(const std::string& word) override;
  bool RemoveTerm(const std::string& word) override;
  bool ContainsTerm(const std::string& word) override;
  std::set<std::string> GetTerms() override;
  // `language` is not used: a single list has one language.
  bool AddToGreylist(const std::string& word, const std::string& language,
                     float delta) override;
  bool RemoveFromGreylist(const std::string& word) override;
  float GetGreylistWeight(const std::string& word) override;

  // Adds the file's words to the lists, the file's time stamps and weights
  // replacing the lists' own; on any failure the lists stay as they were
  // (logged). Meant for a list that holds nothing yet.
  BlacklistLoad Load(const std::string& path);

  // For a list that started without its file's words: until MergeOlder,
  // it remembers which words it lost (removed, or a greylist weight gone to
  // 0 or below) and how far it was asked to lower greylist weights of words
  // it does not hold: for each list at most kMaxTrackedChangesPerCapacity
  // times its capacity of words (later ones are not remembered: logged
  // once), so that the greylist's many changes never crowd out a word
  // removed from the blacklist. Removals of words the list does not hold
  // (learning takes every typed phrase off the list, in case the file holds
  // it) are remembered apart, by fingerprint, up to
  // kMaxTrackedAbsentRemovalsPerCapacity times the capacity, so that they
  // never crowd out a word the session itself took off; a word too long
  // for any file is not remembered at all. What is not remembered errs on
  // the side of the file: its word stays blacklisted.
  void TrackChanges();
  // Adds what `older` (the file's words, read late) holds and this list
  // neither holds nor lost since TrackChanges: the list's own blacklist time
  // stamps are newer and stay. A greylist weight is a count: the file's
  // weight with the session's changes applied to it, from nothing where the
  // session removed the word. Then stops remembering. `older` is another
  // list, not changed, and shared with no other thread.
  void MergeOlder(Blacklist* older);
  static constexpr int kMaxTrackedChangesPerCapacity = 10;
  static constexpr int kMaxTrackedAbsentRemovalsPerCapacity = 64;

  int capacity() const { return capacity_; }
  // Replaces the file at `path` (see file-replace.h); false, with the old
  // file left as it was, when any step fails.
  virtual bool Save(const std::string& path);

 protected:
  // Seconds since the epoch.
  virtual int32_t Now();

 private:
  void PruneLocked();
  void PruneGreylistLocked(size_t size);
  // While tracking: `word` left the blacklist; `held` tells whether this
  // list held it.
  void TrackLostWordLocked(const std::string& word, bool held);
  // Whether the session took `word` off the list (TrackLostWordLocked).
  bool LostLocked(const std::string& word) const;
  // While tracking: the session changed the greylist weight of `word` by
  // `delta`, or (`reset`) removed the word, so that what came before counts
  // for nothing.
  void TrackGreylistChangeLocked(const std::string& word, float delta, bool reset);
  // False, logged once, when a log of `tracked` changes is full.
  bool CanTrackLocked(size_t tracked);

  // Lookups take it shared; changes, and the refresh of a word that a
  // lookup or a repeated add finds, take it exclusively.
  base::Mutex mutex_;
  std::unordered_map<std::string, int32_t> blacklist_;  // guarded by mutex_
  std::unordered_map<std::string, float> greylist_;     // guarded by mutex_
  bool tracking_ = false;                               // guarded by mutex_
  bool tracking_full_logged_ = false;                   // guarded by mutex_
  std::unordered_set<std::string> lost_words_;          // guarded by mutex_
  // Fingerprints (WordFingerprint) of words removed while the list did not
  // hold them.
  std::unordered_set<uint64_t> absent_removals_;  // guarded by mutex_
  bool absent_removals_full_logged_ = false;      // guarded by mutex_
  // The session's changes to a word's greylist weight: whether it was
  // removed (the older weight no longer counts), and the sum of the steps
  // since.
  struct GreylistChange {
    bool reset = false;
    float net = 0;
  };
  std::unordered_map<std::string, GreylistChange> greylist_changes_;  // guarded by mutex_
  const int capacity_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_H_
