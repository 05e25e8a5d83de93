/*
 * Parses the text form of an n-gram language model in one forward pass: the counts in the header,
 * then one section per order, then the end marker. The stream and file entry points load the whole
 * input into one string and hand it to ReadArpaText, which draws lines from LineReader, cuts them
 * with Fields and converts numbers with the two parse helpers. Fields and dictionary keys are
 * views into that string, so it must stay unchanged during the parse. The first fault ends the
 * parse through Fail, and the model may then be partly filled.
 */
#include "tools/models/arpa.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace nl_models {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line at blanks into at most `max` fields (one more signals too
// many).
size_t Fields(std::string_view line, std::string_view* fields, size_t max) {
  size_t n = 0, i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) {
      // Returns before writing past fields[max - 1], so an array of max entries is enough. With
      // max 3, a line of five words gives 4.
      if (n == max) return max + 1;
      fields[n++] = line.substr(start, i - start);
    }
  }
  return n;
}

bool ParseDouble(std::string_view text, double* value) {
  if (text.empty() || text.size() > 64) return false;
  // A view has no terminating NUL, which strtod needs; the 64-character limit leaves the last byte
  // for it.
  char buffer[65];
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(buffer, &end);
  // The whole field must be consumed, so "1x" fails; errno catches values out of double's range.
  return end == buffer + text.size() && errno == 0 && !std::isnan(*value);
}

bool ParseCount(std::string_view text, long* value) {
  // Rejecting empty text makes "ngram =5" and "ngram 1=" malformed; signs fail the digit test
  // below.
  if (text.empty() || text.size() > 12) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool Fail(int line, const std::string& what, std::string* error) {
  *error = "line " + std::to_string(line) + ": " + what;
  // Always false, so a caller can report and leave in one return statement.
  return false;
}

// Lines of a text held in memory, numbered from 1.
class LineReader {
 public:
  explicit LineReader(const std::string& text) : text_(text) {}
  bool Next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    *line = std::string_view(text_).substr(pos_, end - pos_);
    // Steps over the newline. After a last line without one this lies past the end, which the test
    // at the top of Next accepts.
    pos_ = end + 1;
    ++number_;
    return true;
  }
  // Gives the last line back.
  void Back(std::string_view line) {
    // Works only with the view Next gave last, since the position is recovered from its address;
    // the following Next returns the same line under the same number.
    pos_ = static_cast<size_t>(line.data() - text_.data());
    --number_;
  }
  int number() const { return number_; }

 private:
  const std::string& text_;
  size_t pos_ = 0;
  int number_ = 0;
};

constexpr size_t kMaxOrder = 16;

}  // namespace

bool ReadArpaText(const std::string& text, ArpaModel* model, std::string* error) {
  model->words.clear();
  model->orders.clear();
  // Views into `text`, which outlives the parse.
  std::unordered_map<std::string_view, int32_t> ids;
  std::vector<long> counts;
  LineReader lines(text);
  std::string_view line;
  // The widest request is k + 2 fields: probability, k words and backoff weight, at most 18 for
  // order 16.
  std::string_view f[kMaxOrder + 3];
  bool in_data = false;
  while (lines.Next(&line)) {
    const size_t n = Fields(line, f, 3);
    if (!in_data) {
      if (n == 1 && f[0] == "\\data\\") in_data = true;
      continue;
    }
    // A blank line ends the header once a count has been read; earlier ones are skipped.
    if (n == 0) {
      if (!counts.empty()) break;
      continue;
    }
    // "ngram k=count", also written "ngram k= count".
    std::string joined;
    // Glues the fields after "ngram" together, so "1= 5" becomes "1=5".
    for (size_t i = 1; i < n && i < 3; ++i) joined += std::string(f[i]);
    const size_t eq = joined.find('=');
    long k = 0, count = 0;
    if (n > 3 || f[0] != "ngram" || eq == std::string::npos ||
        !ParseCount(std::string_view(joined).substr(0, eq), &k) ||
        !ParseCount(std::string_view(joined).substr(eq + 1), &count)) {
      return Fail(lines.number(), "malformed count line '" + std::string(line) + "'", error);
    }
    // Orders must run 1, 2, 3 without gaps, which lets counts[k - 1] belong to order k.
    if (k != static_cast<long>(counts.size()) + 1 || k > static_cast<long>(kMaxOrder)) {
      return Fail(lines.number(), "count of order " + std::to_string(k) + " out of sequence",
                  error);
    }
    counts.push_back(count);
  }
  if (!in_data) return Fail(lines.number(), "no \\data\\ section", error);
  if (counts.empty()) return Fail(lines.number(), "no n-gram counts", error);
  const int order = static_cast<int>(counts.size());
  model->orders.resize(order);
  for (int k = 1; k <= order; ++k) {
    const std::string header = "\\" + std::to_string(k) + "-grams:";
    bool found = false;
    while (lines.Next(&line)) {
      const size_t n = Fields(line, f, 1);
      if (n == 0) continue;
      if (n == 1 && f[0] == header) {
        found = true;
        break;
      }
      return Fail(lines.number(), "expected '" + header + "', found '" + std::string(line) + "'",
                  error);
    }
    if (!found) return Fail(lines.number(), "missing section " + header, error);
    ArpaModel::Order& o = model->orders[k - 1];
    // A count beyond what the file can hold is caught below; reserve no
    // more than the text could have lines for.
    const size_t expected = static_cast<size_t>(counts[k - 1]);
    // The shortest entry, such as "0 a" with its newline, takes four bytes. A header claiming a
    // billion entries in a small text therefore reserves nothing.
    if (expected < text.size() / 4) {
      o.log10_prob.reserve(expected);
      o.ids.reserve(expected * k);
    }
    while (lines.Next(&line)) {
      const size_t n = Fields(line, f, k + 2);
      if (n == 0) continue;
      // A backslash opens the next section or the end marker, so the line is given back for the
      // code that checks it.
      if (f[0][0] == '\\') {
        lines.Back(line);
        break;
      }
      // The field count alone decides: for k = 2, three fields mean no backoff weight and four
      // mean the last is one.
      const bool backoff = n == static_cast<size_t>(k) + 2;
      if (n != static_cast<size_t>(k) + 1 && !backoff) {
        return Fail(lines.number(),
                    "expected " + std::to_string(k) + " words in '" + std::string(line) + "'",
                    error);
      }
      if (backoff && k == order) {
        return Fail(lines.number(), "a highest-order n-gram carries a backoff weight", error);
      }
      double prob = 0, bow = 0;
      // A log10 above 0 would be a probability above 1; backoff weights have no such limit.
      if (!ParseDouble(f[0], &prob) || prob > 0) {
        return Fail(lines.number(), "bad probability '" + std::string(f[0]) + "'", error);
      }
      if (backoff && !ParseDouble(f[k + 1], &bow)) {
        return Fail(lines.number(), "bad backoff weight '" + std::string(f[k + 1]) + "'", error);
      }
      for (int i = 1; i <= k; ++i) {
        auto it = ids.find(f[i]);
        if (it == ids.end()) {
          // The id is the size of words before the append, so ids start at 0 and index it
          // directly. Words first seen in a higher order get one too.
          it = ids.emplace(f[i], static_cast<int32_t>(model->words.size())).first;
          model->words.emplace_back(f[i]);
        }
        o.ids.push_back(it->second);
      }
      // Each entry adds one element to these four vectors and k to ids, keeping index i aligned
      // across them.
      o.log10_prob.push_back(prob);
      o.log10_backoff.push_back(bow);
      o.has_backoff.push_back(backoff ? 1 : 0);
      o.line.push_back(lines.number());
    }
    if (o.size() != expected) {
      return Fail(lines.number(), "section " + header + " holds " + std::to_string(o.size()) +
                                      " n-grams, the header says " + std::to_string(expected),
                  error);
    }
  }
  while (lines.Next(&line)) {
    const size_t n = Fields(line, f, 1);
    if (n == 0) continue;
    // Text after the end marker is not looked at.
    if (n == 1 && f[0] == "\\end\\") return true;
    return Fail(lines.number(), "expected \\end\\, found '" + std::string(line) + "'", error);
  }
  return Fail(lines.number(), "missing \\end\\", error);
}

bool ReadArpa(std::istream& in, ArpaModel* model, std::string* error) {
  std::ostringstream text;
  text << in.rdbuf();
  // The temporary string lives until the call returns, which covers the views taken into it.
  return ReadArpaText(text.str(), model, error);
}

bool ReadArpaFile(const std::string& path, ArpaModel* model, std::string* error) {
  // Opening at the end makes tellg give the size; binary mode keeps it equal to the bytes read,
  // and a carriage return later counts as a blank.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::string text(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(&text[0], static_cast<std::streamsize>(text.size()))) {
    *error = "cannot read " + path;
    return false;
  }
  if (!ReadArpaText(text, model, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace nl_models
