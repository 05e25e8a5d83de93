// The unigram ids of a counts LM in ascending order, kept from one
// NextTermId call to the next while the store is unchanged: a walk over
// every word (a dump, a listing of the user's words) then costs a search
// and a lookup per step instead of a scan of the whole top level per step,
// which made such walks quadratic in the number of words.
//
// Readers may walk at once (the user models' holders take a shared lock to
// list words): the index is refilled and searched under a lock of its own.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_UNIGRAM_INDEX_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_UNIGRAM_INDEX_H_

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace keyboard {
namespace lm {
namespace triemap {

class UnigramIndex {
 public:
  // The smallest unigram id above `term_id` that `used(id)` accepts, -1
  // when there is none. `revision` is the store's revision: when it
  // differs from the one the index was made at, `collect(&ids)` appends
  // every unigram id anew (in any order); neither may add or remove ids.
  template <typename Collect, typename Used>
  int Next(uint64_t revision, int term_id, const Collect& collect, const Used& used) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!made_ || revision != revision_) {
      ids_.clear();
      collect(&ids_);
      std::sort(ids_.begin(), ids_.end());
      revision_ = revision;
      made_ = true;
    }
    for (auto it = std::upper_bound(ids_.begin(), ids_.end(), term_id); it != ids_.end(); ++it) {
      if (used(*it)) return *it;
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<int> ids_;
  uint64_t revision_ = 0;
  bool made_ = false;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_UNIGRAM_INDEX_H_
