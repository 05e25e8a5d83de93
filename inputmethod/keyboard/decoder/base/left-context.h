// The two left contexts built from the spans before a word, side by side.
// Both join the spans' texts with single spaces, put kSentenceStart before
// each span that starts a sentence, and end with " <S>" when the span at
// `count` starts one. They differ on purpose, each for its reader:
//
//   BuildSentenceContext (the streaming decoder's LM context, and what the
//   user history learns from) keeps the field's text as it is:
//   1. an empty separator span still gets its joining space;
//   2. a span of a lone space gets a joining space before it too;
//   3. a sentence-start span gets a space after the marker whenever its
//      text field is set, even to the empty text.
//
//   BuildDecoderLeftContext (the context of a decode request, which the word
//   context of the search reads):
//   1. skips every span without text that does not start a sentence;
//   2. appends a lone-space span without another space before it;
//   3. puts a space after a sentence start's marker only before text;
//   4. answers the marker alone when the caller says the span before `count`
//      ends a sentence (the language's rule);
//   5. may lower-case each span's text (`to_lower`).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_LEFT_CONTEXT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_LEFT_CONTEXT_H_

#include <functional>
#include <string>

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {

// The text of spans [0, count) for the language model, as above.
std::string BuildSentenceContext(const InputContext& input_context, int count);

// The left context of a decode of the word at span `count`, as above.
// `sentence_ended`: the span before `count` ends a sentence. `to_lower`
// (may be empty: the texts as they are) lower-cases a span's text.
std::string BuildDecoderLeftContext(const InputContext& context, int count, bool sentence_ended,
                                    const std::function<std::string(const std::string&)>& to_lower);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_LEFT_CONTEXT_H_
