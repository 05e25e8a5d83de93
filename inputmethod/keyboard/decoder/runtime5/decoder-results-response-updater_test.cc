/*
 * Runs the response updater over scripted decode results and checks the candidates it leaves on
 * the last composing span, their autocorrection marks, and what it writes to the response
 * metadata. A test fills the fields of an UpdaterHarness; its Run then parses a notation string
 * into an input context, packs the results into a DecodeOutcome and lets a new updater work on
 * both. Word masks, blacklist, greylist and scores come from a scripted DecoderUtils, so results
 * depend only on what the test wrote. Everything must be set before Run, and the span it returns
 * lives inside the harness.
 */
#include "inputmethod/keyboard/decoder/runtime5/decoder-results-response-updater.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Classifies "," and "." as punctuation, as a punctuation model would.
class PunctuationClassifyingDecoder : public testing::FakeAndroidDecoder {
 public:
  // Compares the whole text, so only a lone "," or "." counts as punctuation; a longer text that
  // contains one gets 0 and is treated as a word.
  int32_t ClassifyCharacter(const std::string& text) override {
    return text == "," || text == "." ? 1 : 0;
  }
};

// Answers the updater's questions from maps the test fills in. A word absent from them is in no
// model, not blacklisted, of greylist weight 0, and scores minus infinity. Masks and loaded models
// are independent: a mask bit leads to a real path only if the test also adds a descriptor under
// that type in `loaded`.
class ScriptedDecoderUtils : public DecoderResultsResponseUpdater::DecoderUtils {
 public:
  // Bit t pairs with the key t of `loaded`, so 1 << 3 goes with loaded[3]. Lookup is by exact
  // text: "the" and "The" can carry different masks.
  std::map<std::string, int32_t> masks;
  std::set<std::string> blacklist;
  std::map<std::string, float> greylist;
  // Per item text: its score under every model path.
  std::map<std::string, float> scores;
  LoadedLanguageModels loaded;
  // The items of the last scoring, their paths copied: the lists they point
  // to live only as long as the call.
  std::vector<std::pair<std::string, std::vector<std::string>>> scored_items;
  // InitCandidateScores returns at most this many scores.
  size_t max_scores = SIZE_MAX;

  int32_t LanguageModelTypesContaining(const std::string& word) override {
    auto it = masks.find(word);
    return it == masks.end() ? 0 : it->second;
  }
  bool IsBlacklisted(const std::string& word) override { return blacklist.count(word) > 0; }
  // Lays the scores out item after item without separators, so a reader must count paths to find
  // an item's share. With "the" under two paths at -1 and "tea" under one at -2 the list is {-1,
  // -1, -2}. An item without paths adds no score but is still recorded in scored_items.
  std::vector<float> InitCandidateScores(
      const std::string&, const std::vector<CandidateModels>& items) override {
    scored_items.clear();
    std::vector<float> out;
    for (const CandidateModels& item : items) {
      scored_items.emplace_back(
          item.first, std::vector<std::string>(item.second->begin(), item.second->end()));
      auto it = scores.find(item.first);
      // Repeats one score for all paths of the item, which tells items apart but not paths. An
      // unscripted text gets minus infinity rather than nothing, so "scored, but unknown" stays
      // distinct from "not scored".
      out.insert(out.end(), item.second->size(),
                 it == scores.end() ? -std::numeric_limits<float>::infinity() : it->second);
    }
    // Cuts by number of scores, not by item, so the end can fall in the middle of an item's share.
    if (out.size() > max_scores) out.resize(max_scores);
    return out;
  }
  float GetGreylistWeight(const std::string& word) override {
    auto it = greylist.find(word);
    return it == greylist.end() ? 0 : it->second;
  }
  const LoadedLanguageModels& GetLoadedLanguageModels() override { return loaded; }
};

// The defaults for score and lm_score differ on purpose of checking: a swap of the two, or a sum
// that leaves one out, shows up as a wrong value.
DecoderResult UpdaterResult(const std::string& text, float score = -1, float lm_score = -2,
                            int decoder_id = 1) {
  DecoderResult result;
  result.text = text;
  result.score = score;
  result.lm_score = lm_score;
  result.decoder_id = static_cast<uint8_t>(decoder_id);
  return result;
}

// Owns all the objects the updater merely points to, so they outlive it. Use a new harness per
// case: the response and the scripted maps are not reset between runs.
struct UpdaterHarness {
  UpdaterHarness() {
    // The defaults let a plain typo such as "teh" autocorrect, so a test for a blocked correction
    // has to change just the one condition it is about.
    runtime.set_enable_autocorrection(true);
    request.set_num_candidates(3);
  }

  // Runs one updater over the context and returns the last composing span.
  const TextSpan& Run(const std::string& notation, std::vector<DecoderResult> results,
                      const std::function<void(InputContext*)>& edit = nullptr) {
    context = ContextFromNotation(notation);
    // Applied after parsing and before the updater is built, for states that a test sets on the
    // spans directly, such as a nested original span or a changed touch action.
    if (edit) edit(&context);
    // Passed on here and not in the constructor, so that changes a test makes to `runtime` after
    // creating the harness take effect.
    decoding_context.SetRuntimeParams(runtime);
    DecoderResultsResponseUpdater updater(&decoder, &request, &decoding_context, &experiment,
                                          &utils, &decoder_utils, &shortcuts, &emoji_shortcuts,
                                          &left_context, &context, &response);
    DecodeOutcome outcome;
    outcome.decoded = decoded;
    outcome.punctuation = punctuation;
    outcome.results = std::move(results);
    outcome.key_predictions = key_predictions;
    // The end index is exclusive, hence the - 1; the notation must therefore contain at least one
    // composing span.
    outcome.composing_text = composing_text.empty()
                                 ? context.spans(context.end_of_composing_span_index() - 1).text()
                                 : composing_text;
    // An empty field already means "use the span's text", so nothing composed needs its own
    // marker. The "-" has been copied into the outcome just above and is removed again here.
    if (composing_text == "-") outcome.composing_text.clear();
    updater.Update(outcome);
    // Refers into `context`, which the next Run on this harness overwrites; finish with one span
    // before running again.
    return context.spans(context.end_of_composing_span_index() - 1);
  }

  std::vector<std::string> Texts(const TextSpan& span) {
    std::vector<std::string> texts;
    for (const DecodedCandidate& c : span.candidates()) texts.push_back(c.text());
    return texts;
  }
  // The texts of the candidates marked as autocorrection (A) or only as
  // qualifying (Q).
  std::vector<std::string> Marks(const TextSpan& span) {
    std::vector<std::string> marks;
    for (const DecodedCandidate& c : span.candidates()) {
      // The autocorrection mark wins, so a candidate with both flags gives a single "A:" entry.
      // Candidates with neither flag leave no entry, which makes an empty list mean that nothing
      // even qualifies.
      if (c.is_autocorrection()) marks.push_back("A:" + c.text());
      else if (c.qualifies_for_autocorrection()) marks.push_back("Q:" + c.text());
    }
    return marks;
  }

  KeyboardRuntimeParams runtime;
  DecodingContext decoding_context;
  // Takes the address of decoding_context, so it must stay declared after it: members are
  // constructed in declaration order.
  LanguageUtils utils{TestLanguageParams("en"), &decoding_context};
  PunctuationClassifyingDecoder decoder;
  ScriptedDecoderUtils decoder_utils;
  KeyboardDecoderRequest request;
  DecoderExperimentParams experiment;
  ShortcutMapData shortcuts;
  EmojiShortcutMapData emoji_shortcuts;
  std::string left_context = "<S>";
  InputContext context;
  KeyboardDecoderResponse response;
  bool decoded = true;
  bool punctuation = false;
  std::vector<KeyPredictionEntry> key_predictions;
  // Empty: the span's text; "-": nothing composed.
  std::string composing_text;
};

// Types "teh" and varies only the results and the decoded flag. The typed text leads the list as a
// literal whenever there are results, and one result at most gets a mark, even if a later one
// differs from the typed text too.
TEST(DecoderResultsResponseUpdaterTest, VerbatimAndAutocorrection) {
  struct Case {
    const char* name;
    std::vector<DecoderResult> results;
    bool decoded;
    std::vector<std::string> texts;
    std::vector<std::string> marks;
  };
  // Barred from autocorrecting, "the" still uses up the single test, so "ten" behind it stays
  // unmarked as well.
  DecoderResult no_autocorrect = UpdaterResult("the");
  no_autocorrect.may_autocorrect = false;
  const std::vector<Case> cases = {
      {"the first differing result autocorrects", {UpdaterResult("the"), UpdaterResult("ten")},
       true, {"teh", "the", "ten"}, {"A:the"}},
      {"not decoded: it only qualifies", {UpdaterResult("the")}, false, {"teh", "the"},
       {"Q:the"}},
      {"a result equal to the typed text keeps later ones from autocorrecting",
       {UpdaterResult("teh", -1, -2, 2), UpdaterResult("the")}, true, {"teh", "the"}, {"Q:the"}},
      {"only one result is tested", {no_autocorrect, UpdaterResult("ten")}, true,
       {"teh", "the", "ten"}, {}},
      {"a classified character does not use up the test or a place",
       {UpdaterResult(","), UpdaterResult("the"), UpdaterResult("ten")}, true,
       {"teh", "the", "ten"}, {"A:the"}},
      {"an empty result is skipped", {UpdaterResult(""), UpdaterResult("the")}, true,
       {"teh", "the"}, {"A:the"}},
      {"no results: no verbatim candidate", {}, true, {}, {}},
  };
  for (const Case& c : cases) {
    UpdaterHarness h;
    h.decoded = c.decoded;
    platform::LogCapture log;
    const TextSpan& span = h.Run("([teh|]{t1 T3})", c.results);
    EXPECT_EQ(h.Texts(span), c.texts) << c.name;
    EXPECT_EQ(h.Marks(span), c.marks) << c.name;
    // Without results there is no candidate 0 to look at.
    if (!c.texts.empty()) {
      EXPECT_EQ(span.candidates(0).type(), LITERAL) << c.name;
    }
  }
}

// The result equals the typed text, so it adds no second candidate but hands its values to the
// literal. The total is the sum of both parts, -1 + -2 = -3. Decoder id 2 is used because the
// helper's default of 1 could hide a value that was not carried over.
TEST(DecoderResultsResponseUpdaterTest, AResultMergedIntoTheVerbatimGivesItsScoresAndDecoder) {
  UpdaterHarness h;
  const TextSpan& span = h.Run("([teh|]{t1 T3})", {UpdaterResult("teh", -1, -2, 2)});
  ASSERT_EQ(span.candidates_size(), 1);
  EXPECT_EQ(span.decoder_id(), 2);
  EXPECT_FLOAT_EQ(span.candidates(0).score(), -3);
  EXPECT_FLOAT_EQ(span.candidates(0).spatial_score(), -1);
  EXPECT_FLOAT_EQ(span.candidates(0).lm_score(), -2);
  EXPECT_EQ(span.candidates(0).decoder_id(), 2);
  EXPECT_EQ(span.candidates(0).id(), 1);
}

// Each case takes away one condition from a setup that otherwise corrects "teh" to "the": the
// touches, a freshly typed word, or the setting.
TEST(DecoderResultsResponseUpdaterTest, AutocorrectionNeedsTouchesAndTheSetting) {
  struct Case {
    const char* notation;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{{"([teh|]{t1})", true},       // typed without touches
                                         {"([teh|]{t7 T3})", true},    // an edited committed word
                                         {"([teh|]{t1 T3})", false}}) {
    UpdaterHarness h;
    h.runtime.set_enable_autocorrection(c.enabled);
    // Empty marks also exclude "Q:", so "the" must not even qualify here, unlike in the case where
    // the outcome is merely not decoded.
    EXPECT_THAT(h.Marks(h.Run(c.notation, {UpdaterResult("the")})), IsEmpty()) << c.notation;
  }
}

TEST(DecoderResultsResponseUpdaterTest, ShortcutsAndEmojiShortcuts) {
  struct Case {
    const char* name;
    const char* notation;
    std::string composing;  // as in the harness
    // The typed text does not count against this limit: with a limit of 1 the last case still
    // expects both "lol" and "lot".
    int num_candidates;
    std::vector<DecoderResult> results;
    std::vector<std::string> texts;
  };
  // The capitalised case has no results and so no verbatim candidate, yet the expansion is
  // offered: shortcuts depend on the composed text, not on the decoder finding something. The
  // gesture cases compose nothing, so there the shortcut key "gtg" can only come from the result.
  const std::vector<Case> cases = {
      {"typed shortcut: expansion after the verbatim", "([omw|]{t1 T3})", "", 3,
       {UpdaterResult("own")}, {"omw", "on my way", "own"}},
      {"capitalised key finds the lower-case shortcut, expansion re-cased", "([Omw|]{t1 T3})", "",
       3, {}, {"On my way"}},
      {"a result equal to the expansion merges into it", "([omw|]{t1 T3})", "", 3,
       {UpdaterResult("on my way")}, {"omw", "on my way"}},
      {"finished gesture, flagged: expansion swapped behind the result", "([|]{t2 G4})", "-", 3,
       {UpdaterResult("gtg")}, {"gtg", "got to go"}},
      {"gesture in progress, flagged: nothing, not even the emoji", "([|]{t2 G4})", "-", 3,
       {UpdaterResult("gtg")}, {"gtg"}},
      {"emoji shortcut swaps with the first candidate", "([lol|]{t1 T3})", "", 3,
       {UpdaterResult("lot")}, {"\xF0\x9F\x98\x82", "lol", "lot"}},
      {"emoji shortcut needs more than one place", "([lol|]{t1 T3})", "", 1,
       {UpdaterResult("lot")}, {"lol", "lot"}},
  };
  for (const Case& c : cases) {
    UpdaterHarness h;
    h.shortcuts["omw"] = {"on my way", false};
    h.shortcuts["gtg"] = {"got to go", true};
    h.emoji_shortcuts["lol"] = "\xF0\x9F\x98\x82";
    // "gtg" is in both maps so that the gesture cases can show the emoji being withheld: the
    // finished gesture offers the text expansion alone, the unfinished one offers neither.
    h.emoji_shortcuts["gtg"] = "\xF0\x9F\x8F\x83";
    h.decoder_utils.masks["on my way"] = 1;
    h.composing_text = c.composing;
    h.request.set_num_candidates(c.num_candidates);
    // The case's name selects the scenario. Both gesture cases share one notation, so renaming the
    // one with "in progress" would silently turn it into a finished gesture.
    const bool in_progress = std::string(c.name).find("in progress") != std::string::npos;
    const TextSpan& span = h.Run(c.notation, c.results, [in_progress](InputContext* context) {
      TextSpan* span = context->mutable_spans(0);
      // Index 3 is the last of the gesture's four points; with a MOVE there the gesture has not
      // ended yet.
      if (in_progress) span->mutable_touch_data()->mutable_touch_points(3)->set_action(MOVE);
    });
    EXPECT_EQ(h.Texts(span), c.texts) << c.name;
    // No candidate autocorrects while a text shortcut is offered.
    if (c.texts.size() == 3 && c.texts[1] == "on my way") {
      // Reached by the first case only. Its result "own" differs from the typed "omw" and would be
      // the one to autocorrect if the expansion were not there.
      EXPECT_THAT(h.Marks(span), IsEmpty()) << c.name;
    }
    for (const DecodedCandidate& candidate : span.candidates()) {
      if (candidate.text() == "on my way" || candidate.text() == "On my way") {
        // Bit 0 is the scripted mask of "on my way"; 0x40 is added by the updater. "On my way" has
        // no mask of its own in the map, so the same value there shows that the mask is looked up
        // for the expansion as stored, before re-casing.
        EXPECT_EQ(candidate.lm_mask(), 0x41) << c.name;
        EXPECT_EQ(candidate.type(), CANDIDATE_TYPE_UNSPECIFIED) << c.name;
      }
      if (candidate.text() == "\xF0\x9F\x98\x82") {
        // No mask is scripted for the emoji, so this bit comes from the updater itself.
        EXPECT_EQ(candidate.lm_mask(), 0x20000) << c.name;
        EXPECT_EQ(candidate.type(), EMOJI) << c.name;
      }
    }
  }
}

// Either kind of shortcut is offered also while no shortcut of the other
// kind is loaded.
TEST(DecoderResultsResponseUpdaterTest, EachKindOfShortcutWorksAlone) {
  for (const bool emoji : {false, true}) {
    SCOPED_TRACE(emoji);
    UpdaterHarness h;
    if (emoji) {
      h.emoji_shortcuts["lol"] = "\xF0\x9F\x98\x82";
    } else {
      h.shortcuts["lol"] = {"laughing out loud", false};
    }
    h.request.set_num_candidates(3);
    const TextSpan& span = h.Run("([lol|]{t1 T3})", {UpdaterResult("lot")});
    // The two kinds land on different sides of the typed text: the emoji goes ahead of it, the
    // text expansion behind it.
    if (emoji) {
      EXPECT_THAT(h.Texts(span), ElementsAre("\xF0\x9F\x98\x82", "lol", "lot"));
    } else {
      EXPECT_THAT(h.Texts(span), ElementsAre("lol", "laughing out loud", "lot"));
    }
  }
}

// Blacklisted texts are left out of the candidates but named in the response. "own" is dropped
// before the autocorrection test, so unlike a result that may not autocorrect it leaves the test
// to "ow".
TEST(DecoderResultsResponseUpdaterTest, BlacklistedExpansionsAndResultsAreReported) {
  UpdaterHarness h;
  h.runtime.set_learning_enabled(true);
  h.shortcuts["omw"] = {"on my way", false};
  h.decoder_utils.blacklist = {"on my way", "own"};
  const TextSpan& span = h.Run("([omw|]{t1 T3})", {UpdaterResult("own"), UpdaterResult("ow")});
  EXPECT_THAT(h.Texts(span), ElementsAre("omw", "ow"));
  // With the expansion gone, the next result may autocorrect.
  EXPECT_THAT(h.Marks(span), ElementsAre("A:ow"));
  EXPECT_TRUE(span.has_blacklisted_candidate());
  // The order counts: the expansion is handled before the results and so is reported first.
  EXPECT_THAT(h.response.metadata().blacklisted_texts(), ElementsAre("on my way", "own"));
}

// The composed "the" goes back to an autocorrected word, which in turn goes back to the typed
// "teh". With the setting on, "teh" is offered again as a second literal; the result "the" merges
// into the composed text and adds no candidate.
TEST(DecoderResultsResponseUpdaterTest, RestoredLiteralAfterARevert) {
  for (const bool keep : {true, false}) {
    UpdaterHarness h;
    h.runtime.mutable_experiment_values()->set_keep_text_on_revert(keep);
    // Only "teh" has a mask, so the value 2 checked below proves that the lookup used the restored
    // literal and not the composed "the".
    h.decoder_utils.masks["teh"] = 2;
    const TextSpan& span =
        h.Run("([the|]{t8 T3})", {UpdaterResult("the")}, [](InputContext* context) {
          TextSpan* original = context->mutable_spans(0)->mutable_original_span();
          original->set_type(AUTOCORRECTED_WORD);
          original->set_text("the");
          // The literal sits two levels down: the outer original span holds the autocorrected
          // text, the inner one what was typed.
          original->mutable_original_span()->set_text("teh");
        });
    if (keep) {
      EXPECT_THAT(h.Texts(span), ElementsAre("the", "teh"));
      EXPECT_EQ(span.candidates(1).type(), LITERAL);
      EXPECT_EQ(span.candidates(1).lm_mask(), 2);
    } else {
      EXPECT_THAT(h.Texts(span), ElementsAre("the"));
    }
  }
}

TEST(DecoderResultsResponseUpdaterTest, WwwAtASentenceStart) {
  UpdaterHarness h;
  const TextSpan& span = h.Run("([Www|]{S t1 T3})", {UpdaterResult("wow")});
  EXPECT_THAT(h.Texts(span), ElementsAre("Www", "www", "Wow"));
  // "www" takes the one autocorrection, so "Wow" stays unmarked although it also differs from the
  // typed text.
  EXPECT_THAT(h.Marks(span), ElementsAre("A:www"));

  // Typed in lower case, "www" is never corrected.
  UpdaterHarness lower;
  EXPECT_THAT(lower.Marks(lower.Run("([www|]{t1 T3})", {UpdaterResult("wow")})), IsEmpty());
}

TEST(DecoderResultsResponseUpdaterTest, PunctuationClassifierAndPunctuationSuggestions) {
  struct Case {
    const char* name;
    bool use_model;
    bool punctuation_flag;
    std::vector<std::string> texts;
    std::vector<int> types;
  };
  const std::vector<Case> cases = {
      {"dropped without the model, keeping its place", false, false, {"the"}, {0}},
      {"a punctuation candidate with the model", true, false, {","}, {CANDIDATE_PUNCTUATION}},
      {"punctuation suggestions", false, true, {",", "the"},
       {CANDIDATE_PUNCTUATION, CANDIDATE_PUNCTUATION}},
  };
  for (const Case& c : cases) {
    UpdaterHarness h;
    // With a single place, the first two cases show who gets it: without the model "," is dropped
    // and "the" moves up, with the model "," becomes a candidate and leaves no room for "the".
    h.request.set_num_candidates(c.punctuation_flag ? 2 : 1);
    h.experiment.set_use_punctuation_model(c.use_model);
    h.punctuation = c.punctuation_flag;
    // With nothing composed there is no verbatim candidate, so the lists hold results only. In the
    // last case the punctuation flag gives its type to both of them, even to the word "the".
    h.composing_text = "-";
    const TextSpan& span = h.Run("([|]{t4})", {UpdaterResult(","), UpdaterResult("the")});
    EXPECT_EQ(h.Texts(span), c.texts) << c.name;
    std::vector<int> types;
    for (const DecodedCandidate& candidate : span.candidates()) types.push_back(candidate.type());
    EXPECT_EQ(types, c.types) << c.name;
  }
}

// A result whose weight passes the threshold is held back until the first one that does not has
// been added. In the first case "the" waits for "tea", which thereby also gets the autocorrection.
// If all are greylisted there is nothing to wait for and the decoder's order stands.
TEST(DecoderResultsResponseUpdaterTest, GreylistedResultsAreVisitedAfterTheFirstThatIsNot) {
  struct Case {
    std::map<std::string, float> greylist;
    std::vector<std::string> texts;
    std::vector<std::string> marks;
  };
  const std::vector<Case> cases = {
      {{{"the", 1.0f}}, {"teh", "tea", "the"}, {"A:tea"}},
      {{{"the", 1.0f}, {"tea", 0.6f}}, {"teh", "the", "tea"}, {"A:the"}},  // all greylisted
      {{{"the", 0.4f}}, {"teh", "the", "tea"}, {"A:the"}},                 // below threshold
  };
  for (const Case& c : cases) {
    UpdaterHarness h;
    h.runtime.set_learning_enabled(true);
    h.runtime.mutable_experiment_values()->set_use_greylist(true);
    // Separates the scripted weights: 1.0 and 0.6 count as greylisted, 0.4 does not and leaves the
    // order alone.
    h.runtime.mutable_experiment_values()->set_greylist_weight_threshold(0.5f);
    h.decoder_utils.greylist = c.greylist;
    const TextSpan& span = h.Run("([teh|]{t1 T3})", {UpdaterResult("the"), UpdaterResult("tea")});
    EXPECT_EQ(h.Texts(span), c.texts);
    EXPECT_EQ(h.Marks(span), c.marks);
  }
}

// Results take the typed text's case; a text mixing symbols and words keeps
// its own, whatever was typed.
TEST(DecoderResultsResponseUpdaterTest, ResultsTakeTheTypedCaseUnlessMixedWithSymbols) {
  const struct {
    const char* notation;
    std::vector<std::string> texts;
  } cases[] = {
      {"([teh|]{t1 T3})", {"teh", "the", "@the", "Tea"}},
      {"([Teh|]{t1 T3})", {"Teh", "The", "@the", "Tea"}},
      {"([TEH|]{t1 T3})", {"TEH", "THE", "@the", "TEA"}},
  };
  for (const auto& c : cases) {
    UpdaterHarness h;
    const TextSpan& span =
        h.Run(c.notation, {UpdaterResult("the"), UpdaterResult("@the"), UpdaterResult("Tea")});
    // "Tea" under the lower-case "teh" keeps its capital: lower-case typing leaves a result as it
    // is and does not force it down. Only the all-capitals row changes "Tea".
    EXPECT_EQ(h.Texts(span), c.texts) << c.notation;
  }
}

// Typing "Teh" turns the result "the" into "The", which equals the second result, so both end in
// one candidate. Their masks are combined, 2 | 8 = 10, and the candidate is scored under the paths
// of both.
TEST(DecoderResultsResponseUpdaterTest, RecasedDuplicatesShareOneCandidate) {
  UpdaterHarness h;
  h.decoder_utils.masks = {{"the", 1 << 1}, {"The", 1 << 3}};
  h.decoder_utils.loaded[1] = {};
  h.decoder_utils.loaded[1].emplace_back();
  h.decoder_utils.loaded[1].back().set_file_path("/main");
  h.decoder_utils.loaded[3] = {};
  h.decoder_utils.loaded[3].emplace_back();
  h.decoder_utils.loaded[3].back().set_file_path("/user");
  h.decoder_utils.scores = {{"The", -5.0f}, {"the", -2.0f}};
  const TextSpan& span = h.Run("([Teh|]{t1 T3})", {UpdaterResult("the"), UpdaterResult("The")});
  EXPECT_THAT(h.Texts(span), ElementsAre("Teh", "The"));
  const DecodedCandidate& merged = span.candidates(1);
  EXPECT_EQ(merged.lm_mask(), (1 << 1) | (1 << 3));
  // One score per model path of the mask; the best of the texts that
  // re-case to it.
  EXPECT_THAT(merged.lm_scores(), ElementsAre(-2.0f, -2.0f));
  // Three items for two candidates: the typed "Teh", then "The" and "the", the two texts behind
  // the merged candidate. Each of these is scored under the merged mask's paths, giving -5 and -2
  // per path, of which the higher is kept.
  ASSERT_EQ(h.decoder_utils.scored_items.size(), 3u);
  EXPECT_EQ(h.decoder_utils.scored_items[1].first, "The");
  EXPECT_EQ(h.decoder_utils.scored_items[2].first, "the");
  EXPECT_THAT(h.decoder_utils.scored_items[1].second, ElementsAre("/main", "/user"));
}

TEST(DecoderResultsResponseUpdaterTest, EachItemIsScoredUnderItsOwnMasksPaths) {
  UpdaterHarness h;
  // Leaves room for the typed text and all five results, so no item is missing for lack of a
  // place.
  h.request.set_num_candidates(6);
  // Masks alternate between candidates, so that an item pointing to another
  // mask's paths (or to none) shows.
  h.decoder_utils.masks = {{"the", 1 << 1}, {"tea", 1 << 3}, {"ten", 1 << 1},
                           {"tee", (1 << 1) | (1 << 3)}, {"tex", 1 << 5}};
  h.decoder_utils.loaded[1].emplace_back();
  h.decoder_utils.loaded[1].back().set_file_path("/main");
  h.decoder_utils.loaded[3].emplace_back();
  h.decoder_utils.loaded[3].back().set_file_path("/user");
  h.decoder_utils.scores = {{"the", -1.0f}, {"tea", -2.0f}, {"ten", -3.0f}, {"tee", -4.0f}};
  const TextSpan& span =
      h.Run("([teh|]{t1 T3})", {UpdaterResult("the"), UpdaterResult("tea"), UpdaterResult("ten"),
                                UpdaterResult("tee"), UpdaterResult("tex")});
  ASSERT_THAT(h.Texts(span), ElementsAre("teh", "the", "tea", "ten", "tee", "tex"));
  using Paths = std::vector<std::string>;
  const std::vector<std::pair<std::string, Paths>> expected = {
      {"teh", {}},
      {"the", {"/main"}},
      {"tea", {"/user"}},
      {"ten", {"/main"}},
      {"tee", {"/main", "/user"}},
      // A mask bit without a loaded model stands for one empty path.
      {"tex", {""}}};
  // Compares order, texts and paths at once. The typed "teh" is in no model but is still sent,
  // with an empty path list, and so takes no score from the list.
  EXPECT_EQ(h.decoder_utils.scored_items, expected);
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  EXPECT_THAT(span.candidates(0).lm_scores(), ElementsAre());
  EXPECT_THAT(span.candidates(2).lm_scores(), ElementsAre(-2.0f));
  EXPECT_THAT(span.candidates(4).lm_scores(), ElementsAre(-4.0f, -4.0f));
  // The single empty path of "tex" yields one score, and it is minus infinity because no score is
  // scripted for the word. "teh" differs in having no paths and hence an empty list.
  EXPECT_THAT(span.candidates(5).lm_scores(), ElementsAre(minus_infinity));
}

// A score list that ends inside an item's scores leaves that item and the
// ones after it unscored rather than reading past the list or shifting
// scores between candidates.
TEST(DecoderResultsResponseUpdaterTest, ShortScoreListScoresOnlyTheItemsItHoldsWhole) {
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  using Scores = std::vector<float>;
  const struct {
    size_t max_scores;
    std::vector<Scores> scores;  // Per candidate, the verbatim "teh" first.
  } cases[] = {
      {SIZE_MAX, {{}, {-1.0f, -1.0f}, {-2.0f}, {minus_infinity}}},
      {4, {{}, {-1.0f, -1.0f}, {-2.0f}, {minus_infinity}}},
      {3, {{}, {-1.0f, -1.0f}, {-2.0f}, {}}},
      {2, {{}, {-1.0f, -1.0f}, {}, {}}},
      {1, {{}, {}, {}, {}}},
      {0, {{}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    UpdaterHarness h;
    h.request.set_num_candidates(4);
    // The full list has four scores: two for "the", one each for "tea" and "tex", none for "teh".
    // A limit of 4 is thus an exact fit. A limit of 1 ends inside "the", and that leftover score
    // must not pass to "tea", which needs just one.
    h.decoder_utils.max_scores = c.max_scores;
    h.decoder_utils.masks = {{"the", (1 << 1) | (1 << 3)}, {"tea", 1 << 3}, {"tex", 1 << 5}};
    h.decoder_utils.loaded[1].emplace_back();
    h.decoder_utils.loaded[1].back().set_file_path("/main");
    h.decoder_utils.loaded[3].emplace_back();
    h.decoder_utils.loaded[3].back().set_file_path("/user");
    h.decoder_utils.scores = {{"the", -1.0f}, {"tea", -2.0f}};
    const TextSpan& span = h.Run(
        "([teh|]{t1 T3})", {UpdaterResult("the"), UpdaterResult("tea"), UpdaterResult("tex")});
    ASSERT_THAT(h.Texts(span), ElementsAre("teh", "the", "tea", "tex"));
    for (int i = 0; i < span.candidates_size(); ++i) {
      EXPECT_EQ(Scores(span.candidates(i).lm_scores().begin(), span.candidates(i).lm_scores().end()),
                c.scores[i])
          << "at most " << c.max_scores << " scores, candidate " << i;
    }
  }
}

// One request covers a split word, an emoji, a letter-digit mix and plain digits, with five places
// so that the typed text and all four results fit.
TEST(DecoderResultsResponseUpdaterTest, ResultTypesAndKeyPredictions) {
  UpdaterHarness h;
  h.request.set_num_candidates(5);
  h.key_predictions = {{"t", 0.5f}, {"y", 0.25f}};
  DecoderResult split = UpdaterResult("to be");
  // The low byte of 0x102 is 2, the number of letters before the space in "to be"; reading the
  // whole value would give 258.
  split.extra = 0x102;  // only the low byte counts
  const TextSpan& span = h.Run(
      "([tobe|]{t1 T4})",
      {split, UpdaterResult("\xF0\x9F\x98\x80"), UpdaterResult("b2b"), UpdaterResult("42")});
  ASSERT_EQ(span.candidates_size(), 5);
  EXPECT_EQ(span.candidates(1).type(), SPLIT_WORD);
  EXPECT_EQ(span.candidates(1).split_codepoint_count(), 2);
  EXPECT_EQ(span.candidates(2).type(), EMOJI);
  EXPECT_EQ(span.candidates(3).type(), LETTERS_AND_DIGITS);
  EXPECT_EQ(span.candidates(4).type(), DIGITS);
  ASSERT_EQ(h.response.metadata().key_predictions_size(), 2);
  EXPECT_EQ(h.response.metadata().key_predictions(1).text(), "y");
  EXPECT_FLOAT_EQ(h.response.metadata().key_predictions(1).probability(), 0.25f);

  UpdaterHarness suppressed;
  suppressed.key_predictions = {{"t", 0.5f}};
  suppressed.Run("([to|]{q t1 T2})", {});
  // The outcome does carry a prediction, so the zero shows that the updater held it back for this
  // span.
  EXPECT_EQ(suppressed.response.metadata().key_predictions_size(), 0);
}

TEST(DecoderResultsResponseUpdaterTest, RecordsInstrumentationOnRequest) {
  UpdaterHarness h;
  h.request.set_record_instrumentation(true);
  h.decoder_utils.masks["the"] = 2;
  // Type 1 matches the mask 2 = 1 << 1. The descriptor has no file path set, but it still counts
  // as one path and so yields one score.
  h.decoder_utils.loaded[1].emplace_back();
  const TextSpan& span = h.Run("([teh|]{t1 T3})", {UpdaterResult("the")});
  ASSERT_EQ(span.instrumentation().decoder_calls_size(), 1);
  const DecoderCallInstrumentation& call = span.instrumentation().decoder_calls(0);
  EXPECT_EQ(call.touch_data().touch_points_size(), 3);
  EXPECT_EQ(call.left_context(), "<S>");
  ASSERT_EQ(call.candidates_size(), 2);
  // The recorded copy has no per-model scores while the span's own candidate has one: the record
  // is taken before the scores are filled in. Scoring first would break this.
  EXPECT_EQ(call.candidates(1).lm_scores_size(), 0);
  EXPECT_EQ(span.candidates(1).lm_scores_size(), 1);
}

TEST(DecoderResultsResponseUpdaterDeathTest, ChecksItsArguments) {
  UpdaterHarness h;
  // Two pointers are null here, but left_context is allowed to be, so the message must name
  // decoder_utils. Construction alone has to fail; Update is not reached.
  EXPECT_DEATH(DecoderResultsResponseUpdater(&h.decoder, &h.request, &h.decoding_context,
                                             &h.experiment, &h.utils, nullptr, &h.shortcuts,
                                             &h.emoji_shortcuts, nullptr, &h.context, &h.response),
               "'decoder_utils' Must be non NULL");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
