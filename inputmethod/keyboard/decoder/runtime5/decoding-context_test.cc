/*
 * Checks that accessors answer from the right fields, that defaults hold before any parameters
 * arrive, and that replacements stay consistent for concurrent readers. The field tests start from
 * one fully populated message: booleans are told apart by clearing one field at a time, numbers
 * mostly by their distinct values. The last test runs a single writer against four readers, which
 * count violations for the main thread to check after joining them.
 */
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Every field set to a value no other field has, so that an accessor
// reading the wrong field shows.
KeyboardRuntimeParams DistinctParams() {
  KeyboardRuntimeParams params;
  params.set_enable_autocorrection(true);
  params.set_learning_enabled(true);
  params.set_enable_next_word_prediction(true);
  params.set_drop_filtered_results(true);
  params.set_enable_double_space_period(true);
  // Needed along with the mode below, which would otherwise be published as 0.
  params.set_auto_capitalization(true);
  params.set_capitalization_mode(WORDS);
  params.set_hide_composing_text(true);
  params.set_case_compatibility_mode(KeyboardRuntimeParams::CASE_COMPATIBILITY_MODE_2);
  params.set_flag_11(true);
  params.set_remove_verbatim_candidate(true);
  // Serves two accessors: input_mode() answers 3, and is_transliteration_mode() compares with that
  // same 3.
  params.set_input_mode(TRANSLITERATION);
  params.set_auto_space_after_suggestion(true);
  params.set_track_input_context(true);
  // The numbers from here on repeat the field numbers, so a failure points at the field read by
  // mistake: 17 in place of 16 means max_history_depth was read for max_context_length.
  params.set_max_context_length(16);
  params.set_max_history_depth(17);
  params.set_pruned_context_length(18);
  params.set_pruned_history_depth(19);
  params.set_wrap_in_directional_isolates(true);
  params.set_min_cursor_position_for_context(22);
  params.set_collect_committed_spans(true);
  params.set_keep_unpruned_context(true);
  // 25 differs from the default penalty of 20, so an accessor that returned a default message
  // would fail.
  params.mutable_adaptation_settings()->mutable_autocorrection()->set_max_penalty(25);
  params.set_remove_verbatim_candidate_for_gestures(true);
  params.set_enable_prefix_search_suggestions(true);
  params.set_input_context_history_size(28);
  ExperimentValues* values = params.mutable_experiment_values();
  values->set_keep_text_on_revert(true);
  values->set_allow_emoji_predictions(true);
  values->set_use_greylist(true);
  // 0.625 is 5/8, which a float holds exactly, so the test can compare with plain equality.
  values->set_greylist_weight_threshold(0.625f);
  return params;
}

// One row of the table below: an accessor paired with the way to clear the field behind it. The
// name serves only to label failures.
struct BoolAccessor {
  const char* name;
  std::function<bool(const DecodingContext&)> read;
  // Clears the one field the accessor reads.
  std::function<void(KeyboardRuntimeParams*)> clear;
};

// Each boolean accessor is true with all fields set and false once only its
// own field is cleared: it reads that field and no other.
TEST(DecodingContextTest, EachBooleanAccessorReadsItsOwnField) {
  // A new boolean accessor is covered only once it has a row here. For is_transliteration_mode the
  // field to clear is input_mode, whose default of 0 is not the 3 it looks for.
  const std::vector<BoolAccessor> accessors = {
      {"enable_autocorrection", [](const DecodingContext& c) { return c.enable_autocorrection(); },
       [](KeyboardRuntimeParams* p) { p->clear_enable_autocorrection(); }},
      {"drop_filtered_results", [](const DecodingContext& c) { return c.drop_filtered_results(); },
       [](KeyboardRuntimeParams* p) { p->clear_drop_filtered_results(); }},
      {"auto_capitalization", [](const DecodingContext& c) { return c.auto_capitalization(); },
       [](KeyboardRuntimeParams* p) { p->clear_auto_capitalization(); }},
      {"keep_text_on_revert", [](const DecodingContext& c) { return c.keep_text_on_revert(); },
       [](KeyboardRuntimeParams* p) {
         // Edits the nested message in place, so the other experiment values stay set and a mix-up
         // among them still shows.
         p->mutable_experiment_values()->clear_keep_text_on_revert();
       }},
      {"learning_enabled", [](const DecodingContext& c) { return c.learning_enabled(); },
       [](KeyboardRuntimeParams* p) { p->clear_learning_enabled(); }},
      {"hide_composing_text", [](const DecodingContext& c) { return c.hide_composing_text(); },
       [](KeyboardRuntimeParams* p) { p->clear_hide_composing_text(); }},
      {"enable_next_word_prediction",
       [](const DecodingContext& c) { return c.enable_next_word_prediction(); },
       [](KeyboardRuntimeParams* p) { p->clear_enable_next_word_prediction(); }},
      {"is_transliteration_mode",
       [](const DecodingContext& c) { return c.is_transliteration_mode(); },
       [](KeyboardRuntimeParams* p) { p->clear_input_mode(); }},
      {"remove_verbatim_candidate",
       [](const DecodingContext& c) { return c.remove_verbatim_candidate(); },
       [](KeyboardRuntimeParams* p) { p->clear_remove_verbatim_candidate(); }},
      {"remove_verbatim_candidate_for_gestures",
       [](const DecodingContext& c) { return c.remove_verbatim_candidate_for_gestures(); },
       [](KeyboardRuntimeParams* p) { p->clear_remove_verbatim_candidate_for_gestures(); }},
      {"flag_11", [](const DecodingContext& c) { return c.flag_11(); },
       [](KeyboardRuntimeParams* p) { p->clear_flag_11(); }},
      {"allow_emoji_predictions",
       [](const DecodingContext& c) { return c.allow_emoji_predictions(); },
       [](KeyboardRuntimeParams* p) {
         p->mutable_experiment_values()->clear_allow_emoji_predictions();
       }},
      {"enable_double_space_period",
       [](const DecodingContext& c) { return c.enable_double_space_period(); },
       [](KeyboardRuntimeParams* p) { p->clear_enable_double_space_period(); }},
      {"auto_space_after_suggestion",
       [](const DecodingContext& c) { return c.auto_space_after_suggestion(); },
       [](KeyboardRuntimeParams* p) { p->clear_auto_space_after_suggestion(); }},
      {"track_input_context", [](const DecodingContext& c) { return c.track_input_context(); },
       [](KeyboardRuntimeParams* p) { p->clear_track_input_context(); }},
      {"wrap_in_directional_isolates",
       [](const DecodingContext& c) { return c.wrap_in_directional_isolates(); },
       [](KeyboardRuntimeParams* p) { p->clear_wrap_in_directional_isolates(); }},
      {"collect_committed_spans",
       [](const DecodingContext& c) { return c.collect_committed_spans(); },
       [](KeyboardRuntimeParams* p) { p->clear_collect_committed_spans(); }},
      {"keep_unpruned_context", [](const DecodingContext& c) { return c.keep_unpruned_context(); },
       [](KeyboardRuntimeParams* p) { p->clear_keep_unpruned_context(); }},
      {"enable_prefix_search_suggestions",
       [](const DecodingContext& c) { return c.enable_prefix_search_suggestions(); },
       [](KeyboardRuntimeParams* p) { p->clear_enable_prefix_search_suggestions(); }},
      {"use_greylist", [](const DecodingContext& c) { return c.use_greylist(); },
       [](KeyboardRuntimeParams* p) { p->mutable_experiment_values()->clear_use_greylist(); }},
  };
  for (const BoolAccessor& accessor : accessors) {
    // A fresh context for each row, so that the first expectation sees the defaults and not the
    // previous row's parameters.
    DecodingContext context;
    EXPECT_FALSE(accessor.read(context)) << accessor.name << " before any parameters";
    // Rebuilt for each row because clear() alters it; a shared message would lose one more field
    // with every row.
    KeyboardRuntimeParams params = DistinctParams();
    context.SetRuntimeParams(params);
    EXPECT_TRUE(accessor.read(context)) << accessor.name;
    // Changes only the local message. The context holds its own copy, so the second
    // SetRuntimeParams is what makes the change visible.
    accessor.clear(&params);
    context.SetRuntimeParams(params);
    // All the other fields are still set, so an accessor wired to a different boolean would answer
    // true here.
    EXPECT_FALSE(accessor.read(context)) << accessor.name << " with its field cleared";
  }
}

TEST(DecodingContextTest, NumericAccessorsReadTheirFields) {
  DecodingContext context;
  context.SetRuntimeParams(DistinctParams());
  // WORDS has the value 2; it comes through because the message also sets auto_capitalization.
  EXPECT_EQ(context.capitalization_mode(), 2);
  EXPECT_EQ(context.case_compatibility_mode(), 2);
  EXPECT_EQ(context.input_mode(), 3);
  EXPECT_EQ(context.max_context_length(), 16);
  EXPECT_EQ(context.max_history_depth(), 17);
  EXPECT_EQ(context.pruned_context_length(), 18);
  EXPECT_EQ(context.pruned_history_depth(), 19);
  EXPECT_EQ(context.min_cursor_position_for_context(), 22);
  EXPECT_EQ(context.input_context_history_size(), 28);
  EXPECT_EQ(context.greylist_weight_threshold(), 0.625f);
  EXPECT_EQ(context.adaptation_settings().autocorrection().max_penalty(), 25);
}

TEST(DecodingContextTest, DefaultsBeforeTheFirstParameters) {
  DecodingContext context;
  EXPECT_EQ(context.capitalization_mode(), 0);
  EXPECT_EQ(context.input_mode(), 0);
  EXPECT_EQ(context.max_context_length(), 0);
  EXPECT_EQ(context.greylist_weight_threshold(), 0.0f);
  // The default message: its own defaults, nothing present.
  const AdaptationSettings settings = context.adaptation_settings();
  EXPECT_FALSE(settings.has_autocorrection());
  // Reading an absent nested message yields its default instance, where max_penalty is 20 and not
  // 0. Presence therefore has to be judged with has_autocorrection(), not by the value.
  EXPECT_EQ(settings.autocorrection().max_penalty(), 20);
}

TEST(DecodingContextTest, CapitalizationModeNeedsAutoCapitalization) {
  KeyboardRuntimeParams params;
  params.set_capitalization_mode(WORDS);
  DecodingContext context;
  context.SetRuntimeParams(params);
  // The mode is present in the message, but without the flag it is published as 0.
  EXPECT_EQ(context.capitalization_mode(), 0);
  // The same message still carries the mode, so adding the flag alone turns the answer from 0 into
  // 2.
  params.set_auto_capitalization(true);
  context.SetRuntimeParams(params);
  EXPECT_EQ(context.capitalization_mode(), 2);
}

// Readers on other threads see either the old or the new parameters, whole:
// the two fields set together never come apart in one snapshot. An accessor
// read again by the same thread never goes back to an older snapshot's
// value, nor answers one that was never set.
TEST(DecodingContextTest, ReplacingWhileOthersReadKeepsEachSnapshotWhole) {
  DecodingContext context;
  std::atomic<bool> stop{false};
  // Readers count violations in atomics, and the expectations run once on the main thread after
  // the joins.
  std::atomic<int> torn{0};
  std::atomic<int> went_back{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // Starts at 0, the answer before the first replacement, so a reader that runs ahead of the
      // writer does not count an error.
      int32_t last = 0;
      while (!stop.load()) {
        const auto snapshot = context.snapshot();
        // Both lengths must come from the one snapshot. Two separate accessor calls could rightly
        // answer 7 and 8 if a replacement fell between them.
        if (snapshot->max_context_length() != snapshot->pruned_context_length()) ++torn;
        const int32_t length = context.max_context_length();
        // The writer only counts upwards, so a smaller length than last time would be an older
        // value. Successive loads of one atomic by one thread cannot go backwards, even with
        // relaxed order.
        if (length < last || length > 2000) ++went_back;
        last = length;
        // The answers of these two calls are dropped; they only run a lock-free load and a read
        // under the lock while the writer is busy.
        context.track_input_context();
        context.adaptation_settings();
      }
    });
  }
  // The rising values from a single writer are what the readers' check relies on; a second writer
  // would let lengths fall without any error in the context.
  for (int value = 1; value <= 2000; ++value) {
    KeyboardRuntimeParams params;
    params.set_max_context_length(value);
    params.set_pruned_context_length(value);
    params.set_track_input_context(value % 2 == 0);
    context.SetRuntimeParams(params);
  }
  stop = true;
  // The threads capture the locals above by reference, so they have to end before the counters are
  // read and the locals go.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(went_back.load(), 0);
  // The main thread made the last replacement itself, so it must see 2000 whatever the readers
  // saw.
  EXPECT_EQ(context.max_context_length(), 2000);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
