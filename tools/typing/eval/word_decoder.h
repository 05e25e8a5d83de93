// The interface through which typing_eval runs a word decoder: the
// baselines, the fake decoder and, through their adapters, the keyboard
// decoder in process or through JNI.
//
// Per target word the harness calls Start with the word's context, then
// Update with the touch data typed so far - after every tap for an
// incremental decoder (the DOWN and UP of each tap so far), once with the
// whole touch data otherwise; a gesture is handed over whole - and reads the
// ranked candidates of each update. Predict asks for next words with no
// letter typed. Candidates are compared with the target after case folding,
// duplicates removed after folding, so a decoder may return any case.
//
// The JNI adapter maps a tap update to one onKeyPressNative with the new
// tap's DOWN point followed by decodeNative without touch data (the decoder
// attaches a request's touch data only for a gesture; taps reach the
// composing text through key presses), and a gesture update to one
// decodeNative carrying the trace; Start commits the previous word and Predict
// is a decodeNative with nothing composed.

#ifndef TOOLS_TYPING_EVAL_WORD_DECODER_H_
#define TOOLS_TYPING_EVAL_WORD_DECODER_H_

#include <string>
#include <vector>

#include "proto/touch-points.pb.h"

namespace typing {

struct WordContext {
  // The preceding words of the sentence, oldest first; empty with no context.
  std::vector<std::string> words;
  bool sentence_start = false;
};

class WordDecoderInterface {
 public:
  virtual ~WordDecoderInterface() = default;

  virtual std::string name() const = 0;
  virtual bool decodes_taps() const { return true; }
  virtual bool decodes_gestures() const { return false; }
  // Whether the answers depend on the context; a decoder that ignores it is
  // run once for both context settings.
  virtual bool uses_context() const { return false; }
  // Whether Update is called after every tap (and so may offer completions).
  virtual bool incremental() const { return false; }
  virtual bool predicts() const { return false; }
  // Whether Update does its work on the calling thread, so that the
  // thread's processor time measures it; a decoder in another process is
  // timed by the wall clock instead.
  virtual bool works_on_calling_thread() const { return true; }

  virtual void Start(const WordContext& context) = 0;
  virtual std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) = 0;
  virtual std::vector<std::string> Predict(const WordContext& context) {
    (void)context;
    return {};
  }
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_WORD_DECODER_H_
