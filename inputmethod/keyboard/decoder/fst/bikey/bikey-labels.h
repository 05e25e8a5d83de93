// The input labels of the bigram-key spatial model: the convention in which
// a lexicon spells words for it. The model builder's lexicon writer and the
// model itself both include this header; nothing else may spell labels.
//
// N is the key symbol table's available key (one more than its largest key
// id). Key symbol ids: 0 is epsilon, 1 to 9 stay unused (ids 2 and 3 would
// collide with the word-start labels below), "sil" is a key symbol, and the
// keys follow.
//
// A label names a pair of key symbol ids:
//   l = 9 + previous + N * current,  previous = (l - 9) mod N,
//                                    current  = (l - 9) div N,
// so the cost of a key can depend on the key typed before it. Labels below
// 9 are the search's special labels (consuming no frame; label 2 is
// silence), label 9 is the pair (0, 0), and the model scores N * N + 18
// labels in all.
//
// The groups of labels, by their previous id:
//   previous 0:   a key without a previous key; entered and left in one
//                 frame;
//   previous 3:   the word-start label of a key: the first key of a word;
//                 entered and left in one frame, never staying, never
//                 omitted;
//   previous 2:   a key typed literally (outside the vocabulary) after the
//                 first; never staying, never omitted, and scored only on
//                 the tapped key itself. A tap after the first brings a
//                 transition frame and a key frame: the label is entered in
//                 the one and left in the other;
//   previous key: the pair (previous key, key) for every following key;
//   previous sil: the first key after a silence;
//   current sil:  the pair (last key, sil) over the frames between words;
//                 never omitted. The label of "sil" itself,
//                 9 + N * id("sil"), has previous 0.
// A word k1 ... kn is spelled (3, k1), (k1, k2), ..., (k(n-1), kn), with an
// optional (kn, sil), after which the next word may follow; where k(i) =
// k(i-1), the reserved label 1 stands beside (k(i-1), k(i))
// (kGestureRepeatLabel).
//
// The model builder writes its decoder-ready lexicon this way
// (tools/models, "decoder/lexicon.fst"), with the literal typing of a word
// outside the vocabulary between the spelling markers as (3, k1), (2, k2),
// ..., (2, kn), with the same optional (kn, sil) after the closing marker
// (so a spelling keeps its last key in its state): the first tap has a key
// frame only, so its label must leave in the frame it enters. The opening
// marker sits on special label 3, which consumes no frame and costs a tap
// frame the model's autocorrection penalty (1e20 in a gesture frame):
// literal keys cost nothing spatially, so a spelling entered for free
// would lead the search by the whole spatial cost of the word meant and
// push it out of the beams before the decoder's result weight could be
// added;
// tools/models/decoder_model_test.cc checks that clean taps spelled so come
// out of that lexicon as their word. Whether a lexicon spelled this way
// decodes well is settled by decoding clean centre taps of the model
// builder's words: tools/models/decoder_model_decode_test.cc, the
// acceptance test of this convention, does that with the keyboard search
// and this model.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_BIKEY_BIKEY_LABELS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_BIKEY_BIKEY_LABELS_H_

#include <cstdint>

namespace keyboard {
namespace decoder {
namespace bikey {

// The first label that names a key pair.
constexpr int64_t kFirstPairLabel = 9;
// Labels scored beyond the N * N pairs.
constexpr int64_t kExtraLabels = 18;

// Previous ids with a meaning of their own.
constexpr int64_t kNoPrevious = 0;
constexpr int64_t kLiteralWordStart = 2;
constexpr int64_t kWordStart = 3;

// The special label that opens a literal spelling.
constexpr int64_t kLiteralEntryLabel = 3;

// The special label beside the pair (k, k) of a doubled letter: a trace
// draws a doubled letter once, so a gesture passes it without a frame. It
// costs the frame's label-1 parameter, BikeyModelParams.gesture_label1_cost
// in a gesture frame and tap_label1_cost in a tap frame, which a model with
// such a lexicon sets to forbid it: a doubled letter tapped once is an
// omission there, not a free reading.
constexpr int64_t kGestureRepeatLabel = 1;

// The name of the silence key symbol.
constexpr char kSilenceSymbol[] = "sil";

constexpr int64_t PairLabel(int64_t previous, int64_t current, int64_t n) {
  return kFirstPairLabel + previous + n * current;
}

// For labels at or above kFirstPairLabel.
constexpr int64_t PreviousId(int64_t label, int64_t n) {
  return (label - kFirstPairLabel) % n;
}
constexpr int64_t CurrentId(int64_t label, int64_t n) {
  return (label - kFirstPairLabel) / n;
}

// A word's first key: (kWordStart, key).
constexpr int64_t WordStartLabel(int64_t key, int64_t n) {
  return PairLabel(kWordStart, key, n);
}

constexpr int64_t SilenceLabel(int64_t silence_id, int64_t n) {
  return PairLabel(kNoPrevious, silence_id, n);
}

constexpr int64_t NumLabels(int64_t n) { return n * n + kExtraLabels; }

// The largest N whose labels all fit in an int32.
constexpr int64_t kMaxKeySymbols = 46340;

// Property bits of a label, as the keyboard search reads them.
enum LabelFlag : uint8_t {
  // Entered and left in one frame: previous id 0 or 3.
  kSameFrameExit = 1 << 0,
  // May not stay on the key: word-start labels (previous 2 or 3).
  kNoLoop = 1 << 1,
  // May not be omitted: word-start labels and labels whose current key is
  // "sil".
  kNoOmission = 1 << 2,
};

}  // namespace bikey
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_BIKEY_BIKEY_LABELS_H_
