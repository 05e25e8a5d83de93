/*
 * Feeds serialized transcriptions to a VoiceTransformer and compares the input context it leaves
 * with an expected one, both written in a text notation. The transformer gets pointers into an
 * EditingKit, so every test declares the kit first and the kit outlives it. One context is passed
 * through successive updates, so a later update works on what an earlier one left. Refused updates
 * are checked twice: by the unchanged context and by the captured log.
 */
#include "inputmethod/keyboard/decoder/runtime5/voice-transformer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"
#include "proto/transcription.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::corvalink::transcription::StreamingInputContext;
using testing::EditingKit;

struct Dictated {
  const char* text;
  bool final;
};

// Keeps the spans in the order given, since the position of final and non-final spans is part of
// what is tested. An empty list serializes to an empty string.
std::string Transcription(const std::vector<Dictated>& spans) {
  StreamingInputContext streaming;
  for (const Dictated& d : spans) {
    auto* span = streaming.add_span();
    span->set_text(d.text);
    span->set_final(d.final);
  }
  return streaming.SerializeAsString();
}

TEST(VoiceTransformerTest, Updates) {
  struct Case {
    const char* name;
    const char* before;
    // The outer list holds successive calls on one context, the inner one the spans of a single
    // call. Two entries with one span each are therefore two updates, while one entry with two
    // spans is one.
    std::vector<std::vector<Dictated>> updates;
    const char* after;
  } cases[] = {
      {"two equal non-final updates leave one dictated span", "([|]{S t6})",
       {{{"hello", false}}, {{"hello", false}}}, "([Hello]{S t14} [|]{t6})"},
      {"a later update replaces the unfinished one", "([|]{S t6})",
       {{{"hello", false}}, {{"hello world", false}}}, "([Hello world]{S t14} [|]{t6})"},
      {"a final span then a non-final one", "([|]{S t6})",
       {{{"hello", true}, {"world", false}}},
       "[Hello]{S t14 c1} [ ]{s t6} ([world]{t14} [|]{t6}) ; commit=1"},
      {"dictation inside a word splits it", "([wo|rd]{c1 t1}) ; commit=1",
       {{{"hello", true}}},
       // The text after the cursor is committed before the dictation.
       "[wo]{c1 t1} [ ]{s t6} [hello]{t14 c3} ([|]{t6}) [rd]{c2 t1} ; commit=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingKit kit;
    VoiceTransformer transformer(&kit.utils, &kit.decoding);
    InputContext context = ContextFromNotation(c.before);
    // Only the state after the last update is compared, so a case with two updates shows what the
    // second made of the first: "hello" and then "hello world" must leave one span, not two.
    for (const auto& update : c.updates) {
      transformer.ApplyVoiceTranscription(&context, Transcription(update));
    }
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
}

// Three kinds of bad update: a final span after a non-final one, no spans at all, and bytes that
// do not parse.
TEST(VoiceTransformerTest, RefusedUpdatesChangeNothing) {
  EditingKit kit;
  VoiceTransformer transformer(&kit.utils, &kit.decoding);
  platform::LogCapture log;
  const std::string refused[] = {
      Transcription({{"hello", false}, {"world", true}}),
      Transcription({}),
      std::string("\x0a\x05\x0a\x01", 4),  // cut short
  };
  for (const std::string& bytes : refused) {
    // A new context for each update, so a change made by one cannot be hidden or undone by the
    // next.
    InputContext context = ContextFromNotation("([|]{S t6})");
    transformer.ApplyVoiceTranscription(&context, bytes);
    EXPECT_INPUT_CONTEXT(context, "([|]{S t6})");
  }
  // One capture spans the whole loop, so three refusals must give exactly three entries. The
  // assertion stops the test before the texts are compared.
  ASSERT_EQ(log.entries().size(), 3u);
  for (const auto& entry : log.entries()) {
    EXPECT_NE(entry.text.find("Invalid Streaming Context. Ignoring the voice update."),
              std::string::npos);
  }
}

TEST(VoiceTransformerTest, CapsLockUpperCasesTheAlternates) {
  EditingKit kit;
  VoiceTransformer transformer(&kit.utils, &kit.decoding);
  StreamingInputContext streaming;
  auto* span = streaming.add_span();
  span->set_text(" hello world ");
  auto* stretch = span->mutable_alternates()->add_span();
  // Offsets count the untrimmed text: in " hello world " the w is character 7, and 6 characters
  // take in "world" and the space after it. With the outer spaces trimmed the stretch has to move
  // to start 6 and shrink to length 5, which is checked below.
  stretch->set_start(7);
  stretch->set_length(6);
  stretch->add_alternate()->set_text(" word ");
  stretch->mutable_alternate(0)->set_score(0.5f);
  // The recognizer's required count is left out: the update is still used.
  InputContext context = ContextFromNotation("([|]{S t6}) ; shift=2");
  // The partial form skips the check for required fields that SerializeAsString makes in debug
  // builds.
  transformer.ApplyVoiceTranscription(&context, streaming.SerializePartialAsString());
  ASSERT_GE(context.spans_size(), 1);
  const TextSpan& dictated = context.spans(0);
  EXPECT_EQ(dictated.text(), "HELLO WORLD");
  ASSERT_EQ(dictated.alternates_size(), 1);
  EXPECT_EQ(dictated.alternates(0).start(), 6);
  EXPECT_EQ(dictated.alternates(0).length(), 5);
  ASSERT_EQ(dictated.alternates(0).texts_size(), 1);
  EXPECT_EQ(dictated.alternates(0).texts(0), "WORD");
  EXPECT_EQ(dictated.alternates(0).scores(0), 0.5f);
  EXPECT_EQ(dictated.voice_info().word_count(), 2);
}

// The cursor stands at 8, inside "world", which covers 6 to 11. Selecting must reach both ways
// from the cursor, and collapsing must then leave it at 11, the end of "hello world".
TEST(VoiceTransformerTest, SelectsAndCollapses) {
  EditingKit kit;
  VoiceTransformer transformer(&kit.utils, &kit.decoding);
  InputContext context = ContextFromNotation("([hello wo|rld]{t1})");
  transformer.SelectWordAtCursor(&context);
  EXPECT_EQ(span_utils::GetSelectedText(context), "world");
  transformer.CollapseSelectionToEnd(&context);
  EXPECT_FALSE(span_utils::ContainsNonEmptySelection(context));
  EXPECT_EQ(context.end_of_selection_character_index(), 11);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
