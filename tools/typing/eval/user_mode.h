// The user scenario of the typing evaluation: one user's own text typed
// through the natives in order, as one long session, the way the
// application drives them with learning on (or off, for comparison), and
// with a restart of the library halfway through that reads the user's files
// back from disk.
//
// Each word is typed as noisy taps key by key, a decode after each; the
// answer is the strip the application then shows, the one a space would
// commit first. The word is then committed as a user commits it: the space
// when that first suggestion is the word, a press on it when the strip
// shows it elsewhere, else the word typed again at the keys' centres and
// its typed text picked. In the first half, the second time the decoder
// puts a word first that the text never uses, the user removes it (up to a
// few words, learning on only); every later strip that offers one again is
// counted. Each word starts in a field the application hands in again, as
// the evaluation's other rows start theirs.
//
// Figures per half: top-1 of the words (the one a space commits is the
// word), keystroke savings (taps until the strip shows the word among its
// first three, the tap on it counted, as the evaluation's rows count them),
// and the second half's out-of-vocabulary words that the first half taught
// (used there at least twice): how many of their uses came first.

#ifndef TOOLS_TYPING_EVAL_USER_MODE_H_
#define TOOLS_TYPING_EVAL_USER_MODE_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "proto/keyboard.pb.h"
#include "tools/typing/simulator.h"

namespace typing {

struct UserModeOptions {
  // A decoder-ready model directory or packed model file.
  std::string model_path;
  keyboard::decoder::KeyboardLayout layout;
  std::string language;  // "en"
  std::string region;    // "US", or empty
  // The model's words, lower-cased: the others are out of its vocabulary.
  std::unordered_set<std::string> vocabulary;
  NoiseSettings noise;
  uint64_t seed = 1;
  // An empty folder that holds the user's files for the session.
  std::string scratch;
  bool learning = true;
  // Words the user removes in the first half.
  int removals = 5;
};

struct UserModeTally {
  int words = 0;
  int top1 = 0;
  int64_t keystrokes = 0;
  int64_t letters_and_spaces = 0;
  int oov = 0;
  int oov_top1 = 0;
  // Out-of-vocabulary uses of words the first half used at least twice.
  int taught = 0;
  int taught_top1 = 0;
  double savings() const {
    return letters_and_spaces > 0
               ? 1.0 - static_cast<double>(keystrokes) / static_cast<double>(letters_and_spaces)
               : 0;
  }
};

struct UserModeResult {
  UserModeTally halves[2];
  std::vector<std::string> removed;
  // Strips after a removal that offered a removed word.
  int removed_offered = 0;
  // Distinct taught words (out of the vocabulary, used twice or more in the
  // first half, used again in the second).
  int taught_words = 0;
};

// The sentences of a plain-text document as the user would type them:
// runs of letters with inner apostrophes and hyphens, split at sentence
// marks and blank lines; tokens with digits or other signs are left out.
std::vector<std::vector<std::string>> UserTextSentences(const std::string& text);

// The words of `sentences` the layout can type, in order, at most
// `max_words`.
std::vector<std::string> UserWords(const std::vector<std::vector<std::string>>& sentences,
                                   const keyboard::decoder::KeyboardLayout& layout,
                                   size_t max_words);

// Types `words` as one session; false with `error` set when the natives
// refuse the model.
bool RunUserSession(const std::vector<std::string>& words, const UserModeOptions& options,
                    UserModeResult* result, std::string* error);

// What typing_eval's user mode is given.
struct UserModeArgs {
  std::string text_path;        // the user's plain text
  std::string layout_path;      // a serialized KeyboardLayout
  std::string locale;           // "en-US", "de-DE"
  std::string vocabulary_path;  // the model's "word<tab>count" lines
  std::string model_path;
  std::string scratch;
  // "dev" (the first half of the text's words) or "test" (the second).
  std::string part = "dev";
  size_t words = 3000;  // typed from the part's start
  uint64_t seed = 1;
  std::string csv_path;  // optional
};

// Runs the part with learning on, then off, prints the table; the exit
// status.
int UserModeMain(const UserModeArgs& args);

// The table of both runs, learning on and off, per half.
std::string UserModeTable(const std::string& part, const UserModeResult& on,
                          const UserModeResult& off);

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_USER_MODE_H_
