/*
 * Presents two OpenFst symbol tables as one: a private copy of a base table, which is never
 * changed, and a table of added symbols that takes every change. The base's available key, B, is
 * the border: lookups by key go to one side or the other by comparing with B, while lookups by
 * symbol ask the base first. AugmentedSymbolTable is a thin handle whose calls reach
 * AugmentedSymbolTableImpl through the SymbolTable base class. The implementation also keeps a bit
 * per key and a cached check sum, which changes to the symbols or the name must invalidate.
 */
#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace keyboard {
namespace decoder {

// Held by the SymbolTable base class, whose operations forward here. It is a
// mutable implementation, so the base class makes it private (Copy) before
// any change when it is shared.
class AugmentedSymbolTableImpl : public ::fst::internal::MutableSymbolTableImpl {
 public:
  // The added table starts with the base's name, because Name and SetName work on the added table
  // alone.
  explicit AugmentedSymbolTableImpl(const ::fst::SymbolTable& base)
      : base_(base.Copy()), added_(base.Name()), base_available_key_(base.AvailableKey()) {}

  // The mutex and the cached check sum are not copied: the copy starts with an invalid sum and
  // computes its own when first asked.
  AugmentedSymbolTableImpl(const AugmentedSymbolTableImpl& other)
      : base_(other.base_->Copy()),
        added_(other.added_),  // shares the implementation until a change
        base_available_key_(other.base_available_key_),
        key_bits_(other.key_bits_) {}

  std::unique_ptr<SymbolTableImplBase> Copy() const override {
    return std::make_unique<AugmentedSymbolTableImpl>(*this);
  }

  bool Write(std::ostream& stream) const override { return added_.Write(stream); }

  int64 AddSymbol(SymbolType symbol, int64 key) override {
    // A key below B belongs to the base and cannot be given out, so the request is treated as one
    // without a key. With B = 9, asking for key 3 yields the symbol's existing key or the next
    // free one.
    if (key < base_available_key_) return AddSymbol(symbol);
    const int64 result = added_.AddSymbol(symbol, key);
    ClearBit(result);
    InvalidateCheckSum();
    return result;
  }

  int64 AddSymbol(SymbolType symbol) override {
    int64 key = Find(symbol);
    if (key == ::fst::kNoSymbol) {
      // An empty added table would start numbering at 0, inside the base's range, so the first
      // symbol is given B explicitly. With B = 9 the first added symbol gets 9 and the next one
      // 10.
      key = added_.AddSymbol(
          symbol, added_.NumSymbols() > 0 ? added_.AvailableKey() : base_available_key_);
      InvalidateCheckSum();
    }
    // Outside the branch above, so adding a symbol that already exists also clears its mark.
    ClearBit(key);
    return key;
  }

  void RemoveSymbol(int64 key) override {
    // Base symbols cannot be removed; for a key below B the call just clears the bit.
    if (key >= base_available_key_) added_.RemoveSymbol(key);
    ClearBit(key);
    InvalidateCheckSum();
  }

  std::string Find(int64 key) const override {
    return key < base_available_key_ ? base_->Find(key) : added_.Find(key);
  }

  int64 Find(SymbolType symbol) const override {
    // The base goes first, so a symbol present in both parts answers with its base key.
    const int64 key = base_->Find(symbol);
    return key != ::fst::kNoSymbol ? key : added_.Find(symbol);
  }

  int64 GetNthKey(ssize_t pos) const override {
    if (pos < 0) return ::fst::kNoSymbol;
    const size_t base_count = base_->NumSymbols();
    if (static_cast<size_t>(pos) < base_count) return base_->GetNthKey(pos);
    // Positions continue from the base into the added table: with 4 base symbols, position 4 is
    // added position 0.
    return added_.GetNthKey(pos - static_cast<ssize_t>(base_count));
  }

  const std::string& Name() const override { return added_.Name(); }
  void SetName(const std::string& name) override {
    added_.SetName(name);
    InvalidateCheckSum();
  }

  const std::string& CheckSum() const override { return LabeledCheckSum(); }
  // Computed once per change of the table: readers on several threads each
  // hold the reference they were given, which a recomputation would free
  // under them. As with OpenFst's own tables, a change of the table ends
  // the references.
  const std::string& LabeledCheckSum() const override {
    // The lock covers both the test and the fill, so concurrent readers cannot compute the sum
    // twice.
    std::lock_guard<std::mutex> lock(check_sum_mutex_);
    if (!check_sum_valid_) {
      check_sum_ = base_->LabeledCheckSum() + added_.LabeledCheckSum();
      check_sum_valid_ = true;
    }
    return check_sum_;
  }

  int64 AvailableKey() const override {
    const int64 key = added_.AvailableKey();
    // An available key of 0 means the added table has not handed out a key yet, so the next one is
    // B.
    return key != 0 ? key : base_available_key_;
  }

  size_t NumSymbols() const override {
    return base_->NumSymbols() + added_.NumSymbols();
  }

  const ::fst::SymbolTable& base() const { return *base_; }
  const ::fst::SymbolTable& added() const { return added_; }
  int64 base_available_key() const { return base_available_key_; }

  void MarkAsAdded(int64 key) {
    if (key < 0) return;
    // New bits start out false, so growing the vector marks no key but the one set below.
    if (static_cast<uint64_t>(key) >= key_bits_.size()) key_bits_.resize(key + 1);
    key_bits_[key] = true;
  }

  bool IsMarkedAsAdded(int64 key) const {
    return key >= 0 && static_cast<uint64_t>(key) < key_bits_.size() && key_bits_[key];
  }

 private:
  void InvalidateCheckSum() {
    std::lock_guard<std::mutex> lock(check_sum_mutex_);
    check_sum_valid_ = false;
  }

  void ClearBit(int64 key) {
    if (key >= 0 && static_cast<uint64_t>(key) < key_bits_.size()) key_bits_[key] = false;
  }

  std::unique_ptr<::fst::SymbolTable> base_;
  ::fst::SymbolTable added_;
  int64 base_available_key_;
  // Indexed by key across both parts; it may be shorter than the key range, and a key past its end
  // counts as unmarked.
  std::vector<bool> key_bits_;

  // Mutable because const lookups fill the cache.
  mutable std::mutex check_sum_mutex_;
  mutable std::string check_sum_;
  mutable bool check_sum_valid_ = false;
};

AugmentedSymbolTable::AugmentedSymbolTable(const ::fst::SymbolTable& base)
    : AugmentedSymbolTable(std::make_shared<AugmentedSymbolTableImpl>(base)) {}

AugmentedSymbolTable::AugmentedSymbolTable(std::shared_ptr<AugmentedSymbolTableImpl> impl)
    : ::fst::SymbolTable(std::move(impl)) {}

AugmentedSymbolTable* AugmentedSymbolTable::Copy() const {
  // Builds a new implementation at once. The key bits are copied here, while the added symbols
  // stay shared through OpenFst's own copy on write.
  return new AugmentedSymbolTable(
      std::make_shared<AugmentedSymbolTableImpl>(*Impl<AugmentedSymbolTableImpl>()));
}

const ::fst::SymbolTable& AugmentedSymbolTable::GetBaseSymbols() const {
  return Impl<AugmentedSymbolTableImpl>()->base();
}

const ::fst::SymbolTable& AugmentedSymbolTable::GetAddedSymbols() const {
  return Impl<AugmentedSymbolTableImpl>()->added();
}

int64_t AugmentedSymbolTable::BaseAvailableKey() const {
  return Impl<AugmentedSymbolTableImpl>()->base_available_key();
}

void AugmentedSymbolTable::MarkAsAdded(int64_t key) {
  CHECK(key < AvailableKey());
  // MutableImpl first gives this table a private implementation if it is shared, so a plain
  // SymbolTable copy does not see the new mark.
  MutableImpl<AugmentedSymbolTableImpl>()->MarkAsAdded(key);
}

bool AugmentedSymbolTable::IsMarkedAsAdded(int64_t key) const {
  return Impl<AugmentedSymbolTableImpl>()->IsMarkedAsAdded(key);
}

bool AugmentedSymbolTable::WriteText(std::ostream& stream,
                                     const ::fst::SymbolTableTextOptions& options) const {
  return GetAddedSymbols().WriteText(stream, options);
}

}  // namespace decoder
}  // namespace keyboard
