#include "util/shrunk_array.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace {

constexpr int kProfileBits = 2;
constexpr int kMaxWidth = 64;
// Offsets and offset_base are bit positions in 51-bit fields.
constexpr uint64_t kOffsetMax = (uint64_t{1} << 51) - 1;
constexpr uint64_t kint64max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kNoCost = std::numeric_limits<uint64_t>::max();

int BitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

uint64_t Field(uint64_t word, int shift, int width) {
  return (word >> shift) & ((uint64_t{1} << width) - 1);
}

// Bits of the profile index of `n` (at least 1) elements: five words per
// full block of 128; the last block ends after its offsets word (fewer than
// 64 elements), after its third profile word (64-95) or inside its fourth,
// right after the profiles of its elements.
uint64_t IndexBits(uint64_t n) {
  const uint64_t full_blocks = (n - 1) / 128;
  const uint64_t last = (n - 1) % 128;
  uint64_t bits = full_blocks * 5 * 64;
  if (last < 64) return bits + 3 * 64;
  if (last < 96) return bits + 4 * 64;
  return bits + 4 * 64 + 2 * (last - 95);
}

// Unpacked header fields, as stored (no validation).
struct HeaderFields {
  uint64_t lo;  // bits 0-63
  uint64_t hi;  // bits 64-127
  int width_main[ShrunkArray::kNumProfiles];
  int width_lex[ShrunkArray::kNumLexWidths];
  uint64_t offset_base;
  bool indexed;

  explicit HeaderFields(const ShrunkArray::Header& header) {
    lo = header.word[0] | uint64_t{header.word[1]} << 32;
    hi = header.word[2] | uint64_t{header.word[3]} << 32;
    width_main[3] = static_cast<int>(Field(lo, 0, 7));
    offset_base = lo >> 13;
    for (int p = 0; p < 3; ++p) {
      width_main[p] = static_cast<int>(Field(hi, 14 * p, 7));
      width_lex[p] = static_cast<int>(Field(hi, 14 * p + 7, 7));
    }
    width_lex[3] = static_cast<int>(Field(hi, 42, 7));
    width_lex[4] = static_cast<int>(Field(hi, 49, 6)) + 1;
    width_lex[5] = static_cast<int>(Field(hi, 55, 6)) + 1;
    width_lex[6] = static_cast<int>(Field(lo, 7, 6)) + 1;
    indexed = (hi >> 63) != 0;
  }

  bool sub_lexicons() const { return width_lex[3] != 0; }
  uint64_t reserved() const { return Field(hi, 61, 2); }
};

ShrunkArray::Header PackHeader(const int width_main[4], const int width_lex[7],
                               uint64_t offset_base, bool indexed) {
  // Unused widths (-1) are stored as 0; so are the sub-lexicon widths when
  // profile 3 stores its values directly.
  auto stored = [](int width) {
    return static_cast<uint64_t>(std::max(width, 0));
  };
  const bool sub = width_lex[3] > 0;
  auto stored_minus_one = [&](int width) {
    return sub ? static_cast<uint64_t>(width - 1) : uint64_t{0};
  };
  uint64_t lo = stored(width_main[3]) | stored_minus_one(width_lex[6]) << 7 |
                offset_base << 13;
  uint64_t hi = 0;
  for (int p = 0; p < 3; ++p) {
    hi |= stored(width_main[p]) << (14 * p);
    hi |= stored(width_lex[p]) << (14 * p + 7);
  }
  hi |= stored(width_lex[3]) << 42;
  hi |= stored_minus_one(width_lex[4]) << 49;
  hi |= stored_minus_one(width_lex[5]) << 55;
  hi |= uint64_t{indexed} << 63;
  ShrunkArray::Header header;
  header.word[0] = static_cast<uint32_t>(lo);
  header.word[1] = static_cast<uint32_t>(lo >> 32);
  header.word[2] = static_cast<uint32_t>(hi);
  header.word[3] = static_cast<uint32_t>(hi >> 32);
  return header;
}

// ---------------------------------------------------------------------------
// Counting distinct values.

// Open-addressing table (linear probing, load at most 0.8) from each distinct
// value to its number of occurrences.
class DistinctValues {
 public:
  DistinctValues() { Resize(16); }

  void Add(uint64_t value) {
    size_t slot = Probe(value);
    if (slots_[slot].count == 0) {
      if ((size_ + 1) * 5 > slots_.size() * 4) {
        Resize(slots_.size() * 2);
        slot = Probe(value);
      }
      slots_[slot].key = value;
      ++size_;
    }
    ++slots_[slot].count;
  }

  // Slot of a value that was added.
  size_t Find(uint64_t value) const { return Probe(value); }

  size_t capacity() const { return slots_.size(); }
  size_t size() const { return size_; }
  bool used(size_t slot) const { return slots_[slot].count != 0; }
  uint64_t key(size_t slot) const { return slots_[slot].key; }
  uint64_t count(size_t slot) const { return slots_[slot].count; }

 private:
  struct Slot {
    uint64_t key;
    uint64_t count;  // 0: empty
  };

  size_t Probe(uint64_t value) const {
    // splitmix64's finaliser; the top bits pick the slot.
    uint64_t h = value;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    const size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>(h >> (64 - log2_capacity_)) & mask;
    while (slots_[slot].count != 0 && slots_[slot].key != value) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  void Resize(size_t capacity) {
    std::vector<Slot> old(capacity, Slot{0, 0});
    old.swap(slots_);
    log2_capacity_ = BitLength(capacity) - 1;
    for (const Slot& s : old) {
      if (s.count != 0) slots_[Probe(s.key)] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  int log2_capacity_ = 0;
};

// ---------------------------------------------------------------------------
// Width search.

// Occurrences (or distinct values) by bit length.
using LengthHistogram = std::array<uint64_t, kMaxWidth + 1>;

// Cheapest ways to store values directly in a few fixed widths, each value in
// the narrowest width that holds it. Only bit lengths that occur are worth a
// width. Cost(m, i): at most m widths, the widest being lengths()[i], for all
// values of bit length up to lengths()[i].
class DirectWidths {
 public:
  DirectWidths(const LengthHistogram& occurrences, int max_widths) {
    std::vector<uint64_t> cumulative;
    uint64_t total = 0;
    for (int b = 0; b <= kMaxWidth; ++b) {
      if (occurrences[b] == 0) continue;
      total += occurrences[b];
      lengths_.push_back(b);
      cumulative.push_back(total);
    }
    const size_t n = lengths_.size();
    cost_.assign(max_widths + 1, std::vector<uint64_t>(n, kNoCost));
    previous_.assign(max_widths + 1, std::vector<int>(n, -1));
    for (int m = 1; m <= max_widths; ++m) {
      for (size_t i = 0; i < n; ++i) {
        if (m == 1) {
          cost_[1][i] = lengths_[i] * cumulative[i];
          continue;
        }
        // Fewer widths first, so that ties keep the simpler layout.
        cost_[m][i] = cost_[m - 1][i];
        previous_[m][i] = kFewer;
        for (size_t a = 0; a < i; ++a) {
          const uint64_t c =
              cost_[m - 1][a] + lengths_[i] * (cumulative[i] - cumulative[a]);
          if (c < cost_[m][i]) {
            cost_[m][i] = c;
            previous_[m][i] = static_cast<int>(a);
          }
        }
      }
    }
  }

  const std::vector<int>& lengths() const { return lengths_; }
  bool empty() const { return lengths_.empty(); }
  uint64_t Cost(int m, size_t i) const { return cost_[m][i]; }

  // Ascending widths of the choice behind Cost(m, i).
  std::vector<int> Widths(int m, size_t i) const {
    std::vector<int> widths;
    int j = static_cast<int>(i);
    while (m >= 1) {
      const int previous = previous_[m][j];
      if (previous == kFewer) {
        --m;
        continue;
      }
      widths.push_back(lengths_[j]);
      if (m == 1 || previous < 0) break;
      j = previous;
      --m;
    }
    std::reverse(widths.begin(), widths.end());
    return widths;
  }

 private:
  static constexpr int kFewer = -2;
  std::vector<int> lengths_;
  std::vector<std::vector<uint64_t>> cost_;
  std::vector<std::vector<int>> previous_;
};

// Profile 3 through its four sub-lexicons: the values sorted and cut into
// four ranges of ceil((n - j) / 4) values, each range stored in the bit
// length of its largest value, every element coded in bit_length(n - 1).
struct SubLexicons {
  int main_width = 0;
  int widths[4] = {1, 1, 1, 1};
  uint64_t lex_bits = 0;
  uint64_t value_bits = 0;
};

uint64_t SubLexiconLength(uint64_t n, int j) { return (n - j + 3) / 4; }

// `distinct`: the values by bit length; `occurrences`: their elements.
bool PlanSubLexicons(const LengthHistogram& distinct, uint64_t occurrences,
                     SubLexicons* plan) {
  uint64_t n = 0;
  for (uint64_t d : distinct) n += d;
  if (n == 0) return false;
  *plan = SubLexicons();
  plan->main_width = BitLength(n - 1);
  plan->value_bits = occurrences * plan->main_width;
  uint64_t end = 0;  // sorted position after range j
  int b = 0;
  uint64_t below = distinct[0];  // values of bit length <= b
  for (int j = 0; j < 4; ++j) {
    const uint64_t length = SubLexiconLength(n, j);
    if (length == 0) continue;
    end += length;
    while (below < end) below += distinct[++b];
    plan->widths[j] = std::max(b, 1);
    plan->lex_bits += length * plan->widths[j];
  }
  return true;
}

// ---------------------------------------------------------------------------
// The builder.

template <typename T>
class ShrunkArrayBuilder {
 public:
  ShrunkArrayBuilder(const T* values, size_t count, int complexity,
                     std::vector<uint64_t>* out, ShrunkArray::Header* header)
      : values_(values),
        positions_(count),
        complexity_(complexity),
        out_(out),
        header_(header) {}

  void Build() {
    CHECK_GE(complexity_, 1);
    CHECK_LE(complexity_, 3);
    if (positions_ == 0) {
      *header_ = ShrunkArray::Header{{0, 0, 0, 0}};
      return;
    }
    uint64_t max_value = 0;
    for (uint64_t i = 0; i < positions_; ++i) {
      max_value = std::max<uint64_t>(max_value, values_[i]);
    }
    width_max_ = BitLength(max_value);
    if (width_max_ > 0) {
      CHECK_LE(positions_, kint64max / width_max_)
          << ": ShrunkArray raw input too big";
    }
    std::fill(best_width_main_, best_width_main_ + 4, -1);
    std::fill(best_width_lex_, best_width_lex_ + 7, -1);
    if (complexity_ == 1) {
      best_width_main_[3] = width_max_;
      best_indexed_ = false;
      best_bits_ = positions_ * width_max_;
      WritePlainDirect();
    } else {
      CountValues();
      Search();
      Assign();
      Write();
    }
    const uint64_t written =
        uint64_t{out_->size()} * 64 + bits_buffered_ - start_bits_;
    FlushBits();
    CHECK_EQ(written, best_bits_);
    *header_ = PackHeader(best_width_main_, best_width_lex_, offset_base_,
                          best_indexed_);
  }

 private:
  // A choice of widths: lexicon profiles 0..num_lex-1 take the most frequent
  // repeated values, the others store values directly, profile 3 directly or
  // through its sub-lexicons.
  struct Choice {
    uint64_t bits = kNoCost;
    int num_lex = 0;
    int lex_main[3] = {0, 0, 0};
    // Profile 3 direct: how many direct widths, profile 3's included.
    int max_direct = 4;
    bool sub_lexicons = false;
    // Profile 3 through sub-lexicons: the widest direct profile among 0..2
    // as an index into single_widths_->lengths(), or -1 for none.
    int widest_single = -1;
  };

  // What the values left after the lexicon profiles cost: the repeated
  // values from some rank on, and the values that occur once ("singles").
  struct Rest {
    LengthHistogram occurrences{};  // repeated values only
    LengthHistogram distinct{};
    uint64_t total_occurrences = 0;
    std::unique_ptr<DirectWidths> direct;  // all of them, profile 3 direct
    // Per option of widest_single (+1): profile 3 through sub-lexicons.
    std::vector<SubLexicons> sub;
    std::vector<bool> sub_valid;
  };

  void CountValues() {
    for (uint64_t i = 0; i < positions_; ++i) values_table_.Add(values_[i]);
    // Repeated values by decreasing count, ties by increasing value.
    for (size_t slot = 0; slot < values_table_.capacity(); ++slot) {
      if (!values_table_.used(slot)) continue;
      if (values_table_.count(slot) >= 2) {
        repeated_.push_back(slot);
      } else {
        ++singles_[BitLength(values_table_.key(slot))];
      }
    }
    std::sort(repeated_.begin(), repeated_.end(), [this](size_t a, size_t b) {
      const uint64_t ca = values_table_.count(a), cb = values_table_.count(b);
      if (ca != cb) return ca > cb;
      return values_table_.key(a) < values_table_.key(b);
    });
    rank_counts_.resize(repeated_.size() + 1);
    rank_lengths_.resize(repeated_.size());
    for (size_t r = 0; r < repeated_.size(); ++r) {
      rank_counts_[r + 1] = rank_counts_[r] + values_table_.count(repeated_[r]);
      rank_lengths_[r] =
          static_cast<uint8_t>(BitLength(values_table_.key(repeated_[r])));
    }
    // Range maxima of bit lengths over ranks (segment tree).
    tree_size_ = 1;
    while (tree_size_ < repeated_.size()) tree_size_ *= 2;
    length_tree_.assign(2 * tree_size_, 0);
    for (size_t r = 0; r < repeated_.size(); ++r) {
      length_tree_[tree_size_ + r] = rank_lengths_[r];
    }
    for (size_t i = tree_size_ - 1; i >= 1; --i) {
      length_tree_[i] = std::max(length_tree_[2 * i], length_tree_[2 * i + 1]);
    }
  }

  int MaxLength(size_t begin, size_t end) const {  // ranks [begin, end)
    uint8_t result = 0;
    for (size_t lo = begin + tree_size_, hi = end + tree_size_; lo < hi;
         lo /= 2, hi /= 2) {
      if (lo & 1) result = std::max(result, length_tree_[lo++]);
      if (hi & 1) result = std::max(result, length_tree_[--hi]);
    }
    return result;
  }

  // Lexicon profile holding ranks [begin, begin + 2^main): returns the bits
  // of its elements and sets those of its lexicon. A stored lexicon width of
  // 0 means direct storage, so a lexicon of zeros still takes 1 bit an entry.
  uint64_t LexiconProfileBits(size_t begin, int main,
                              uint64_t* lex_bits) const {
    const size_t end = begin + (size_t{1} << main);
    *lex_bits = (uint64_t{1} << main) * std::max(MaxLength(begin, end), 1);
    return (rank_counts_[end] - rank_counts_[begin]) * main;
  }

  // Completes `rest` from its histograms of repeated values.
  void PlanRest(Rest* rest) const {
    LengthHistogram all = rest->occurrences;
    for (int b = 0; b <= kMaxWidth; ++b) all[b] += singles_[b];
    rest->direct = std::make_unique<DirectWidths>(all, 4);
    // Profile 3 takes the rest of the repeated values and the singles wider
    // than the widest direct profile.
    const std::vector<int>& single_lengths = single_widths_->lengths();
    rest->sub.resize(single_lengths.size() + 1);
    rest->sub_valid.resize(single_lengths.size() + 1);
    for (size_t t = 0; t <= single_lengths.size(); ++t) {
      const int widest = t == 0 ? -1 : single_lengths[t - 1];
      LengthHistogram distinct = rest->distinct;
      uint64_t occurrences = rest->total_occurrences;
      for (int b = widest + 1; b <= kMaxWidth; ++b) {
        distinct[b] += singles_[b];
        occurrences += singles_[b];
      }
      rest->sub_valid[t] =
          PlanSubLexicons(distinct, occurrences, &rest->sub[t]);
    }
  }

  static uint64_t Padding(uint64_t lex_bits) {
    return (64 - lex_bits % 64) % 64;
  }

  void Consider(const Choice& choice) {
    if (choice.bits < best_.bits) best_ = choice;
  }

  // Evaluates every choice with the given lexicon profiles.
  void Evaluate(int num_lex, const int* lex_main) {
    size_t rank = 0;
    uint64_t lex_bits = 0;
    uint64_t value_bits = 0;
    for (int p = 0; p < num_lex; ++p) {
      uint64_t bits;
      value_bits += LexiconProfileBits(rank, lex_main[p], &bits);
      lex_bits += bits;
      rank += size_t{1} << lex_main[p];
    }
    const Rest& rest = rests_.at(rank);
    Choice choice;
    choice.num_lex = num_lex;
    std::copy(lex_main, lex_main + num_lex, choice.lex_main);
    const uint64_t index_bits = IndexBits(positions_);

    // Profile 3 direct, with up to 3 - num_lex other direct profiles; without
    // lexicons also profile 3 alone (no index).
    const int direct_choices[2] = {4 - num_lex, num_lex == 0 ? 1 : 0};
    for (int m : direct_choices) {
      if (m == 0) continue;
      uint64_t bits = lex_bits + value_bits;
      size_t widths = 0;
      if (!rest.direct->empty()) {
        const size_t last = rest.direct->lengths().size() - 1;
        bits += rest.direct->Cost(m, last);
        widths = rest.direct->Widths(m, last).size();
      }
      if (num_lex > 0 || widths > 1) bits += index_bits + Padding(lex_bits);
      choice.bits = bits;
      choice.sub_lexicons = false;
      choice.max_direct = m;
      Consider(choice);
    }
    // Profile 3 through sub-lexicons; singles that fit go direct.
    const int direct_profiles = 3 - num_lex;
    for (size_t t = 0; t < rest.sub.size(); ++t) {
      if (!rest.sub_valid[t]) continue;
      if (t > 0 && direct_profiles == 0) break;
      const SubLexicons& sub = rest.sub[t];
      uint64_t bits = lex_bits + value_bits + sub.lex_bits + sub.value_bits;
      if (t > 0) bits += single_widths_->Cost(direct_profiles, t - 1);
      if (num_lex > 0 || t > 0) {
        bits += index_bits + Padding(lex_bits + sub.lex_bits);
      }
      choice.bits = bits;
      choice.sub_lexicons = true;
      choice.widest_single = static_cast<int>(t) - 1;
      Consider(choice);
    }
  }

  // Calls f(num_lex, lex_main) for every set of lexicon profiles the
  // complexity searches: none or one at complexity 2, up to three at 3.
  template <typename F>
  void ForEachLexiconChoice(F f) const {
    const int max_lex = complexity_ == 2 ? 1 : 3;
    int lex_main[3];
    std::function<void(int, size_t)> recurse = [&](int num_lex, size_t rank) {
      f(num_lex, lex_main);
      if (num_lex == max_lex) return;
      for (int main = 0; main <= kMaxWidth - kProfileBits; ++main) {
        if ((uint64_t{1} << main) > repeated_.size() - rank) break;
        lex_main[num_lex] = main;
        recurse(num_lex + 1, rank + (size_t{1} << main));
      }
    };
    recurse(0, 0);
  }

  void Search() {
    single_widths_ = std::make_unique<DirectWidths>(singles_, 3);
    // The first ranks left after each set of lexicon profiles, rarest first.
    std::vector<size_t> rank_begins;
    ForEachLexiconChoice([&rank_begins](int num_lex, const int* lex_main) {
      size_t rank = 0;
      for (int p = 0; p < num_lex; ++p) rank += size_t{1} << lex_main[p];
      rank_begins.push_back(rank);
    });
    std::sort(rank_begins.begin(), rank_begins.end(), std::greater<size_t>());
    rank_begins.erase(std::unique(rank_begins.begin(), rank_begins.end()),
                      rank_begins.end());
    // One sweep up the ranking gathers the histograms of every rest.
    Rest sweep;
    size_t r = repeated_.size();
    for (size_t begin : rank_begins) {
      for (; r > begin; --r) {
        const uint64_t count = values_table_.count(repeated_[r - 1]);
        sweep.occurrences[rank_lengths_[r - 1]] += count;
        sweep.distinct[rank_lengths_[r - 1]] += 1;
        sweep.total_occurrences += count;
      }
      Rest& rest = rests_[begin];
      rest.occurrences = sweep.occurrences;
      rest.distinct = sweep.distinct;
      rest.total_occurrences = sweep.total_occurrences;
      PlanRest(&rest);
    }
    ForEachLexiconChoice([this](int num_lex, const int* lex_main) {
      Evaluate(num_lex, lex_main);
    });
    best_bits_ = best_.bits;
  }

  // Gives every distinct value its profile and code, and fixes the widths.
  void Assign() {
    profiles_.assign(values_table_.capacity(), 0);
    codes_.assign(values_table_.capacity(), 0);
    const Choice& c = best_;
    size_t rank = 0;
    for (int p = 0; p < c.num_lex; ++p) {
      const size_t size = size_t{1} << c.lex_main[p];
      best_width_main_[p] = c.lex_main[p];
      CHECK_LE(best_width_main_[p], 64 - kProfileBits);
      best_width_lex_[p] = std::max(MaxLength(rank, rank + size), 1);
      for (size_t r = 0; r < size; ++r) {
        profiles_[repeated_[rank + r]] = static_cast<uint8_t>(p);
        codes_[repeated_[rank + r]] = r;
      }
      rank += size;
    }
    const size_t rank_end = rank;

    // Direct profiles, by increasing width.
    std::vector<int> direct;
    int widest_single = -1;
    if (c.sub_lexicons) {
      if (c.widest_single >= 0) {
        direct = single_widths_->Widths(3 - c.num_lex, c.widest_single);
        widest_single = direct.back();
      }
    } else {
      const Rest& rest = rests_.at(rank_end);
      if (!rest.direct->empty()) {
        direct = rest.direct->Widths(c.max_direct,
                                     rest.direct->lengths().size() - 1);
      }
    }
    int direct_profile[kMaxWidth + 1];  // by bit length
    {
      std::vector<int> profile_of_width;
      int next = c.num_lex;
      for (size_t i = 0; i < direct.size(); ++i) {
        // Profile 3 takes the widest when it stores values directly.
        const bool to_three = !c.sub_lexicons && i + 1 == direct.size();
        const int p = to_three ? 3 : next++;
        best_width_main_[p] = direct[i];
        best_width_lex_[p < 3 ? p : 3] = p < 3 ? 0 : -1;
        profile_of_width.push_back(p);
      }
      size_t w = 0;
      for (int b = 0; b <= kMaxWidth; ++b) {
        while (w < direct.size() && direct[w] < b) ++w;
        direct_profile[b] = w < direct.size() ? profile_of_width[w] : -1;
      }
    }

    std::vector<size_t> sub_values;
    for (size_t slot = 0; slot < values_table_.capacity(); ++slot) {
      if (!values_table_.used(slot)) continue;
      const bool repeated = values_table_.count(slot) >= 2;
      const int length = BitLength(values_table_.key(slot));
      if (repeated && RankOf(slot) < rank_end) continue;  // in a lexicon
      if (c.sub_lexicons && (repeated || length > widest_single)) {
        sub_values.push_back(slot);
        continue;
      }
      CHECK_GE(direct_profile[length], 0);
      profiles_[slot] = static_cast<uint8_t>(direct_profile[length]);
      codes_[slot] = values_table_.key(slot);
    }

    if (c.sub_lexicons) {
      std::sort(sub_values.begin(), sub_values.end(),
                [this](size_t a, size_t b) {
                  return values_table_.key(a) < values_table_.key(b);
                });
      const uint64_t n = sub_values.size();
      sub_entries_.assign(4, {});
      size_t begin = 0;
      for (int j = 0; j < 4; ++j) {
        const uint64_t length = SubLexiconLength(n, j);
        int width = 1;
        for (uint64_t k = 0; k < length; ++k) {
          const size_t slot = sub_values[begin + k];
          profiles_[slot] = 3;
          codes_[slot] = 4 * k + j;
          sub_entries_[j].push_back(values_table_.key(slot));
          width = std::max(width, BitLength(values_table_.key(slot)));
        }
        best_width_lex_[3 + j] = width;
        begin += length;
      }
      best_width_main_[3] = BitLength(n - 1);
    }
    best_indexed_ = false;
    for (int p = 0; p < 3; ++p) best_indexed_ |= best_width_main_[p] >= 0;
  }

  size_t RankOf(size_t slot) {
    if (ranks_.empty()) {
      ranks_.assign(values_table_.capacity(), SIZE_MAX);
      for (size_t r = 0; r < repeated_.size(); ++r) ranks_[repeated_[r]] = r;
    }
    return ranks_[slot];
  }

  // --- Writing, through one 64-bit bit buffer.

  void PutBits(uint64_t value, int width) {
    if (width == 0) return;
    if (width < 64) value &= (uint64_t{1} << width) - 1;
    buffer_ |= value << bits_buffered_;
    const int room = 64 - bits_buffered_;
    if (width >= room) {
      out_->push_back(buffer_);
      buffer_ = room == 64 ? 0 : value >> room;
      bits_buffered_ = width - room;
    } else {
      bits_buffered_ += width;
    }
  }

  void FlushBits() {
    if (bits_buffered_ > 0) out_->push_back(buffer_);
    buffer_ = 0;
    bits_buffered_ = 0;
  }

  void StartOffsets(uint64_t lex_bits) {
    start_bits_ = uint64_t{out_->size()} * 64;
    if (best_indexed_) PutBits(0, static_cast<int>(Padding(lex_bits)));
    best_bits_lex_ = lex_bits;
    CHECK_LE(bits_buffered_ + best_bits_lex_, kOffsetMax)
        << ": ShrunkArray capacity exceeded";
    CHECK_LE(out_->size(), (kOffsetMax - bits_buffered_ - best_bits_lex_) >> 6)
        << ": ShrunkArray capacity exceeded";
  }

  void FinishLexicons() {
    offset_base_ = uint64_t{out_->size()} * 64 + bits_buffered_;
    CHECK_EQ(offset_base_ << 13 >> 13, offset_base_);
  }

  void WritePlainDirect() {
    StartOffsets(0);
    FinishLexicons();
    for (uint64_t i = 0; i < positions_; ++i) PutBits(values_[i], width_max_);
  }

  int WidthOf(size_t slot) const { return best_width_main_[profiles_[slot]]; }

  void Write() {
    uint64_t lex_bits = 0;
    for (int p = 0; p < 3; ++p) {
      if (best_width_lex_[p] > 0) {
        lex_bits += (uint64_t{1} << best_width_main_[p]) * best_width_lex_[p];
      }
    }
    for (int j = 0; j < 4; ++j) {
      lex_bits += sub_entries_.empty()
                      ? 0
                      : sub_entries_[j].size() * best_width_lex_[3 + j];
    }
    StartOffsets(lex_bits);
    // Profile-3 records from the highest code down, then lexicons 2, 1, 0,
    // each from its last entry down: bottom-up, ending at offset_base.
    if (!sub_entries_.empty()) {
      const uint64_t n = sub_entries_[0].size() + sub_entries_[1].size() +
                         sub_entries_[2].size() + sub_entries_[3].size();
      for (uint64_t code = n; code-- > 0;) {
        const int j = static_cast<int>(code & 3);
        PutBits(sub_entries_[j][code >> 2], best_width_lex_[3 + j]);
      }
    }
    for (int p = 2; p >= 0; --p) {
      if (best_width_lex_[p] <= 0) continue;
      std::vector<uint64_t> entries(size_t{1} << best_width_main_[p]);
      for (size_t slot = 0; slot < values_table_.capacity(); ++slot) {
        if (values_table_.used(slot) && profiles_[slot] == p) {
          entries[codes_[slot]] = values_table_.key(slot);
        }
      }
      for (size_t e = entries.size(); e-- > 0;) {
        PutBits(entries[e], best_width_lex_[p]);
      }
    }
    FinishLexicons();

    if (!best_indexed_) {
      for (uint64_t i = 0; i < positions_; ++i) {
        PutBits(codes_[values_table_.Find(values_[i])], best_width_main_[3]);
      }
      return;
    }
    WriteIndex();
    for (uint64_t i = 0; i < positions_; ++i) {
      const size_t slot = values_table_.Find(values_[i]);
      PutBits(codes_[slot], WidthOf(slot));
    }
  }

  void WriteIndex() {
    const uint64_t value_start = offset_base_ + IndexBits(positions_);
    // Positions past the last element carry element 0's profile; their
    // widths count in the offsets but they have no value bits.
    const size_t padding_slot = values_table_.Find(values_[0]);
    uint64_t cur = value_start;
    for (uint64_t block = 0; block * 128 < positions_; ++block) {
      const uint64_t first = block * 128;
      const uint64_t real = std::min<uint64_t>(128, positions_ - first);
      const uint64_t last = real - 1;
      // The index holds 64, 96 or 128 positions of the last block.
      const uint64_t slots = last < 64 ? 64 : last < 96 ? 96 : real;
      uint64_t words[4] = {0, 0, 0, 0};
      uint64_t sums[4] = {0, 0, 0, 0};
      for (uint64_t s = 0; s < slots; ++s) {
        const size_t slot =
            s < real ? values_table_.Find(values_[first + s]) : padding_slot;
        words[s / 32] |= uint64_t{profiles_[slot]} << (2 * (s % 32));
        sums[s / 32] += WidthOf(slot);
      }
      const uint64_t offset = cur + sums[0];
      CHECK_LE(offset, kOffsetMax);
      const uint64_t distance = last < 64 ? 0 : sums[1] + sums[2];
      PutBits(words[0], 64);
      PutBits(words[1], 64);
      PutBits(offset << 13 | distance, 64);
      if (last >= 64) PutBits(words[2], 64);
      if (last >= 96) PutBits(words[3], static_cast<int>(2 * (real - 96)));
      cur = offset + sums[1] + sums[2] + sums[3];
    }
    CHECK_EQ(uint64_t{out_->size()} * 64 + bits_buffered_, value_start);
  }

  const T* values_;
  uint64_t positions_;
  int complexity_;
  std::vector<uint64_t>* out_;
  ShrunkArray::Header* header_;
  int width_max_ = 0;

  DistinctValues values_table_;
  std::vector<size_t> repeated_;       // slots of repeated values, by rank
  std::vector<uint64_t> rank_counts_;  // occurrences of ranks [0, r)
  std::vector<uint8_t> rank_lengths_;
  std::vector<uint8_t> length_tree_;
  size_t tree_size_ = 1;
  LengthHistogram singles_{};
  std::unique_ptr<DirectWidths> single_widths_;
  std::map<size_t, Rest> rests_;  // by first rank left after the lexicons
  Choice best_;
  std::vector<size_t> ranks_;

  std::vector<uint8_t> profiles_;  // by slot
  std::vector<uint64_t> codes_;    // by slot
  std::vector<std::vector<uint64_t>> sub_entries_;

  int best_width_main_[ShrunkArray::kNumProfiles];
  int best_width_lex_[ShrunkArray::kNumLexWidths];
  bool best_indexed_ = false;
  uint64_t best_bits_ = 0;
  uint64_t best_bits_lex_ = 0;
  uint64_t offset_base_ = 0;
  uint64_t start_bits_ = 0;
  uint64_t buffer_ = 0;
  int bits_buffered_ = 0;
};

// ---------------------------------------------------------------------------
// Validation.

// Capacity probes candidate counts quietly; Validate logs its refusal.
bool Refuse(bool log, const char* reason) {
  if (log) LOG(ERROR) << "ShrunkArray refused: " << reason;
  return false;
}

// Widths of the first `positions` (1..32) positions of a profile word.
uint64_t ProfileWidths(uint64_t word, unsigned positions,
                       const int width_main[4]) {
  if (positions < 32) word &= (uint64_t{1} << (2 * positions)) - 1;
  const uint32_t counts = shrunk_array_internal::CountProfiles(word);
  return uint64_t{(counts & 0xff) - (32 - positions)} * width_main[0] +
         uint64_t{(counts >> 8) & 0xff} * width_main[1] +
         uint64_t{(counts >> 16) & 0xff} * width_main[2] +
         uint64_t{counts >> 24} * width_main[3];
}

// Checks that every block's offsets agree with its profile words, so that
// the values form one run from the end of the index to *end.
bool CheckIndex(const HeaderFields& f, const uint64_t* data, size_t num_words,
                uint64_t n, bool log, uint64_t* value_start, uint64_t* end) {
  const uint64_t blocks = (n - 1) / 128 + 1;
  const uint64_t last = (n - 1) % 128;
  const uint64_t last_words = last < 64 ? 3 : last < 96 ? 4 : 5;
  const uint64_t first_word = f.offset_base / 64;
  if (first_word > num_words ||
      (blocks - 1) * 5 + last_words > num_words - first_word) {
    return Refuse(log, "index runs past the data");
  }
  *value_start = f.offset_base + IndexBits(n);
  uint64_t cur = *value_start;
  const uint64_t* block = data + static_cast<size_t>(first_word);
  for (uint64_t b = 0; b < blocks; ++b, block += 5) {
    const uint64_t run0 = ProfileWidths(block[0], 32, f.width_main);
    const uint64_t offset = block[2] >> 13;
    const uint64_t distance = block[2] & 0x1fff;
    if (offset < run0 || offset - run0 != cur) {
      return Refuse(log, "block offset disagrees with its profiles");
    }
    if (b + 1 < blocks || last >= 64) {
      const uint64_t run1 = ProfileWidths(block[1], 32, f.width_main);
      if (distance != run1 + ProfileWidths(block[3], 32, f.width_main)) {
        return Refuse(log, "block distance disagrees with its profiles");
      }
    } else if (distance != 0) {
      return Refuse(log, "block distance disagrees with its profiles");
    }
    if (b + 1 < blocks) {
      cur = offset + distance + ProfileWidths(block[4], 32, f.width_main);
      continue;
    }
    // The last block: padding positions count in the offsets only.
    const unsigned positions = static_cast<unsigned>(last % 32) + 1;
    const unsigned quarter = static_cast<unsigned>(last / 32);
    if (quarter == 0) {
      *end = cur + ProfileWidths(block[0], positions, f.width_main);
    } else if (quarter == 1) {
      *end = offset + ProfileWidths(block[1], positions, f.width_main);
    } else if (quarter == 2) {
      *end = offset + ProfileWidths(block[1], 32, f.width_main) +
             ProfileWidths(block[3], positions, f.width_main);
    } else {
      *end =
          offset + distance + ProfileWidths(block[4], positions, f.width_main);
    }
  }
  return true;
}

// The largest profile-3 code of the array, by reading every element.
uint64_t LargestProfile3Code(const HeaderFields& f, const uint64_t* data,
                             uint64_t n, uint64_t lex3_top,
                             uint64_t value_start) {
  using shrunk_array_internal::ReadBits;
  const unsigned width = static_cast<unsigned>(f.width_main[3]);
  uint64_t largest = 0;
  if (!f.indexed) {
    // Zero-width codes are all 0, and the count of such an array is bounded
    // by nothing in the data: no walk over it.
    if (width == 0) return 0;
    for (uint64_t i = 0; i < n; ++i) {
      largest = std::max(largest, ReadBits(data, lex3_top + i * width, width));
    }
    return largest;
  }
  static constexpr int kQuarterWord[4] = {0, 1, 3, 4};
  const uint64_t* index = data + static_cast<size_t>(f.offset_base / 64);
  uint64_t pos = value_start;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t word = index[(i / 128) * 5 + kQuarterWord[(i / 32) % 4]];
    const unsigned profile = (word >> (2 * (i % 32))) & 3;
    if (profile == 3) largest = std::max(largest, ReadBits(data, pos, width));
    pos += f.width_main[profile];
  }
  return largest;
}

class ReaderImpl final : public ShrunkArray::Reader {
 public:
  ~ReaderImpl() override = default;
};

}  // namespace

// ---------------------------------------------------------------------------

ShrunkArray::Reader::~Reader() = default;

void ShrunkArray::Reader::Init(const uint64_t* data, const Header& header) {
  const HeaderFields fields(header);
  data_ = data;
  indexed_ = fields.indexed;
  for (int p = 0; p < kNumProfiles; ++p) {
    width_main_[p] = static_cast<uint32_t>(fields.width_main[p]);
  }
  for (int l = 0; l < kNumLexWidths; ++l) {
    width_lex_[l] = static_cast<uint32_t>(fields.width_lex[l]);
  }
  uint64_t top = fields.offset_base;
  for (int p = 0; p < 3; ++p) {
    lex_top_[p] = top;
    // A header that passed Validate never shifts by 64 or more.
    if (width_lex_[p] != 0 && width_main_[p] < 64) {
      top -= uint64_t{width_lex_[p]} << width_main_[p];
    }
  }
  lex_top_[3] = top;
  cum_sub_[0] = 0;
  for (int j = 0; j < 4; ++j) {
    cum_sub_[j + 1] =
        cum_sub_[j] + (fields.sub_lexicons() ? width_lex_[3 + j] : 0);
  }
  index_ =
      indexed_ ? data + static_cast<size_t>(fields.offset_base >> 6) : nullptr;
  next_ = SIZE_MAX;
  bit_pos_ = 0;
  profile_word_ = nullptr;
  profile_bits_ = 0;
}

std::unique_ptr<ShrunkArray::Reader> ShrunkArray::NewReader() {
  return std::make_unique<ReaderImpl>();
}

void ShrunkArray::Build32(const uint32_t* values, size_t count, int complexity,
                          std::vector<uint64_t>* out, Header* header) {
  ShrunkArrayBuilder<uint32_t>(values, count, complexity, out, header).Build();
}

void ShrunkArray::Build64(const uint64_t* values, size_t count, int complexity,
                          std::vector<uint64_t>* out, Header* header) {
  ShrunkArrayBuilder<uint64_t>(values, count, complexity, out, header).Build();
}

namespace {

bool CheckArray(const HeaderFields& f, const uint64_t* data, size_t num_words,
                uint64_t n, bool log) {
  if (n == 0) {
    if (f.lo != 0 || f.hi != 0) return Refuse(log, "empty array with a header");
    return true;
  }
  if (num_words > 0 &&
      (data == nullptr ||
       reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0)) {
    return Refuse(log, "data not aligned to 8 bytes");
  }
  if (uint64_t{num_words} > (~uint64_t{0} >> 6)) {
    return Refuse(log, "data too large");
  }
  const uint64_t total_bits = uint64_t{num_words} * 64;
  if (f.reserved() != 0) return Refuse(log, "reserved header bits set");
  for (int p = 0; p < ShrunkArray::kNumProfiles; ++p) {
    if (f.width_main[p] > kMaxWidth) return Refuse(log, "width above 64");
  }
  for (int l = 0; l < ShrunkArray::kNumLexWidths; ++l) {
    if (f.width_lex[l] > kMaxWidth) return Refuse(log, "width above 64");
  }
  if (f.offset_base > total_bits) {
    return Refuse(log, "offset_base past the data");
  }

  uint64_t lex_bits = 0;
  for (int p = 0; p < 3; ++p) {
    if (f.width_lex[p] == 0) continue;
    // A lexicon larger than the 51-bit offset_base cannot lie below it.
    if (f.width_main[p] > 50) return Refuse(log, "lexicon too large");
    lex_bits += uint64_t{static_cast<uint32_t>(f.width_lex[p])}
                << f.width_main[p];
  }
  if (lex_bits > f.offset_base) return Refuse(log, "lexicons run below the data");
  const uint64_t lex3_top = f.offset_base - lex_bits;

  uint64_t value_start = 0;
  if (!f.indexed) {
    for (int p = 0; p < 3; ++p) {
      if (f.width_main[p] != 0 || f.width_lex[p] != 0) {
        return Refuse(log, "plain array with widths of profiles 0-2");
      }
    }
    const uint64_t width = static_cast<uint64_t>(f.width_main[3]);
    if (width != 0 && n > (total_bits - lex3_top) / width) {
      return Refuse(log, "values run past the data");
    }
  } else {
    if (f.offset_base % 64 != 0) return Refuse(log, "index not word-aligned");
    uint64_t end = 0;
    if (!CheckIndex(f, data, num_words, n, log, &value_start, &end)) {
      return false;
    }
    if (end > total_bits) return Refuse(log, "values run past the data");
  }

  if (f.sub_lexicons()) {
    // Code r reads entry r / 4 of sub-lexicon r mod 4, which must not lie
    // below bit 0. Codes only grow downwards, so the largest one decides.
    uint32_t cum[5] = {0};
    for (int j = 0; j < 4; ++j) cum[j + 1] = cum[j] + f.width_lex[3 + j];
    auto inside = [&](uint64_t code) {
      const uint64_t record = code >> 2;
      if (record > lex3_top / cum[4]) return false;
      return record * cum[4] + cum[(code & 3) + 1] <= lex3_top;
    };
    const int width = f.width_main[3];
    const uint64_t widest_code =
        width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    if (!inside(widest_code) &&
        !inside(LargestProfile3Code(f, data, n, lex3_top, value_start))) {
      return Refuse(log, "profile-3 code past its sub-lexicons");
    }
  }
  return true;
}

}  // namespace

bool ShrunkArray::Validate(const Header& header, const uint64_t* data,
                           size_t num_words, uint64_t element_count) {
  return CheckArray(HeaderFields(header), data, num_words, element_count,
                    /*log=*/true);
}

uint64_t ShrunkArray::Capacity(const Header& header, const uint64_t* data,
                               size_t num_words) {
  const HeaderFields f(header);
  auto accepted = [&](uint64_t n) {
    return CheckArray(f, data, num_words, n, /*log=*/false);
  };
  // Candidates [lo, hi] among which the accepted counts form a prefix: the
  // checks that depend on the count (values inside the data, largest
  // profile-3 code) only get stricter as it grows.
  uint64_t lo = 1;
  uint64_t hi = 0;
  if (!f.indexed) {
    const uint64_t width = static_cast<uint64_t>(f.width_main[3]);
    if (width == 0) return accepted(1) ? kAnyCount : 0;
    if (uint64_t{num_words} > (~uint64_t{0} >> 6)) return 0;
    hi = uint64_t{num_words} * 64 / width;
  } else {
    // The values start right after the index, whose size names the count's
    // block and quarter: block 0's offsets word gives that start.
    if (f.offset_base % 64 != 0) return 0;
    const uint64_t first_word = f.offset_base / 64;
    if (first_word > num_words || num_words - first_word < 3) return 0;
    const uint64_t* block = data + static_cast<size_t>(first_word);
    const uint64_t run0 = ProfileWidths(block[0], 32, f.width_main);
    const uint64_t offset = block[2] >> 13;
    if (offset < run0 || offset - run0 < f.offset_base) return 0;
    const uint64_t index_bits = offset - run0 - f.offset_base;
    const uint64_t full_blocks = index_bits / 320;
    const uint64_t rest = index_bits % 320;
    uint64_t first_last;  // range of (count - 1) % 128
    uint64_t final_last;
    uint64_t blocks_before = full_blocks;
    if (rest == 192) {
      first_last = 0;
      final_last = 63;
    } else if (rest == 256) {
      first_last = 64;
      final_last = 95;
    } else if (rest > 256 && rest % 2 == 0) {
      first_last = final_last = 95 + (rest - 256) / 2;
    } else if (rest == 0 && full_blocks > 0) {
      blocks_before = full_blocks - 1;
      first_last = final_last = 127;
    } else {
      return 0;
    }
    lo = blocks_before * 128 + first_last + 1;
    hi = blocks_before * 128 + final_last + 1;
  }
  if (hi < lo || !accepted(lo)) return 0;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (accepted(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}
