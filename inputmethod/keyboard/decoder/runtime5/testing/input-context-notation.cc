/*
 * Turns an input context into a compact line of text and back, and compares contexts through that
 * text. Parser walks the notation once from left to right, filling the context as it goes: spans
 * with their selection marks and attributes first, then options after a semicolon. The formatter
 * writes one fixed spelling, using marks where the indices fit the spans and numeric options where
 * they do not. InputContextMatches formats both sides, so a difference that the formatter does not
 * print does not count. When parsing fails, the context is left partly filled and should not be
 * used.
 */
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// The characters with a meaning inside a span's brackets. Parentheses and the semicolon matter
// only between spans, so they need no escape in text.
constexpr char kSpecial[] = "[]|<>{}\\";

// Code points that would not show, or would disturb the line, when printed: controls, zero-width
// and direction marks, variation selectors, tags. An ordinary space is not among them and is
// written as it is.
bool IsInvisible(char32 c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xAD || c == 0x34F ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

void AppendHex(std::string* out, const char* prefix, unsigned value) {
  // The longest output is a two-character prefix, two braces and eight hex digits, 12 characters
  // and the terminator, so 24 is enough.
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "%s{%X}", prefix, value);
  *out += buffer;
}

// One CountUtf8Codepoints step of span text, escaped.
void AppendStep(std::string* out, StringPiece step) {
  const std::vector<char32> decoded = DecodeUtf8Codepoints(step);
  // Decoding can yield the replacement character both for broken bytes and for a real U+FFFD in
  // the text. Only the exact bytes EF BF BD are the real one.
  const bool well_formed = decoded.size() == 1 && (decoded[0] != kUnicodeReplacementChar ||
                                                   step == StringPiece("\xEF\xBF\xBD"));
  if (!well_formed) {
    for (int i = 0; i < step.size(); ++i) {
      // The cast to unsigned char avoids sign extension: where char is signed, byte FF would
      // otherwise print as FFFFFFFF instead of \x{FF}.
      AppendHex(out, "\\x", static_cast<unsigned char>(step[i]));
    }
    return;
  }
  const char32 c = decoded[0];
  if (c < 0x80 && std::strchr(kSpecial, static_cast<char>(c)) != nullptr && c != 0) {
    *out += '\\';
    *out += static_cast<char>(c);
  } else if (IsInvisible(c)) {
    AppendHex(out, "\\u", static_cast<unsigned>(c));
  } else {
    out->append(step.data(), step.size());
  }
}

int HistoryChainLength(const TextSpan& span) {
  int length = 0;
  // Follows nested records: a span whose history has a history of its own gives 2.
  for (const TextSpan* record = &span; record->has_history(); record = &record->history()) {
    ++length;
  }
  return length;
}

// The order of attributes is fixed, so equal values give equal text. A separator with commit id 3
// becomes {s c3}.
std::string FormatAttributes(const TextSpan& span) {
  std::vector<std::string> attributes;
  auto flag = [&attributes](bool set, const char* name) {
    if (set) attributes.push_back(name);
  };
  auto number = [&attributes](bool set, char name, long long value) {
    // A char plus a std::string prepends the letter: 'c' and 3 give "c3".
    if (set) attributes.push_back(name + std::to_string(value));
  };
  flag(span.is_separator(), "s");
  flag(span.is_sentence_start(), "S");
  flag(span.follows_pruned_text(), "p");
  flag(span.skip_decoding(), "k");
  flag(span.is_emoji(), "e");
  flag(span.suppress_key_predictions(), "q");
  flag(span.has_original_span(), "o");
  // Zero is left out here and for the ids below, so an unset field and one set to zero look the
  // same.
  number(span.type() != 0, 't', span.type());
  number(span.commit_id() != 0, 'c', span.commit_id());
  number(span.decoder_id() != 0, 'd', span.decoder_id());
  // Only the number of candidates is written; two spans with different candidates but the same
  // count format alike.
  number(span.candidates_size() != 0, 'C', span.candidates_size());
  number(span.has_history(), 'h', HistoryChainLength(span));
  if (span.has_touch_data()) {
    // Presence counts even without points: empty touch data that is no gesture gives T0, while
    // absent touch data gives nothing.
    number(true, span.touch_data().is_gesture() ? 'G' : 'T',
           span.touch_data().touch_points_size());
  }
  if (attributes.empty()) return "";
  std::string text = "{";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) text += ' ';
    text += attributes[i];
  }
  return text + "}";
}

// ---- Parsing ----

class Parser {
 public:
  // Only borrows its arguments: the text, context and error string must outlive the parser.
  Parser(StringPiece text, InputContext* context, std::string* error)
      : text_(text), context_(context), error_(error) {}

  bool Parse() {
    context_->Clear();
    // Set after Clear because -1 is the value the formatter treats as no revertible span; a
    // notation without rev= must end up with it.
    context_->set_revertible_span_index(-1);
    while (true) {
      SkipSpace();
      if (AtEnd()) break;
      const char c = text_[pos_];
      if (c == '[') {
        if (!ParseSpan()) return false;
      } else if (c == '(') {
        ++pos_;
        // spans_size() is the index of the next span to come, and at ')' it is one past the last
        // one inside. So "[a] ([b] [c])" gives start 1 and end 3.
        context_->set_start_of_composing_span_index(context_->spans_size());
      } else if (c == ')') {
        ++pos_;
        context_->set_end_of_composing_span_index(context_->spans_size());
      } else if (c == ';') {
        ++pos_;
        if (!ParseOptions()) return false;
        // Options run to the end of the text, so no span can follow them.
        break;
      } else {
        return Fail("expected '[', '(', ')' or ';'");
      }
    }
    return true;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t')) ++pos_;
  }
  // Returns false in every case, so callers can report and leave in one statement. The position is
  // where reading stopped, often just past the offending character.
  bool Fail(const std::string& reason) {
    *error_ = "at " + std::to_string(pos_) + ": " + reason;
    return false;
  }

  // \u{HEX} or \x{HEX} after the backslash and the letter; pos_ at '{'.
  bool ParseHex(unsigned* value) {
    if (AtEnd() || text_[pos_] != '{') return Fail("expected '{' after the escape");
    const int close = text_.Find('}', pos_);
    if (close < 0) return Fail("unterminated escape");
    // strtoul needs a terminated string, which a piece of the notation is not, hence the copy.
    const std::string digits(text_.data() + pos_ + 1, close - pos_ - 1);
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(digits.c_str(), &end, 16);
    // A non-terminator at end means trailing junk, as in "12G". Empty digits are tested separately
    // because strtoul would read them as 0. The upper limit is the last Unicode code point.
    if (digits.empty() || *end != '\0' || parsed > 0x10FFFF) return Fail("bad hexadecimal");
    *value = static_cast<unsigned>(parsed);
    pos_ = close + 1;
    return true;
  }

  bool ParseSpan() {
    ++pos_;  // '['
    // Taken before the span is added, so it is the new span's own index, which the selection marks
    // need.
    const int index = context_->spans_size();
    TextSpan* span = context_->add_spans();
    std::string text;
    while (true) {
      if (AtEnd()) return Fail("unterminated span");
      const char c = text_[pos_++];
      if (c == ']') break;
      const int position = CountUtf8Codepoints(text);
      // A bar puts both ends at one place, which makes a cursor; '<' and '>' set one end each and
      // may stand in different spans.
      if (c == '|') {
        SetStart(index, position);
        SetEnd(index, position);
      } else if (c == '<') {
        SetStart(index, position);
      } else if (c == '>') {
        SetEnd(index, position);
      } else if (c == '\\') {
        if (AtEnd()) return Fail("escape at the end");
        const char escaped = text_[pos_++];
        unsigned value = 0;
        if (escaped == 'u') {
          if (!ParseHex(&value)) return false;
          char buffer[4];
          // The encoder returns the number of bytes written, at most the 4 that the buffer holds;
          // append needs that length because there is no terminator.
          text.append(buffer, EncodeUTF8Codepoint(static_cast<char32>(value), buffer));
        } else if (escaped == 'x') {
          if (!ParseHex(&value)) return false;
          if (value > 0xFF) return Fail("\\x takes one byte");
          // Adds a raw byte without checking that it makes valid UTF-8, which lets a test write
          // malformed text.
          text += static_cast<char>(value);
        } else if (std::strchr(kSpecial, escaped) != nullptr) {
          text += escaped;
        } else {
          return Fail("unknown escape");
        }
      } else {
        text += c;
      }
    }
    // Must precede the attributes: T takes its key codes from the span's text.
    span->set_text(text);
    // The brace has to follow the bracket directly; with a space between, the main loop would
    // reject it.
    if (!AtEnd() && text_[pos_] == '{') return ParseAttributes(span);
    return true;
  }

  void SetStart(int span, int character) {
    context_->set_start_of_selection_span_index(span);
    context_->set_start_of_selection_character_index(character);
  }
  void SetEnd(int span, int character) {
    context_->set_end_of_selection_span_index(span);
    context_->set_end_of_selection_character_index(character);
  }

  bool ParseNumber(long long* value) {
    const int start = pos_;
    if (!AtEnd() && text_[pos_] == '-') ++pos_;
    while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    // Rejects an empty number and a lone minus sign.
    if (pos_ == start || (pos_ == start + 1 && text_[start] == '-')) {
      return Fail("expected a number");
    }
    *value = std::strtoll(std::string(text_.data() + start, pos_ - start).c_str(), nullptr, 10);
    return true;
  }

  // Attributes are single letters, so spaces between them are optional: {s c3} and {sc3} read the
  // same.
  bool ParseAttributes(TextSpan* span) {
    ++pos_;  // '{'
    while (true) {
      SkipSpace();
      if (AtEnd()) return Fail("unterminated attributes");
      const char c = text_[pos_++];
      if (c == '}') return true;
      long long n = 0;
      switch (c) {
        case 's': span->set_is_separator(true); break;
        case 'S': span->set_is_sentence_start(true); break;
        case 'p': span->set_follows_pruned_text(true); break;
        case 'k': span->set_skip_decoding(true); break;
        case 'e': span->set_is_emoji(true); break;
        case 'q': span->set_suppress_key_predictions(true); break;
        // Asking for the mutable field creates it empty; the notation carries only that it is
        // present.
        case 'o': span->mutable_original_span(); break;
        case 't':
          if (!ParseNumber(&n)) return false;
          // Checked before the cast, so a number that is no SpanType is reported instead of
          // stored.
          if (!SpanType_IsValid(static_cast<int>(n))) return Fail("no such span type");
          span->set_type(static_cast<SpanType>(n));
          break;
        case 'c':
          if (!ParseNumber(&n)) return false;
          span->set_commit_id(static_cast<int32_t>(n));
          break;
        case 'd':
          if (!ParseNumber(&n)) return false;
          span->set_decoder_id(static_cast<int32_t>(n));
          break;
        case 'C':
          if (!ParseNumber(&n)) return false;
          // Candidates get made-up texts: C2 adds "c1" and "c2".
          for (long long i = 1; i <= n; ++i) span->add_candidates()->set_text("c" + std::to_string(i));
          break;
        case 'h': {
          if (!ParseNumber(&n)) return false;
          TextSpan* record = span;
          // Each step creates a record inside the previous one, so h2 gives a chain of two, as
          // HistoryChainLength counts it.
          for (long long i = 0; i < n; ++i) record = record->mutable_history();
          break;
        }
        case 'T': {
          if (!ParseNumber(&n)) return false;
          TouchData* touch_data = span->mutable_touch_data();
          touch_data->set_is_gesture(false);
          const std::vector<char32> codepoints = DecodeUtf8Codepoints(span->text());
          for (long long i = 0; i < n; ++i) {
            TouchPoint* point = touch_data->add_touch_points();
            // Points past the end of the text get key code 0: text "ab" with T3 gives 97, 98 and
            // 0.
            point->set_key_code(i < static_cast<long long>(codepoints.size()) ? codepoints[i] : 0);
          }
          break;
        }
        case 'G': {
          if (!ParseNumber(&n)) return false;
          TouchData* touch_data = span->mutable_touch_data();
          touch_data->set_is_gesture(true);
          for (long long i = 0; i < n; ++i) {
            // The gesture ends with the finger lifting: G3 gives MOVE, MOVE, UP.
            touch_data->add_touch_points()->set_action(i == n - 1 ? UP : MOVE);
          }
          break;
        }
        default:
          // Steps back so that the reported position is the unknown letter itself.
          --pos_;
          return Fail(std::string("unknown attribute '") + c + "'");
      }
    }
  }

  bool ParseOptions() {
    while (true) {
      SkipSpace();
      if (AtEnd()) return true;
      const int start = pos_;
      while (!AtEnd() && text_[pos_] != '=' && text_[pos_] != ' ') ++pos_;
      const std::string key(text_.data() + start, pos_ - start);
      // The one option without a value, so it must be handled before '=' is demanded.
      if (key == "hide") {
        context_->set_hide_composing_text(true);
        continue;
      }
      if (AtEnd() || text_[pos_] != '=') return Fail("expected '=' after " + key);
      ++pos_;
      long long a = 0, b = 0, c = 0, d = 0;
      if (key == "sel") {
        if (!ParseNumber(&a) || !Expect(':') || !ParseNumber(&b)) return false;
        // A single position stands for both ends, so "sel=5:0" is a cursor.
        c = a;
        d = b;
        // The number before this stops at the dash, since a minus sign is accepted only at a
        // number's start. So "sel=0:1-2:3" runs from span 0, character 1 to span 2, character 3.
        if (!AtEnd() && text_[pos_] == '-') {
          ++pos_;
          if (!ParseNumber(&c) || !Expect(':') || !ParseNumber(&d)) return false;
        }
        SetStart(static_cast<int>(a), static_cast<int>(b));
        SetEnd(static_cast<int>(c), static_cast<int>(d));
      } else if (key == "comp") {
        // The dash is consumed before the second number, which may itself be negative:
        // "comp=-1--1" gives -1 for both. Options are read last, so these values replace any set
        // by parentheses.
        if (!ParseNumber(&a) || !Expect('-') || !ParseNumber(&b)) return false;
        context_->set_start_of_composing_span_index(static_cast<int32_t>(a));
        context_->set_end_of_composing_span_index(static_cast<int32_t>(b));
      } else {
        if (!ParseNumber(&a)) return false;
        if (key == "rev") {
          context_->set_revertible_span_index(static_cast<int32_t>(a));
        } else if (key == "commit") {
          context_->set_last_commit_id(static_cast<int32_t>(a));
        } else if (key == "cand") {
          context_->set_last_candidate_id(static_cast<int32_t>(a));
        } else if (key == "shift") {
          if (!ShiftState_IsValid(static_cast<int>(a))) return Fail("no such shift state");
          context_->set_shift_state(static_cast<ShiftState>(a));
        } else if (key == "sugg") {
          if (!SuggestionType_IsValid(static_cast<int>(a))) return Fail("no such suggestion type");
          context_->set_suggestion_type(static_cast<SuggestionType>(a));
        } else {
          return Fail("unknown option " + key);
        }
      }
    }
  }

  bool Expect(char c) {
    if (AtEnd() || text_[pos_] != c) return Fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  StringPiece text_;
  InputContext* context_;
  std::string* error_;
  int pos_ = 0;
};

}  // namespace

bool ParseInputContextNotation(StringPiece notation, InputContext* context, std::string* error) {
  return Parser(notation, context, error).Parse();
}

std::string FormatInputContextNotation(const InputContext& c) {
  const int n = c.spans_size();
  const int composing_start = c.start_of_composing_span_index();
  const int composing_end = c.end_of_composing_span_index();
  // An index equal to n is allowed, since both marks can stand after the last span. If either
  // index is out of range, neither mark is written and comp= is used instead.
  const bool composing_placeable =
      composing_start >= 0 && composing_start <= n && composing_end >= 0 && composing_end <= n;
  // A character index may equal the text's length, meaning the end of the span, but the span
  // itself must exist.
  auto placeable = [&c, n](int span, int character) {
    return span >= 0 && span < n && character >= 0 &&
           character <= CountUtf8Codepoints(c.spans(span).text());
  };
  const int start_span = c.start_of_selection_span_index();
  const int start_character = c.start_of_selection_character_index();
  const int end_span = c.end_of_selection_span_index();
  const int end_character = c.end_of_selection_character_index();
  const bool selection_placeable =
      placeable(start_span, start_character) && placeable(end_span, end_character);
  const bool cursor = start_span == end_span && start_character == end_character;

  std::string out;
  // Runs one step past the last span so that a region ending there still gets its mark.
  for (int k = 0; k <= n; ++k) {
    // Closes before the space and the next span are written, so the mark sits right behind the
    // span it follows. An empty region is skipped here and written whole as "()" below.
    if (composing_placeable && composing_end == k && composing_start != k) out += ')';
    std::string open;
    if (composing_placeable && composing_start == k) open = composing_end == k ? "()" : "(";
    if (k == n) {
      if (!open.empty()) out += (out.empty() ? "" : " ") + open;
      break;
    }
    if (!out.empty()) out += ' ';
    out += open == "()" ? "() " : open;
    out += '[';
    const std::string& text = c.spans(k).text();
    const int length = CountUtf8Codepoints(text);
    // Includes the position after the last character, so a cursor at 2 in "ab" gives [ab|].
    for (int position = 0; position <= length; ++position) {
      if (selection_placeable) {
        if (cursor && start_span == k && start_character == position) {
          out += '|';
        } else if (!cursor) {
          // When both ends share a position, the one that comes first in
          // the context's order of fields goes first.
          if (start_span == k && start_character == position) out += '<';
          if (end_span == k && end_character == position) out += '>';
        }
      }
      if (position < length) {
        // Selection positions count code points while the text is stored in bytes, so both ends of
        // the step are converted.
        const int from = Utf8CodepointOffset(text, position);
        const int to = Utf8CodepointOffset(text, position + 1);
        AppendStep(&out, StringPiece(text.data() + from, to - from));
      }
    }
    out += ']';
    out += FormatAttributes(c.spans(k));
  }

  std::vector<std::string> options;
  if (c.revertible_span_index() != -1) {
    options.push_back("rev=" + std::to_string(c.revertible_span_index()));
  }
  if (c.last_commit_id() != 0) options.push_back("commit=" + std::to_string(c.last_commit_id()));
  if (c.last_candidate_id() != 0) {
    options.push_back("cand=" + std::to_string(c.last_candidate_id()));
  }
  if (c.shift_state() != 0) options.push_back("shift=" + std::to_string(c.shift_state()));
  if (c.suggestion_type() != 0) options.push_back("sugg=" + std::to_string(c.suggestion_type()));
  if (c.hide_composing_text()) options.push_back("hide");
  // Indices that fit no span are still written, as numbers, so a wrong selection shows up in a
  // comparison instead of vanishing.
  if (!selection_placeable) {
    std::string sel = "sel=" + std::to_string(start_span) + ":" + std::to_string(start_character);
    if (!cursor) sel += "-" + std::to_string(end_span) + ":" + std::to_string(end_character);
    options.push_back(sel);
  }
  if (!composing_placeable) {
    options.push_back("comp=" + std::to_string(composing_start) + "-" +
                      std::to_string(composing_end));
  }
  if (!options.empty()) {
    // In an empty context the semicolon comes first, without a leading space.
    out += out.empty() ? ";" : " ;";
    for (const std::string& option : options) out += " " + option;
  }
  return out;
}

InputContext ContextFromNotation(StringPiece notation) {
  InputContext context;
  std::string error;
  if (!ParseInputContextNotation(notation, &context, &error)) {
    // Ends the process, so this is for notation written out in a test; use
    // ParseInputContextNotation where bad input has to be handled.
    LOG(FATAL) << "bad input context notation \"" << notation.ToString() << "\" " << error;
  }
  return context;
}

::testing::AssertionResult InputContextMatches(const char* actual_expression,
                                               const char* expected_expression,
                                               const InputContext& actual, StringPiece expected) {
  // Takes the two expression texts and then the two values, the form that GoogleTest's
  // EXPECT_PRED_FORMAT2 calls.
  InputContext expected_context;
  std::string error;
  if (!ParseInputContextNotation(expected, &expected_context, &error)) {
    return ::testing::AssertionFailure()
           << expected_expression << " is no input context notation: " << error;
  }
  // The expected text is parsed and formatted again, so spelling does not matter: [a]{sc3} matches
  // a context that formats as [a]{s c3}.
  const std::string want = FormatInputContextNotation(expected_context);
  const std::string got = FormatInputContextNotation(actual);
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual_expression << " differs from "
                                       << expected_expression << "\n  expected: " << want
                                       << "\n    actual: " << got;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
