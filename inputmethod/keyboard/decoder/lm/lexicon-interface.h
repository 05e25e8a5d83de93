// A language model's word list, walked as a trie of nodes.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_LEXICON_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_LEXICON_INTERFACE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace keyboard {
namespace decoder {

// One node of the walk: `node_id` is the lexicon back end's own node id and
// `tag` its upper 32 bits (-1 for the root).
struct LexiconNode {
  int32_t tag = -1;
  int64_t node_id = 0;
};

class LexiconInterface {
 public:
  virtual ~LexiconInterface();

  virtual LexiconNode GetRootNode() = 0;
  // The prefix or word that leads to the node.
  virtual std::string GetNodeTerm(const LexiconNode& node) = 0;
  // Appends the node's children.
  virtual void GetChildren(const LexiconNode& node,
                           std::vector<LexiconNode>* children) = 0;
  // False when the node has no such weight.
  virtual bool GetFinalWeight(const LexiconNode& node, float* weight) = 0;
  virtual bool GetPrefixWeight(const LexiconNode& node, float* weight) = 0;
  // True when a word ends at the node.
  virtual bool IsTermNode(const LexiconNode& node) = 0;
  virtual bool HasPrefixWeights() const = 0;
  virtual bool HasFinalWeights() const = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_LEXICON_INTERFACE_H_
