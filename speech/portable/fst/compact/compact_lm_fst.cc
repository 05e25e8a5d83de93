/*
 * Packs a backoff word language model into one memory region: an n-gram FST with 16-bit labels and
 * 8-bit costs, a bitmap of the words that have such a short label, and a byte table of unigram
 * costs for the other words. The region is filled by the constructor from an ordinary FST or by
 * Read from a stream, and Attach then points the lookup members into it. Read runs RegionValid
 * first, since Attach checks nothing. The arc iterator and the matcher turn short labels and costs
 * back into full ones, each through its own n-gram view, with state 0 as the unigram state.
 */
#include "speech/portable/fst/compact/compact_lm_fst.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/project.h>
#include <fst/util.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "speech/portable/fst/compact/compact_fst_io.h"
#include "speech/portable/fst/compact/region_reader.h"
#include "speech/portable/fst/std_compose.h"

namespace speech {

const std::string& TropicalShortWeight::Type() {
  static const std::string* const type = new std::string("tropical_short");
  return *type;
}

std::istream& TropicalShortWeight::Read(std::istream& strm) {
  return strm.read(reinterpret_cast<char*>(&value_), 1);
}

std::ostream& TropicalShortWeight::Write(std::ostream& strm) const {
  return strm.write(reinterpret_cast<const char*>(&value_), 1);
}

std::ostream& operator<<(std::ostream& strm, TropicalShortWeight w) {
  return strm << static_cast<int>(w.Value());
}

TropicalShortWeight Plus(TropicalShortWeight a, TropicalShortWeight b) {
  return a.Value() < b.Value() ? a : b;
}

TropicalShortWeight Times(TropicalShortWeight a, TropicalShortWeight b) {
  const uint8_t zero = TropicalShortWeight::Zero().Value();
  if (a.Value() >= zero || b.Value() >= zero) {
    return a.Value() == 255 || b.Value() == 255
               ? TropicalShortWeight::NoWeight()
               : TropicalShortWeight::Zero();
  }
  // Both values promote to int, so 200 + 100 gives 300 and is capped at 253 instead of wrapping to
  // 44. The cap also stays clear of 255, which the test above treats as NoWeight.
  return TropicalShortWeight(
      static_cast<uint8_t>(std::min(a.Value() + b.Value(), 253)));
}

const std::string& CompactLmFstImpl::ShortArc::Type() {
  static const std::string* const type = new std::string("short_tropical");
  return *type;
}

namespace {

constexpr int kFileVersion = 2;
constexpr int kMinFileVersion = 2;
constexpr char kType[] = "compact_lm";
// At most this many n-gram words: short labels must stay below the n-gram
// matcher's 0xFFFF, which stands for its no-label search.
constexpr int kMaxNgramWords = 0xFFFE;
// Bytes of the three counts at the start of the n-gram data.
constexpr uint64_t kInnerCountBytes = 24;

// The properties of OpenFst's n-gram FST, which this FST keeps.
constexpr uint64_t kStaticProperties =
    fst::kAcceptor | fst::kIDeterministic | fst::kODeterministic |
    fst::kEpsilons | fst::kIEpsilons | fst::kOEpsilons | fst::kILabelSorted |
    fst::kOLabelSorted | fst::kWeighted | fst::kCyclic | fst::kInitialAcyclic |
    fst::kNotTopSorted | fst::kAccessible | fst::kCoAccessible |
    fst::kNotString | fst::kExpanded;

using compact_fst_io::BitmapBit;
using compact_fst_io::BitmapOnes;
using compact_fst_io::BitmapWords;
using compact_fst_io::LoudsParentsPrecede;
using compact_fst_io::ReadValue;
using compact_fst_io::WriteValue;

// The 64-bit bitmap words placed after the n-gram data need this alignment: 62 becomes 64, and 64
// stays 64.
uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

static_assert(sizeof(CompactLmFstImpl::ShortArc::Label) == 2 &&
                  sizeof(TropicalShortWeight) == 1,
              "the n-gram data's layout below assumes these sizes");

// OpenFst's storage size of n-gram data with these counts, in 64 bits so
// that corrupt counts cannot wrap on a 32-bit target (each count is at most
// the data's size, checked before).
uint64_t InnerStorage(uint64_t ns, uint64_t nf, uint64_t nfinal) {
  uint64_t size = kInnerCountBytes;
  // Three bitmaps come first, then the 16-bit labels, then the one-byte costs. With ns = 2, nf = 1
  // and nfinal = 1 that makes 24 + 24 + 8 + 6 = 62 bytes.
  size += 8 * (BitmapWords(2 * ns + 1) + BitmapWords(nf + ns + 1) +
               BitmapWords(ns));
  size += 2 * (ns + 1) + 2 * nf;
  size += (ns + 1) + nfinal + (nf + 1);
  return size;
}

uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

// Rounds a cost to the nearest step. With a largest cost of 25.3 the constructor passes factor 10
// and sets scale_ to 0.1, so 1.24 becomes 12.4 and is stored as 12. Negative costs are clamped to
// 0.
uint8_t QuantizeAndRemoveFinalMapper::Quantize(fst::TropicalWeight w,
                                               double factor) {
  if (w == fst::TropicalWeight::Zero() || std::isnan(w.Value())) {
    return TropicalShortWeight::Zero().Value();
  }
  // This returns before the multiplication for a reason: when the largest cost is 0 the factor is
  // infinite, and 0 times infinity is NaN, which has no valid conversion to a byte.
  if (w == fst::TropicalWeight::One()) return 0;
  const double x = static_cast<double>(w.Value()) * factor;
  if (x > 254) return 254;
  if (x < 0) return 0;
  return static_cast<uint8_t>(std::floor(x + 0.5));
}

QuantizeAndRemoveFinalMapper::ToArc QuantizeAndRemoveFinalMapper::operator()(
    const FromArc& arc) const {
  // ArcMap passes a final weight as an arc with no next state. When finals are not kept, each one
  // becomes Zero, so no state is final in the n-gram data and Final answers One without asking it.
  if (arc.nextstate == fst::kNoStateId && !keep_finals_) {
    return ToArc(0, 0, TropicalShortWeight::Zero(), fst::kNoStateId);
  }
  return ToArc(static_cast<ToArc::Label>(arc.ilabel),
               static_cast<ToArc::Label>(arc.olabel),
               TropicalShortWeight(Quantize(arc.weight, factor_)),
               arc.nextstate);
}

CompactLmFstImpl::CompactLmFstImpl() {
  SetType(kType);
  SetProperties(kStaticProperties);
}

CompactLmFstImpl::CompactLmFstImpl(const fst::Fst<Arc>& fst)
    : CompactLmFstImpl() {
  SetInputSymbols(fst.InputSymbols());
  SetOutputSymbols(fst.OutputSymbols());
  // A constructor cannot return a failure, so it sets kError. Each use of this comes before
  // region_ is allocated, so callers must test the property before they use the object.
  auto fail = [this] { SetProperties(fst::kError, fst::kError); };

  // The unigram state: the end of the chain of first epsilon arcs. The walk
  // is bounded, so a chain that loops ends in the error below.
  const StateId num_source_states = fst::CountStates(fst);
  StateId unigram = fst.Start();
  for (StateId steps = 0; unigram != fst::kNoStateId; ++steps) {
    if (steps > num_source_states) {
      unigram = fst::kNoStateId;
      break;
    }
    fst::ArcIterator<fst::Fst<Arc>> aiter(fst, unigram);
    // Only the first arc is looked at, so a state's backoff arc must come before its word arcs. A
    // state without arcs, or whose first arc carries a word, ends the chain.
    if (aiter.Done() || aiter.Value().olabel != 0) break;
    unigram = aiter.Value().nextstate;
  }
  if (unigram == fst::kNoStateId) {
    FSTERROR() << "Could not identify unigram state";
    fail();
    return;
  }

  double largest = 0;
  Label max_label = 0;
  bool finals_stored = false;
  std::vector<char> ngram_word;
  for (fst::StateIterator<fst::Fst<Arc>> siter(fst); !siter.Done();
       siter.Next()) {
    const StateId s = siter.Value();
    const Weight final_weight = fst.Final(s);
    if (final_weight != Weight::One()) finals_stored = true;
    // Infinite costs are left out, since a single one would make factor 0 and flatten the finite
    // costs to 0.
    if (std::isfinite(final_weight.Value())) {
      largest = std::max<double>(largest, final_weight.Value());
    }
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.olabel < 0 || arc.ilabel != arc.olabel) {
        FSTERROR() << "CompactLmFst: not an acceptor of words: state " << s;
        fail();
        return;
      }
      if (std::isfinite(arc.weight.Value())) {
        largest = std::max<double>(largest, arc.weight.Value());
      }
      max_label = std::max(max_label, arc.olabel);
      // A word seen only as a loop on the unigram state needs no n-gram entry: its label and
      // target are implied, and one byte of cost is enough. An arc anywhere else marks the word.
      if (s == unigram && arc.nextstate == unigram) continue;
      if (static_cast<size_t>(arc.olabel) >= ngram_word.size()) {
        ngram_word.resize(arc.olabel + 1, 0);
      }
      ngram_word[arc.olabel] = 1;
    }
  }
  if (!ngram_word.empty()) ngram_word[0] = 0;
  std::vector<Label> words;
  for (size_t w = 0; w < ngram_word.size(); ++w) {
    if (ngram_word[w]) words.push_back(static_cast<Label>(w));
  }
  const int num_kept =
      std::min<int>(static_cast<int>(words.size()), kMaxNgramWords);
  num_words_ = max_label + 1;
  // This is one byte more than there are words left over: with max_label 5 and kept words 2 and 4,
  // the table has 5 - 2 + 1 = 4 bytes for words 1, 3 and 5.
  num_unigram_weights_ = max_label - num_kept + 1;
  final_weights_stored_ = finals_stored;
  scale_ = static_cast<float>(largest / 253);
  const double factor = 253 / largest;

  // Unigram costs, and which words have an arc at the unigram state.
  std::vector<float> unigram_cost(num_words_,
                                  std::numeric_limits<float>::infinity());
  std::vector<char> has_unigram_arc(num_words_, 0);
  for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, unigram); !aiter.Done();
       aiter.Next()) {
    const Arc& arc = aiter.Value();
    unigram_cost[arc.olabel] = arc.weight.Value();
    has_unigram_arc[arc.olabel] = 1;
  }
  // When too many words qualify, those cheapest at the unigram state stay, and ties go to the
  // lower label so that the choice is repeatable. Words without a unigram arc cost infinity and
  // sort last. A dropped word loses its n-gram arcs and keeps just its unigram cost.
  if (static_cast<int>(words.size()) > num_kept) {
    CHECK_LE(num_kept, static_cast<int>(words.size()));
    auto cheaper = [&unigram_cost](Label a, Label b) {
      return std::make_pair(unigram_cost[a], a) <
             std::make_pair(unigram_cost[b], b);
    };
    std::partial_sort(words.begin(), words.begin() + num_kept, words.end(),
                      cheaper);
    words.resize(num_kept);
  }
  // Short label 0 is epsilon; a kept word without a unigram arc would shift
  // the unigram state's positions onto another word's arc.
  for (Label w : words) {
    if (!has_unigram_arc[w]) {
      FSTERROR() << "CompactLmFst: n-gram word " << w
                 << " has no arc at the unigram state";
      fail();
      return;
    }
  }
  // With 0 back in front, the index in the sorted list is the short label: kept words 2 and 4 give
  // {0, 2, 4}, so word 4 gets short label 2. Sorting also makes short labels ascend with full
  // ones, which the sort checks below depend on.
  words.push_back(0);
  std::sort(words.begin(), words.end());
  const std::vector<Label>& short_labels = words;

  // A one-state transducer from short to full labels. Composing it with the source relabels the
  // kept words and drops the arcs of other words, while the epsilon backoff arcs pass without
  // needing a match.
  fst::VectorFst<Arc> filter;
  const StateId only = filter.AddState();
  filter.SetStart(only);
  filter.SetFinal(only, Weight::One());
  for (size_t i = 1; i < short_labels.size(); ++i) {
    filter.AddArc(
        only, Arc(static_cast<Label>(i), short_labels[i], Weight::One(), only));
  }
  CHECK(filter.Properties(fst::kOLabelSorted, true));
  fst::VectorFst<Arc> relabeled_lm;
  fst::Compose(filter, fst, &relabeled_lm, fst::ComposeOptions(false));
  fst::Project(&relabeled_lm, fst::ProjectType::INPUT);
  CHECK(relabeled_lm.Properties(fst::kILabelSorted, true));

  fst::VectorFst<ShortArc> short_lm;
  QuantizeAndRemoveFinalMapper mapper(factor, final_weights_stored_);
  fst::ArcMap(relabeled_lm, &short_lm, &mapper);
  InnerFst built(short_lm);
  if (built.Properties(fst::kError, false)) {
    fail();
    return;
  }
  size_t built_size = 0;
  const char* built_data = built.GetData(&built_size);
  inner_size_ = built_size;
  // InnerStorage restates the library's layout and RegionValid relies on it, so a mismatch has to
  // stop here; otherwise Write would produce files that Read refuses.
  CHECK_EQ(inner_size_, InnerStorage(Load64(built_data), Load64(built_data + 8),
                                     Load64(built_data + 16)));

  region_ = nlp_fst::AllocateRegion(RegionSize(inner_size_));
  CHECK(region_ != nullptr);
  char* data = static_cast<char*>(region_->mutable_data());
  std::memcpy(data, built_data, built_size);
  // The region holds the n-gram data, padding to 8 bytes, the word bitmap and the unigram bytes.
  // RegionSize, Attach and RegionValid work out the same offsets and must change together with
  // these.
  uint64_t* word_bits =
      reinterpret_cast<uint64_t*>(data + RoundUp8(inner_size_));
  for (Label w : short_labels) fst::BitmapIndex::Set(word_bits, w);
  uint8_t* weights = reinterpret_cast<uint8_t*>(data) + RoundUp8(inner_size_) +
                     8 * BitmapWords(num_words_);
  std::memset(weights, TropicalShortWeight::Zero().Value(),
              num_unigram_weights_);
  // Attach indexes the word bitmap, so it must run after the bits are set and before HasShortLabel
  // is used below. The unigram bytes can still be filled afterwards because they are read in
  // place.
  Attach(inner_size_);
  CHECK_GT(lm_words_.Bits(), 0);
  CHECK(weights != nullptr);
  for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, unigram); !aiter.Done();
       aiter.Next()) {
    const Arc& arc = aiter.Value();
    if (HasShortLabel(arc.olabel)) continue;
    const int64_t unigram_index = arc.olabel - GetShortLabel(arc.olabel);
    CHECK_LT(unigram_index, num_unigram_weights_);
    weights[unigram_index] =
        QuantizeAndRemoveFinalMapper::Quantize(arc.weight, factor);
  }
  for (size_t i = 0; i < short_labels.size(); ++i) {
    CHECK(HasShortLabel(short_labels[i]));
    CHECK(short_labels[i] == GetLabel(i));
    CHECK(static_cast<Label>(i) == GetShortLabel(short_labels[i]));
  }
}

uint64_t CompactLmFstImpl::RegionSize(uint64_t inner_size) const {
  return RoundUp8(inner_size) + 8 * BitmapWords(num_words_) +
         static_cast<uint64_t>(num_unigram_weights_);
}

uint64_t CompactLmFstImpl::InnerNumArcs() const {
  const char* data = static_cast<const char*>(region_->data());
  // Futures plus one backoff arc per state but the unigram state.
  return Load64(data + 8) + Load64(data) - 1;
}

void CompactLmFstImpl::Attach(uint64_t inner_size) {
  const char* data = static_cast<const char*>(region_->data());
  // The false leaves ownership of the bytes with region_, which therefore has to outlive the
  // n-gram FST and the other pointers set here.
  inner_ = std::make_unique<InnerFst>(data, false);
  const uint64_t* word_bits =
      reinterpret_cast<const uint64_t*>(data + RoundUp8(inner_size));
  lm_words_.BuildIndex(word_bits, num_words_, /*enable_select_0_index=*/false,
                       /*enable_select_1_index=*/true);
  unigram_weights_ = reinterpret_cast<const uint8_t*>(data) +
                     RoundUp8(inner_size) + 8 * BitmapWords(num_words_);
}

// The order of the checks matters: counts are bounded before a size is computed from them, the
// size must match before bitmaps are read, and the bit counts must match before labels are indexed
// by rank. A check moved earlier could read past the region.
bool CompactLmFstImpl::RegionValid(uint64_t inner_size,
                                   const fst::FstHeader& hdr) const {
  const char* data = static_cast<const char*>(region_->data());
  if (inner_size < kInnerCountBytes) return false;
  const uint64_t ns = Load64(data), nf = Load64(data + 8),
                 nfinal = Load64(data + 16);
  if (ns > inner_size || nf > inner_size || nfinal > inner_size) return false;
  if (InnerStorage(ns, nf, nfinal) != inner_size) return false;
  // The n-gram code needs the start state under the unigram state.
  if (ns < 2 || nfinal > ns) return false;
  if (hdr.Start() != 1 || hdr.NumStates() != static_cast<int64_t>(ns)) {
    return false;
  }
  const uint64_t context_bits = 2 * ns + 1, future_bits = nf + ns + 1;
  const uint64_t* context =
      reinterpret_cast<const uint64_t*>(data + kInnerCountBytes);
  const uint64_t* future = context + BitmapWords(context_bits);
  const uint64_t* finals = future + BitmapWords(future_bits);
  const char* future_words_at =
      reinterpret_cast<const char*>(finals + BitmapWords(ns)) + 2 * (ns + 1);
  auto future_word = [future_words_at](uint64_t rank) {
    uint16_t label;
    std::memcpy(&label, future_words_at + 2 * rank, 2);
    return label;
  };
  uint64_t ones = 0;
  if (!BitmapOnes(context, context_bits, &ones) || ones != ns) return false;
  // The root bits the n-gram code tests, then the tree's shape.
  if (!BitmapBit(context, 0) || BitmapBit(context, 1) || !BitmapBit(context, 2))
    return false;
  if (!LoudsParentsPrecede(context, context_bits)) return false;
  if (!BitmapOnes(future, future_bits, &ones) || ones != nf) return false;
  if (!BitmapOnes(finals, ns, &ones) || ones != nfinal) return false;

  const uint64_t* word_bits =
      reinterpret_cast<const uint64_t*>(data + RoundUp8(inner_size));
  uint64_t kept = 0;
  if (!BitmapOnes(word_bits, num_words_, &kept) || !BitmapBit(word_bits, 0)) {
    return false;
  }
  if (num_words_ - kept > static_cast<uint64_t>(num_unigram_weights_)) {
    return false;
  }
  // Short labels stay below 0xFFFF, which the n-gram matcher takes for its
  // no-label search: the word with that label would be found as the
  // backoff arc.
  if (kept > static_cast<uint64_t>(kMaxNgramWords) + 1) return false;
  // Every future is a kept word's short label, ascending within its state:
  // the n-gram matcher binary-searches them, and a label past the kept
  // words names no word.
  uint16_t previous = 0;
  for (uint64_t p = 0, rank = 0; p < future_bits; ++p) {
    if (!BitmapBit(future, p)) {
      previous = 0;
      continue;
    }
    // For future bits 0 1 1 0 1 0 with labels 1, 2, 1, the reset at the second 0-bit lets the last
    // label pass; without it, 1 after 2 would be refused as descending.
    const uint16_t label = future_word(rank++);
    if (label == 0 || label >= kept || label <= previous) return false;
    previous = label;
  }
  // The unigram state's futures: between the first two zero bits, one per
  // kept word, labelled 1, 2, ... in order, so that a word's position
  // there is its short label minus one.
  uint64_t p = 0;
  while (p < future_bits && BitmapBit(future, p)) ++p;
  // For those same bits the first 0-bit is at position 0, so first_future is 0. The run after it
  // gives count 2, which fits kept = 3 because epsilon has a bit but no future.
  const uint64_t first_future = p;  // ones before the first zero
  ++p;
  uint64_t count = 0;
  while (p < future_bits && BitmapBit(future, p)) ++p, ++count;
  if (count != kept - 1) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (future_word(first_future + i) != i + 1) return false;
  }
  return true;
}

// The reads follow the order in which Write emits the parts: header, symbol tables, counts,
// padding, region. The first part that fails ends the read with null, and the unique_ptr frees
// what was built so far.
CompactLmFstImpl* CompactLmFstImpl::Read(std::istream& strm,
                                         const fst::FstReadOptions& opts) {
  std::unique_ptr<CompactLmFstImpl> impl(new CompactLmFstImpl());
  fst::FstHeader hdr;
  if (opts.header != nullptr) {
    hdr = *opts.header;
  } else if (!hdr.Read(strm, opts.source)) {
    return nullptr;
  }
  // Symbol tables are read by the checked reader below, not OpenFst's.
  fst::FstHeader bare = compact_fst_io::WithoutSymbols(hdr);
  fst::FstReadOptions bare_opts(opts);
  bare_opts.header = &bare;
  fst::FstHeader checked;
  if (!impl->ReadHeader(strm, bare_opts, kMinFileVersion, &checked)) {
    return nullptr;
  }
  // ReadHeader has just taken over the properties stored in the file, so the known ones are set
  // again.
  impl->SetProperties(kStaticProperties);
  auto failed = [&opts] {
    LOG(ERROR) << "CompactLmFst::Read: Read failed: " << opts.source;
    return nullptr;
  };
  std::unique_ptr<fst::SymbolTable> isymbols, osymbols;
  // Both tables are read even if the caller does not want them, because the counts come after them
  // in the stream.
  if (!compact_fst_io::ReadHeaderSymbols(strm, hdr, opts.source, &isymbols,
                                         &osymbols)) {
    return failed();
  }
  if (opts.read_isymbols && opts.isymbols == nullptr) {
    impl->SetInputSymbols(isymbols.get());
  }
  if (opts.read_osymbols && opts.osymbols == nullptr) {
    impl->SetOutputSymbols(osymbols.get());
  }
  int64_t inner_size = 0;
  if (!ReadValue(strm, &impl->num_words_) ||
      !ReadValue(strm, &impl->num_unigram_weights_) ||
      !nlp_fst::ReadFlag(strm, &impl->final_weights_stored_) ||
      !ReadValue(strm, &impl->scale_) || !ReadValue(strm, &inner_size)) {
    return failed();
  }
  // The upper limit on inner_size keeps the rounding and additions in RegionSize from wrapping.
  // Negative values must be refused here too, as they would turn into huge ones once converted to
  // unsigned.
  if (impl->num_words_ < 1 || impl->num_unigram_weights_ < 0 ||
      !std::isfinite(impl->scale_) || impl->scale_ < 0 ||
      inner_size < static_cast<int64_t>(kInnerCountBytes) ||
      inner_size > (int64_t{1} << 48)) {
    return failed();
  }
  if ((hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) && !fst::AlignInput(strm)) {
    LOG(ERROR) << "CompactLmFst::Read: Alignment failed: " << opts.source;
    return nullptr;
  }
  impl->region_ =
      nlp_fst::ReadRegion(strm, opts.mode == fst::FstReadOptions::MAP,
                          opts.source, impl->RegionSize(inner_size));
  if (impl->region_ == nullptr || !impl->RegionValid(inner_size, hdr)) {
    return failed();
  }
  impl->inner_size_ = inner_size;
  impl->Attach(inner_size);
  return impl.release();
}

bool CompactLmFstImpl::Write(std::ostream& strm,
                             const fst::FstWriteOptions& opts) const {
  fst::FstHeader hdr;
  hdr.SetStart(Start());
  hdr.SetNumStates(NumStates());
  hdr.SetNumArcs(InnerNumArcs() + num_unigram_weights_);
  WriteHeader(strm, opts, kFileVersion, &hdr);
  WriteValue(strm, num_words_);
  WriteValue(strm, num_unigram_weights_);
  WriteValue(strm, static_cast<char>(final_weights_stored_ ? 1 : 0));
  WriteValue(strm, scale_);
  WriteValue(strm, static_cast<int64_t>(inner_size_));
  if (opts.align && !fst::AlignOutput(strm)) {
    LOG(ERROR) << "Could not align file during write after header";
    return false;
  }
  // The region goes out exactly as it lies in memory, which is what lets a reader map it without
  // converting anything.
  strm.write(static_cast<const char*>(region_->data()),
             RegionSize(inner_size_));
  return !strm.fail();
}

CompactLmFstImpl::Weight CompactLmFstImpl::Final(StateId s) const {
  if (!final_weights_stored_) return Weight::One();
  return Decode(inner_->Final(s).Value(), true);
}

size_t CompactLmFstImpl::NumArcs(StateId s) const {
  // State 0 counts each label from 1 up, whether or not the word has a unigram cost: 6 words give
  // 5 arcs.
  if (s == 0) return num_words_ - 1;
  // A view of its own: the n-gram FST's cursor is not shared.
  InnerFst view(*inner_);
  return view.NumArcs(s);
}

CompactLmFst* CompactLmFst::Read(std::istream& strm,
                                 const fst::FstReadOptions& opts) {
  Impl* impl = Impl::Read(strm, opts);
  return impl != nullptr ? new CompactLmFst(std::shared_ptr<Impl>(impl))
                         : nullptr;
}

CompactLmFst* CompactLmFst::Read(const std::string& source) {
  std::ifstream strm(source, std::ios_base::in | std::ios_base::binary);
  if (!strm) {
    LOG(ERROR) << "CompactLmFst::Read: Can't open file: " << source;
    return nullptr;
  }
  return Read(strm, fst::FstReadOptions(source));
}

void CompactLmFst::InitArcIterator(StateId s,
                                   fst::ArcIteratorData<Arc>* data) const {
  data->base = new CompactLmFstArcIterator(*this, s);
}

fst::MatcherBase<fst::StdArc>* CompactLmFst::InitMatcher(
    fst::MatchType type) const {
  return new CompactLmFstMatcher(*this, type);
}

CompactLmFstArcIterator::CompactLmFstArcIterator(const CompactLmFst& fst,
                                                 StateId s)
    : impl_(fst.GetCompactImpl()),
      inner_(impl_->inner()),
      inner_iter_(inner_, s),
      state_(s),
      num_arcs_(impl_->NumArcs(s)) {}

const fst::StdArc& CompactLmFstArcIterator::Value() const {
  using Weight = Arc::Weight;
  auto& inner_iter =
      const_cast<fst::ArcIterator<CompactLmFstImpl::InnerFst>&>(inner_iter_);
  // State 0 lists words by full label and draws on two sources. With kept words 2 and 4, position
  // 0 is word 1 from the byte table, while position 3 is word 4, whose short label 2 puts it at
  // n-gram position 1.
  if (state_ == 0) {
    const Arc::Label word = static_cast<Arc::Label>(pos_ + 1);
    if (!impl_->HasShortLabel(word)) {
      arc_ = Arc(word, word, impl_->Decode(impl_->UnigramByte(word), true), 0);
      return arc_;
    }
    inner_iter.Seek(impl_->GetShortLabel(word) - 1);
    const CompactLmFstImpl::ShortArc& short_arc = inner_iter.Value();
    arc_.ilabel = arc_.olabel = word;
    if (flags_ & fst::kArcWeightValue) {
      arc_.weight = impl_->Decode(short_arc.weight.Value(), false);
    }
    arc_.nextstate = short_arc.nextstate;
    return arc_;
  }
  inner_iter.Seek(pos_);
  const CompactLmFstImpl::ShortArc& short_arc = inner_iter.Value();
  if (flags_ & (fst::kArcILabelValue | fst::kArcOLabelValue)) {
    arc_.ilabel = arc_.olabel = impl_->GetLabel(short_arc.ilabel);
  }
  if (flags_ & fst::kArcWeightValue) {
    arc_.weight = impl_->Decode(short_arc.weight.Value(), false);
  } else {
    arc_.weight = Weight::One();
  }
  if (flags_ & fst::kArcNextStateValue) arc_.nextstate = short_arc.nextstate;
  return arc_;
}

CompactLmFstMatcher::CompactLmFstMatcher(const CompactLmFst& fst,
                                         fst::MatchType match_type)
    : fst_(fst.Copy()),
      impl_(fst_->GetCompactImpl()),
      inner_(impl_->inner()),
      inner_matcher_(&inner_, match_type),
      match_type_(match_type),
      loop_(fst::kNoLabel, 0, Arc::Weight::One(), fst::kNoStateId) {
  // The loop stands for staying in place while the other FST takes an epsilon: kNoLabel on the
  // matched side and 0 on the other. It is built for input matching and turned round for output.
  if (match_type_ == fst::MATCH_OUTPUT) std::swap(loop_.ilabel, loop_.olabel);
}

// The copy does not take over the current state or match, so SetState must come before Find. The
// bool can be ignored because each matcher has its own n-gram view anyway.
CompactLmFstMatcher::CompactLmFstMatcher(const CompactLmFstMatcher& matcher,
                                         bool)
    : CompactLmFstMatcher(*matcher.fst_, matcher.match_type_) {}

void CompactLmFstMatcher::SetState(StateId s) {
  state_ = s;
  inner_matcher_.SetState(s);
  current_loop_ = found_ = false;
  loop_.nextstate = s;
}

// Label 0 matches the implicit loop and also the backoff arc if the state has one, while kNoLabel
// matches the backoff arc alone. A word label gives at most one arc, since the model is
// deterministic.
bool CompactLmFstMatcher::Find(Label label) {
  current_loop_ = label == 0;
  found_ = false;
  // Labels past the vocabulary must stop here, because the word bitmap has no bits for them.
  if (label >= impl_->num_words() || label < fst::kNoLabel) {
    return current_loop_;
  }
  if (label == 0 || label == fst::kNoLabel) {
    // The n-gram matcher's no-label search (short label 0xFFFF) gives the
    // backoff arc alone.
    if (inner_matcher_.Find(fst::kNoLabel)) {
      const CompactLmFstImpl::ShortArc& a = inner_matcher_.Value();
      arc_ = Arc(0, 0, impl_->Decode(a.weight.Value(), false), a.nextstate);
      found_ = true;
    }
  } else if (impl_->HasShortLabel(label)) {
    if (inner_matcher_.Find(impl_->GetShortLabel(label))) {
      const CompactLmFstImpl::ShortArc& a = inner_matcher_.Value();
      arc_ = Arc(label, label, impl_->Decode(a.weight.Value(), false),
                 a.nextstate);
      found_ = true;
    }
  } else if (state_ == 0) {
    const Arc::Weight w = impl_->Decode(impl_->UnigramByte(label), true);
    // A word that the source gave no unigram arc holds Zero here and counts as absent, although
    // the arc iterator still lists it.
    if (w != Arc::Weight::Zero()) {
      arc_ = Arc(label, label, w, 0);
      found_ = true;
    }
  }
  // The loop alone is a match, as for label 0 at state 0, which has no backoff arc.
  return found_ || current_loop_;
}

}  // namespace speech
