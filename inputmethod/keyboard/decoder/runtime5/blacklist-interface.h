// The words the user removed from the suggestions (the blacklist: never
// offered or learned again) and the words whose suggestions are weighted
// down (the greylist, each with a weight above 0). Implementations are
// safe to call from any thread.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_INTERFACE_H_

#include <set>
#include <string>

namespace keyboard {
namespace decoder {
namespace runtime5 {

class BlacklistInterface {
 public:
  virtual ~BlacklistInterface() = default;

  // True when the word was not blacklisted before; a word longer than 100
  // bytes is refused.
  virtual bool AddTerm(const std::string& word) = 0;
  virtual bool RemoveTerm(const std::string& word) = 0;
  // A hit keeps the word fresh: the oldest words go first when the list
  // is full.
  virtual bool ContainsTerm(const std::string& word) = 0;
  virtual std::set<std::string> GetTerms() = 0;
  // Adds `delta` to the word's weight; a weight that falls to 0 or below
  // removes the word, and an absent word is added only with a positive
  // delta (the answer is true only then). `language` picks the list where
  // there are several.
  virtual bool AddToGreylist(const std::string& word, const std::string& language,
                             float delta) = 0;
  virtual bool RemoveFromGreylist(const std::string& word) = 0;
  // 0 when the word is not greylisted.
  virtual float GetGreylistWeight(const std::string& word) = 0;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_INTERFACE_H_
