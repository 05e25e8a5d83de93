/*
 * Exercises the store's staleness check, version numbers, lending, diffs, pruning, masking and
 * locking through its public calls. A fixture pairs a store with the decoding context it reads,
 * and its helper runs the accept and apply steps of one request back to back; tests that need
 * something to happen between the two steps call the store directly. Request order decides whether
 * a change is taken, while the client's version decides which context is handed out, so the tests
 * vary the two numbers separately. Contexts are written and compared in a compact text notation.
 * The threaded tests check totals that must hold under every interleaving.
 */
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// `version` is what the client claims to have seen, not what the change will be given: a first
// change passes 0 and is answered with 1. The shift state is taken as a plain number so that a
// test can match it with the "shift=1" of the notation.
DecoderRequestMetadata StoreMetadata(int64_t order, int32_t version, int32_t shift = 0) {
  DecoderRequestMetadata metadata;
  metadata.set_request_order(order);
  metadata.set_decoder_context_version(version);
  metadata.set_shift_state(static_cast<ShiftState>(shift));
  return metadata;
}

struct StoreFixture {
  explicit StoreFixture(KeyboardRuntimeParams params = KeyboardRuntimeParams()) {
    // The parameters go in before the store is built, so no call on the store can run under the
    // defaults first.
    decoding_context.SetRuntimeParams(params);
    store = std::make_unique<InputContextStore>(&decoding_context);
  }
  // Applies `text` as the change of the accepted context; returns the diff.
  ClientDiff Change(const std::string& notation, int64_t order, int32_t version,
                    bool keep_suggestions = false) {
    InputContext accepted;
    const DecoderRequestMetadata metadata = StoreMetadata(order, version);
    ClientDiff diff;
    // Accept and apply must get the same metadata: the order is checked again when the change is
    // recorded, because the store's lock is not held between the two calls.
    if (!store->AcceptClientContext(DecoderOperation::kDecodeTouch, metadata, &accepted)) {
      // Recorded changes are numbered from 1 in a new store, so -1 cannot be confused with a real
      // version. Nothing is applied in this case.
      diff.set_input_context_version(-1);
      return diff;
    }
    // Moving `accepted` selects the overload that takes both contexts over; neither may be read
    // afterwards.
    store->ApplyClientUpdate(DecoderOperation::kDecodeTouch, std::move(accepted),
                             ContextFromNotation(notation), metadata, keep_suggestions, &diff);
    return diff;
  }
  // A default request does not ask for the unpruned copy, so looking at the current context does
  // not use up the one time that copy is handed out.
  InputContext Current() { return store->GetInputContext(GetInputContextRequest()).input_context(); }

  // Declared before the store because members are destroyed in reverse order: the store keeps a
  // plain pointer to this object, which therefore has to go last.
  DecodingContext decoding_context;
  std::unique_ptr<InputContextStore> store;
};

std::vector<std::string> StoreLogTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) texts.push_back(entry.text);
  return texts;
}

// Matches any part of a line, so a test can name the fixed words of a message and leave out the
// versions printed around them.
bool StoreLogHas(const platform::LogCapture& log, const std::string& text) {
  for (const std::string& line : StoreLogTexts(log)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(InputContextStoreTest, StalenessByRequestOrder) {
  StoreFixture f;
  EXPECT_EQ(f.Change("([a|])", 5, 0).input_context_version(), 1);
  // Equal orders are both accepted.
  EXPECT_EQ(f.Change("([ab|])", 5, 1).input_context_version(), 2);
  platform::LogCapture log;
  // Filled with recognizable text first, so that a write by the refused call would show up in the
  // comparison below.
  InputContext accepted = ContextFromNotation("[untouched]");
  EXPECT_FALSE(f.store->AcceptClientContext(DecoderOperation::kFetchSuggestions,
                                            StoreMetadata(4, 2), &accepted));
  EXPECT_INPUT_CONTEXT(accepted, "[untouched]");
  EXPECT_TRUE(StoreLogHas(log, "Ignoring stale client request for FetchSuggestions"));
  // The order compares as a signed number.
  EXPECT_FALSE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch,
                                            StoreMetadata(-1, 2), &accepted));
  // A store skips the staleness check and also sets the last order, even backwards. After changes
  // at order 5 it takes -7 and answers 3, and from then on a request of order -7 is accepted, as
  // the next check shows.
  EXPECT_EQ(f.store->StoreInputContext(ContextFromNotation("([x|])"), StoreMetadata(-7, 2)), 3);
  EXPECT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch,
                                           StoreMetadata(-7, 3), &accepted));
  // "ab" is the text the store held when the requests were refused, so finding it in a line would
  // mean that user text had reached the log.
  for (const std::string& line : StoreLogTexts(log)) {
    EXPECT_EQ(line.find("ab"), std::string::npos) << line;
  }
}

// The store is at version 2 with "one" as its previous context. A client at 1 and a client at 0
// both get "one", since only a single step back is kept. The metadata's shift state has to appear
// on whichever context is handed out, hence "shift=1" in every row.
TEST(InputContextStoreTest, ClientBehindGetsThePreviousContext) {
  StoreFixture f;
  f.Change("([one|])", 1, 0);
  f.Change("([two|])", 2, 1);
  struct Case {
    DecoderOperation operation;
    int32_t client_version;
    const char* expected;
    bool logged;
  } cases[] = {
      {DecoderOperation::kDecodeTouch, 2, "([two|]) ; shift=1", false},
      {DecoderOperation::kDecodeTouch, 1, "([one|]) ; shift=1", true},
      {DecoderOperation::kDecodeTouch, 0, "([one|]) ; shift=1", true},
      {DecoderOperation::kFetchSuggestions, 1, "([one|]) ; shift=1", false},
  };
  for (const Case& c : cases) {
    // A capture per case keeps the roll back line of one row from satisfying the check of the
    // next.
    platform::LogCapture log;
    InputContext accepted;
    ASSERT_TRUE(f.store->AcceptClientContext(c.operation, StoreMetadata(3, c.client_version, 1),
                                             &accepted));
    EXPECT_INPUT_CONTEXT(accepted, c.expected);
    // A fetch of suggestions from a client that is behind rolls back just as a touch does but
    // leaves no such line, so the context and the log are checked separately.
    EXPECT_EQ(StoreLogHas(log, "Using roll back input context operation: [" +
                                   DecoderOperationName(c.operation) + "] reason: client [" +
                                   std::to_string(c.client_version) + "] vs decoder [2]"),
              c.logged);
  }
  // After a store, previous equals current.
  f.store->StoreInputContext(ContextFromNotation("([three|])"), StoreMetadata(4, 0));
  InputContext accepted;
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, StoreMetadata(4, 0),
                                           &accepted));
  EXPECT_INPUT_CONTEXT(accepted, "([three|])");
}

// Five stores replace five contexts, but only `size` of them may remain: the answer holds 1 entry
// for size 0 and 4 for size 3. The debug answer is masked, so the current "e" reads "a", as does
// any other lower-case letter.
TEST(InputContextStoreTest, HistorySizes) {
  for (int size : {0, 3}) {
    KeyboardRuntimeParams params;
    params.set_input_context_history_size(size);
    StoreFixture f(params);
    for (const char* text : {"([a|])", "([b|])", "([c|])", "([d|])", "([e|])"}) {
      f.store->StoreInputContext(ContextFromNotation(text), StoreMetadata(0, 0));
    }
    const GetDebugInputContextResponse debug = f.store->GetDebugInputContext();
    ASSERT_EQ(debug.input_contexts_size(), 1 + size) << size;
    EXPECT_INPUT_CONTEXT(debug.input_contexts(0), "([a|])");
    if (size == 3) {
      // Newest first: the contexts replaced by the last three stores.
      EXPECT_INPUT_CONTEXT(debug.input_contexts(1), "([a|])");
      EXPECT_INPUT_CONTEXT(debug.input_contexts(3), "([a|])");
    }
  }
}

TEST(InputContextStoreTest, ApplyClientUpdateDiffAndStaleness) {
  StoreFixture f;
  // The notation gives the span two candidates, and with keep_suggestions set both come back in
  // the suggestion diff. The next change has two as well but passes false, and then the diff has
  // no suggestion part at all.
  ClientDiff diff = f.Change("([hi|]{C2})", 3, 0, /*keep_suggestions=*/true);
  EXPECT_EQ(diff.input_context_version(), 1);
  EXPECT_EQ(diff.suggestion_diff().candidates_size(), 2);
  EXPECT_EQ(diff.text_field_diff().composing_text_before_cursor(), "hi");

  diff = f.Change("([hit|]{C2})", 4, 1, /*keep_suggestions=*/false);
  EXPECT_EQ(diff.input_context_version(), 2);
  EXPECT_FALSE(diff.has_suggestion_diff());

  // Accepted, then overtaken by a later request before storing.
  InputContext accepted;
  const DecoderRequestMetadata slow = StoreMetadata(5, 2);
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, slow, &accepted));
  f.Change("([hits|])", 6, 2);
  platform::LogCapture log;
  ClientDiff stale;
  // Order 5 was fine when accepted but is below the 6 recorded since, so the apply step drops the
  // change and reports only the current version, 3. `accepted` is passed as a copy because the
  // recapitalize call below still needs it.
  f.store->ApplyClientUpdate(DecoderOperation::kDecodeTouch, InputContext(accepted),
                             ContextFromNotation("([lost|])"), slow, true, &stale);
  EXPECT_EQ(stale.input_context_version(), 3);
  EXPECT_FALSE(stale.has_text_field_diff());
  EXPECT_TRUE(StoreLogHas(log, "Ignoring stale client request for DecodeTouch"));
  EXPECT_INPUT_CONTEXT(f.Current(), "([hits|])");

  RecapitalizeSelectionResponse recap;
  f.store->ApplyRecapitalizeUpdate(accepted, ContextFromNotation("([Lost|])"), slow, &recap);
  EXPECT_EQ(recap.input_context_version(), 3);
  EXPECT_TRUE(StoreLogHas(log, "Ignoring stale client recapitalize request"));
  // Cleared so that the 3 left by the stale call cannot stand in for an answer of the next one.
  recap.Clear();
  // Order 7 is current again, so the version moves from 3 to 4. The selected texts in the answer
  // come from the two contexts passed here.
  f.store->ApplyRecapitalizeUpdate(ContextFromNotation("[<hits>]"),
                                   ContextFromNotation("[<Hits>]"), StoreMetadata(7, 3), &recap);
  EXPECT_EQ(recap.input_context_version(), 4);
  EXPECT_EQ(recap.old_selected_text(), "hits");
  EXPECT_EQ(recap.new_selected_text(), "Hits");
}

// The store lends its contexts rather than copying them, so a request
// still reading its accepted context must never see the store change it:
// not by a later request's shift state, nor by a change recorded after it.
TEST(InputContextStoreTest, LentContextsStayAsLent) {
  StoreFixture f;
  f.Change("([ab|])", 1, 0);
  std::shared_ptr<const InputContext> plain, shifted;
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, StoreMetadata(2, 1, 0),
                                           &plain));
  // The first request still holds the context when this one brings another shift state, so the
  // store has to put a changed copy in place of its own and leave the lent one at 0.
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, StoreMetadata(3, 1, 1),
                                           &shifted));
  EXPECT_EQ(plain->shift_state(), 0);
  EXPECT_EQ(shifted->shift_state(), 1);
  EXPECT_EQ(f.Current().shift_state(), 1);
  // An unchanged shift state lends the same context again.
  std::shared_ptr<const InputContext> again;
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, StoreMetadata(3, 1, 1),
                                           &again));
  // Comparing addresses rather than contents shows that no copy is made when there is nothing to
  // change.
  EXPECT_EQ(again.get(), shifted.get());

  InputContext updated = ContextFromNotation("([abc|])");
  ClientDiff diff;
  f.store->ApplyClientUpdate(DecoderOperation::kDecodeTouch, shifted, std::move(updated),
                             StoreMetadata(4, 1, 1), false, &diff);
  EXPECT_EQ(diff.input_context_version(), 2);
  EXPECT_EQ(diff.text_field_diff().composing_text_before_cursor(), "abc");
  EXPECT_INPUT_CONTEXT(*plain, "([ab|])");
  EXPECT_INPUT_CONTEXT(*shifted, "([ab|]) ; shift=1");
  EXPECT_EQ(plain->shift_state(), 0);
  EXPECT_INPUT_CONTEXT(f.Current(), "([abc|])");

  // A client behind is lent the accepted context the change was recorded
  // against, itself.
  std::shared_ptr<const InputContext> behind;
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kFetchSuggestions,
                                           StoreMetadata(5, 1, 1), &behind));
  // The store is at version 2 and this client at 1, so it gets the previous context. The addresses
  // can only match because the request also carries shift state 1, the one that context already
  // has; another value would call for a copy.
  EXPECT_EQ(behind.get(), shifted.get());

  // After a store the current and previous contexts are one: a new shift
  // state reaches both, and not the context lent before.
  f.store->StoreInputContext(ContextFromNotation("([x|])"), StoreMetadata(6, 0));
  std::shared_ptr<const InputContext> stored, stored_shifted, stored_behind;
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, StoreMetadata(7, 3, 0),
                                           &stored));
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, StoreMetadata(8, 3, 2),
                                           &stored_shifted));
  // Version 0 is behind the store's 3, so this call reads the previous context while the two
  // before it read the current one. Seeing 2 here and 0 in `stored` shows that both sides were
  // updated without touching the lent context.
  ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kFetchSuggestions,
                                           StoreMetadata(9, 0, 2), &stored_behind));
  EXPECT_EQ(stored->shift_state(), 0);
  EXPECT_EQ(stored_shifted->shift_state(), 2);
  EXPECT_EQ(stored_behind->shift_state(), 2);
  EXPECT_INPUT_CONTEXT(*stored_behind, "([x|]) ; shift=2");
}

// The store reuses what the last diff worked out of its current context;
// whatever else replaces that context (a store, a recapitalization, a
// pruning) must not leave a stale side behind.
TEST(InputContextStoreTest, EachDiffIsTheDiffOfItsOwnPair) {
  KeyboardRuntimeParams params;
  params.set_max_context_length(10);
  params.set_pruned_context_length(5);
  params.set_max_history_depth(10);
  params.set_pruned_history_depth(5);
  StoreFixture f(params);
  enum Step { kChange, kStore, kRecapitalize };
  struct Case {
    Step step;
    const char* context;
  } cases[] = {
      {kChange, "([wor|])"},
      {kChange, "([worl|]{C2}) ; sugg=1"},
      {kStore, "[one] ([t<w>o])"},
      {kChange, "[one] ([t|o])"},
      {kRecapitalize, "[one] ([<TO>])"},
      {kChange, "[one] ([TO|])"},
      {kChange, "[Hello]{S c1} [ ]{s} ([worl|d]) ; commit=1"},
      {kChange, "[Hello]{S c1} [ ]{s} ([world|]) ; commit=1"},
      {kChange, "([|]{t6})"},
  };
  int64_t order = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    ++order;
    // Never behind: every change is of the current context.
    const int32_t version = 1 << 30;
    if (c.step == kStore) {
      f.store->StoreInputContext(ContextFromNotation(c.context), StoreMetadata(order, version));
      continue;
    }
    std::shared_ptr<const InputContext> accepted;
    ASSERT_TRUE(f.store->AcceptClientContext(DecoderOperation::kDecodeTouch,
                                             StoreMetadata(order, version), &accepted));
    const InputContext updated = ContextFromNotation(c.context);
    if (c.step == kRecapitalize) {
      RecapitalizeSelectionResponse response;
      f.store->ApplyRecapitalizeUpdate(*accepted, updated, StoreMetadata(order, version),
                                       &response);
      continue;
    }
    // Computed before the apply call and from the lent context itself, which is the one the store
    // will diff against.
    const ClientDiff expected = ComputeClientDiff(*accepted, updated, true);
    ClientDiff diff;
    f.store->ApplyClientUpdate(DecoderOperation::kDecodeTouch, accepted, InputContext(updated),
                               StoreMetadata(order, version), true, &diff);
    // Only the store numbers its changes; the diff computed directly has no version, so it is
    // removed before the bytes are compared.
    diff.clear_input_context_version();
    EXPECT_EQ(diff.SerializeAsString(), expected.SerializeAsString());
  }
}

// "Hello world" has 11 characters, one over the maximum of 10, and is cut to "world", which is
// exactly the pruned length of 5. The unpruned copy must be handed out on the first request only,
// and never when keeping is off.
TEST(InputContextStoreTest, PruningKeepsTheUnprunedCopyOnce) {
  for (bool keep : {false, true}) {
    KeyboardRuntimeParams params;
    params.set_max_context_length(10);
    params.set_pruned_context_length(5);
    params.set_max_history_depth(10);
    params.set_pruned_history_depth(5);
    params.set_keep_unpruned_context(keep);
    params.set_input_context_history_size(2);
    StoreFixture f(params);
    const char* long_context = "[Hello]{S c1} [ ]{s} ([world|]) ; commit=1";
    f.Change(long_context, 1, 0);
    EXPECT_INPUT_CONTEXT(f.Current(), "([world|]{p}) ; commit=1");
    // The pruned-away state is kept in the history, newest first.
    EXPECT_EQ(f.store->GetDebugInputContext().input_contexts_size(), 2);

    GetInputContextRequest request;
    request.set_include_unpruned_context(true);
    GetInputContextResponse first = f.store->GetInputContext(request);
    EXPECT_EQ(first.has_unpruned_input_context(), keep);
    if (keep) {
      EXPECT_INPUT_CONTEXT(first.unpruned_input_context(), long_context);
    }
    // The request is the same as the first; the copy is gone because the first answer took it.
    EXPECT_FALSE(f.store->GetInputContext(request).has_unpruned_input_context());
  }
}

// The same text is put into every kind of text field the context has here, so a field that the
// masking missed would show its original. Masking goes by character, not by byte: the two-byte
// sequence gives one "a" and the three-byte ones give one "*" each. A tab counts as white space
// and becomes a blank, and a lone byte that is not valid UTF-8 becomes "*".
TEST(InputContextStoreTest, DebugCopyMasksEveryText) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"Hi 42!", "Aa 00!"}, {"\xC3\xA9", "a"}, {"\xE2\x82\xAC", "*"},
      {",.:;?@", ",.:;?@"}, {"#$%\t", "*** "}, {"\xE4\xB8\xAD", "*"}, {"\xC0", "*"},
  };
  for (const Case& c : cases) {
    InputContext context;
    TextSpan* span = context.add_spans();
    span->set_text(c.text);
    span->set_is_sentence_start(true);
    span->set_commit_id(4);
    span->add_candidates()->set_text(c.text);
    span->mutable_candidates(0)->set_score(-1.5f);
    span->mutable_history()->mutable_history()->set_text(c.text);
    span->mutable_original_span()->set_transliteration(c.text);
    span->add_alternates()->add_texts(c.text);
    TouchPoint* point = span->mutable_touch_data()->add_touch_points();
    // Deliberately unrelated to the point's text: an upper-case key code has to come out as 'A'
    // whatever the text beside it masks to.
    point->set_key_code('H');
    point->set_text(c.text);
    context.set_last_candidate_id(9);
    context.set_last_commit_id(4);
    context.add_dynamic_key_mappings();

    const InputContext masked = MaskedInputContext(context);
    const TextSpan& m = masked.spans(0);
    EXPECT_EQ(m.text(), c.masked) << c.text;
    EXPECT_EQ(m.candidates(0).text(), c.masked);
    EXPECT_EQ(m.candidates(0).score(), -1.5f);
    EXPECT_EQ(m.history().history().text(), c.masked);
    EXPECT_EQ(m.original_span().transliteration(), c.masked);
    EXPECT_EQ(m.alternates(0).texts(0), c.masked);
    EXPECT_EQ(m.touch_data().touch_points(0).text(), c.masked);
    EXPECT_EQ(m.touch_data().touch_points(0).key_code(), 'A');
    EXPECT_TRUE(m.is_sentence_start());
    EXPECT_EQ(m.commit_id(), 4);
    EXPECT_EQ(masked.last_commit_id(), 4);
    EXPECT_FALSE(masked.has_last_candidate_id());
    EXPECT_EQ(masked.dynamic_key_mappings_size(), 0);
  }
}

TEST(InputContextStoreTest, ConcurrentChangesBumpTheVersionOncePerAppliedChange) {
  platform::LogCapture quiet;
  StoreFixture f;
  // Takes version 1 and sets the last order to 0, so the lowest orders of the threads are not
  // refused from the start. It also gives the threads a composing text to carry along.
  f.store->StoreInputContext(ContextFromNotation("([a|])"), StoreMetadata(0, 0));
  constexpr int kThreads = 8;
  constexpr int kRequests = 300;
  std::atomic<int> applied{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value since the loop goes on changing `t`; the fixture and
    // the counter are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // Orders rise overall but fall back now and then.
        const int64_t order = i * kThreads + ((i % 7 == 3) ? -3 * kThreads : t);
        InputContext accepted;
        // A version far above any the store reaches means the client is never behind, so each
        // accepted request works on the current context.
        const DecoderRequestMetadata metadata = StoreMetadata(order, 1 << 30);
        if (!f.store->AcceptClientContext(DecoderOperation::kDecodeTouch, metadata, &accepted)) {
          continue;
        }
        // Copied before `accepted` is moved away below; the update is the accepted context with
        // one number raised.
        InputContext updated = accepted;
        updated.set_last_commit_id(updated.last_commit_id() + 1);
        ClientDiff diff;
        f.store->ApplyClientUpdate(DecoderOperation::kDecodeTouch, std::move(accepted),
                                   std::move(updated), metadata, false, &diff);
        // Only an applied change carries a diff of the shown composing text.
        if (diff.has_old_composing_text_before_cursor()) ++applied;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int32_t version = f.store->StoreInputContext(InputContext(), StoreMetadata(1 << 30, 0));
  // The two stores, before and after the threads, account for 2 versions, and every applied change
  // must add exactly one. A lost or doubled increment would break the equality.
  EXPECT_EQ(version, 2 + applied.load());
  // Without this the equality above would also hold if every request had been refused.
  EXPECT_GT(applied.load(), 0);
}

TEST(InputContextStoreTest, OneOfTwoConcurrentCallersGetsTheUnprunedCopy) {
  KeyboardRuntimeParams params;
  params.set_max_context_length(4);
  params.set_pruned_context_length(2);
  params.set_max_history_depth(10);
  params.set_pruned_history_depth(5);
  params.set_keep_unpruned_context(true);
  for (int round = 0; round < 50; ++round) {
    // A new store per round, because the copy can be handed out only once. The rounds are repeated
    // to give the two threads many chances to meet.
    StoreFixture f(params);
    f.Change("[Hello]{S c1} [ ]{s} ([world|]) ; commit=1", 1, 0);
    GetInputContextRequest request;
    request.set_include_unpruned_context(true);
    std::atomic<int> received{0};
    // The bool adds 0 or 1 to the shared counter. A final 2 would mean that both callers got the
    // copy, and 0 that it was lost between them.
    std::thread a([&] { received += f.store->GetInputContext(request).has_unpruned_input_context(); });
    std::thread b([&] { received += f.store->GetInputContext(request).has_unpruned_input_context(); });
    a.join();
    b.join();
    EXPECT_EQ(received.load(), 1);
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
