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

std::vector<std::string> DroppedFromFront(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
  // Only the last words may still be rewritten, so they take no part in
  // telling where the rest went.
  constexpr int kStillChanging = 3;
  const int b = static_cast<int>(before.size());
  const int a = static_cast<int>(after.size());
  // One word was typed: what the field lost is what the count says, give or
  // take a rewrite that merged or split the last words.
  const int expected = std::min(b, std::max(0, b + 1 - a));
  for (const int shift : {0, -1, 1, -2, 2}) {
    const int d = expected + shift;
    if (d < 0 || d > b) continue;
    const int compared = std::min(b - d, a) - kStillChanging;
    if (compared <= 0) continue;
    if (std::equal(after.begin(), after.begin() + compared, before.begin() + d)) {
      return std::vector<std::string>(before.begin(), before.begin() + d);
    }
  }
  // Too few words left to line up: the context lost its front only when it
  // holds far fewer words than before.
  const int d = a + kStillChanging >= b ? 0 : expected;
  return std::vector<std::string>(before.begin(), before.begin() + d);
}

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
    // The runtime keeps a bounded context: words of a long sentence leave
    // it from the front while the field still holds them.
    std::vector<std::string> dropped;
    std::vector<std::string> kept;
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
      std::vector<std::string> now = FieldWords(NativesKeyboardDecoder::FieldTextNow());
      for (std::string& word : DroppedFromFront(kept, now)) dropped.push_back(std::move(word));
      kept = std::move(now);
    }
    dropped.insert(dropped.end(), kept.begin(), kept.end());
    ++tally.sentences;
    tally.words += static_cast<long>(meant.size());
    tally.as_meant += WordsAsMeant(meant, dropped);
    i = end;
  }
  return tally;
}

}  // namespace typing
