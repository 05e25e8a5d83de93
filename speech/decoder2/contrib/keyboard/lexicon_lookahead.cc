#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"

#include <fst/matcher-fst.h>

#include <cstring>
#include <type_traits>

#include "speech/decoder2/contrib/keyboard/lm_label_reachable.h"
#include "speech/decoder2/contrib/keyboard/lm_lookahead_accumulator.h"
#include "speech/decoder2/contrib/keyboard/reachable_words.h"
#include "speech/portable/fst/lookahead_fst_types.h"

namespace speech_decoder {
namespace keyboard {
namespace {

template <class FST, class Data = ::fst::LabelReachableData<int>>
using LexiconMatcher = LmLabelLookAheadMatcher<FST, Data>;

// The matcher of each of the system's own lexicon types.
template <class LexiconFst>
using OwnLexiconMatcher =
    LexiconMatcher<typename LexiconFst::FST, typename LexiconFst::D::Data>;
using CompactMatcher = OwnLexiconMatcher<speech::StdCompactOLabelLookAheadFst>;
using CompactConstMatcher =
    OwnLexiconMatcher<speech::StdCompactConstOLabelLookAheadFst>;
using ConstMatcher = OwnLexiconMatcher<speech::StdConstOLabelLookAheadFst>;
using CompactConstCompactMatcher =
    OwnLexiconMatcher<speech::StdCompactConstCompactOLabelLookAheadFst>;
using LowOrderMatcher =
    OwnLexiconMatcher<speech::StdLowOrder2122ConstCompactOLabelLookAheadFst>;
using CompressedMatcher = OwnLexiconMatcher<
    speech::ShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFst>;
using ShrunkConstMatcher = OwnLexiconMatcher<
    speech::ShortUnweightedMonotoneShrunkConstOLabelLookAheadFst>;

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder

// The plain const lexicon's matcher has its LookAheadFst in the header.
SPEECH_DECODER_LM_LOOKAHEAD_FST(speech_decoder::keyboard::CompactMatcher)
SPEECH_DECODER_LM_LOOKAHEAD_FST(speech_decoder::keyboard::CompactConstMatcher)
SPEECH_DECODER_LM_LOOKAHEAD_FST(speech_decoder::keyboard::ConstMatcher)
SPEECH_DECODER_LM_LOOKAHEAD_FST(
    speech_decoder::keyboard::CompactConstCompactMatcher)
SPEECH_DECODER_LM_LOOKAHEAD_FST(speech_decoder::keyboard::LowOrderMatcher)
SPEECH_DECODER_LM_LOOKAHEAD_FST(speech_decoder::keyboard::CompressedMatcher)
SPEECH_DECODER_LM_LOOKAHEAD_FST(speech_decoder::keyboard::ShrunkConstMatcher)

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;

using LookAheadBase = ::fst::LookAheadMatcherBase<StdArc>;

// OpenFst's own "olabel_lookahead": a const FST with output reachability
// data as the second part of its add-on.
std::unique_ptr<LookAheadBase> MakeOLabelLookaheadMatcher(
    const ::fst::Fst<StdArc>& lexicon,
    const LexiconReachabilityHolder& holder) {
  const auto* lookahead =
      dynamic_cast<const ::fst::StdOLabelLookAheadFst*>(&lexicon);
  if (lookahead == nullptr) return nullptr;
  std::shared_ptr<::fst::LabelReachableData<int>> data =
      holder.reachable_data != nullptr && !holder.reachable_data->ReachInput()
          ? holder.reachable_data
          : lookahead->GetSharedData(::fst::MATCH_OUTPUT);
  // Data of the other side would leave the matcher without reachability.
  if (data == nullptr || data->ReachInput()) return nullptr;
  using Matcher = LexiconMatcher<::fst::ConstFst<StdArc>>;
  return std::make_unique<Matcher>(
      &lookahead->GetFst(), ::fst::MATCH_OUTPUT, data,
      new LmLookaheadAccumulator(holder.accumulator_data));
}

// The output-side data of an "olabel_lookahead" lexicon. Data that reaches
// input labels would name keys, not words: it counts as missing.
std::unique_ptr<ReachableDataInterface> MakeOLabelReachableData(
    const ::fst::Fst<StdArc>& lexicon, bool* missing_data) {
  const auto* lookahead =
      dynamic_cast<const ::fst::StdOLabelLookAheadFst*>(&lexicon);
  if (lookahead == nullptr) return nullptr;
  std::shared_ptr<::fst::LabelReachableData<int>> data =
      lookahead->GetSharedData(::fst::MATCH_OUTPUT);
  if (data == nullptr || data->ReachInput()) {
    *missing_data = true;
    return nullptr;
  }
  const ::fst::LabelReachableData<int>* raw = data.get();
  return std::make_unique<ReachableData<::fst::LabelReachableData<int>>>(
      raw, std::move(data));
}

// The system's own lexicon types: the class behind the name, and its output
// reachability data. Only OpenFst's data class (in "compact_olabel_lookahead")
// can be replaced by the holder's.
template <class LexiconFst>
std::unique_ptr<LookAheadBase> MakeOwnLookaheadMatcher(
    const ::fst::Fst<StdArc>& lexicon,
    const LexiconReachabilityHolder& holder) {
  const auto* lookahead = dynamic_cast<const LexiconFst*>(&lexicon);
  if (lookahead == nullptr) return nullptr;
  using Data = typename LexiconFst::D::Data;
  std::shared_ptr<Data> data = lookahead->GetSharedData(::fst::MATCH_OUTPUT);
  if constexpr (std::is_same<Data, ::fst::LabelReachableData<int>>::value) {
    if (holder.reachable_data != nullptr &&
        !holder.reachable_data->ReachInput()) {
      data = holder.reachable_data;
    }
  }
  if (data == nullptr || data->ReachInput()) return nullptr;
  using Matcher = LexiconMatcher<typename LexiconFst::FST, Data>;
  return std::make_unique<Matcher>(
      &lookahead->GetFst(), ::fst::MATCH_OUTPUT, data,
      new LmLookaheadAccumulator(holder.accumulator_data));
}

// The output-side data of one of the system's own lexicon types, read
// directly by the reachable words. Data that reaches input labels would
// name keys, not words: it counts as missing.
template <class LexiconFst>
std::unique_ptr<ReachableDataInterface> MakeOwnReachableData(
    const ::fst::Fst<StdArc>& lexicon, bool* missing_data) {
  const auto* lookahead = dynamic_cast<const LexiconFst*>(&lexicon);
  if (lookahead == nullptr) return nullptr;
  using Data = typename LexiconFst::D::Data;
  std::shared_ptr<Data> data = lookahead->GetSharedData(::fst::MATCH_OUTPUT);
  if (data == nullptr || data->ReachInput()) {
    *missing_data = true;
    return nullptr;
  }
  const Data* raw = data.get();
  return std::make_unique<ReachableData<Data>>(raw, std::move(data));
}

// Every lexicon type name the graph recognises, in the order tried. An
// entry without a builder names a type this system does not hold yet: such
// a lexicon gets no matcher, and no reachable words. Two names have no
// reachable-data holder in any case ("const_compact_olabel_lookahead",
// "short_unweighted_shrunk_const_olabel_lookahead").
const LexiconLookaheadType kLexiconTypes[] = {
    {"olabel_lookahead", &MakeOLabelLookaheadMatcher,
     &MakeOLabelReachableData},
    {"compact_olabel_lookahead",
     &MakeOwnLookaheadMatcher<speech::StdCompactOLabelLookAheadFst>, &MakeOwnReachableData<speech::StdCompactOLabelLookAheadFst>},
    {"compact_const_olabel_lookahead",
     &MakeOwnLookaheadMatcher<speech::StdCompactConstOLabelLookAheadFst>,
     &MakeOwnReachableData<speech::StdCompactConstOLabelLookAheadFst>},
    {"const_olabel_lookahead",
     &MakeOwnLookaheadMatcher<speech::StdConstOLabelLookAheadFst>, &MakeOwnReachableData<speech::StdConstOLabelLookAheadFst>},
    // No class is known behind this name.
    {"const_compact_olabel_lookahead", nullptr, nullptr},
    {"compact_const_compact_olabel_lookahead",
     &MakeOwnLookaheadMatcher<
         speech::StdCompactConstCompactOLabelLookAheadFst>,
     &MakeOwnReachableData<speech::StdCompactConstCompactOLabelLookAheadFst>},
    {"low_order_2122_const_compact_olabel_lookahead",
     &MakeOwnLookaheadMatcher<
         speech::StdLowOrder2122ConstCompactOLabelLookAheadFst>,
     &MakeOwnReachableData<speech::StdLowOrder2122ConstCompactOLabelLookAheadFst>},
    // No class is known behind this name.
    {"short_unweighted_shrunk_const_olabel_lookahead", nullptr, nullptr},
    {"unweighted_monotone_shrunk_compressed_olabel_lookahead",
     &MakeOwnLookaheadMatcher<
         speech::ShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFst>,
     &MakeOwnReachableData<speech::ShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFst>},
    {"unweighted_monotone_shrunk_const_olabel_lookahead",
     &MakeOwnLookaheadMatcher<
         speech::ShortUnweightedMonotoneShrunkConstOLabelLookAheadFst>,
     &MakeOwnReachableData<speech::ShortUnweightedMonotoneShrunkConstOLabelLookAheadFst>},
};

}  // namespace

const LexiconLookaheadType* LexiconLookaheadTypes(int* count) {
  *count = sizeof(kLexiconTypes) / sizeof(kLexiconTypes[0]);
  return kLexiconTypes;
}

std::unique_ptr<::fst::LookAheadMatcherBase<StdArc>>
CreateLexiconLookaheadMatcher(const ::fst::Fst<StdArc>& lexicon,
                              const LexiconReachabilityHolder& holder) {
  const std::string& type = lexicon.Type();
  for (const LexiconLookaheadType& entry : kLexiconTypes) {
    if (type != entry.name) continue;
    if (entry.make_matcher == nullptr) return nullptr;
    return entry.make_matcher(lexicon, holder);
  }
  return nullptr;
}

}  // namespace keyboard
}  // namespace speech_decoder
