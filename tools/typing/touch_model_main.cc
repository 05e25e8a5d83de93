// Fits the bigram-key model's tap key costs to a training population's
// touches (touch_model.h) and prints the parameters with the likelihoods.
//
//   typing_touch_model --layout qwerty-en.pb --vocabulary vocabulary.txt
//       [--words 2000] [--spread 1.1 --non-nearest -1 --cap 8] [--fixed-cap 8]
//
// --vocabulary: "word<tab>count" per line, most frequent first (the model
// builder's data/vocabulary.txt): the first --words words are typed.
// --spread, --non-nearest and --cap: the parameters to compare with.
// --fixed-cap: fit the spread and the non-nearest score under this cap.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/typing/touch_model.h"

int main(int argc, char** argv) {
  std::string layout_path, vocabulary_path;
  int words = 2000;
  double spread = 1.1, non_nearest = -1, cap = 8, fixed_cap = 0, fixed_beta = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--layout") layout_path = value;
    else if (flag == "--vocabulary") vocabulary_path = value;
    else if (flag == "--words") words = std::atoi(value.c_str());
    else if (flag == "--spread") spread = std::atof(value.c_str());
    else if (flag == "--non-nearest") non_nearest = std::atof(value.c_str());
    else if (flag == "--cap") cap = std::atof(value.c_str());
    else if (flag == "--fixed-cap") fixed_cap = std::atof(value.c_str());
    else if (flag == "--fixed-beta") fixed_beta = std::atof(value.c_str());
    else {
      std::fprintf(stderr, "typing_touch_model: unknown argument %s\n", flag.c_str());
      return 2;
    }
  }
  std::ifstream layout_in(layout_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << layout_in.rdbuf();
  keyboard::decoder::KeyboardLayout layout;
  if (!layout_in || !layout.ParseFromString(bytes.str())) {
    std::fprintf(stderr, "typing_touch_model: %s is not a readable keyboard layout\n",
                 layout_path.c_str());
    return 1;
  }
  std::ifstream vocabulary(vocabulary_path);
  std::vector<std::string> list;
  for (std::string line; static_cast<int>(list.size()) < words && std::getline(vocabulary, line);) {
    const std::string word = line.substr(0, line.find('\t'));
    if (!word.empty()) list.push_back(word);
  }
  if (list.empty()) {
    std::fprintf(stderr, "typing_touch_model: no words in %s\n", vocabulary_path.c_str());
    return 1;
  }
  typing::TouchFitOptions options;
  options.fixed_cap = fixed_cap;
  options.fix_beta = fixed_beta >= 0;
  options.fixed_beta = fixed_beta;
  const typing::TouchFitReport report = typing::FitTapCosts(
      layout, list, options, typing::FromKeySpread(spread, non_nearest, cap, options.cost_scale));
  std::printf("%s", typing::FormatReport(report).c_str());
  return 0;
}
