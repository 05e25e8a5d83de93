// The inputs of the text-kernel benchmarks (utf8_bench, caser_bench,
// crc_bench) and of the program that runs the same kernels for counting
// instructions (text_kernels_count), so that both measure the same work.

#ifndef BENCH_TEXT_KERNEL_INPUTS_H_
#define BENCH_TEXT_KERNEL_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace text_kernel_inputs {

constexpr size_t kTextBytes = 64 * 1024;

// Words drawn at random until the text has kTextBytes bytes (cut at a word).
inline std::string MakeText(const std::vector<std::string>& words) {
  std::mt19937 rng(17);
  std::string text;
  while (text.size() < kTextBytes) {
    text += words[rng() % words.size()];
    text += rng() % 9 == 0 ? ". " : " ";
  }
  return text;
}

inline const std::string& AsciiText() {
  static const std::string* text = new std::string(MakeText(
      {"The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "Keyboard",
       "decoder", "Suggestions", "while", "typing", "42", "HELLO", "world", "and", "of", "to"}));
  return *text;
}

// Latin with accents, Greek, Cyrillic, Thai, Chinese, Japanese, Korean,
// emoji: one, two, three and four-byte characters, upper and lower case.
inline const std::string& MixedText() {
  static const std::string* text = new std::string(MakeText(
      {"Straße", "Ärger", "ÉCOLE", "naïve", "Ελληνικά", "ΣΟΦΙΑ", "Привет", "МОСКВА",
       "ภาษาไทย", "中文输入法", "日本語のテキスト", "한국어", "😀👍", "hello", "World",
       "Ǆemal", "İstanbul", "Ƀ𐐀𐐁"}));
  return *text;
}

// 0: ASCII, 1: mixed scripts.
inline const std::string& Text(int which) { return which == 0 ? AsciiText() : MixedText(); }
inline const char* TextName(int which) { return which == 0 ? "ascii" : "mixed"; }

// Single words, as the language utilities case them.
inline const std::vector<std::string>& Words(int which) {
  static const std::vector<std::string>* const kWords[] = {
      new std::vector<std::string>{"The", "quick", "BROWN", "fox", "Jumps", "over", "lazy",
                                   "DOG", "keyboard", "Decoder"},
      new std::vector<std::string>{"Straße", "ÄRGER", "École", "ΟΔΟΣ", "Ελληνικά", "ΣΟΦΙΑ",
                                   "Привет", "МОСКВА", "İSTANBUL", "ﬀoo"},
  };
  return *kWords[which];
}

// 64 KiB of random bytes for the checksums.
inline const std::vector<uint8_t>& ChecksumBuffer() {
  static const std::vector<uint8_t>* buffer = [] {
    auto* b = new std::vector<uint8_t>(64 << 10);
    std::mt19937 rng(1);
    for (uint8_t& byte : *b) byte = static_cast<uint8_t>(rng());
    return b;
  }();
  return *buffer;
}

}  // namespace text_kernel_inputs

#endif  // BENCH_TEXT_KERNEL_INPUTS_H_
