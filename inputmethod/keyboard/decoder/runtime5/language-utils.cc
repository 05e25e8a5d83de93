/*
 * Answers the text questions of one language from its KeyboardLanguageParams. The constructor
 * turns the parameters into sorted code point sets, a table of byte classes, a caser and compiled
 * combination rules; the methods afterwards only read them. The span methods work on the
 * InputContext the caller passes in: NormalizePeriodSpans merges and splits spans around periods,
 * and after each such edit UpdateSentenceStarts recomputes the flags behind it by asking
 * IsSentenceStart. The two operations that insert separators or open spans do nothing here, as
 * they belong to the delegator.
 */
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"
#include "re2/re2.h"
#include "util/unicode_property.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Contains searches these sets by bisection, so they have to be sorted. Duplicates do no harm, and
// an empty text gives a set that contains nothing.
std::vector<char32> SortedSet(const std::string& text) {
  std::vector<char32> set = UTF8StringToCodepoints(text);
  std::sort(set.begin(), set.end());
  return set;
}

// Whether `text` is ASCII and U+200B only (a completion's mark, which no
// caser changes); if so, whether it holds a small ('a'-'z') and a capital
// ('A'-'Z') letter. Every caser here lower-cases, in such text, exactly the
// capitals, and no upper-casing gives a small ASCII letter: the answers the
// case tests below read off these two facts.
bool AsciiLetterCases(StringPiece text, bool* small, bool* capital) {
  *small = false;
  *capital = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char c = *p;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The remaining length is tested first, so that a mark cut off at the end of the text is not
      // compared beyond its last byte.
      if (static_cast<size_t>(end - p) < kZeroWidthSpaceBytes ||
          std::memcmp(p, kZeroWidthSpace, kZeroWidthSpaceBytes) != 0) {
        // The two outputs hold only what was seen up to here, so callers must test the result
        // before they read them.
        return false;
      }
      p += kZeroWidthSpaceBytes;
      continue;
    }
    if (c >= 'a' && c <= 'z') *small = true;
    if (c >= 'A' && c <= 'Z') *capital = true;
    ++p;
  }
  return true;
}

// Calls fn(code point, byte length) for each code point as UTF8ToCodepoints
// decodes them: a byte that starts no character is one U+FFFD.
template <typename Fn>
void ForEachCodepoint(StringPiece text, Fn fn) {
  ForEachUTF8Codepoint(text.data(), static_cast<int>(text.size()), fn);
}

bool IsThaiLetter(char32 c) { return GetThaiLetterProperty()->HasProperty(c); }

// The byte taken as a code point, as the byte-wise number tests read text.
char32 ByteCodepoint(char byte) { return static_cast<unsigned char>(byte); }

// LanguageUtils::byte_classes_' bits.
constexpr uint8_t kWordByte = 1;
// Marks the letters listed in the language's parameters, not letters in general: an unlisted 'a'
// has kWordByte alone.
constexpr uint8_t kLetterByte = 2;
constexpr uint8_t kDigitByte = 4;

// What IsWordLike asks of an ASCII code point, whatever the language: nearly
// every code point it reads is ASCII, and the tables' answers for those do
// not change.
enum AsciiWordClass : uint8_t {
  kAsciiRefused = 1,  // '_' or an emoji code point
  kAsciiWordCharacter = 2,
  kAsciiHorizWhitespace = 4,
};

const std::array<uint8_t, 128>& AsciiWordClasses() {
  // Built on first use, once for the whole process, and shared by all languages; C++ makes the
  // initialisation of a local static thread-safe.
  static const std::array<uint8_t, 128> classes = [] {
    std::array<uint8_t, 128> table{};
    for (char32 c = 0; c < 128; ++c) {
      table[c] = static_cast<uint8_t>((c == '_' || IsEmojiCodepoint(c) ? kAsciiRefused : 0) |
                                      (IsWordCharacter(c) ? kAsciiWordCharacter : 0) |
                                      (IsHorizWhitespace(c) ? kAsciiHorizWhitespace : 0));
    }
    return table;
  }();
  return classes;
}

// Splits at every occurrence of `separator`, keeping empty pieces.
std::vector<StringPiece> SplitKeepingEmpty(StringPiece text, char separator) {
  // There is one piece more than there are separators: "a--b" gives "a", "" and "b", and an empty
  // text gives one empty piece. Joining the pieces with the separator therefore restores the text,
  // which CapitalizeWords relies on to keep repeated spaces.
  std::vector<StringPiece> pieces;
  int from = 0;
  while (true) {
    const int at = text.Find(separator, from);
    if (at < 0) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace

bool IsLanguageDigit(char32 c) {
  if (c < 0x600) return c >= '0' && c <= '9';
  static constexpr char32 kZeros[] = {0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66,
                                      0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
                                      0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0xA8E0};
  // Each entry is the zero of ten consecutive digits: 0x0966, for instance, covers 0x0966 to
  // 0x096F.
  for (char32 zero : kZeros) {
    if (c >= zero && c <= zero + 9) return true;
  }
  return c >= 0x0600 && c <= 0x0609;
}

// The decoding context must not be null and must outlive this object, because IsShortNumberOrEmoji
// reads it on each call. Parameters without a language code are fatal.
LanguageUtils::LanguageUtils(const KeyboardLanguageParams& params,
                             const DecodingContext* decoding_context)
    : decoding_context_(CHECK_NOTNULL(decoding_context)) {
  language_params_ = params;
  CHECK(language_params_.has_language_code()) << "No language was specified";
  const std::string& code = language_params_.language_code();
  // The code is compared as a whole here and in the choice of the caser, so it has to be the bare
  // language: "zh-CN" would not count as zh.
  cjk_language_ = code == "zh" || code == "ja" || code == "ko";
  if (code == "tr" || code == "az") {
    caser_ = std::make_unique<TurkishAzeriCaser>();
  } else if (code == "lt") {
    caser_ = std::make_unique<LithuanianCaser>();
  } else {
    caser_ = std::make_unique<BaseCaser>();
  }
  space_before_set_ = SortedSet(language_params_.space_before_characters());
  space_after_set_ = SortedSet(language_params_.space_after_characters());
  sentence_break_set_ = SortedSet(language_params_.sentence_break_characters());
  sentence_end_set_ = SortedSet(language_params_.sentence_end_characters());
  standalone_set_ = SortedSet(language_params_.standalone_characters());
  language_letter_set_ = SortedSet(language_params_.language_letters());
  listed_symbol_set_ = SortedSet(language_params_.listed_symbols());
  // Runs after the sets are filled, because IsLanguageLetter looks in language_letter_set_; built
  // earlier, the table would lack every kLetterByte bit. The byte's value is itself taken as the
  // code point, just as ByteCodepoint does.
  for (int byte = 0; byte < 256; ++byte) {
    const char32 c = static_cast<char32>(byte);
    byte_classes_[byte] = static_cast<uint8_t>((IsWordCodepoint(c) ? kWordByte : 0) |
                                               (IsLanguageLetter(c) ? kLetterByte : 0) |
                                               (IsLanguageDigit(c) ? kDigitByte : 0));
  }
  // Kept in the order of the parameters, as the keys are handed out and not searched.
  transliteration_keys_ = UTF8StringToCodepoints(language_params_.transliteration_keys());
  const std::vector<char32> separator = UTF8StringToCodepoints(language_params_.word_separator());
  // Only the first code point of the configured separator counts; an empty setting means the
  // space.
  word_separator_ = separator.empty() ? ' ' : separator[0];
  for (const std::string& abbreviation : language_params_.abbreviations()) {
    // An empty entry would make IsAbbreviation accept "." and the empty text, since both leave
    // nothing to look up once the period is removed.
    if (!abbreviation.empty()) abbreviations_.insert(abbreviation);
  }
  // The words are stored as spelled and IsBlockedWord compares them exactly, so upper and lower
  // case matter to the match.
  blocked_words_.insert(language_params_.blocked_words().begin(),
                        language_params_.blocked_words().end());
  if (language_params_.has_digit_limit()) digit_limit_ = language_params_.digit_limit();

  if (HasCombinationRules()) {
    RE2::Options options;
    options.set_log_errors(false);
    const auto& rules = language_params_.combination_rules().rules();
    for (int i = 0; i < rules.size(); ++i) {
      auto regex = std::make_unique<RE2>(rules.Get(i).pattern(), options);
      if (!regex->ok()) {
        LOG(ERROR) << "Combination rule " << i << " does not compile; it never applies";
        regex.reset();
      }
      // A rule that failed to compile keeps its place with a null expression, which
      // ApplyCombinationRules skips. The order of the other rules, which decides which one
      // applies, stays the same.
      combination_rules_.emplace_back(std::move(regex), rules.Get(i).replacement());
    }
  }
}

LanguageUtils::~LanguageUtils() = default;

// `set` must be sorted, as SortedSet leaves it.
bool LanguageUtils::Contains(const std::vector<char32>& set, char32 c) {
  return std::binary_search(set.begin(), set.end(), c);
}

bool LanguageUtils::IsCjkLanguage() const { return cjk_language_; }

std::string LanguageUtils::GetLanguageCode() const { return language_params_.language_code(); }

// ---- Casing and folding ----

std::string LanguageUtils::ToUpper(StringPiece text) const { return caser_->ToUpper(text); }

std::string LanguageUtils::ToLower(StringPiece text) const { return caser_->ToLower(text); }

std::string LanguageUtils::CapitalizeWords(StringPiece text) const {
  std::string out;
  bool first = true;
  for (StringPiece piece : SplitKeepingEmpty(text, ' ')) {
    if (!first) out += ' ';
    first = false;
    // Being equal to its own lower case is the test, so a piece without letters such as "42"
    // passes it too, while "iPhone" fails and is copied as it is.
    if (!piece.empty() && caser_->ToLower(piece) == piece.ToString()) {
      out += caser_->ToTitle(piece);
    } else {
      out.append(piece.data(), piece.size());
    }
  }
  return out;
}

std::string LanguageUtils::CapitalizeFirstWord(StringPiece text) const {
  // Leading spaces are skipped to find the word and put back unchanged. For "  hello world" start
  // is 2 and the next space is at 7, so the result is "  ", "Hello" and " world" joined.
  int start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  if (start == text.size()) return text.ToString();
  const int space = text.Find(' ', start);
  // No space follows the first word, so it is the only one, and CapitalizeWords keeps the spaces
  // before it.
  if (space < 0) return CapitalizeWords(text);
  return text.substr(0, start).ToString() + CapitalizeWords(text.substr(start, space - start)) +
         text.substr(space).ToString();
}

std::string LanguageUtils::FoldAndLower(StringPiece text) const {
  std::string folded;
  folded.reserve(text.size());
  ForEachCodepoint(text, [this, &folded](char32 c, int) {
    // A listed letter is dropped before folding, so it leaves no base letter behind, and a text
    // made only of such letters folds to the empty string.
    if (IsLanguageLetter(c)) return;
    char buffer[kMaxUTF8CharBytes];
    folded.append(buffer, EncodeUTF8CodepointOrReplacement(CharToBaseLetter(c), buffer));
  });
  return ToLower(folded);
}

// Lower-cases the text and capitalizes it again; the text is capitalized when that gives it back.
// "Hello World" passes, "Hello world" and "HELLO" do not, and "42" fails earlier because it equals
// its own lower case.
bool LanguageUtils::IsCapitalized(StringPiece text) const {
  if (text.empty()) return false;
  const std::string lower = ToLower(text);
  if (lower == text.ToString()) return false;
  return CapitalizeWords(lower) == text.ToString();
}

bool LanguageUtils::IsLowerCase(StringPiece text) const {
  bool small, capital;
  // Settles the common case without building a string. Empty text has no capital and counts as
  // lower case; other texts are left to the caser.
  if (AsciiLetterCases(text, &small, &capital) && !capital) return true;
  return ToLower(text) == text.ToString();
}

bool LanguageUtils::IsUpperCase(StringPiece text) const {
  if (text.empty()) return false;
  // Without a capital the text is its own lower case; with a small letter
  // its lower case upper-cased lacks that letter.
  bool small, capital;
  // Text with capitals and no small letter still goes through the caser below, whose two
  // conversions have to lead back to it: "AB1" becomes "ab1" and then "AB1" again.
  if (AsciiLetterCases(text, &small, &capital) && (small || !capital)) return false;
  const std::string lower = ToLower(text);
  if (lower == text.ToString()) return false;
  return ToUpper(lower) == text.ToString();
}

// Walks both texts together. With 'g' among the key codes, typed "Hi" and candidate "ghi" match:
// at 'H' the candidate has 'g' followed by "h", so it advances two characters while the typed text
// advances one, and then 'i' meets 'i'. With no key codes there can be no match.
bool LanguageUtils::IsShiftedNeighbourForm(StringPiece typed, StringPiece candidate,
                                           const std::set<int32_t>& key_codes) const {
  if (key_codes.empty()) return false;
  int t = 0, c = 0, matches = 0;
  while (t < typed.size() && c < candidate.size()) {
    // The length is cut to the bytes that are left, so that an incomplete character at the end is
    // not decoded beyond the text.
    const int typed_length = std::min(UTF8LeadByteLength(typed[t]), typed.size() - t);
    const int candidate_length =
        std::min(UTF8LeadByteLength(candidate[c]), candidate.size() - c);
    char32 typed_char = 0, candidate_char = 0;
    DecodeUTF8CodepointN(&typed_char, typed.data() + t, typed_length);
    DecodeUTF8CodepointN(&candidate_char, candidate.data() + c, candidate_length);
    // The last condition asks for something after the neighbour's character, as the lower-case
    // letter must follow it.
    if (IsUpper(typed_char) && key_codes.count(candidate_char) > 0 &&
        c + candidate_length < candidate.size()) {
      const std::string lower = caser_->ToLower(typed.substr(t, typed_length));
      if (candidate.substr(c + candidate_length).starts_with(lower)) {
        ++matches;
        // Steps over the neighbour's character and the letter. The lower-case form may have
        // another byte length than the typed letter, so its own size is used.
        c += candidate_length + static_cast<int>(lower.size());
        t += typed_length;
        continue;
      }
    }
    t += typed_length;
    c += candidate_length;
  }
  // At least one such pair is required, and both texts must be used up: a rest on either side
  // means that the candidate is longer or shorter than the typed form.
  return matches > 0 && t >= typed.size() && c >= candidate.size();
}

// ---- Characters ----

bool LanguageUtils::IsWordCodepoint(char32 c) const {
  // MixesSymbolAndWord and IsWordLike ask IsWordCharacter directly, so leaving out '+' and '_'
  // here does not reach them.
  return c != '+' && c != '_' && IsWordCharacter(c);
}

bool LanguageUtils::AcceptsSpaceBeforeCodepoint(char32 c, int /*decoder_id*/) const {
  if (!IsSpaceDelimited()) return false;
  // Tested before the word test and the listed characters, so neither can make these letters take
  // a space. The decoder id plays no part, as this object has one language.
  if (IsChineseLetter(c) || IsJapaneseLetter(c) || IsThaiLetter(c)) return false;
  if (IsWordCodepoint(c) || IsEmojiCodepoint(c)) return true;
  return Contains(space_before_set_, c);
}

bool LanguageUtils::AcceptsSpaceAfterCodepoint(char32 c) const {
  if (!IsSpaceDelimited()) return false;
  if (IsChineseLetter(c) || IsJapaneseLetter(c) || IsThaiLetter(c)) return false;
  // The counterpart of AcceptsSpaceBeforeCodepoint, with emoji on the other side: they take a
  // space before them but not after, even when listed. The test has to come before the lookup in
  // space_after_set_.
  if (IsEmojiCodepoint(c)) return false;
  if (IsWordCodepoint(c)) return true;
  return Contains(space_after_set_, c);
}

bool LanguageUtils::AcceptsSpaceBefore(StringPiece text, int decoder_id) const {
  if (text.empty()) return false;
  // Only the first code point decides. Text that is not empty decodes to at least one, if need be
  // U+FFFD, so front() is valid once the empty text is ruled out.
  return AcceptsSpaceBeforeCodepoint(UTF8StringToCodepoints(text).front(), decoder_id);
}

bool LanguageUtils::AcceptsSpaceAfter(StringPiece text) const {
  if (text.empty()) return false;
  return AcceptsSpaceAfterCodepoint(UTF8StringToCodepoints(text).back());
}

bool LanguageUtils::IsStandaloneCodepoint(char32 c) const {
  // Surrogates and values outside Unicode are refused before any table or set is asked.
  if ((c >= 0xD800 && c <= 0xDFFF) || c < 0 || c > kMaxUnicodeCodepoint) return false;
  const bool listed = IsEmojiCodepoint(c) || Contains(standalone_set_, c);
  if (IsCjkLanguage()) return listed;
  // Outside zh, ja and ko each CJK character stands alone; within them only emoji and the listed
  // characters do.
  return listed || IsCJKCharacter(c);
}

bool LanguageUtils::IsSentenceBreakCodepoint(char32 c) const {
  return Contains(sentence_break_set_, c);
}

bool LanguageUtils::IsSentenceEndCodepoint(char32 c) const {
  return Contains(sentence_end_set_, c);
}

bool LanguageUtils::IsLanguageLetter(char32 c) const { return Contains(language_letter_set_, c); }

bool LanguageUtils::IsListedSymbol(char32 c) const { return Contains(listed_symbol_set_, c); }

// ---- Words and numbers ----

bool LanguageUtils::MixesSymbolAndWord(StringPiece text) const {
  // A code point is a symbol or a word's: both take two or more of them.
  bool symbol = false, word = false;
  ForEachCodepoint(text, [&](char32 c, int) {
    // The walk cannot be stopped from inside the callback, so the remaining code points are passed
    // over once the answer is known.
    if (symbol && word) return;
    if (IsListedSymbol(c)) {
      symbol = true;
    } else if (!word && (IsWordCharacter(c) || IsLanguageDigit(c))) {
      word = true;
    }
  });
  return symbol && word;
}

// Accepts text with at least one word character whose other characters are digits, horizontal
// whitespace or the language's own letters. It must not open with a digit, hold an underscore or
// an emoji, or have a digit run longer than digit_limit_. A single whitespace character is the
// exception that needs no word character.
bool LanguageUtils::IsWordLike(StringPiece text) const {
  if (text.empty()) return false;
  char32 first = 0;
  const int first_length = DecodeUTF8CodepointN(&first, text.data(), text.size());
  if (IsLanguageDigit(first)) return false;
  // One code point: the text is that character (a cut sequence decodes with
  // length 0 and is more than one U+FFFD).
  const bool single = first_length == text.size();
  // In zh, ja and ko a CJK character is judged like any other; in other languages one of them is
  // enough to turn the text down.
  const bool cjk_refused = !IsCjkLanguage();
  int digit_run = 0;
  bool word_seen = false, cjk_seen = false, refused = false;
  const std::array<uint8_t, 128>& ascii_classes = AsciiWordClasses();
  ForEachCodepoint(text, [&](char32 c, int) {
    if (refused) return;
    if (c >= 0 && c < 0x80) {
      // As below, the tables' answers looked up.
      const uint8_t ascii = ascii_classes[c];
      if ((ascii & kAsciiRefused) != 0) {
        refused = true;
      } else if (c >= '0' && c <= '9') {
        // Counts consecutive digits only. With a limit of 2, "ab12c34" passes because 'c' sets the
        // run back to 0, while "ab123" is refused at '3'. The branch for other code points below
        // must keep the same rules.
        if (++digit_run > digit_limit_) refused = true;
      } else if ((ascii & kAsciiWordCharacter) != 0) {
        digit_run = 0;
        word_seen = true;
      } else if ((ascii & kAsciiHorizWhitespace) != 0 || IsLanguageLetter(c)) {
        digit_run = 0;
      } else {
        refused = true;
      }
      return;
    }
    // CJK characters never lie below U+1100.
    if (c >= 0x1100 && cjk_refused && IsCJKCharacter(c)) cjk_seen = true;
    if (c == '_' || IsEmojiCodepoint(c)) {
      refused = true;
    } else if (IsLanguageDigit(c)) {
      if (++digit_run > digit_limit_) refused = true;
    } else if (IsWordCharacter(c)) {
      digit_run = 0;
      word_seen = true;
    } else if (IsHorizWhitespace(c) || IsLanguageLetter(c)) {
      digit_run = 0;
    } else {
      refused = true;
    }
  });
  if (cjk_seen) return false;
  // " " is accepted here, but two spaces are not: they are no single character and hold no word
  // character.
  if (single && IsHorizWhitespace(first)) return true;
  return !refused && word_seen;
}

bool LanguageUtils::IsAllDigits(StringPiece text) const {
  if (text.empty()) return false;
  for (int i = 0; i < text.size(); ++i) {
    // A byte is at most 0xFF, below the 0x600 bound in IsLanguageDigit, so only '0' to '9' pass
    // here and in StartsWithNumber.
    if (!IsLanguageDigit(ByteCodepoint(text[i]))) return false;
  }
  return true;
}

bool LanguageUtils::IsShortNumberOrEmoji(StringPiece text) const {
  // The size in bytes equals the number of digits, because each accepted digit is one byte. Empty
  // text fails in IsAllDigits.
  if (text.size() <= digit_limit_ && IsAllDigits(text)) return true;
  return decoding_context_->enable_autocorrection() && IsSingleEmoji(text);
}

bool LanguageUtils::HasLettersAndDigits(StringPiece text) const {
  // The letters the text opens with (word characters that are neither digits
  // nor the language's own letters), nearly always all of it: before a digit
  // each of them only marks that a letter was seen.
  int i = 0;
  while (i < text.size() &&
         (byte_classes_[static_cast<unsigned char>(text[i])] &
          (kWordByte | kLetterByte | kDigitByte)) == kWordByte) {
    ++i;
  }
  bool letter = i > 0, digit = false;
  for (; i < text.size(); ++i) {
    const uint8_t classes = byte_classes_[static_cast<unsigned char>(text[i])];
    const bool word = (classes & kWordByte) != 0;
    const bool language_letter = (classes & kLetterByte) != 0;
    // A byte that is neither kind ends the search, but only if the answer was not reached before
    // it: with '+' unlisted, "a+1" is false and "a1+" is true.
    if (!word && !language_letter) return false;
    const bool is_digit = (classes & kDigitByte) != 0;
    if (word && !is_digit && !language_letter) {
      if (digit) return true;
      letter = true;
    } else if (is_digit || (language_letter && digit)) {
      // A listed letter gets here only after a digit and then counts with the number; before any
      // digit it is passed over. With 'x' listed, "1x" and "x1" are both false, while "1a" is
      // true.
      if (letter) return true;
      digit = true;
    }
  }
  return false;
}

// A single byte must be a digit. Longer text must open with two digits, or with a digit and '-'
// when allow_minus is set: "12th" passes, "1st" does not, and "1-a" depends on the flag.
bool LanguageUtils::StartsWithNumber(StringPiece text, bool allow_minus) const {
  if (text.empty()) return false;
  const bool first = IsLanguageDigit(ByteCodepoint(text[0]));
  if (text.size() == 1) return first;
  if (allow_minus && first && text[1] == '-') return true;
  return first && IsLanguageDigit(ByteCodepoint(text[1]));
}

bool LanguageUtils::HasNumberPart(StringPiece text) const {
  // Asked of the typed text on every decode: a text without a hyphen is one
  // part, and no list of parts is built for it.
  if (text.Find('-') < 0) return false;
  const std::vector<StringPiece> pieces = SplitKeepingEmpty(text, '-');
  if (pieces.size() < 2) return false;
  for (StringPiece piece : pieces) {
    // "covid-19" passes through its second piece and "a-1" through the one-digit rule, while
    // "a-1b" fails. The pieces hold no hyphen, so allow_minus would make no difference.
    if (StartsWithNumber(piece, false)) return true;
  }
  return false;
}

// ---- Spans ----

void LanguageUtils::InsertSpaceBeforeSpan(int* /*index*/, int* /*end_index*/,
                                          InputContext* /*context*/) const {}

// Leaves the context alone, like InsertSpaceBeforeSpan above; the false says that no span that
// starts a sentence was opened.
bool LanguageUtils::OpenSpanAfterComposing(InputContext* /*context*/,
                                           bool /*add_separator*/) const {
  return false;
}

// NormalizePeriodSpans edits plain spans only, so gestured words and spans with a transliteration
// keep their bounds.
bool LanguageUtils::IsPlainSpan(const TextSpan& span) {
  return span.type() != GESTURE_WORD && span.transliteration().empty();
}

// Drops one closing period, then accepts any text with a period left inside, or a listed
// abbreviation. "e.g." passes by its inner period; "Dr." is looked up as "dr", so the list has to
// hold lower-case entries without the final period.
bool LanguageUtils::IsAbbreviation(const TextSpan& span) const {
  StringPiece rest = span.text();
  if (rest.ends_with(". ")) {
    rest.remove_suffix(2);
  } else if (rest.ends_with(".")) {
    rest.remove_suffix(1);
  }
  if (rest.Find('.') >= 0) return true;
  return abbreviations_.count(caser_->ToLower(rest)) > 0;
}

bool LanguageUtils::EndsWithSentenceBreak(const TextSpan& span) const {
  return IsSentenceBreakCodepoint(span_utils::GetCodepointFromEnd(span.text(), 0));
}

bool LanguageUtils::EndsSentence(const TextSpan& span) const {
  // The text ". " is compared as a whole because its last code point is the space, not the period.
  return span.text() == ". " ||
         IsSentenceEndCodepoint(span_utils::GetCodepointFromEnd(span.text(), 0));
}

// Looks at the span itself first and then walks left until a span settles the question. With '.'
// as a sentence end, in "Hi", ".", " ", "b" the walk from "b" notes the space, reaches the period
// and answers true; without the space it answers false.
bool LanguageUtils::IsSentenceStart(const InputContext& context, int span_index) const {
  const TextSpan& span = context.spans(span_index);
  if (EndsWithSentenceBreak(span)) return true;
  if (EndsSentence(span)) return false;
  // Nothing precedes the first span, so its stored flag is the answer, and whoever builds the
  // context has to set it.
  if (span_index == 0) return span.is_sentence_start();
  bool spaced;
  if (span.text().empty() && span.type() == GESTURE_WORD) {
    // An empty gesture word counts as if a space stood before it; other spans need a leading space
    // of their own or a whitespace span found on the walk.
    spaced = true;
  } else {
    spaced = !span_utils::IsWhitespaceSpan(span) && !span.text().empty() &&
             span.text()[0] == ' ';
  }
  for (int j = span_index - 1; j >= 0; --j) {
    const TextSpan& previous = context.spans(j);
    if (EndsWithSentenceBreak(previous)) return true;
    const bool ends = EndsSentence(previous);
    // Punctuation of this type starts a new sentence without a space after it.
    if (ends && previous.type() == SPAN_PUNCTUATION) return true;
    if (j == 0 && (previous.text().empty() || span_utils::IsWhitespaceSpan(previous))) {
      // With only blank text before it, the span takes over the flag of the first span.
      return previous.is_sentence_start();
    }
    if (!ends && !spaced && span_utils::IsWhitespaceSpan(previous)) {
      spaced = true;
      continue;
    }
    // A word ends the walk, even one that still carries its period, such as "end.".
    // NormalizePeriodSpans splits such a period off as a separator so that it can be found here.
    if (!previous.is_separator() && !previous.text().empty()) return false;
    if (ends) return spaced && IsSentenceEndPeriod(context, j);
  }
  return false;
}

bool LanguageUtils::IsSentenceEndPeriod(const InputContext& context, int span_index) const {
  if (context.spans(span_index).text() != ".") return true;
  // Three "." spans in a row, with at least one span before them, end a sentence. This must come
  // before the loop, which would refuse the last period because its neighbour holds one.
  if (span_index > 2 && context.spans(span_index - 1).text() == "." &&
      context.spans(span_index - 2).text() == ".") {
    return true;
  }
  for (int j = span_index - 1; j >= 0; --j) {
    const TextSpan& previous = context.spans(j);
    if (j == span_index - 1 && previous.text().find('.') != std::string::npos) return false;
    // The nearest separator to the left decides. In "a", ".", "b", "." it is a period, so the last
    // period ends no sentence; in "Hi", " ", "there", "." it is a space, so it does.
    if (previous.is_separator()) return previous.text() != ".";
  }
  return true;
}

void LanguageUtils::UpdateSentenceStarts(InputContext* context, int span_index) const {
  for (int k = span_index + 1; k < context->spans_size(); ++k) {
    const bool starts = IsSentenceStart(*context, k);
    TextSpan* span = context->mutable_spans(k);
    // The first span after the edit is rewritten in any case. From the second on, a flag that
    // already agrees ends the walk, and the flags behind it are taken to be right.
    if (k > span_index + 1 && starts == span->is_sentence_start()) return;
    if (starts) {
      span->set_is_sentence_start(true);
    } else {
      span->clear_is_sentence_start();
    }
  }
}

int LanguageUtils::AfterMerge(InputContext* context, int index, int old_count) const {
  UpdateSentenceStarts(context, index);
  TextSpan* merged = context->mutable_spans(index);
  // The merged text is a new one, so the candidates of its first part no longer belong to it, and
  // the span is marked to be left out of decoding.
  merged->clear_candidates();
  merged->set_skip_decoding(true);
  // When the merge made the list shorter, the same index is examined again, so the merged span can
  // take in what follows. Otherwise the index moves on, which keeps the caller's loop finite.
  return context->spans_size() < old_count ? index : index + 1;
}

bool LanguageUtils::NormalizePeriodSpans(InputContext* context) const {
  bool changed = false;
  int i = 0;
  while (i < context->spans_size() - 1) {
    const int count = context->spans_size();
    const TextSpan& a = context->spans(i);
    const TextSpan& b = context->spans(i + 1);
    if (!IsPlainSpan(a) || !IsPlainSpan(b)) {
      ++i;
      continue;
    }
    // Joins "Dr" with "." and "a." with "b". These merges of two spans leave the result false,
    // which reports only merges of three spans and splits.
    if ((IsAbbreviation(a) && b.text() == ".") ||
        (span_utils::SpanContainsPeriod(a) && !b.is_separator())) {
      // Read before the merge, because `a` and `b` refer to spans in the list that the merge
      // changes.
      const int merged_commit_id = b.commit_id();
      span_utils::MergeSpans(context, i, 1, /*merge_candidates=*/false);
      TextSpan* merged = context->mutable_spans(i);
      // The merged span keeps a commit id only if its last part had one too; otherwise part of its
      // text was not committed.
      if (merged->commit_id() > 0 && merged_commit_id < 1) merged->clear_commit_id();
      i = AfterMerge(context, i, count);
      continue;
    }
    if (i < count - 2 && IsPlainSpan(context->spans(i + 2))) {
      const TextSpan& c = context->spans(i + 2);
      // Joins the likes of "a", ".", "b" into "a.b". A following "." is then taken in by the
      // abbreviation rule, since the text has an inner period, and a "c" after that by the period
      // rule, which gives "a.b.c".
      if (b.text() == "." && !a.is_separator() && !a.text().empty() && !c.is_separator() &&
          !c.text().empty()) {
        const int merged_commit_id = c.commit_id();
        span_utils::MergeSpans(context, i, 2, /*merge_candidates=*/false);
        TextSpan* merged = context->mutable_spans(i);
        if (merged->commit_id() > 0 && merged_commit_id < 1) merged->clear_commit_id();
        changed = true;
        i = AfterMerge(context, i, count);
        continue;
      }
      if (a.is_separator()) {
        ++i;
        continue;
      }
      if (b.is_separator() && EndsSentence(a) && !IsAbbreviation(a)) {
        // Cuts off the last code point: "end." has length 4 and splits at 3 into "end" and ".".
        // The new span must be marked as a separator, or IsSentenceStart would take it for a word.
        // Abbreviations such as "Dr." stay whole.
        span_utils::SplitTextSpan(context, i, span_utils::LengthInCodepoints(a) - 1);
        context->mutable_spans(i + 1)->set_is_separator(true);
        changed = true;
        UpdateSentenceStarts(context, i);
        ++i;
        continue;
      }
    }
    ++i;
  }
  return changed;
}

std::vector<char32> LanguageUtils::GetTransliterationKeys() const { return transliteration_keys_; }

// ---- Settings ----

bool LanguageUtils::IsSpaceDelimited() const { return language_params_.space_delimited(); }

bool LanguageUtils::HasNonSpaceSeparator() const { return word_separator_ != ' '; }

// Counts the stretches between emoji and standalone characters, not words between spaces: unless
// the space is listed as standalone, "a b" is one run. An emoji between two words makes two.
int32_t LanguageUtils::CountWordRuns(StringPiece text) const {
  int32_t runs = 0;
  bool in_run = false;
  for (char32 c : UTF8StringToCodepoints(text)) {
    const bool word = !IsEmojiCodepoint(c) && !Contains(standalone_set_, c);
    if (word && !in_run) ++runs;
    in_run = word;
  }
  return runs;
}

char32 LanguageUtils::GetWordSeparator() const { return word_separator_; }

bool LanguageUtils::GetRemoveSegmentation() const { return language_params_.remove_segmentation(); }

bool LanguageUtils::HasCombinationRules() const {
  return language_params_.has_combination_rules() &&
         language_params_.combination_rules().rules_size() > 0;
}

bool LanguageUtils::ApplyCombinationRules(std::string* text) const {
  for (const auto& rule : combination_rules_) {
    // Rules are tried in the order of the parameters and the first match ends the call, so an
    // earlier rule hides a later one that would match too.
    if (rule.first == nullptr || !RE2::PartialMatch(*text, *rule.first)) continue;
    // Works on a copy, which then goes through code points and back, so bytes that are not UTF-8
    // come out as U+FFFD.
    std::string combined = *text;
    RE2::Replace(&combined, *rule.first, rule.second);
    *text = CodepointsToUTF8(UTF8StringToCodepoints(combined));
    // True means that a rule matched, even if its replacement gives the same text, so a caller
    // that repeats until false needs rules that stop matching.
    return true;
  }
  return false;
}

bool LanguageUtils::AllowsDoubleSpacePeriod() const {
  return !language_params_.disable_double_space_period();
}

bool LanguageUtils::BlocksWords() const { return !blocked_words_.empty(); }

bool LanguageUtils::IsBlockedWord(StringPiece text) const {
  // Asked of every hypothesis of every decode; most languages block nothing.
  if (blocked_words_.empty()) return false;
  return blocked_words_.count(text.ToString()) > 0;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
