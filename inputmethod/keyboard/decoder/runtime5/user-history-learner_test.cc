#include "inputmethod/keyboard/decoder/runtime5/user-history-learner.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-assembly.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/user-model-decoder.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

LanguageModelDescriptor UserHistoryDescriptor(const std::string& path, const std::string& locale) {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(USER_HISTORY);
  descriptor.set_file_path(path);
  descriptor.set_locale(locale);
  return descriptor;
}

// The pending counts that are not 0, as "word|context count", with "S"
// after the context for the sentence-start flag.
std::vector<std::string> PendingCounts(UserHistoryLearner* learner) {
  std::vector<std::string> counts;
  for (const auto& [key, count] : learner->pending_ngrams()) {
    if (count == 0) continue;
    counts.push_back(key.word + "|" + key.context + (key.sentence_start ? " S " : " ") +
                     std::to_string(count));
  }
  return counts;
}

class UserHistoryLearnerTest : public ::testing::Test {
 protected:
  UserHistoryLearnerTest() {
    blacklist_.LoadBlacklist(BlacklistFor("en"));
    blacklist_.LoadBlacklist(BlacklistFor("de"));
  }

  LanguageModelDescriptor BlacklistFor(const std::string& locale) const {
    LanguageModelDescriptor descriptor;
    descriptor.set_type(BLACKLIST);
    descriptor.set_file_path(dir_.path() + "/" + locale);
    descriptor.set_locale(locale);
    return descriptor;
  }

  // A learner over the kit's rules with the English model registered as
  // decoder 1.
  std::unique_ptr<UserHistoryLearner> MakeLearner(int32_t order = 3, int32_t rate = 1) {
    auto learner = std::make_unique<UserHistoryLearner>(order, rate, &kit_.utils,
                                                        &kit_.decoding, &blacklist_);
    learner->AddUserHistoryLm(UserHistoryDescriptor("en.lm", "en"), 1);
    return learner;
  }

  // An empty notation stands for a context without spans.
  void Learn(UserHistoryLearner* learner, const std::string& before, const std::string& after) {
    auto parse = [](const std::string& notation) {
      return notation.empty() ? InputContext() : ContextFromNotation(notation);
    };
    learner->LearnContextChange(parse(before), parse(after));
  }

  platform::TempDir dir_;
  testing::EditingKit kit_;
  BlacklistAssembly blacklist_;
  testing::UserModelDecoder decoder_;
};

TEST_F(UserHistoryLearnerTest, ASentenceStartGivesTheStartMarkerAsContext) {
  auto learner = MakeLearner();
  Learn(learner.get(), "", "[one]{S} [ ]{s} [two] [ ]{s} [three] [ ]{s} [four|]");
  EXPECT_EQ(PendingCounts(learner.get()),
            (std::vector<std::string>{"four|two three 1", "one|<S> S 1", "three|one two S 1",
                                      "two|<S> one S 1"}));
  EXPECT_TRUE(learner->CommitPendingNgrams(&decoder_, true).empty());
  EXPECT_EQ(decoder_.increments(),
            (std::vector<std::string>{"en.lm four|two three 1 1", "en.lm one|<S> 1 1",
                                      "en.lm three|one two 1 1", "en.lm two|<S> one 1 1"}));
  EXPECT_TRUE(learner->pending_ngrams().empty());
}

// Only the n-grams that hold the changed word move, as far back and forward
// as an n-gram of order 3 reaches.
TEST_F(UserHistoryLearnerTest, ChangingOneWordRelearnsOnlyTheNgramsAroundIt) {
  const std::string before =
      "[a] [ ]{s} [b] [ ]{s} [c] [ ]{s} [d] [ ]{s} [e] [ ]{s} [f] [ ]{s} [g] [ ]{s} [h|]";
  const std::string after =
      "[a] [ ]{s} [b] [ ]{s} [c] [ ]{s} [x] [ ]{s} [e] [ ]{s} [f] [ ]{s} [g] [ ]{s} [h|]";
  const struct {
    int32_t rate;
    std::vector<std::string> increments;
  } cases[] = {
      {1,
       {"en.lm d|b c -1 1", "en.lm e|c d -1 1", "en.lm e|c x 1 1", "en.lm f|d e -1 1",
        "en.lm f|x e 1 1", "en.lm x|b c 1 1"}},
      // Known words are unlearned at the full count whatever the rate.
      {3,
       {"en.lm d|b c -3 1", "en.lm e|c d -1 1", "en.lm e|c x 1 1", "en.lm f|d e -3 1",
        "en.lm f|x e 1 1", "en.lm x|b c 1 1"}},
      {0, {"en.lm e|c x 1 1", "en.lm f|x e 1 1", "en.lm x|b c 1 1"}},
  };
  decoder_.known["e"] = {1};
  for (const auto& c : cases) {
    testing::UserModelDecoder decoder;
    decoder.known = decoder_.known;
    auto learner = MakeLearner(3, c.rate);
    Learn(learner.get(), before, after);
    EXPECT_EQ(PendingCounts(learner.get()),
              (std::vector<std::string>{"d|b c -1", "e|c d -1", "e|c x 1", "f|d e -1", "f|x e 1",
                                        "x|b c 1"}));
    learner->CommitPendingNgrams(&decoder, false);
    EXPECT_EQ(decoder.increments(), c.increments) << c.rate;
  }
}

TEST_F(UserHistoryLearnerTest, SentencesAndUnlearnableSpansSplitTheRuns) {
  auto learner = MakeLearner();
  // The period ends a sentence; a span that follows pruned text is not
  // learned and cuts the run; neighbouring word spans form one word.
  Learn(learner.get(), "",
        "[x]{p} [ ]{s} [y] [.]{s} [ ]{s} [Go]{S} [ne] [ ]{s} [on|]");
  EXPECT_EQ(PendingCounts(learner.get()),
            (std::vector<std::string>{"Gone|<S> S 1", "on|<S> Gone S 1", "y| 1"}));
}

TEST_F(UserHistoryLearnerTest, NothingIsCountedWithoutAModel) {
  UserHistoryLearner learner(3, 1, &kit_.utils, &kit_.decoding, &blacklist_);
  learner.LearnContextChange(InputContext(), ContextFromNotation("[one]{S} [ ]{s} [two|]"));
  EXPECT_TRUE(learner.pending_ngrams().empty());
  EXPECT_TRUE(learner.CommitPendingNgrams(&decoder_, true).empty());
  learner.AddUserHistoryLm(UserHistoryDescriptor("en.lm", "en"), 1);
  learner.LearnContextChange(InputContext(), ContextFromNotation("[one]{S} [ ]{s} [two|]"));
  EXPECT_FALSE(learner.pending_ngrams().empty());
  learner.ClearPendingNgrams();
  EXPECT_TRUE(learner.pending_ngrams().empty());
  EXPECT_TRUE(decoder_.increments().empty());
}

// At a sentence start the capital may be the sentence's, not the word's.
TEST_F(UserHistoryLearnerTest, SentenceStartCapitalsFollowTheDecodersWords) {
  const struct {
    std::vector<std::string> known_forms;  // of "Will" / "will"
    std::vector<std::string> increments;
  } cases[] = {
      {{}, {"en.lm will|<S> 1 1", "en.lm there|<S> will 1 1"}},
      {{"Will"}, {"en.lm Will|<S> 1 1", "en.lm there|<S> Will 1 1"}},
      {{"will"}, {"en.lm will|<S> 1 1", "en.lm there|<S> will 1 1"}},
      {{"Will", "will"}, {"en.lm there| 1 1"}},
  };
  for (const auto& c : cases) {
    testing::UserModelDecoder decoder;
    for (const std::string& form : c.known_forms) decoder.added[form] = {1};
    auto learner = MakeLearner();
    Learn(learner.get(), "", "[Will]{S} [ ]{s} [there|]");
    learner->CommitPendingNgrams(&decoder, false);
    EXPECT_EQ(decoder.increments(), c.increments) << c.known_forms.size();
  }
}

TEST_F(UserHistoryLearnerTest, TwoModelsLearnWhereTheWordBelongs) {
  const struct {
    std::vector<int32_t> x_known;
    std::vector<int32_t> y_known;
    std::vector<std::string> increments;  // of y after x
  } cases[] = {
      {{}, {}, {"en.lm y|x 1 1", "de.lm y|x 1 2"}},
      {{}, {2}, {"de.lm y|x 1 2"}},
      {{2}, {1, 2}, {"de.lm y|x 1 2"}},
      {{1, 2}, {1, 2}, {}},
      {{}, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    testing::UserModelDecoder decoder;
    decoder.known["x"] = c.x_known;
    decoder.known["y"] = c.y_known;
    auto learner = MakeLearner();
    learner->AddUserHistoryLm(UserHistoryDescriptor("de.lm", "de"), 2);
    Learn(learner.get(), "", "[x] [ ]{s} [y|]");
    learner->CommitPendingNgrams(&decoder, false);
    std::vector<std::string> of_y;
    for (const std::string& increment : decoder.increments()) {
      if (increment.find(" y|") != std::string::npos) of_y.push_back(increment);
    }
    EXPECT_EQ(of_y, c.increments) << c.x_known.size() << " " << c.y_known.size();
  }
}

TEST_F(UserHistoryLearnerTest, LearnedPhrasesLeaveTheBlacklist) {
  for (const char* term : {"two words", "other", "Two words"}) blacklist_.AddTerm(term);
  auto learner = MakeLearner();
  Learn(learner.get(), "", "[two] [ ]{s} [words|]");
  EXPECT_EQ(learner->CommitPendingNgrams(&decoder_, true),
            std::vector<std::string>{"two words"});
  EXPECT_EQ(blacklist_.GetTerms(), (std::set<std::string>{"Two words", "other"}));
  // Without collecting nothing is taken off.
  Learn(learner.get(), "", "[other|]");
  EXPECT_TRUE(learner->CommitPendingNgrams(&decoder_, false).empty());
  EXPECT_TRUE(blacklist_.ContainsTerm("other"));
  // A sentence-start capital of a word the decoders know in both forms
  // leaves only when both forms were blacklisted.
  decoder_.added["Two"] = {1};
  decoder_.added["two"] = {1};
  blacklist_.AddTerm("two words");
  Learn(learner.get(), "", "[Two]{S} [ ]{s} [words|]");
  EXPECT_EQ(learner->CommitPendingNgrams(&decoder_, true),
            (std::vector<std::string>{"Two words", "two words"}));
}

TEST_F(UserHistoryLearnerTest, TheGreylistFollowsLearning) {
  kit_.runtime.mutable_experiment_values()->set_use_greylist(true);
  kit_.Update();
  decoder_.added["newword"] = {1};
  decoder_.known["known"] = {1};
  blacklist_.AddToGreylist("newword", "en", 3.0f);
  blacklist_.AddToGreylist("known", "en", 3.0f);
  decoder_.SetCount("en.lm", "newword", "", 1);
  auto learner = MakeLearner();
  // A second use of a word of the user's own makes it less grey.
  Learn(learner.get(), "", "[newword|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(blacklist_.GetGreylistWeight("newword"), 2.0f);
  // Unlearned down to 0, it grows grey again.
  decoder_.SetCount("en.lm", "newword", "", 1);
  Learn(learner.get(), "[newword|]", "");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(blacklist_.GetGreylistWeight("newword"), 3.0f);
  // A word of the decoders' own leaves the greylist once learned.
  Learn(learner.get(), "", "[known|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(blacklist_.GetGreylistWeight("known"), 0.0f);
  // Without the experiment the greylist stays as it is.
  kit_.runtime.mutable_experiment_values()->set_use_greylist(false);
  kit_.Update();
  blacklist_.AddToGreylist("known", "en", 3.0f);
  Learn(learner.get(), "", "[known|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(blacklist_.GetGreylistWeight("known"), 3.0f);
}

TEST_F(UserHistoryLearnerTest, ForgettingCountsFlushingAndRemoving) {
  auto learner = MakeLearner();
  learner->AddUserHistoryLm(UserHistoryDescriptor("de.lm", "de"), 2);
  decoder_.SetCount("en.lm", "word", "", 2);
  decoder_.SetCount("de.lm", "word", "", 5);
  EXPECT_EQ(learner->GetMaxTermCount(&decoder_, "word"), 5);
  Learn(learner.get(), "", "[word] [ ]{s} [other|]");
  learner->ForgetTerm(&decoder_, "word");
  EXPECT_EQ(learner->GetMaxTermCount(&decoder_, "word"), 0);
  EXPECT_EQ(PendingCounts(learner.get()), std::vector<std::string>{"other|word 1"});
  EXPECT_TRUE(learner->FlushUserHistoryLms(&decoder_));
  decoder_.failing_flushes.insert("de.lm");
  EXPECT_FALSE(learner->FlushUserHistoryLms(&decoder_));
  EXPECT_EQ(decoder_.flushes(),
            (std::vector<std::string>{"en.lm", "de.lm", "en.lm", "de.lm"}));
  // Removing a model commits what is pending and flushes every model.
  learner->RemoveUserHistoryLm(&decoder_, UserHistoryDescriptor("de.lm", "de"), 2);
  EXPECT_TRUE(learner->pending_ngrams().empty());
  EXPECT_EQ(decoder_.increments(),
            (std::vector<std::string>{"en.lm other|word 1 1", "de.lm other|word 1 2"}));
  EXPECT_EQ(decoder_.flushes().size(), 6u);
  learner->RemoveUserHistoryLm(&decoder_, UserHistoryDescriptor("de.lm", "de"), 2);
  EXPECT_EQ(decoder_.flushes().size(), 6u);
  EXPECT_TRUE(learner->FlushUserHistoryLms(&decoder_));
}

// A decoder's model is the one registered last for its id. The models it
// replaced stay registered behind it, still loaded (flushed with it), and
// the last of them learns again once it is removed.
TEST_F(UserHistoryLearnerTest, ADecodersModelIsTheOneRegisteredLast) {
  auto learner = MakeLearner();  // "en.lm" for decoder 1
  const LanguageModelDescriptor work = UserHistoryDescriptor("en-work.lm", "en");
  learner->AddUserHistoryLm(work, 1);
  Learn(learner.get(), "", "[one|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(decoder_.increments(), std::vector<std::string>{"en-work.lm one| 1 1"});
  EXPECT_TRUE(learner->FlushUserHistoryLms(&decoder_));
  EXPECT_EQ(decoder_.flushes(), (std::vector<std::string>{"en-work.lm", "en.lm"}));
  // Another decoder's id removes nothing.
  learner->RemoveUserHistoryLm(&decoder_, work, 2);
  EXPECT_EQ(decoder_.flushes().size(), 2u);
  Learn(learner.get(), "", "[still|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(decoder_.increments().back(), "en-work.lm still| 1 1");
  // The learning model goes: what is pending reaches it, and the model it
  // replaced learns again.
  Learn(learner.get(), "", "[last|]");
  learner->RemoveUserHistoryLm(&decoder_, work, 1);
  EXPECT_EQ(decoder_.increments().back(), "en-work.lm last| 1 1");
  EXPECT_EQ(decoder_.flushes().size(), 4u);
  Learn(learner.get(), "", "[two|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(decoder_.increments().back(), "en.lm two| 1 1");
  // Removing a replaced model leaves the learning one as it is.
  learner->AddUserHistoryLm(work, 1);
  learner->RemoveUserHistoryLm(&decoder_, UserHistoryDescriptor("en.lm", "en"), 1);
  EXPECT_EQ(decoder_.flushes().size(), 4u);
  Learn(learner.get(), "", "[three|]");
  learner->CommitPendingNgrams(&decoder_, false);
  EXPECT_EQ(decoder_.increments().back(), "en-work.lm three| 1 1");
  learner->RemoveUserHistoryLm(&decoder_, work, 1);
  Learn(learner.get(), "", "[none|]");
  EXPECT_TRUE(learner->pending_ngrams().empty());
}

// Removing a model commits what is pending as a settled edit would: a
// phrase learned then leaves the blacklist, though no response reports it.
TEST_F(UserHistoryLearnerTest, RemovingAModelCommitsWhatIsPending) {
  blacklist_.AddTerm("two words");
  auto learner = MakeLearner();
  Learn(learner.get(), "", "[two] [ ]{s} [words|]");
  learner->RemoveUserHistoryLm(&decoder_, UserHistoryDescriptor("en.lm", "en"), 1);
  EXPECT_TRUE(learner->pending_ngrams().empty());
  EXPECT_EQ(decoder_.increments().size(), 2u);
  EXPECT_FALSE(blacklist_.ContainsTerm("two words"));
}

TEST_F(UserHistoryLearnerTest, AUserModelNeedsAPath) {
  auto learner = MakeLearner();
  EXPECT_DEATH(learner->AddUserHistoryLm(UserHistoryDescriptor("", "en"), 1),
               "Check failed: !user_history_descriptor.file_path\\(\\).empty\\(\\)");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
