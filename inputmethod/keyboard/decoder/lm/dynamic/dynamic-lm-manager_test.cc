/*
 * Tests the dynamic model manager against real files in a temporary folder. The first test is one
 * long story over two models, a TrieMap one for user and a mutable one for contacts, in which each
 * step relies on the words and counts left by the steps before it, so reordering them changes the
 * expected answers. The second builds a fresh manager for each set of parameters and checks
 * whether a model loads, whether anything is logged and which denominator the back end ends up
 * with.
 */
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

using ::testing::ElementsAre;
using keyboard::lm::testing::Logged;
using keyboard::lm::testing::TakeLmStatuses;
using keyboard::lm::triemap::kMutableFormat;
using keyboard::lm::triemap::kTrieMapFormat;
using testing::DescriptorAt;

// Calling the mutable accessor creates the nested message with its default values, which are the
// source of the 1000 and 10 expected after activation.
android::AndroidDecoderParams ManagerParams() {
  android::AndroidDecoderParams params;
  params.mutable_dynamic_lm_params();
  return params;
}

TEST(DynamicLmManagerTest, LoadsActivatesLearnsAndFlushes) {
  platform::TempDir dir;
  const std::string user = dir.path() + "/user.lm", contacts = dir.path() + "/contacts.lm";
  DynamicLmManager manager(std::make_unique<DynamicLmFactory>(), ManagerParams());
  // No file exists yet, so without create there is nothing to load; the next call makes the empty
  // model, and the third is refused because the path is taken.
  EXPECT_FALSE(manager.LoadOrCreate(DescriptorAt(user, kTrieMapFormat), /*create=*/false));
  EXPECT_TRUE(manager.LoadOrCreate(DescriptorAt(user, kTrieMapFormat), /*create=*/true));
  EXPECT_FALSE(manager.LoadOrCreate(DescriptorAt(user, kTrieMapFormat), true));  // loaded
  LanguageModelDescriptor typed = DescriptorAt(contacts, kMutableFormat);
  // Sets contacts apart from user, so that the lookups by type below can tell the two models
  // apart.
  typed.set_type(static_cast<LanguageModelType>(2));
  EXPECT_TRUE(manager.LoadOrCreate(typed, true));

  {
    // FindLm and Activate expect the caller to hold the mutex. The scope ends before the calls
    // further down, which take it themselves.
    base::MutexLock lock(manager.mutex());
    DynamicLm* lm = manager.FindLm(user);
    ASSERT_NE(lm, nullptr);
    // Activation gives the LM the parameters' denominators.
    auto* backend = dynamic_cast<keyboard::lm::triemap::TrieMapLm*>(lm->lm_backend());
    EXPECT_EQ(backend->min_unigram_denominator(), 1000);
    EXPECT_EQ(backend->min_ngram_denominator(), 10);
    EXPECT_EQ(manager.FindLm("/nowhere"), nullptr);
    platform::LogCapture log;
    manager.Activate("/nowhere");
    EXPECT_TRUE(Logged(log, "Cannot activate dynamic LM: /nowhere"));
  }
  EXPECT_TRUE(manager.IncrementNgram(user, "hello", "", 1, 0));   // new
  // The count goes from 1 to 2, which no longer equals the increment of 1, so the n-gram is not
  // reported as new.
  EXPECT_FALSE(manager.IncrementNgram(user, "hello", "", 1, 0));  // count 2
  EXPECT_FALSE(manager.IncrementNgram(user, "hello", "", 0, 0));
  EXPECT_TRUE(manager.IncrementNgram(contacts, "ann", "", 1, 0));
  // Learning this pair also puts "ann" into user's lexicon, which is why both models are listed
  // for it below.
  EXPECT_TRUE(manager.IncrementNgram(user, "ann", "hello", 1, 0));
  EXPECT_EQ(manager.GetNgramCount(user, "ann", "hello"), 1);
  EXPECT_EQ(manager.GetNgramCount("/nowhere", "ann", "hello"), 0);
  {
    platform::LogCapture log;
    EXPECT_FALSE(manager.IncrementNgram("/nowhere", "x", "", 1, 0));
    EXPECT_TRUE(Logged(log, "Cannot increment: unknown lm_filename: /nowhere"));
  }
  EXPECT_TRUE(manager.ContainsWord("hello"));
  EXPECT_TRUE(manager.ContainsWordOfType("ann", 2));
  EXPECT_FALSE(manager.ContainsWordOfType("hello", 2));
  // The names come in map order: both paths share the folder, and "contacts.lm" sorts before
  // "user.lm".
  EXPECT_THAT(manager.GetLmsContainingWord("ann"), ElementsAre(contacts, user));
  EXPECT_EQ(manager.GetActiveLms().size(), 2u);
  // Two increments of 1 left a count of 2, so -2 brings it to 0 and the removal is reported.
  EXPECT_TRUE(manager.IncrementNgram(user, "hello", "", -2, 0));  // gone
  EXPECT_TRUE(manager.RemoveTerm(user, "ann"));
  EXPECT_FALSE(manager.RemoveTerm(user, "ann"));
  EXPECT_FALSE(manager.RemoveTerm("/nowhere", "ann"));

  EXPECT_TRUE(manager.FlushLm(user));
  EXPECT_FALSE(manager.FlushLm("/nowhere"));
  EXPECT_TRUE(manager.Unload(DescriptorAt(contacts, kMutableFormat)));
  EXPECT_FALSE(manager.Unload(DescriptorAt(contacts, kMutableFormat)));
  EXPECT_EQ(manager.GetActiveLms().size(), 1u);
  // Unloading saved the modified model.
  auto reloaded = testing::LoadModel(contacts, kMutableFormat);
  // The model was never flushed by name, so finding "ann" in the file shows that Unload itself
  // wrote it.
  ASSERT_NE(reloaded, nullptr);
  EXPECT_TRUE(reloaded->ContainsWord("ann"));

  // A model that is not valid is not written.
  {
    // Tainting the buffer behind the trie makes IsValid false without touching the file. The lock
    // has to be released before FlushLm, which takes the same mutex.
    base::MutexLock lock(manager.mutex());
    dynamic_cast<keyboard::lm::triemap::TrieMapLm*>(manager.FindLm(user)->lm_backend())
        ->trie()
        ->GetBuffer()
        ->markTainted();
  }
  // Drains the statuses recorded so far, so that the list checked below holds only what the
  // refused flush adds: 1, the status for a TrieMap model.
  TakeLmStatuses();
  EXPECT_FALSE(manager.FlushLm(user));
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(1));
}

TEST(DynamicLmManagerTest, ParametersThatWouldFailLaterAreRefused) {
  platform::TempDir dir;
  struct Case {
    const char* name;
    void (*set)(android::DynamicLmParams*);
    // Whether LoadOrCreate succeeds. It is separate from denominators_set because a bad
    // denominator is logged but still leaves a loaded model.
    bool loads;
    bool denominators_set;
  };
  const Case cases[] = {
      {"defaults", [](android::DynamicLmParams*) {}, true, true},
      {"prefix above 0", [](android::DynamicLmParams* p) { p->set_prefix_logp(0.5f); }, false,
       false},
      {"max order 0", [](android::DynamicLmParams* p) { p->set_max_ngram_order(0); }, false,
       false},
      {"max words 0", [](android::DynamicLmParams* p) { p->set_max_words(0); }, false, false},
      {"denominator 0", [](android::DynamicLmParams* p) { p->set_first_min_denominator(0); },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    android::AndroidDecoderParams params;
    c.set(params.mutable_dynamic_lm_params());
    // The manager copies the parameters when it is built, so each case needs its own, made after
    // the setter has run.
    DynamicLmManager manager(std::make_unique<DynamicLmFactory>(), params);
    platform::LogCapture log;
    const std::string path = dir.path() + "/" + c.name;
    EXPECT_EQ(manager.LoadOrCreate(DescriptorAt(path, kTrieMapFormat), true), c.loads);
    // An error line is expected from every case but the defaults: three refuse the model, and the
    // last refuses only its denominators.
    EXPECT_EQ(log.entries().empty(), c.loads && c.denominators_set);
    // A refused case has no model, so FindLm would return null and the dereference below would
    // crash.
    if (!c.loads) continue;
    // Declared after the manager, so it is destroyed first and releases the mutex while the
    // manager still exists.
    base::MutexLock lock(manager.mutex());
    auto* backend =
        dynamic_cast<keyboard::lm::triemap::TrieMapLm*>(manager.FindLm(path)->lm_backend());
    // 1000 comes from the parameters and 10000 is the back end's own default, which shows that
    // neither setter ran when the first denominator was 0.
    EXPECT_EQ(backend->min_unigram_denominator(), c.denominators_set ? 1000 : 10000);
  }
}

}  // namespace
}  // namespace lm
}  // namespace decoder
}  // namespace keyboard
