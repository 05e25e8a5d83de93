#include "tools/typing/eval/sentences.h"

#include <algorithm>
#include <sstream>

#include "util/unilib.h"

namespace typing {

namespace {

// Whether no word of its sentence comes before the sample (the held-out
// text's markers aside).
bool StartsSentence(const Sample& sample) {
  return std::all_of(sample.context().begin(), sample.context().end(),
                     [](const std::string& word) { return word == "<s>" || word == "</s>"; });
}

std::vector<std::string> FieldWords(const std::string& field) {
  std::vector<std::string> words;
  std::istringstream in(ShownText(field));
  for (std::string word; in >> word;) {
    const std::string shown = ShownText(word);
    if (!shown.empty()) words.push_back(shown);
  }
  return words;
}

}  // namespace

int WordsAsMeant(const std::vector<std::string>& meant, const std::vector<std::string>& words) {
  std::vector<std::vector<int>> common(meant.size() + 1, std::vector<int>(words.size() + 1, 0));
  for (size_t i = meant.size(); i-- > 0;) {
    const std::string target = UTF8ToLowerString(meant[i]);
    for (size_t j = words.size(); j-- > 0;) {
      common[i][j] = target == UTF8ToLowerString(words[j])
                         ? common[i + 1][j + 1] + 1
                         : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  return common[0][0];
}

SentenceTally TypeSentences(NativesKeyboardDecoder* natives, const EvalInput& input) {
  SentenceTally tally;
  if (input.gesture) return tally;
  size_t i = 0;
  while (i < input.samples.size()) {
    size_t end = i + 1;
    while (end < input.samples.size() &&
           input.samples[end].sentence() == input.samples[i].sentence()) {
      ++end;
    }
    if (!StartsSentence(input.samples[i])) {
      i = end;
      continue;
    }
    natives->Start(WordContext());
    std::vector<std::string> meant;
    for (size_t s = i; s < end; ++s) {
      const keyboard::decoder::TouchData touch_data = TouchDataOf(input.samples[s]);
      keyboard::decoder::TouchData so_far;
      for (const auto& point : touch_data.touch_points()) {
        *so_far.add_touch_points() = point;
        if (point.action() == keyboard::decoder::UP) natives->Update(so_far);
      }
      meant.push_back(input.samples[s].target());
      const std::string field = NativesKeyboardDecoder::FieldTextNow();
      if (field.empty() || field.back() != ' ') natives->PressSpace();
    }
    ++tally.sentences;
    tally.words += static_cast<long>(meant.size());
    tally.as_meant += WordsAsMeant(meant, FieldWords(NativesKeyboardDecoder::FieldTextNow()));
    i = end;
  }
  return tally;
}

}  // namespace typing
