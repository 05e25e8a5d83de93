// Random edit sequences over the span utilities: after every step the
// context's indices stay inside it, and the client diff from the previous
// step carries the application's text field to the new one.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/client-text-model.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace span_utils {
namespace {

// Drives seeded random edits against one InputContext and checks the result after each of them.
// The test gives each seed its own generator and a starting context parsed from the same notation,
// then calls Step repeatedly on that context, so later edits work on whatever earlier ones left.
// Step draws an operation and arguments within its preconditions and returns a description used in
// failure messages. IndicesInside then checks the indices and history depth, before the client
// diff between the copy taken ahead of the step and the edited context is computed and replayed.
class RandomEdits {
 public:
  explicit RandomEdits(uint32_t seed) : random_(seed) {}

  // Both bounds are inclusive and low must not exceed high, so callers have to rule out empty
  // ranges first, as the merge case in Step does.
  int Uniform(int low, int high) {  // [low, high]
    return std::uniform_int_distribution<int>(low, high)(random_);
  }
  bool Coin() { return Uniform(0, 1) == 1; }

  std::string Text() {
    // Mixes sequences of one to four bytes, a letter followed by a combining mark, spaces and an
    // empty piece, so that byte offsets, code points and visible characters disagree. The upper
    // bound 10 in the loop below is the last index of this array and must change with it.
    static const char* const kPieces[] = {
        "a", "bc", "def", " ", ".", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "e\xCC\x81", "x y", "",
    };
    std::string text;
    // Counts down to and including 0, so one to three pieces are joined; the text is still empty
    // when every piece drawn is the empty one.
    for (int i = Uniform(0, 2); i >= 0; --i) text += kPieces[Uniform(0, 10)];
    return text;
  }

  void FillSpan(TextSpan* span) {
    span->set_text(Text());
    if (Uniform(0, 3) == 0) span->set_is_separator(true);
    if (Uniform(0, 3) == 0) span->set_commit_id(Uniform(1, 50));
    span->set_type(static_cast<SpanType>(Uniform(0, 15)));
    if (Uniform(0, 4) == 0) {
      TouchData* touch_data = span->mutable_touch_data();
      touch_data->set_is_gesture(Uniform(0, 3) == 0);
      // Half of the time there is one touch point per code point; otherwise the number is drawn
      // independently, so edits also meet spans whose touches and text differ in length.
      const int points = Coin() ? LengthInCodepoints(*span) : Uniform(0, 4);
      for (int i = 0; i < points; ++i) touch_data->add_touch_points()->set_key_code(97 + i);
    }
    if (Uniform(0, 5) == 0) span->add_candidates()->set_text(Text());
    if (Uniform(0, 6) == 0) span->mutable_original_span()->set_text(Text());
  }

  // A position the runtime's callers would leave: never at character 0 of a
  // non-empty span after span 0.
  void RandomPosition(const InputContext& c, int* span, int* character) {
    *span = Uniform(0, c.spans_size() - 1);
    *character = Uniform(0, LengthInCodepoints(c.spans(*span)));
    // Moves such a position to the end of the previous span, which is the same place in the text:
    // with spans "The" and " ", position (1, 0) becomes (0, 3).
    if (*character == 0 && *span > 0 && !c.spans(*span).text().empty()) {
      --*span;
      *character = LengthInCodepoints(c.spans(*span));
    }
  }

  void SetCursor(InputContext* c) {
    int span, character;
    RandomPosition(*c, &span, &character);
    SetSelection(c, span, character, span, character);
  }

  // A selection from one random position to a later one, with a composing
  // range around it.
  void SetRandomSelection(InputContext* c) {
    int a, ac, b, bc;
    RandomPosition(*c, &a, &ac);
    RandomPosition(*c, &b, &bc);
    // Orders the two positions by span first and character second, since SetSelection needs a <= b
    // to build a composing range that encloses both.
    if (b < a || (b == a && bc < ac)) {
      std::swap(a, b);
      std::swap(ac, bc);
    }
    SetSelection(c, a, ac, b, bc);
  }

  void SetSelection(InputContext* c, int a, int ac, int b, int bc) {
    c->set_start_of_selection_span_index(a);
    c->set_start_of_selection_character_index(ac);
    c->set_end_of_selection_span_index(b);
    c->set_end_of_selection_character_index(bc);
    // Starting at or before a and ending after b keeps the range non-empty and around the
    // selection. With a = 1, b = 2 and five spans, the start is 0 or 1 and the end is 3, 4 or 5.
    c->set_start_of_composing_span_index(Uniform(0, a));
    c->set_end_of_composing_span_index(Uniform(b + 1, c->spans_size()));
  }

  // One random edit; returns its name for the failure message.
  std::string Step(InputContext* c) {
    const int n = c->spans_size();
    // Ten equally likely draws; removing spans and deleting the selection own two each, so they
    // come up twice as often as the other edits.
    switch (Uniform(0, 9)) {
      case 0: {
        const int index = Uniform(0, n);
        const int count = Uniform(1, 2);
        InsertSpans(c, index, count);
        for (int i = index; i < index + count; ++i) FillSpan(c->mutable_spans(i));
        return "insert at " + std::to_string(index);
      }
      case 1:
      case 2: {
        // A start equal to n, or an end equal to start, gives an empty range, so removing nothing
        // is covered too. At most four spans go at once.
        const int start = Uniform(0, n);
        const int end = Uniform(start, std::min(n, start + 4));
        const bool history = Coin();
        RemoveSpans(c, start, end, history);
        return "remove " + std::to_string(start) + ".." + std::to_string(end) +
               (history ? " with history" : "");
      }
      case 3: {
        const int span = Uniform(0, n - 1);
        // Includes 0 and the full length, so splits at either edge of a span are tried, but never
        // a position outside it.
        const int at = Uniform(0, LengthInCodepoints(c->spans(span)));
        SplitTextSpan(c, span, at);
        return "split " + std::to_string(span) + " at " + std::to_string(at);
      }
      case 4: {
        // A single span has no following neighbour, and Uniform(0, n - 2) would get an empty
        // range.
        if (n < 2) return "no merge";
        const int index = Uniform(0, n - 2);
        const int count = Uniform(1, std::min(3, n - 1 - index));
        MergeSpans(c, index, count, Coin());
        return "merge " + std::to_string(count) + " into " + std::to_string(index);
      }
      case 5:
      case 6: {
        SetRandomSelection(c);
        // Captured before the deletion, because afterwards the context no longer shows what was
        // selected.
        const std::string selection = FormatInputContextNotation(*c);
        const bool history = Coin();
        DeleteSelection(c, history);
        return "delete the selection of " + selection + (history ? " with history" : "");
      }
      case 7: {
        SetCursor(c);
        TouchData touch_data;
        touch_data.add_touch_points()->set_key_code(120);
        AddTouchDataAtCursor(c, touch_data);
        return "touch at the cursor";
      }
      case 8:
        SetCursor(c);
        return "move the cursor";
      default:
        SetRandomSelection(c);
        return "select";
    }
  }

 private:
  // The engine's sequence is fixed by the standard but the distribution's mapping is not, so a
  // reported seed repeats the same edits only with the same standard library implementation.
  std::mt19937 random_;
};

// Longest run of history links from any record of the span's tree.
int DeepestHistoryChain(const TextSpan& span) {
  int deepest = 0;
  std::vector<const TextSpan*> records = {&span};
  while (!records.empty()) {
    const TextSpan* record = records.back();
    records.pop_back();
    int chain = 0;
    for (const TextSpan* r = record; r->has_history(); r = &r->history()) ++chain;
    deepest = std::max(deepest, chain);
    if (record->has_history()) records.push_back(&record->history());
    if (record->has_original_span()) records.push_back(&record->original_span());
  }
  return deepest;
}

::testing::AssertionResult IndicesInside(const InputContext& c) {
  const int n = c.spans_size();
  if (n == 0) return ::testing::AssertionFailure() << "no span";
  const int cs = c.start_of_composing_span_index(), ce = c.end_of_composing_span_index();
  if (cs < 0 || cs >= ce || ce > n) {
    return ::testing::AssertionFailure() << "composing range " << cs << ".." << ce;
  }
  const int spans[] = {c.start_of_selection_span_index(), c.end_of_selection_span_index()};
  const int characters[] = {c.start_of_selection_character_index(),
                            c.end_of_selection_character_index()};
  for (int i = 0; i < 2; ++i) {
    // The span index is tested first, since c.spans() may only be called with a valid one. A
    // character index equal to the length is allowed: it is the position after the last character.
    if (spans[i] < 0 || spans[i] >= n || characters[i] < 0 ||
        characters[i] > LengthInCodepoints(c.spans(spans[i]))) {
      return ::testing::AssertionFailure() << "selection end " << i << " outside";
    }
  }
  // -1 stands for no revertible span and is accepted; other values must name an existing span.
  if (c.revertible_span_index() != -1 &&
      (c.revertible_span_index() < 0 || c.revertible_span_index() >= n)) {
    return ::testing::AssertionFailure() << "revertible span " << c.revertible_span_index();
  }
  // The link from the span to the removed record is one and the levels below it are 15, so a chain
  // of 16 passes and 17 fails.
  for (const TextSpan& span : c.spans()) {
    // The removed record plus the kMaxHistoryDepth levels the cut keeps.
    if (DeepestHistoryChain(span) > kMaxHistoryDepth + 1) {
      return ::testing::AssertionFailure() << "history chain of " << DeepestHistoryChain(span);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(SpanUtilsPropertyTest, RandomEditsKeepTheContextConsistent) {
  int valid_steps = 0, steps = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomEdits edits(seed);
    InputContext context =
        ContextFromNotation("[The]{S c1} [ ]{s c2} [quick]{c3 t5} [ ]{s} ([bro|wn]{t1 T5}) ; "
                            "rev=2 commit=3");
    for (int step = 0; step < 50; ++step) {
      // A full copy, because Step edits the context in place and both the diff and the failure
      // message need the earlier state.
      const InputContext before = context;
      const std::string what = edits.Step(&context);
      ++steps;
      const ::testing::AssertionResult inside = IndicesInside(context);
      ASSERT_TRUE(inside) << "seed " << seed << " step " << step << ": " << what << "\n  before: "
                          << FormatInputContextNotation(before)
                          << "\n  after: " << FormatInputContextNotation(context);
      if (ValidateInputContext(context).code == kNone) ++valid_steps;
      ExpectClientModelReaches(before, context, ComputeClientDiff(before, context));
      // The expectation helper can record a failure without ending this test, so stop here, while
      // the seed and step that caused it are known.
      if (HasFailure()) {
        FAIL() << "seed " << seed << " step " << step << ": " << what;
      }
    }
  }
  // Almost every step leaves a context that passes validation as it is (an
  // empty span after a removed range can hold the cursor just past the
  // composing range).
  EXPECT_GT(valid_steps, steps * 99 / 100);
}

}  // namespace
}  // namespace span_utils
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
