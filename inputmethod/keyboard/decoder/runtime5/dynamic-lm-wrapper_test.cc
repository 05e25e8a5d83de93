/*
 * Tests DynamicLmWrapper against real files in temporary folders. The cases go from paths that are
 * not open, through one full life of a model, to a damaged file and to many threads sharing one
 * path. Messages are often compared in serialized form, so a field that is unset differs from one
 * set to its default. Closing and opening again is how the tests see what a flush really wrote.
 */
#include "inputmethod/keyboard/decoder/runtime5/dynamic-lm-wrapper.h"

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Reduces captured entries to their bare messages, checking on the way that each has priority 6.
std::vector<std::string> ErrorTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    EXPECT_EQ(entry.priority, 6);
    // Skips everything up to the first space and drops the last character: in "p abc\n" start is 2
    // and the length 6 - 1 - 2 = 3, which gives "abc". Without a space, npos + 1 wraps to 0 and
    // the text is taken from its beginning.
    const size_t start = entry.text.find(' ') + 1;
    texts.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return texts;
}

// A path that is not open answers empty, with the log line of its
// operation.
TEST(DynamicLmWrapperTest, PathsThatAreNotOpenAnswerEmpty) {
  DynamicLmWrapper wrapper;
  LanguageModelDescriptor descriptor;
  descriptor.set_file_path("/data/user.lm");
  const std::string missing = "Can't find dynamic lm for /data/user.lm";
  // The calls are lambdas that capture the wrapper by reference, so all of them run against the
  // same wrapper, in which no path is opened.
  struct Case {
    const char* operation;
    std::function<void()> call;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"Close", [&] { wrapper.Close(descriptor); }, {}},
      {"Flush", [&] { wrapper.Flush(descriptor); }, {missing}},
      {"GetStats", [&] { EXPECT_EQ(wrapper.GetStats(descriptor).ByteSizeLong(), 0u); }, {}},
      {"SetNgram", [&] { wrapper.SetNgram(descriptor, DynamicLmSetNgramRequest()); }, {missing}},
      {"IncrementNgram",
       [&] {
         // An unset count lets a caller tell a missing model from a count of 0.
         EXPECT_FALSE(wrapper.IncrementNgram(descriptor, DynamicLmIncrementNgramRequest())
                          .has_count());
       },
       {missing}},
      {"PruneIfNeeded", [&] { wrapper.PruneIfNeeded(descriptor, DynamicLmPruneRequest()); },
       {"No dynamic lm to prune for /data/user.lm"}},
      {"GetNgram",
       [&] {
         EXPECT_EQ(wrapper.GetNgram(descriptor, DynamicLmGetNgramRequest()).ngrams_size(), 0);
       },
       {missing}},
      {"IterateOver",
       [&] {
         const DynamicLmIterateResponse response =
             wrapper.IterateOver(descriptor, DynamicLmIterateRequest());
         // The term must be present and empty, not merely absent, which is what ends a caller's
         // iteration.
         EXPECT_TRUE(response.has_term());
         EXPECT_EQ(response.term(), "");
         EXPECT_EQ(response.ngrams_size(), 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the errors compared below come from this one call.
    platform::LogCapture log;
    c.call();
    EXPECT_EQ(ErrorTexts(log), c.errors) << c.operation;
  }
}

Ngram NgramOf(const std::string& term, const std::string& context, int count, int64_t time) {
  Ngram ngram;
  ngram.set_term(term);
  // Left unset for a unigram, as the wrapper does in its answers; setting an empty context would
  // make the serialized forms differ.
  if (!context.empty()) ngram.set_context(context);
  ngram.set_count(count);
  ngram.set_time(time);
  return ngram;
}

bool SameNgram(const Ngram& a, const Ngram& b) {
  // Comparing bytes covers term, context, count and time at once, as well as which of them are
  // set.
  return a.SerializeAsString() == b.SerializeAsString();
}

TEST(DynamicLmWrapperTest, OpenLearnQueryIterateAndFlush) {
  platform::TempDir dir;
  DynamicLmWrapper wrapper;
  const LanguageModelDescriptor descriptor = lm::testing::DescriptorAt(
      dir.path() + "/user.lm", keyboard::lm::triemap::kTrieMapFormat);
  // A model needs a file.
  EXPECT_FALSE(wrapper.Open(LanguageModelDescriptor()));
  // A missing file gives an empty model; nothing is written before a flush.
  ASSERT_TRUE(wrapper.Open(descriptor));
  // The second call finds the path already open and must also report success.
  EXPECT_TRUE(wrapper.Open(descriptor));
  EXPECT_EQ(platform::ReadFileOrEmpty(descriptor.file_path()), "");

  DynamicLmIncrementNgramRequest increment;
  *increment.mutable_ngram() = NgramOf("w", "", 0, 86400 * 3);
  // The n-gram carries a count of 0, so the 2 expected back can come only from the increment.
  increment.set_increment(2);
  EXPECT_EQ(wrapper.IncrementNgram(descriptor, increment).count(), 2);
  *increment.mutable_ngram() = NgramOf("x", "w", 0, 86400 * 4);
  increment.set_increment(1);
  EXPECT_EQ(wrapper.IncrementNgram(descriptor, increment).count(), 1);
  DynamicLmSetNgramRequest set;
  *set.mutable_ngram() = NgramOf("y", "", 5, 86400 * 5);
  wrapper.SetNgram(descriptor, set);

  // Three words were taught with counts 2, 1 and 5, which add up to 8.
  const DynamicLmStats stats = wrapper.GetStats(descriptor);
  EXPECT_EQ(stats.num_words(), 3);
  EXPECT_EQ(stats.num_stored_ngrams(), 4);
  EXPECT_EQ(stats.total_count(), 8);

  DynamicLmGetNgramRequest get;
  // Asks for everything that begins with "w": its own unigram first, then "w x", which comes back
  // as the term "x" with the context "w".
  get.set_first_term("w");
  const DynamicLmGetNgramResponse of_w = wrapper.GetNgram(descriptor, get);
  ASSERT_EQ(of_w.ngrams_size(), 2);
  EXPECT_TRUE(SameNgram(of_w.ngrams(0), NgramOf("w", "", 2, 86400 * 3)));
  EXPECT_FALSE(of_w.ngrams(0).has_context());
  EXPECT_TRUE(SameNgram(of_w.ngrams(1), NgramOf("x", "w", 1, 86400 * 4)));
  // Needed because a first_term left over from the previous query would win over term and context.
  get.Clear();
  get.set_term("x");
  get.set_context("w");
  const DynamicLmGetNgramResponse count = wrapper.GetNgram(descriptor, get);
  ASSERT_EQ(count.ngrams_size(), 1);
  EXPECT_EQ(count.ngrams(0).count(), 1);

  // Iteration: every word once, in id order, with its n-grams.
  std::vector<std::string> visited;
  DynamicLmIterateRequest iterate;
  // Three words take four calls, the last one answering with an empty term. The bound of 10 keeps
  // a faulty iteration from looping forever.
  for (int i = 0; i < 10; ++i) {
    const DynamicLmIterateResponse response = wrapper.IterateOver(descriptor, iterate);
    if (response.term().empty()) break;
    visited.push_back(response.term());
    EXPECT_GE(response.ngrams_size(), 1);
    iterate.set_after_term(response.term());
  }
  EXPECT_THAT(visited, ::testing::ElementsAre("w", "x", "y"));

  // Nothing asked: nothing pruned.
  wrapper.PruneIfNeeded(descriptor, DynamicLmPruneRequest());
  EXPECT_EQ(wrapper.GetStats(descriptor).num_words(), 3);
  DynamicLmPruneRequest prune;
  // Below 3 are "w" with 2 and "x" with 1; only "y" with 5 remains.
  prune.set_min_count(3);
  wrapper.PruneIfNeeded(descriptor, prune);
  EXPECT_EQ(wrapper.GetStats(descriptor).num_words(), 1);

  // The flush has to come before the close, which drops the model unsaved. The single word found
  // after opening again was therefore read from the file.
  wrapper.Flush(descriptor);
  wrapper.Close(descriptor);
  EXPECT_EQ(wrapper.GetStats(descriptor).ByteSizeLong(), 0u);
  ASSERT_TRUE(wrapper.Open(descriptor));
  EXPECT_EQ(wrapper.GetStats(descriptor).num_words(), 1);

  // Clear writes an empty model at once, also for a path never opened.
  const LanguageModelDescriptor other = lm::testing::DescriptorAt(
      dir.path() + "/other.lm", keyboard::lm::triemap::kTrieMapFormat);
  wrapper.Clear(other);
  EXPECT_NE(platform::ReadFileOrEmpty(other.file_path()), "");
  EXPECT_EQ(wrapper.GetStats(other).num_words(), 0);
  // The count is present and 0, which shows that Clear left the path open.
  EXPECT_TRUE(wrapper.GetStats(other).has_num_words());
}

// A damaged third file costs nothing else: its model starts empty, the
// two others answer as before and their files stay as they were; the
// damaged file stays until its path is flushed.
TEST(DynamicLmWrapperTest, ADamagedFileCostsNothingElse) {
  platform::TempDir dir;
  DynamicLmWrapper wrapper;
  std::vector<LanguageModelDescriptor> good;
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    // One good file in each format, so both are shown to be unaffected by the damaged one.
    const int32_t format = i == 0 ? keyboard::lm::triemap::kTrieMapFormat
                                  : keyboard::lm::triemap::kMutableFormat;
    good.push_back(lm::testing::DescriptorAt(dir.path() + "/good" + std::to_string(i), format));
    {
      // Built and saved without the wrapper, and destroyed at the end of this block, so that the
      // wrapper has to load the model from the file.
      auto model = lm::testing::NewModel(good.back().file_path(), format);
      lm::testing::Teach(model.get(), i);
      ASSERT_TRUE(model->SaveIfDirty(good.back().file_path()));
    }
    files.push_back(platform::ReadFileOrEmpty(good.back().file_path()));
    ASSERT_TRUE(wrapper.Open(good.back()));
  }
  std::vector<DynamicLmStats> before;
  for (const auto& d : good) before.push_back(wrapper.GetStats(d));
  const LanguageModelDescriptor bad = lm::testing::DescriptorAt(
      dir.path() + "/bad", keyboard::lm::triemap::kTrieMapFormat);
  std::string damaged = files[0];
  // Flips one bit in the middle byte. The size stays the same, so the damage is not a mere
  // truncation.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  {
    FILE* file = fopen(bad.file_path().c_str(), "wb");
    fwrite(damaged.data(), 1, damaged.size(), file);
    fclose(file);
  }
  {
    // Keeps whatever the damaged file causes to be logged out of the test's output; the entries
    // are not examined.
    platform::LogCapture log;
    ASSERT_TRUE(wrapper.Open(bad));
  }
  EXPECT_EQ(wrapper.GetStats(bad).num_words(), 0);
  for (size_t i = 0; i < good.size(); ++i) {
    EXPECT_EQ(wrapper.GetStats(good[i]).SerializeAsString(), before[i].SerializeAsString());
    EXPECT_EQ(platform::ReadFileOrEmpty(good[i].file_path()), files[i]);
  }
  EXPECT_EQ(platform::ReadFileOrEmpty(bad.file_path()), damaged);
  // The flush writes the empty model over the damaged bytes, which until now were still on disk.
  wrapper.Flush(bad);
  EXPECT_NE(platform::ReadFileOrEmpty(bad.file_path()), damaged);
}

// Eight application threads learn, query and flush one model through the
// wrapper while a decoder's manager learns into its own model of the same
// file and flushes it: no race (the thread sanitizer's build runs this), no
// save cut short or left behind, and the file that the wrapper's last flush
// wrote holds what the wrapper held.
TEST(DynamicLmWrapperTest, EightThreadsAndAManagerFlushingTheSamePath) {
  constexpr int kWrapperThreads = 8;
  constexpr int kIncrements = 100;
  constexpr int kManagerFlushes = 20;
  platform::TempDir dir;
  DynamicLmWrapper wrapper;
  const LanguageModelDescriptor descriptor = lm::testing::DescriptorAt(
      dir.path() + "/user.lm", keyboard::lm::triemap::kTrieMapFormat);
  ASSERT_TRUE(wrapper.Open(descriptor));
  // The manager loads its own model of the same path. The two share only the file, not their
  // counts, and neither sees what the other learns in memory.
  lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(),
                               android::AndroidDecoderParams());
  ASSERT_TRUE(manager.LoadOrCreate(descriptor, /*create=*/true));

  std::vector<std::thread> threads;
  // The manager flushes after every increment, so its 20 saves are likely to overlap those of the
  // wrapper threads.
  threads.emplace_back([&] {
    for (int i = 0; i < kManagerFlushes; ++i) {
      manager.IncrementNgram(descriptor.file_path(), "m" + std::to_string(i), "", 1, 86400);
      EXPECT_TRUE(manager.FlushLm(descriptor.file_path()));
    }
  });
  for (int t = 0; t < kWrapperThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run;
    // everything else is shared by reference.
    threads.emplace_back([&, t] {
      const std::string word = "t" + std::to_string(t);
      for (int i = 0; i < kIncrements; ++i) {
        DynamicLmIncrementNgramRequest increment;
        *increment.mutable_ngram() = NgramOf(word, i % 2 == 0 ? "" : "t0", 0, 86400 * (1 + i));
        increment.set_increment(1);
        EXPECT_GE(wrapper.IncrementNgram(descriptor, increment).count(), 1);
        // Reads on every tenth step mix the shared lock with the exclusive one that increments and
        // flushes take.
        if (i % 10 == 0) {
          EXPECT_GE(wrapper.GetStats(descriptor).num_words(), 1);
          DynamicLmGetNgramRequest get;
          get.set_first_term(word);
          EXPECT_GE(wrapper.GetNgram(descriptor, get).ngrams_size(), 1);
          DynamicLmIterateRequest iterate;
          // No after_term is set, so this asks for the first word, which must exist because this
          // thread has already taught one.
          EXPECT_FALSE(wrapper.IterateOver(descriptor, iterate).term().empty());
        }
        // True at steps 49 and 99, so each thread flushes twice, 16 times in all.
        if (i % 50 == 49) wrapper.Flush(descriptor);
      }
    });
  }
  // All threads, the manager's included, must be done before the last flush. Otherwise a later
  // save by the manager could replace the file that is opened again below.
  for (std::thread& thread : threads) thread.join();

  const DynamicLmStats stats = wrapper.GetStats(descriptor);
  // Exactly the words t0 to t7: none of the manager's "m" words may turn up in the wrapper's
  // model.
  EXPECT_EQ(stats.num_words(), kWrapperThreads);
  wrapper.Flush(descriptor);
  wrapper.Close(descriptor);
  ASSERT_TRUE(wrapper.Open(descriptor));
  // The model read back from the file must give the same statistics as the one that was in memory
  // before the close.
  EXPECT_EQ(wrapper.GetStats(descriptor).SerializeAsString(), stats.SerializeAsString());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  // A save that left a temporary file behind would show up as a second entry in the folder.
  EXPECT_THAT(left, ::testing::ElementsAre("user.lm"));
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
