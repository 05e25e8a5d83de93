#include "inputmethod/keyboard/decoder/runtime5/input-context-pool.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// A context with a bit of everything a kept one could leak into the next
// copy: candidates with scores, touch points, history, an original span.
InputContext Rich() {
  InputContext context =
      ContextFromNotation("[Hello]{S c1 C3 h2} [ ]{s} ([wor|ld]{t1 T5 o C2}) ; commit=1 cand=4");
  TextSpan* span = context.mutable_spans(2);
  span->mutable_candidates(0)->add_lm_scores(-1.5f);
  span->mutable_original_span()->set_text("wrld");
  *span->add_predicted_candidates() = span->candidates(1);
  return context;
}

TEST(InputContextPoolTest, CopiesIntoKeptContextsAreExact) {
  // Each context is copied into whatever the previous round kept: larger
  // into smaller, smaller into larger, and into nothing at all.
  const std::vector<InputContext> contexts = {
      Rich(), ContextFromNotation("([a|])"), InputContext(), Rich(),
      ContextFromNotation("[Hi]{S} [ ]{s} ([x|]{T1})"), Rich()};
  InputContextPool pool;
  for (const InputContext& source : contexts) {
    InputContextPool::Lent accepted(&pool);
    InputContextPool::Lent working(&pool);
    for (InputContext* lent : {accepted.get(), working.get()}) {
      EXPECT_EQ(lent->ByteSizeLong(), 0u);
      EXPECT_EQ(lent->spans_size(), 0);
    }
    *accepted = source;
    *working = *accepted;
    EXPECT_EQ(accepted.get()->SerializeAsString(), source.SerializeAsString());
    EXPECT_EQ(working.get()->SerializeAsString(), source.SerializeAsString())
        << FormatInputContextNotation(*working.get());
  }
}

TEST(InputContextPoolTest, KeepsAtMostItsLimitAndLendsTheirAllocations) {
  InputContextPool pool;
  for (int i = 0; i <= InputContextPool::kMaxKept; ++i) {
    InputContext context = Rich();
    pool.Keep(&context);
    EXPECT_EQ(context.ByteSizeLong(), 0u);
  }
  for (int i = 0; i <= InputContextPool::kMaxKept; ++i) {
    InputContext lent;
    pool.Lend(&lent);
    EXPECT_EQ(lent.ByteSizeLong(), 0u);
    // A kept context still holds room for its spans; past the limit the
    // pool has nothing left and the context stays as it was.
    if (i < InputContextPool::kMaxKept) {
      EXPECT_GE(lent.spans().Capacity(), 3) << i;
    } else {
      EXPECT_EQ(lent.spans().Capacity(), 0);
    }
  }
}

TEST(InputContextPoolTest, CyclesKeepLendingTheRoomOfTheContextsKept) {
  // Edit cycles take and return contexts in turn, one or two at a time; the
  // pool goes on lending room, and every lent context is empty.
  InputContextPool pool;
  const InputContext rich = Rich();
  for (int round = 0; round < 3 * InputContextPool::kMaxKept; ++round) {
    SCOPED_TRACE(round);
    InputContext first, second;
    pool.Lend(&first);
    if (round % 2 == 1) pool.Lend(&second);
    for (InputContext* lent : {&first, &second}) EXPECT_EQ(lent->ByteSizeLong(), 0u);
    if (round > 0) EXPECT_GE(first.spans().Capacity(), 3);
    first = rich;
    second = rich;
    pool.Keep(&first);
    pool.Keep(&second);
    EXPECT_EQ(first.ByteSizeLong(), 0u);
    EXPECT_EQ(second.ByteSizeLong(), 0u);
  }
}

TEST(InputContextPoolTest, AKeptContextKeepsOnlyTheRoomOfItsOwnSpans) {
  // Five spans copied in, then three: the two spans beyond stay with the
  // context as cleared ones until it is kept.
  const InputContext five = ContextFromNotation("[a]{c1} [ ]{s} [b]{c1} [ ]{s} ([c|]{T1})");
  const InputContext three = Rich();
  InputContextPool pool;
  InputContext context;
  context = five;
  context = three;
  EXPECT_EQ(context.spans_size(), 3);
  EXPECT_EQ(context.mutable_spans()->ClearedCount(), 2);
  pool.Keep(&context);
  InputContext lent;
  pool.Lend(&lent);
  EXPECT_EQ(lent.ByteSizeLong(), 0u);
  EXPECT_EQ(lent.spans_size(), 0);
  EXPECT_EQ(lent.mutable_spans()->ClearedCount(), 3);
  // Copies into it are exact, history and original span included.
  InputContext rich = Rich();
  rich.mutable_spans(0)->mutable_history()->set_text("Hallo");
  lent = rich;
  EXPECT_EQ(lent.SerializeAsString(), rich.SerializeAsString());
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
