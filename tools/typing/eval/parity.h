// Where one row of the evaluation loses words against another on the same
// samples: the keyboard decoder through the natives against the same decoder
// in process. Every answer both rows gave is kept (the last update's
// candidates, as the rows returned them); a word one row has first and the
// other does not is put in the first category whose test it meets, judged
// on the sample and on the losing row's answer:
//
//   space bar      a tap of the word landed on the space bar (its literal,
//                  the keys the touches reported, holds a space)
//   one letter     the target is one letter long
//   previous word  the losing answer also rewrites the word before (its
//                  first candidate holds a space)
//   capitals       the losing first candidate differs from the target only
//                  in case beyond the first letter, or is capitalised where
//                  the target is not (the target is then a different word)
//   literal kept   the losing first candidate is the keys typed, which
//                  are not the target
//   completion     the losing first candidate is longer than the keys typed
//                  (a completion ranked over the word)
//   ranked lower   the target is among the losing candidates, not first
//   missing        the target is not among them
//
// Out-of-vocabulary targets are left out, as from top-1.

#ifndef TOOLS_TYPING_EVAL_PARITY_H_
#define TOOLS_TYPING_EVAL_PARITY_H_

#include <map>
#include <string>
#include <vector>

#include "tools/typing/sample_file.h"

namespace typing {

// The category names, in the order they are tried.
const std::vector<std::string>& ParityCategories();

// The category of a word `answer` got wrong.
std::string ParityCategory(const Sample& sample, const std::vector<std::string>& answer);

class ParityTable {
 public:
  // Compares `row` against `reference` (decoder names).
  ParityTable(std::string reference, std::string row)
      : reference_(std::move(reference)), row_(std::move(row)) {}

  // One row's answer for a sample; answers of other rows are ignored.
  void Record(const std::string& decoder, const std::string& input, bool with_context,
              const Sample& sample, const std::vector<std::string>& answer);

  // Per category, the words the row lost and won against the reference, over
  // every tap input and both context settings, then per input and context.
  std::string Table() const;
  // One line per word lost or won: input, context, category, who won, the
  // target, the keys typed, both rows' first three candidates.
  std::string Words() const;

 private:
  struct Pair {
    Sample sample;
    std::vector<std::string> reference;
    std::vector<std::string> row;
    bool has_reference = false;
    bool has_row = false;
  };
  struct Counts {
    long n = 0;
    std::map<std::string, long> lost;
    std::map<std::string, long> won;
  };
  // Keyed by input and context ("none", "preceding"); counts computed on
  // demand.
  std::map<std::pair<std::string, std::string>, Counts> Count() const;

  std::string reference_;
  std::string row_;
  // Keyed by input, context and sample id.
  std::map<std::vector<std::string>, Pair> pairs_;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_PARITY_H_
