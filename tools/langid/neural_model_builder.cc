/*
 * Turns text counts directly into the weights of two small networks, with no iterative training.
 * For language identification, cleaned sentences pass through IdentifierCounts, whose byte and
 * class-pair weights WriteIdentifierFile lays out as three layers; MeanScores does the same sum in
 * plain arithmetic. For character prediction, WordEnds supplies what followed each word, and
 * WriteCharBundle turns smoothed log ratios into two layers. Both writers assemble network bytes,
 * load them back as a config and write that with its symbol tables, so unit offsets, matrix
 * indices and symbol order must agree throughout.
 */
#include "tools/langid/neural_model_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"
#include "proto/input-statistics.pb.h"
#include "proto/neural_language_identifier.pb.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/nevo/test_networks.h"
#include "tools/langid/language_identifier_writer.h"
#include "tools/micro_data/dense_network.h"
#include "tools/micro_data/network_config_writer.h"

namespace langid_tools {
namespace {

// Word-end outputs of the character bundle, in key order.
const char* const kCharOutputs[] = {" ", "-", ".", ",", "?", "!"};
// Must equal the length of kCharOutputs, since OutputOf indexes the array up to this bound.
constexpr int kNumCharOutputs = 6;
// Index of "-", which also collects the characters that have no output of their own.
constexpr int kOtherOutput = 1;
// Letter pairs kept: seen at least this often at word ends, the most
// frequent first.
constexpr long kMinPairCount = 10;
// A kept pair costs two recurrent units, so this cap bounds the layer at 2 * 28 + 2 * 48 = 152
// units.
constexpr size_t kMaxPairs = 48;
// Weight of the coarser estimate in the finer one (Dirichlet smoothing).
constexpr double kSmoothing = 6.0;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Splits on runs of whitespace, so joining the result with single spaces also normalizes the
// spacing.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Wider than kCharOutputs on purpose of stripping: ';', ':', '"' and ')' end a word too, but are
// counted under kOtherOutput.
bool IsWordEndMark(char c) { return c == '.' || c == ',' || c == '?' || c == '!' || c == ';' ||
                                    c == ':' || c == '"' || c == ')'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ' ' gives 0 and '?' gives 4, while ')' falls through to 1. The cast through unsigned char keeps
// a negative char from widening to a huge char32_t.
int OutputOf(char32_t next) {
  for (int o = 0; o < kNumCharOutputs; ++o) {
    if (static_cast<char32_t>(static_cast<unsigned char>(kCharOutputs[o][0])) == next) return o;
  }
  return kOtherOutput;
}

// Entries must be above zero for a finite log; Smoothed ensures that when its base is positive.
std::vector<float> LogVector(const std::vector<double>& p) {
  std::vector<float> out;
  for (const double v : p) out.push_back(static_cast<float>(std::log(v)));
  return out;
}

// (count + weight * base) / (total + weight), per output.
std::vector<double> Smoothed(const std::vector<long>& counts, const std::vector<double>& base) {
  // With counts {3, 0, 0, 0, 0, 0} and a base of 1/6 each, the first output gets (3 + 1) / (3 + 6)
  // = 0.444 and the others 1/9, which still sum to 1. With no counts at all the base comes back
  // unchanged.
  long total = 0;
  for (const long c : counts) total += c;
  std::vector<double> p(counts.size());
  for (size_t o = 0; o < counts.size(); ++o) {
    p[o] = (static_cast<double>(counts[o]) + kSmoothing * base[o]) /
           (static_cast<double>(total) + kSmoothing);
  }
  return p;
}

// Null means the loader did not accept the bytes. Both writers test for it before they put
// anything into their output stream.
std::unique_ptr<nevo::NeuralNetworkConfig> LoadNetworkBytes(const std::string& bytes) {
  auto config = std::make_unique<nevo::NeuralNetworkConfig>();
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  if (nevo::CreateNetworkConfigLoader(config.get())->Load(&stream) != nevo::kNetworkConfigLoaded) {
    return nullptr;
  }
  return config;
}

}  // namespace

// Yields at most one sentence per line: "<s> good <unk> day </s>" becomes "good day", and a line
// holding nothing but markers is dropped.
std::vector<std::string> BuilderSentences(const std::string& text) {
  std::vector<std::string> sentences;
  for (const std::string& line : Lines(text)) {
    std::string sentence;
    for (const std::string& word : Words(line)) {
      if (word == "<s>" || word == "</s>" || word == "<unk>") continue;
      if (!sentence.empty()) sentence += ' ';
      sentence += word;
    }
    if (!sentence.empty()) sentences.push_back(sentence);
  }
  return sentences;
}

// Keeps what follows the first space of a line, so the leading field is cut off. Lines without a
// space, or with nothing after it, give no verse, and the result can be shorter than the line
// count.
std::vector<std::string> ScriptureVerses(const std::string& text) {
  std::vector<std::string> verses;
  for (const std::string& line : Lines(text)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || space + 1 >= line.size()) continue;
    verses.push_back(line.substr(space + 1));
  }
  return verses;
}

// Pairs the sentence up to the end of each word with the character that came next. "Hi, you."
// gives {"Hi", ','} and {"Hi, you", '.'}; a word with no mark behind it gets ' ', even at the end
// of the sentence.
std::vector<WordEnd> WordEnds(const std::string& sentence) {
  std::vector<WordEnd> ends;
  std::string before;
  for (const std::string& token : Words(sentence)) {
    size_t length = token.size();
    while (length > 0 && IsWordEndMark(token[length - 1])) --length;
    // A token made of marks alone ends no word, but stays in the context of later words.
    if (length == 0) {
      before += (before.empty() ? "" : " ") + token;
      continue;
    }
    const std::string word = token.substr(0, length);
    // Of several closing marks only the first counts: a token ending in ?" yields '?'.
    const char32_t next = length < token.size() ? static_cast<unsigned char>(token[length]) : ' ';
    const std::string text = before + (before.empty() ? "" : " ") + word;
    ends.push_back({text, next});
    before = before + (before.empty() ? "" : " ") + token;
  }
  return ends;
}

// Works in passes that depend on each other: byte counts give the classes and byte weights, and
// only then can class pairs be counted, because that pass looks up class_of_. Texts are indexed by
// position, and this position is the language number k everywhere below.
IdentifierCounts::IdentifierCounts(const std::vector<LanguageText>& texts)
    : languages_(static_cast<int>(texts.size())) {
  const int n = languages_;
  // Byte frequencies over every language: the most frequent bytes get a
  // class each, the rest share the last.
  std::vector<long> all(256, 0);
  std::vector<std::vector<long>> counts(n, std::vector<long>(256, 0));
  std::vector<long> totals(n, 0);
  for (int k = 0; k < n; ++k) {
    for (const std::string& sentence : texts[k].sentences) {
      for (const char c : sentence) ++counts[k][static_cast<unsigned char>(c)];
      totals[k] += static_cast<long>(sentence.size());
    }
    for (int b = 0; b < 256; ++b) all[b] += counts[k][b];
  }
  std::vector<std::pair<long, int>> by_count;
  // Negated counts make the ascending sort put the most frequent byte first. Equal counts fall
  // back to the lower byte value, so the classes are the same on every run.
  for (int b = 0; b < 256; ++b) by_count.push_back({-all[b], b});
  std::sort(by_count.begin(), by_count.end());
  class_of_.assign(256, kByteClasses - 1);
  for (int i = 0; i + 1 < kByteClasses; ++i) class_of_[by_count[i].second] = i;

  // log P(language | byte), add-one over the 256 bytes, equal priors.
  byte_weights_.assign(static_cast<size_t>(256) * n, 0.0);
  for (int b = 0; b < 256; ++b) {
    std::vector<double> log_likelihood(n);
    for (int k = 0; k < n; ++k) {
      // The 256 added to the total matches the one added per byte, so the probabilities sum to 1
      // and an unseen byte keeps a finite log.
      log_likelihood[k] =
          std::log((counts[k][b] + 1.0) / (static_cast<double>(totals[k]) + 256.0));
    }
    // Taking out the maximum makes the largest term exp(0) = 1, so the sum cannot underflow to
    // zero. Likelihoods 0.03 and 0.01 become 1 and 1/3, sum 4/3, and give log 0.75 and log 0.25.
    // The stored weights are therefore zero or below, up to rounding.
    const double max = *std::max_element(log_likelihood.begin(), log_likelihood.end());
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += std::exp(log_likelihood[k] - max);
    for (int k = 0; k < n; ++k) {
      byte_weights_[static_cast<size_t>(b) * n + k] = log_likelihood[k] - max - std::log(sum);
    }
  }

  // Class pairs inside sentences: log P(class | previous class) against
  // log P(class), smoothed towards the latter, per language.
  std::vector<std::vector<long>> class_counts(n, std::vector<long>(kByteClasses, 0));
  std::vector<std::map<std::pair<int, int>, long>> pair_counts(n);
  // Counts a class only where another byte follows it, unlike class_counts, which includes the
  // last byte of a sentence. This makes it the right denominator for pair_counts.
  std::vector<std::vector<long>> before_counts(n, std::vector<long>(kByteClasses, 0));
  for (int k = 0; k < n; ++k) {
    for (const std::string& sentence : texts[k].sentences) {
      // Starting afresh per sentence keeps the last byte of one and the first of the next from
      // forming a pair.
      int previous = -1;
      for (const char c : sentence) {
        const int current = class_of_[static_cast<unsigned char>(c)];
        ++class_counts[k][current];
        if (previous >= 0) {
          ++pair_counts[k][{previous, current}];
          ++before_counts[k][previous];
        }
        previous = current;
      }
    }
  }
  std::map<std::pair<int, int>, std::vector<double>> corrections;
  std::vector<std::pair<double, std::pair<int, int>>> ranked;
  for (int a = 0; a < kByteClasses; ++a) {
    for (int c = 0; c < kByteClasses; ++c) {
      std::vector<double> correction(n);
      long seen = 0;
      for (int k = 0; k < n; ++k) {
        const double p = (class_counts[k][c] + 1.0) / (static_cast<double>(totals[k]) + kByteClasses);
        const auto it = pair_counts[k].find({a, c});
        const long pair = it == pair_counts[k].end() ? 0 : it->second;
        seen += pair;
        // Log of how much likelier class c is after class a than in general. With p = 0.1 and 9
        // pairs in 14 occurrences of a, (9 + 0.6) / (14 + 6) = 0.48, a ratio of 4.8. If a was
        // never followed by anything in this language, the ratio is 1 and the correction 0.
        correction[k] = std::log((pair + kSmoothing * p) / (before_counts[k][a] + kSmoothing)) -
                        std::log(p);
      }
      if (seen == 0) continue;
      const auto [low_at, high_at] = std::minmax_element(correction.begin(), correction.end());
      const double low = *low_at, high = *high_at;
      // How much the pair tells the languages apart over the training text.
      ranked.push_back({-static_cast<double>(seen) * (high - low), {a, c}});
      // Lowering all languages by the same amount keeps their differences, which decide the
      // ranking, and leaves the favoured language at 0 and the others at or below it.
      for (double& v : correction) v -= high;
      corrections[{a, c}] = correction;
    }
  }
  // The key is negated, so the most telling pairs come first: 100 sightings with corrections 0.8
  // apart rank as -80. Ties are settled by the class pair, which keeps the order repeatable.
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() > static_cast<size_t>(kClassPairs)) ranked.resize(kClassPairs);
  // pairs_ and pair_weights_ grow in step: the weights of pair q start at q * n.
  for (const auto& [mass, pair] : ranked) {
    pairs_.push_back(pair);
    pair_weights_.insert(pair_weights_.end(), corrections[pair].begin(), corrections[pair].end());
  }
}

// Averages over bytes first and adds the locale bias afterwards, so the bias does not depend on
// the text's length. A locale_language outside 0..n-1, such as -1, adds no bias; empty text
// returns zeros before the division.
std::vector<double> IdentifierCounts::MeanScores(const std::string& text,
                                                 int locale_language) const {
  const int n = languages_;
  std::vector<double> scores(n, 0.0);
  if (text.empty()) return scores;
  int previous = -1;
  for (const char c : text) {
    const int b = static_cast<unsigned char>(c);
    for (int k = 0; k < n; ++k) scores[k] += byte_weights_[static_cast<size_t>(b) * n + k];
    const int current = class_of_[b];
    if (previous >= 0) {
      const auto it = std::find(pairs_.begin(), pairs_.end(), std::make_pair(previous, current));
      if (it != pairs_.end()) {
        const size_t q = static_cast<size_t>(it - pairs_.begin());
        for (int k = 0; k < n; ++k) scores[k] += pair_weights_[q * n + k];
      }
    }
    previous = current;
  }
  for (int k = 0; k < n; ++k) {
    scores[k] /= static_cast<double>(text.size());
    if (k == locale_language) scores[k] += kLocaleBias;
  }
  return scores;
}

bool WriteIdentifierFile(const std::vector<LanguageText>& texts,
                         const std::vector<std::string>& locales, std::ostream& out) {
  const IdentifierCounts counts(texts);
  const int n = static_cast<int>(texts.size());
  // Inputs 0 to 255 stand for the byte and 256 + l for locale l.
  const int inputs = 256 + static_cast<int>(locales.size());
  const int classes = IdentifierCounts::kByteClasses;
  const int pairs = static_cast<int>(counts.pairs().size());
  ::fst::SymbolTable languages("languages");
  for (const LanguageText& text : texts) languages.AddSymbol(text.language);

  // Layer 0, rectified and recurrent: the byte's language weights raised by
  // `shift` so that rectifying keeps them (U), the current byte's class (A)
  // and the previous byte's (P, A of the frame before; none at the first).
  // Layer 1, rectified: U again, and per kept pair whether the previous and
  // the current class are that pair. Layer 2, linear: U less the shift plus
  // the pairs' corrections.
  const int u0 = 0, a0 = n, p0 = n + classes;
  const int units0 = n + 2 * classes, units1 = n + pairs;
  // Byte weights are not positive, while a rectified unit drops negatives. If the lowest is -5.2,
  // the shift is 6.2: that weight travels as 1.0 and layer 2's bias brings it back to -5.2.
  double lowest = 0;
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < n; ++k) lowest = std::min(lowest, counts.ByteWeight(b, k));
  }
  const float shift = static_cast<float>(1 - lowest);
  // All matrices here are stored by source: the weight from i to j sits at i * (number of targets)
  // + j.
  std::vector<float> w0(static_cast<size_t>(inputs) * units0, 0.0f);
  std::vector<float> r0(static_cast<size_t>(units0) * units0, 0.0f);
  std::vector<float> b0(units0, 0.0f);
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < n; ++k) {
      w0[static_cast<size_t>(b) * units0 + u0 + k] = static_cast<float>(counts.ByteWeight(b, k));
    }
    w0[static_cast<size_t>(b) * units0 + a0 + counts.ClassOf(b)] = 1.0f;
  }
  for (int k = 0; k < n; ++k) b0[u0 + k] = shift;
  keyboard::langid::NeuralLanguageIdentifierOptions options;
  ::fst::SymbolTable locale_table("locales");
  for (size_t l = 0; l < locales.size(); ++l) {
    locale_table.AddSymbol(locales[l]);
    // Without an underscore find gives npos and the whole name is kept, so "en" and "en_US" both
    // map to "en". A locale whose language is not among the texts fails the build before any
    // output is written.
    const std::string part = locales[l].substr(0, locales[l].find('_'));
    const int64_t k = languages.Find(part);
    if (k == ::fst::kNoSymbol) return false;
    // Uses the symbol's key as a unit index. This works because AddSymbol numbers new symbols from
    // 0 in order, so with distinct languages the key equals the position in `texts`.
    w0[(256 + l) * units0 + u0 + k] = kLocaleBias;
    keyboard::langid::RestrictionSet* set = options.add_restriction_sets();
    set->set_locale(locales[l]);
    set->set_language(part);
    for (const LanguageText& text : texts) set->add_allowed_languages(text.language);
  }
  // Feeds unit A of the last frame into the matching P unit with weight 1. The values are 0 or 1,
  // so rectifying leaves the copy intact.
  for (int c = 0; c < classes; ++c) r0[static_cast<size_t>(a0 + c) * units0 + p0 + c] = 1.0f;

  std::vector<float> w1(static_cast<size_t>(units0) * units1, 0.0f);
  std::vector<float> b1(units1, 0.0f);
  std::vector<float> w2(static_cast<size_t>(units1) * n, 0.0f);
  std::vector<float> b2(n, -shift);
  for (int k = 0; k < n; ++k) {
    w1[static_cast<size_t>(u0 + k) * units1 + k] = 1.0f;
    w2[static_cast<size_t>(k) * n + k] = 1.0f;
  }
  for (int q = 0; q < pairs; ++q) {
    // An AND made of two weights and a bias: both classes present give 1 + 1 - 1 = 1, one alone
    // gives 0, and none gives -1, which is rectified to 0. At the first frame P is all zero, so no
    // pair fires, just as MeanScores skips the first byte.
    const auto [previous, current] = counts.pairs()[q];
    w1[static_cast<size_t>(p0 + previous) * units1 + n + q] = 1.0f;
    w1[static_cast<size_t>(a0 + current) * units1 + n + q] = 1.0f;
    b1[n + q] = -1.0f;
    for (int k = 0; k < n; ++k) {
      w2[static_cast<size_t>(n + q) * n + k] = static_cast<float>(counts.PairWeight(q, k));
    }
  }

  nevo::testdata::TestRecurrent layer0;
  layer0.n_inputs = inputs;
  layer0.n_outputs = units0;
  layer0.activation = nevo::RECTIFIED_LINEAR;
  layer0.input_ids = {0};
  layer0.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(w0)}};
  layer0.biases = b0;
  layer0.recurrent = nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(r0)};
  nevo::testdata::TestDnn layer1;
  layer1.n_inputs = units0;
  layer1.n_outputs = units1;
  layer1.activation = nevo::RECTIFIED_LINEAR;
  layer1.input_ids = {1};
  layer1.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(w1)}};
  layer1.biases = b1;
  nevo::testdata::TestDnn layer2;
  layer2.n_inputs = units1;
  layer2.n_outputs = n;
  layer2.input_ids = {1};
  layer2.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(w2)}};
  layer2.biases = b2;
  // Input and language counts are narrowed to 16 bits here and must each stay within 65535.
  std::unique_ptr<nevo::NeuralNetworkConfig> network = LoadNetworkBytes(nevo::testdata::NetworkFile(
      2, static_cast<uint16_t>(inputs), static_cast<uint16_t>(n),
      {nevo::testdata::RecurrentTestLayer(0, nevo::LAYER_MODE_INPUT, {{1, 1}}, layer0),
       nevo::testdata::DnnTestLayer(1, 0, {{1, 2}}, layer1),
       nevo::testdata::DnnTestLayer(2, nevo::LAYER_MODE_OUTPUT, {}, layer2)}));
  if (network == nullptr) return false;
  // Statistics of mean 0 and deviation 1: the rows reach the layer as they are.
  keyboard::spatial_model::InputStatisticsProto statistics;
  // Mean 0 / 1 = 0 and variance 1 / 1 - 0 = 1, so count, sums and squares have to be changed
  // together.
  statistics.set_count(1);
  statistics.set_epsilon(0.0f);
  for (int r = 0; r < inputs; ++r) {
    statistics.add_sums(0.0f);
    statistics.add_sums_of_squares(1.0f);
  }
  // Padding goes first because the model is written at the stream's position; it starts
  // kIdentifierOffset bytes after where `out` stood on entry.
  out << std::string(kIdentifierOffset, '\0');
  return WriteLanguageIdentifierModel(*network, languages, locale_table, statistics, options, out);
}

// The network backs off from letter pair to last letter to overall prior. Its output layer reads
// only the delayed units B and D, so the prediction for a word appears one frame after its last
// character, and whatever character that frame holds has no influence on it.
bool WriteCharBundle(const std::vector<std::string>& sentences, std::ostream& out) {
  std::vector<std::string> inputs = {" "};
  for (char c = 'a'; c <= 'z'; ++c) inputs.push_back(std::string(1, c));
  inputs.push_back("'");
  const int s = static_cast<int>(inputs.size());
  // Must match the order of `inputs`: ' ' is 0, 'a' to 'z' are 1 to 26 and the apostrophe is 27.
  // Capitals share their small letter's index, and -1 marks a character without an input.
  const auto input_of = [&](char c) -> int {
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'z') return 1 + (c - 'a');
    if (c == '\'') return s - 1;
    if (c == ' ') return 0;
    return -1;
  };

  // Counts of what ended a word, overall, per last letter and per last pair.
  std::vector<long> prior_counts(kNumCharOutputs, 0);
  std::vector<std::vector<long>> letter_counts(s, std::vector<long>(kNumCharOutputs, 0));
  std::map<std::pair<int, int>, std::vector<long>> pair_counts;
  for (const std::string& sentence : sentences) {
    for (const WordEnd& end : WordEnds(sentence)) {
      const int o = OutputOf(end.next);
      // Counted before the checks below, so a word ending in a digit still shapes the prior though
      // it adds nothing to the letter or pair counts.
      ++prior_counts[o];
      const int last = input_of(end.text.back());
      if (last < 0) continue;
      ++letter_counts[last][o];
      if (end.text.size() < 2) continue;
      // The second-last character may be a space: "say I" ends in the pair {0, 9}, which tells a
      // one-letter word from a longer one.
      const int second = input_of(end.text[end.text.size() - 2]);
      if (second < 0) continue;
      auto& counts = pair_counts[{second, last}];
      // Gives a newly created entry its zeros; for an existing one it changes nothing.
      counts.resize(kNumCharOutputs, 0);
      ++counts[o];
    }
  }
  std::vector<std::pair<long, std::pair<int, int>>> ranked;
  for (const auto& [pair, counts] : pair_counts) {
    long total = 0;
    for (const long c : counts) total += c;
    // Rarer pairs get no units, and such word ends rely on the letter estimate alone.
    if (total >= kMinPairCount) ranked.push_back({-total, pair});
  }
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() > kMaxPairs) ranked.resize(kMaxPairs);
  const int k_pairs = static_cast<int>(ranked.size());

  // Smoothing towards equal shares keeps each probability above zero, so the logs stay finite even
  // without any sentences.
  const std::vector<double> prior =
      Smoothed(prior_counts, std::vector<double>(kNumCharOutputs, 1.0 / kNumCharOutputs));
  const std::vector<float> log_prior = LogVector(prior);
  // Units: A (current character), B (previous), C (pair ending now), D
  // (pair ending at the previous character).
  const int a0 = 0, b0 = s, c0 = 2 * s, d0 = 2 * s + k_pairs;
  const int units = 2 * s + 2 * k_pairs;
  std::vector<float> w(static_cast<size_t>(s) * units, 0.0f);
  std::vector<float> r(static_cast<size_t>(units) * units, 0.0f);
  std::vector<float> biases(units, 0.0f);
  std::vector<float> out_w(static_cast<size_t>(units) * kNumCharOutputs, 0.0f);
  for (int i = 0; i < s; ++i) {
    w[static_cast<size_t>(i) * units + a0 + i] = 1.0f;
    r[static_cast<size_t>(a0 + i) * units + b0 + i] = 1.0f;
    const std::vector<float> log_letter = LogVector(Smoothed(letter_counts[i], prior));
    for (int o = 0; o < kNumCharOutputs; ++o) {
      // Stored as a difference because the output bias already holds the log prior; the two add up
      // to the letter's log probability.
      out_w[static_cast<size_t>(b0 + i) * kNumCharOutputs + o] = log_letter[o] - log_prior[o];
    }
  }
  for (int k = 0; k < k_pairs; ++k) {
    const auto [second, last] = ranked[k].second;
    // C fires when `last` is the current input and A held `second` one frame earlier; the bias of
    // -1 silences either one alone. D repeats C a frame later, in step with B.
    w[static_cast<size_t>(last) * units + c0 + k] = 1.0f;
    r[static_cast<size_t>(a0 + second) * units + c0 + k] = 1.0f;
    biases[c0 + k] = -1.0f;
    r[static_cast<size_t>(c0 + k) * units + d0 + k] = 1.0f;
    const std::vector<double> letter = Smoothed(letter_counts[last], prior);
    const std::vector<double> pair = Smoothed(pair_counts[{second, last}], letter);
    for (int o = 0; o < kNumCharOutputs; ++o) {
      // The terms telescope: a prior of 0.1, a letter estimate of 0.2 and a pair estimate of 0.3
      // give log 0.1 + log 2 + log 1.5 = log 0.3. The base must therefore be the same letter
      // estimate that B's weights use.
      out_w[static_cast<size_t>(d0 + k) * kNumCharOutputs + o] =
          static_cast<float>(std::log(pair[o]) - std::log(letter[o]));
    }
  }

  nevo::testdata::TestRecurrent recurrent;
  recurrent.n_inputs = s;
  recurrent.n_outputs = units;
  recurrent.activation = nevo::RECTIFIED_LINEAR;
  recurrent.input_ids = {0};
  recurrent.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(w)}};
  recurrent.biases = biases;
  recurrent.recurrent = nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(r)};
  nevo::testdata::TestDnn dnn;
  dnn.n_inputs = units;
  dnn.n_outputs = kNumCharOutputs;
  dnn.input_ids = {1};
  dnn.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(out_w)}};
  dnn.biases = log_prior;
  std::unique_ptr<nevo::NeuralNetworkConfig> network = LoadNetworkBytes(nevo::testdata::NetworkFile(
      2, static_cast<uint16_t>(s), kNumCharOutputs,
      {nevo::testdata::RecurrentTestLayer(0, nevo::LAYER_MODE_INPUT, {{1, 1}}, recurrent),
       nevo::testdata::DnnTestLayer(1, nevo::LAYER_MODE_OUTPUT, {}, dnn)}));
  if (network == nullptr) return false;

  auto input_syms = std::make_unique<::fst::SymbolTable>("inputs");
  // Keys follow the order of adding, so they match the rows from input_of and, below, the columns
  // from OutputOf.
  for (const std::string& symbol : inputs) input_syms->AddSymbol(symbol);
  auto output_syms = std::make_unique<::fst::SymbolTable>("outputs");
  for (const char* symbol : kCharOutputs) output_syms->AddSymbol(symbol);
  keyboard::lm::neural::NeuralCharPredictionModelData::Thresholds thresholds;
  for (const char c : {'.', ',', '?', '!'}) {
    // The rarer a mark is overall, the higher its threshold: a prior of 0.05 gives about 3.0.
    thresholds[c] = -log_prior[OutputOf(static_cast<unsigned char>(c))];
  }
  // Registered ahead of bundle.Write, which has a network to serialize.
  keyboard::lm::neural::SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig);
  keyboard::lm::neural::NeuralCharPredictionModelData bundle(
      std::make_unique<keyboard::lm::neural::NeuralModelData>(
          std::move(network), std::move(input_syms), std::move(output_syms)),
      std::move(thresholds));
  return bundle.Write(out);
}

}  // namespace langid_tools
