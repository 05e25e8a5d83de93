/*
 * Builds small language-identifier models in memory, loads their bytes and checks what the
 * resulting identifier answers, refuses and logs. A test that needs a special model changes the
 * fields or options of a LidTestModel before loading, because loading works on the bytes taken at
 * that moment. The default model favors en for the letter e, de for d and fr for f, so the
 * expected language can be read off the text. Two tests swap in a recurrent network, whose scores
 * depend on byte order, to expose state kept between texts or shared between threads. Log captures
 * are opened just before the calls whose messages are checked.
 */
#include "inputmethod/keyboard/langid/neural_language_identifier.h"

#include <android/log.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/langid/langid_test_model.h"
#include "platform/host_log.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/test_networks.h"

namespace keyboard {
namespace langid {
namespace {

using langid_testing::LidTestModel;

// The stream dies when this returns, so an identifier that runs afterwards must have taken
// everything it needs from it during Load.
std::unique_ptr<NeuralLanguageIdentifier> LoadLid(const std::string& bytes) {
  std::istringstream in(bytes);
  return NeuralLanguageIdentifier::Load(in, "test");
}

// Serializes the model as it is now; a later change to its options or languages reaches an
// identifier only through another load.
std::unique_ptr<NeuralLanguageIdentifier> LoadLid(const LidTestModel& model) {
  return LoadLid(model.Bytes());
}

// Counts entries of exactly warning priority that contain the text anywhere, so a prefix such as
// "Input locale" matches the message for whichever locale it names.
int WarningLines(const platform::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.priority == ANDROID_LOG_WARN && entry.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

// One row of the acceptance table: the setter edits the options of a fresh model, then the locale
// and text are identified with it.
struct RuleCase {
  const char* name;
  std::function<void(NeuralLanguageIdentifierOptions*)> set;
  const char* locale;
  std::string text;
  bool identified;
  const char* language;  // when identified
};

// Supports en_US and its language en, and allows only de and en as answers. Under en_GB, "ddd" is
// therefore accepted as de, while "fff" is refused because fr is not on the list.
void EnUsSet(NeuralLanguageIdentifierOptions* options) {
  RestrictionSet* set = options->add_restriction_sets();
  set->set_locale("en_US");
  set->set_language("en");
  set->add_allowed_languages("de");
  set->add_allowed_languages("en");
}

TEST(NeuralLanguageIdentifierTest, AcceptanceRules) {
  const auto none = [](NeuralLanguageIdentifierOptions*) {};
  // Locale "xx" adds nothing to the scores, so "eee" gives en 0.8 and the runner-up 0.1. That is
  // why 0.79 and 0.81 bracket the minimum score, and 0.69 and 0.71 the margin of 0.7.
  const RuleCase cases[] = {
      {"no restriction sets", none, "xx_YY", "eee", true, "en"},
      {"no restriction sets, other language", none, "", "fdf", true, "fr"},
      {"set: locale through its language part", EnUsSet, "en_GB", "ddd", true, "de"},
      {"set: whole locale", EnUsSet, "en_US", "eee", true, "en"},
      {"set: best language not allowed", EnUsSet, "en_GB", "fff", false, ""},
      {"set: locale not supported", EnUsSet, "fr_FR", "ddd", false, ""},
      {"set: locale without a language part", EnUsSet, "__", "ddd", false, ""},
      {"set: empty locale is supported, nothing allowed", EnUsSet, "", "eee", false, ""},
      {"max length present: 10 bytes over 5",
       [](NeuralLanguageIdentifierOptions* o) { o->set_max_text_length(5); }, "en",
       "eeeeeeeeee", false, ""},
      {"max length present: 5 bytes",
       [](NeuralLanguageIdentifierOptions* o) { o->set_max_text_length(5); }, "en", "eeeee",
       true, "en"},
      {"max length absent: no limit", none, "en", std::string(5000, 'e'), true, "en"},
      {"min length", [](NeuralLanguageIdentifierOptions* o) { o->set_min_text_length(4); },
       "en", "eee", false, ""},
      {"min words: one word between spaces",
       [](NeuralLanguageIdentifierOptions* o) { o->set_min_word_count(2); }, "en", "  eee  ",
       false, ""},
      {"min words: two words",
       [](NeuralLanguageIdentifierOptions* o) { o->set_min_word_count(2); }, "en", "ee  ee",
       true, "en"},
      {"min score above the best",
       [](NeuralLanguageIdentifierOptions* o) { o->set_min_score(0.81f); }, "xx", "eee", false,
       ""},
      {"min score below the best",
       [](NeuralLanguageIdentifierOptions* o) { o->set_min_score(0.79f); }, "xx", "eee", true,
       "en"},
      {"margin 0.7 under 0.71",
       [](NeuralLanguageIdentifierOptions* o) { o->set_min_margin(0.71f); }, "xx", "eee", false,
       ""},
      {"margin 0.7 over 0.69",
       [](NeuralLanguageIdentifierOptions* o) { o->set_min_margin(0.69f); }, "xx", "eee", true,
       "en"},
      {"equal best scores: smaller index", none, "xx", "xyz", true, "en"},
      {"conditional threshold of the best language",
       [](NeuralLanguageIdentifierOptions* o) {
         // The best language, en, scores 0.8 here, under its own threshold of 0.9, so the text is
         // refused although no general minimum is set.
         ConditionalParams* p = o->add_conditional_params();
         p->set_language("en");
         p->set_min_language_score(0.9f);
       },
       "xx", "eee", false, ""},
      {"conditional threshold of another language",
       [](NeuralLanguageIdentifierOptions* o) {
         // The threshold belongs to de, which is not the best language for "eee", so the answer en
         // stands.
         ConditionalParams* p = o->add_conditional_params();
         p->set_language("de");
         p->set_min_language_score(0.9f);
       },
       "xx", "eee", true, "en"},
      {"empty text", none, "xx", "", false, ""},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    LidTestModel model;
    // Must run before LoadLid, which serializes the options along with the rest of the model.
    c.set(&model.options);
    auto lid = LoadLid(model);
    ASSERT_NE(lid, nullptr);
    // Opened after the load, which logs a message of its own; otherwise the check for an empty log
    // below would fail.
    platform::LogCapture log;
    // Sentinel values that no identification produces: they show that a refused text leaves both
    // outputs untouched.
    std::string language = "unset";
    float score = -1.0f;
    EXPECT_EQ(lid->Identify(c.locale, c.text, &language, &score), c.identified);
    if (c.identified) {
      EXPECT_EQ(language, c.language);
      EXPECT_GT(score, 0.0f);
    } else {
      EXPECT_EQ(language, "unset");
      EXPECT_EQ(score, -1.0f);
    }
    // The empty text stops before any network work: not even the unknown
    // locale is looked up.
    if (c.text.empty()) {
      EXPECT_TRUE(log.entries().empty());
    }
  }
}

// With no runner-up to subtract, the margin rule compares the best score itself with the minimum.
TEST(NeuralLanguageIdentifierTest, SingleLanguageMarginIsItsScore) {
  LidTestModel model;
  model.languages = {"en"};
  // Without locales no locale row can shift the score away from 1, so 0.99 must pass and 1.01 must
  // fail.
  model.locales = {};
  for (const float margin : {0.99f, 1.01f}) {
    model.options.set_min_margin(margin);
    auto lid = LoadLid(model);
    ASSERT_NE(lid, nullptr);
    std::string language;
    float score = 0.0f;
    // A single language scores exp(log 1) = 1 on any byte.
    EXPECT_EQ(lid->Identify("en", "abc", &language, &score), margin < 1.0f) << margin;
  }
}

// A locale row adds to the mean log score. For "eex" the mean is (2 * -0.223 - 1.099) / 3 =
// -0.515, so en scores about 0.598 without a locale row and about 0.660 with the 0.1 that en_US
// adds.
TEST(NeuralLanguageIdentifierTest, ScoreIsTheExpOfTheMeanAndUnknownLocalesLoseOnlyTheirRows) {
  LidTestModel model;
  auto lid = LoadLid(model);
  ASSERT_NE(lid, nullptr);
  std::string language;
  float score = 0.0f;
  // "eex": en gets log 0.8 twice and log(1/3) once.
  const float mean = (2 * std::log(0.8f) + std::log(1.0f / 3)) / 3;
  platform::LogCapture log;
  ASSERT_TRUE(lid->Identify("en_US", "eex", &language, &score));
  EXPECT_EQ(language, "en");
  EXPECT_NEAR(score, std::exp(mean + 0.1f), 1e-6);
  EXPECT_EQ(WarningLines(log, "Input locale not in locales symbol table"), 0);

  // An unknown locale is no reason to refuse: the text is still identified, only without the 0.1.
  ASSERT_TRUE(lid->Identify("en_AU", "eex", &language, &score));
  EXPECT_NEAR(score, std::exp(mean), 1e-6);
  // One warning for a text of three bytes: the locale is looked up once per text, not once per
  // byte.
  EXPECT_EQ(WarningLines(log, "Input locale not in locales symbol table: en_AU"), 1);

  // A model without locales has nothing to miss.
  model.locales = {};
  lid = LoadLid(model);
  ASSERT_NE(lid, nullptr);
  // Drops the en_AU warning captured above, which would otherwise be counted again below.
  log.Clear();
  ASSERT_TRUE(lid->Identify("en_AU", "eex", &language, &score));
  EXPECT_EQ(WarningLines(log, "Input locale"), 0);
}

// A recurrent layer of two units over the 260 rows, then a linear layer to
// the three languages: scores depend on the order of the bytes.
std::string RecurrentLidNetwork() {
  // The 260 inputs are 256 byte values plus the four locales of the default test model; any other
  // number would make the load fail.
  nevo::testdata::TestRecurrent recurrent;
  recurrent.n_inputs = 260;
  recurrent.n_outputs = 2;
  recurrent.activation = nevo::RECTIFIED_LINEAR;
  recurrent.input_ids = {0};
  std::vector<float> w(260 * 2);
  // A fixed pattern instead of random numbers, so every run sees the same network. The remainder
  // runs from 0 to 22, which gives weights from -0.1 to 0.12; i = 1 gives 37 % 23 = 14 and so
  // 0.04.
  for (size_t i = 0; i < w.size(); ++i) w[i] = 0.01f * static_cast<float>((i * 37) % 23) - 0.1f;
  recurrent.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(w)}};
  recurrent.biases = {0.1f, -0.2f};
  // These four weights feed the two units' previous outputs back in, which is what makes "ab" and
  // "ba" score differently.
  recurrent.recurrent =
      nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes({0.5f, -0.4f, 0.3f, 0.6f})};
  nevo::testdata::TestDnn dnn;
  dnn.n_inputs = 2;
  dnn.n_outputs = 3;
  dnn.input_ids = {1};
  // The rectified units are never negative and these weights all are, so no output rises above its
  // bias; the largest possible is -1.0.
  dnn.weights = {nevo::testdata::TestMatrix{
      0, nevo::testdata::FloatBytes({-0.5f, -1.0f, -1.5f, -1.2f, -0.7f, -0.9f})}};
  dnn.biases = {-1.0f, -1.1f, -1.2f};
  return nevo::testdata::NetworkFile(
      2, 260, 3,
      {nevo::testdata::RecurrentTestLayer(0, nevo::LAYER_MODE_INPUT, {{1, 1}}, recurrent),
       nevo::testdata::DnnTestLayer(1, nevo::LAYER_MODE_OUTPUT, {}, dnn)});
}

// Running a text one frame at a time or all frames at once is an option of the model, and must
// change neither the language nor, beyond rounding, the score.
TEST(NeuralLanguageIdentifierTest, FrameByFrameAndAllFramesAgree) {
  std::unique_ptr<nevo::NeuralNetworkConfig> network =
      nevo::testing_util::LoadNetwork(RecurrentLidNetwork());
  ASSERT_NE(network, nullptr);
  LidTestModel model;
  // The model holds a plain pointer, so the network must stay alive for as long as the model is
  // serialized from it.
  model.network = network.get();
  auto by_frame = LoadLid(model);
  // Affects only the second identifier, since by_frame was already loaded from bytes without this
  // option.
  model.options.set_run_all_frames(true);
  auto all_frames = LoadLid(model);
  ASSERT_NE(by_frame, nullptr);
  ASSERT_NE(all_frames, nullptr);
  // Alternating lengths make the all-frames engine resize between texts.
  for (const std::string text : {"Guten Tag", "ab", "the quick brown fox", "ba", "x"}) {
    for (const char* locale : {"en_US", "de_DE", "xx"}) {
      SCOPED_TRACE(text + " " + locale);
      std::string a, b;
      float sa = 0, sb = 0;
      ASSERT_TRUE(by_frame->Identify(locale, text, &a, &sa));
      ASSERT_TRUE(all_frames->Identify(locale, text, &b, &sb));
      EXPECT_EQ(a, b);
      EXPECT_NEAR(sa, sb, 1e-6);
    }
  }
  // The state is reset per text: the same text gives the same score again.
  std::string a, b;
  float first = 0, again = 0;
  // "ba" runs between the two "ab" texts so that any state it left behind would show in the last
  // score. The comparison is exact because both runs do the same arithmetic.
  by_frame->Identify("en_US", "ab", &a, &first);
  by_frame->Identify("en_US", "ba", &a, &again);
  by_frame->Identify("en_US", "ab", &b, &again);
  EXPECT_EQ(first, again);
}

// Four threads share one identifier, each with its own text. If a running sum were kept in the
// identifier instead of per call, the scores would differ from those computed beforehand on a
// single thread.
TEST(NeuralLanguageIdentifierTest, ConcurrentIdentificationsDoNotMixTheirSums) {
  std::unique_ptr<nevo::NeuralNetworkConfig> network =
      nevo::testing_util::LoadNetwork(RecurrentLidNetwork());
  ASSERT_NE(network, nullptr);
  LidTestModel model;
  model.network = network.get();
  auto lid = LoadLid(model);
  ASSERT_NE(lid, nullptr);
  const std::vector<std::string> texts = {"Guten Tag", "hello there", "fff", "dddd eeee"};
  std::vector<float> expected;
  for (const std::string& text : texts) {
    std::string language;
    float score = 0;
    ASSERT_TRUE(lid->Identify("en", text, &language, &score));
    expected.push_back(score);
  }
  // Each thread writes only its own element, so the counts need no lock.
  std::vector<int> mismatches(texts.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < texts.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string language;
        float score = 0;
        if (!lid->Identify("en", texts[t], &language, &score) || score != expected[t]) {
          ++mismatches[t];
        }
      }
    });
  }
  // The counts may be read only after every thread has finished.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(texts.size(), 0));
}

TEST(NeuralLanguageIdentifierTest, CreateFromFileReadsAtAnOffset) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::string path = ::testing::TempDir() + "langid_offset_" + std::to_string(getpid());
  const std::string model = LidTestModel().Bytes();
  {
    std::ofstream out(path, std::ios::binary);
    // Padding before the model and 14 bytes after it: the loader has to start at the offset and
    // must not demand that the file end with the model.
    out << std::string(4096, 'z') << model << "trailing bytes";
  }
  auto lid = NeuralLanguageIdentifier::CreateFromFile(path, 4096);
  ASSERT_NE(lid, nullptr);
  std::string language;
  float score = 0;
  EXPECT_TRUE(lid->Identify("de_DE", "ddd", &language, &score));
  EXPECT_EQ(language, "de");

  platform::LogCapture log;
  const int64_t size = 4096 + static_cast<int64_t>(model.size()) + 14;
  // Offset 0 lands in the padding, -1 is negative, size leaves nothing to read, and the last two
  // lie beyond the end of the file.
  for (const int64_t offset : {int64_t{0}, int64_t{-1}, size, size + 1, int64_t{1} << 40}) {
    EXPECT_EQ(NeuralLanguageIdentifier::CreateFromFile(path, offset), nullptr) << offset;
  }
  EXPECT_EQ(NeuralLanguageIdentifier::CreateFromFile(path + ".missing", 0), nullptr);
  std::remove(path.c_str());
}

// Each case damages one aspect of a model that otherwise loads; the result must be null with at
// least one error logged.
TEST(NeuralLanguageIdentifierTest, BadModelFilesGiveNull) {
  const std::string good = LidTestModel().Bytes();
  NeuralLanguageIdentifierOptions options;
  // With an empty options message, the last four bytes of the model are just its length, 0.
  // Overwriting them changes the announced length and nothing else.
  const size_t options_at = good.size() - 4;  // default options serialize empty
  struct BadCase {
    const char* name;
    std::string bytes;
    const char* error;  // a line the log must hold
  };
  std::vector<BadCase> cases;
  // Spoils a fresh model each time, so that no case inherits the damage of another.
  const auto spoiled = [](std::function<void(LidTestModel*)> spoil) {
    LidTestModel model;
    spoil(&model);
    return model.Bytes();
  };
  cases.push_back({"engine refuses the network",
                   spoiled([](LidTestModel* m) { m->layer_input_shift = 3; }), ""});
  cases.push_back({"outputs differ from the languages",
                   spoiled([](LidTestModel* m) { m->extra_network_outputs = 1; }),
                   "Number of neural network outputs (4) should be equal to number of entries "
                   "in languages (3)."});
  cases.push_back({"inputs differ from 256 + locales",
                   spoiled([](LidTestModel* m) { m->extra_network_inputs = 1; }),
                   "Number of neural network inputs"});
  // The network takes 256 + 4 = 260 inputs, so two extra statistics make the 262 in the message.
  cases.push_back({"statistics of another length",
                   spoiled([](LidTestModel* m) { m->extra_statistics = 2; }),
                   "Input statistics of 262 features"});
  cases.push_back({"sparse locale key",
                   spoiled([](LidTestModel* m) { m->sparse_locale_key = true; }),
                   "Locale key 4000"});
  std::string negative = good;
  // All bits set reads as -1 in a signed 32-bit length.
  negative.replace(options_at, 4, std::string("\xff\xff\xff\xff", 4));
  cases.push_back({"negative options length", negative,
                   "Failed to load language identifier options from stream"});
  std::string beyond = good;
  // The length now says 16 although no bytes follow it. The explicit count of 4 is needed because
  // the literal contains zero bytes, at which the string would otherwise end.
  beyond.replace(options_at, 4, std::string("\x10\x00\x00\x00", 4));
  cases.push_back({"options length beyond the stream", beyond,
                   "Failed to load language identifier options from stream"});
  // The cuts run from an empty stream to one byte short; the last leaves three of the four bytes
  // of the options length.
  for (const size_t cut : {size_t{0}, size_t{10}, good.size() / 2, good.size() - 40,
                           good.size() - 20, good.size() - 5, good.size() - 1}) {
    cases.push_back({"truncated", good.substr(0, cut), ""});
  }
  cases.push_back({"network garbage", "\x01\x02garbage", 
                   "Failed to load portable inference engine from stream"});
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture per case, so an error logged by an earlier case cannot satisfy this one.
    platform::LogCapture log;
    EXPECT_EQ(LoadLid(c.bytes), nullptr);
    const std::vector<std::string> errors = nevo::testing_util::ErrorLines(log);
    EXPECT_FALSE(errors.empty());
    // An empty expectation accepts any error line; the others must occur within one of the lines.
    if (*c.error != '\0') {
      bool found = false;
      for (const std::string& line : errors) found |= line.find(c.error) != std::string::npos;
      EXPECT_TRUE(found) << c.error;
    }
  }
  // The intact model still loads, and says so.
  platform::LogCapture log;
  // Guards against the cases above passing only because the base model is itself refused.
  EXPECT_NE(LoadLid(good), nullptr);
  bool loaded = false;
  for (const platform::LogEntry& e : log.entries()) {
    loaded |= e.text.find("Portable Language Identification module loaded successfully.") !=
              std::string::npos;
  }
  EXPECT_TRUE(loaded);
}

}  // namespace
}  // namespace langid
}  // namespace keyboard
