// ARPA back-off language models: reading the text form into memory, checked
// line by line. A reader of outside bytes: every failure names the line.

#ifndef TOOLS_MODELS_ARPA_H_
#define TOOLS_MODELS_ARPA_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace nl_models {

struct ArpaModel {
  // The n-grams of one order k, in file order: n-gram i has the word ids
  // ids[i * k .. i * k + k - 1] (indexes into `words`).
  struct Order {
    std::vector<int32_t> ids;
    std::vector<double> log10_prob;
    std::vector<double> log10_backoff;  // 0 where the line gives none
    std::vector<uint8_t> has_backoff;
    std::vector<int32_t> line;          // 1-based line of the file
    size_t size() const { return log10_prob.size(); }
  };
  // Every distinct word, by id, in order of first appearance.
  std::vector<std::string> words;
  // orders[k - 1] holds the k-grams; order() is their count.
  std::vector<Order> orders;
  int order() const { return static_cast<int>(orders.size()); }
};

// Reads an ARPA file: the \data\ header with its "ngram k=count" lines, one
// section per order with exactly that many entries ("logprob words
// [backoff]", words separated by blanks or tabs; the highest order carries
// no backoff), and \end\. False with `error` naming the line for a
// malformed line, a wrong count, a missing section or a number that does
// not parse.
bool ReadArpa(std::istream& in, ArpaModel* model, std::string* error);
bool ReadArpaText(const std::string& text, ArpaModel* model, std::string* error);
bool ReadArpaFile(const std::string& path, ArpaModel* model, std::string* error);

}  // namespace nl_models

#endif  // TOOLS_MODELS_ARPA_H_
