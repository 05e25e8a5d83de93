// The per-language decoder over the decoder-ready en-small model and the
// qwerty-en layout, fed by the typing simulator: loading and refusing
// models, layout changes, decoding taps, traces and typed text, and decoding
// through the streaming decoder. The user's words and models are in
// fst-android-decoder-user_preset_test.cc.

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/preset-decoder-fixture.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using preset::FstAndroidDecoderPresetTest;
using preset::kPresetLocale;
using preset::PresetCounts;
using preset::PresetLogged;
using preset::PresetRank;
using preset::PresetTexts;

TEST_F(FstAndroidDecoderPresetTest, LoadsADirectoryAPackedFileAndAnXzDict) {
  // The packed dictionary is copied to the scratch folder because loading it rewrites the file in
  // place; the last check of the test reads the rewritten copy.
  const std::string dict = dir_.path() + "/en-small.dict";
  std::filesystem::copy_file(nl_models::PackedDictPath("en-small"), dict);
  const std::string paths[] = {nl_models::DecoderModelDir("en-small"),
                               nl_models::PackedModelPath("en-small"), dict};
  for (const std::string& path : paths) {
    auto decoder = MakeDecoder();
    // A normal load of a directory or packed file logs nothing a user must
    // act on: no warning through the log, nor from OpenFst on standard error
    // (the xz copy is first tried as a packed file, which it is not).
    platform::LogCapture log;
    ::testing::internal::CaptureStderr();
    const bool loaded = decoder->LoadLanguageModel(path);
    // Ends the capture before the first assertion, so an early return cannot leave standard error
    // redirected.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << path;
    if (path != dict) {
      EXPECT_EQ(stderr_text.find("WARNING"), std::string::npos) << path << ": " << stderr_text;
      for (const platform::LogEntry& entry : log.entries()) {
        EXPECT_LT(entry.priority, ANDROID_LOG_WARN) << path << ": " << entry.text;
      }
    }
    // Each form has to give a working decoder, so a successful load alone is not enough: the same
    // taps must bring the same top word from all three.
    decoder->SetKeyboardLayout(*layout_);
    const std::vector<std::string> texts = Decoded(decoder.get(), Taps("hello"));
    ASSERT_FALSE(texts.empty()) << path;
    EXPECT_EQ(texts[0], "hello") << path;
  }
  // The xz copy was decompressed in place.
  EXPECT_NE(fst::FstModel::LoadFromFile(dict), nullptr);
}

// Each case spoils a fresh copy of the model and then checks the load, the decode and the log
// apart from each other. They can differ: in the last case the model loads, yet decoding is
// refused.
TEST_F(FstAndroidDecoderPresetTest, DamagedModelsAreRefusedWithoutAborting) {
  // Both word symbol files go, so that neither can stand in for the other.
  auto remove_words = [](const std::string& dir) {
    std::filesystem::remove(dir + "/lm.sym");
    std::filesystem::remove(dir + "/lm.csym");
  };
  auto remove_keys = [](const std::string& dir) { std::filesystem::remove(dir + "/keys.sym"); };
  auto add_filter = [](const std::string& dir) {
    // The temporary stream is closed at the end of the statement, so the filter file is complete
    // before the model is loaded.
    std::ofstream(dir + "/word_prefix_filter.sym") << "<eps>\t0\nhello\t1\n";
  };
  auto subword = [](fst::FstModelParams* p) { p->set_lm_type(fst::SUBWORD); };
  // Differs from the edit above only in naming a terminator, which decides between a refused load
  // and a working decoder.
  auto subword_terminated = [](fst::FstModelParams* p) {
    p->set_lm_type(fst::SUBWORD);
    p->set_word_terminator_symbol("</S>");
  };
  auto bise = [](fst::FstModelParams* p) { p->set_lm_type(fst::BISE_SUBWORD); };
  // An edit changes the model's parameters while the copy is made, and damage changes files in the
  // finished copy. The two flags switch on the punctuation model and a user model, and the two
  // outcomes after them are the expected answers of loading and decoding.
  struct Case {
    const char* name;
    std::function<void(fst::FstModelParams*)> edit;
    std::function<void(const std::string&)> damage;
    bool punctuation = false;
    bool user_lm = false;
    bool loads;
    bool decodes;
    std::vector<std::string> logged;
  };
  // The bare booleans in each row stand in the order punctuation, user_lm, loads, decodes. The
  // missing punctuation model is logged but costs nothing else: that row still loads and decodes.
  const Case cases[] = {
      {"no word symbols",
       nullptr,
       remove_words,
       false,
       false,
       false,
       false,
       {"Failed to load fst model from "}},
      {"no key symbols",
       nullptr,
       remove_keys,
       false,
       false,
       false,
       false,
       {"Failed to load fst model from "}},
      {"subword without terminator",
       subword,
       nullptr,
       false,
       false,
       false,
       false,
       {"Word terminator symbol not found", "Failed to load fst model from "}},
      // A word model read as subword units still builds its predictors and
      // completions, and decodes.
      {"subword", subword_terminated, nullptr, false, false, true, true, {}},
      {"bise", bise, nullptr, false, false, true, true, {}},
      {"no punctuation model",
       nullptr,
       nullptr,
       true,
       false,
       true,
       true,
       {"Cannot create punctuation prediction model."}},
      {"word filter", nullptr, add_filter, false, false, true, true, {}},
      {"word filter and a user model",
       nullptr,
       add_filter,
       false,
       true,
       true,
       false,
       {"Currently do not support dynamic LMs and word filter rescoring LMs",
        "Decoder not initialized for decode: en-US"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ModelCopy(c.edit);
    // A null entry makes an empty std::function, and calling that would throw, so it is tested
    // first.
    if (c.damage) c.damage(path);
    DecoderExperimentParams experiment;
    if (c.punctuation) experiment.set_use_punctuation_model(true);
    auto decoder = MakeDecoder(experiment);
    // Capture starts before the load and lasts through the decode, because the expected texts come
    // from both steps.
    platform::LogCapture log;
    EXPECT_EQ(decoder->LoadLanguageModel(path), c.loads);
    // The layout is set and a decode is tried even after a refused load, to show that a decoder
    // without a model answers false and does not abort.
    decoder->SetKeyboardLayout(*layout_);
    // The filter and the user model are each accepted alone. It is the pair that keeps the decoder
    // from being built, which shows at the decode below and not at either load.
    if (c.user_lm) {
      EXPECT_TRUE(decoder->LoadDynamicLm(UserLm(USER_HISTORY), true));
    }
    std::unique_ptr<FstDecoderResultInterface> result;
    EXPECT_EQ(decoder->Decode(Taps("hello"), "<S>", true, &result), c.decodes);
    // The result pointer has to agree with the returned value: filled on success, still null on
    // refusal.
    EXPECT_EQ(result != nullptr, c.decodes);
    for (const std::string& text : c.logged) EXPECT_TRUE(PresetLogged(log, text)) << text;
  }
}

// Every kind of model completes a partly typed word, the subword models
// through their own completion predictors: clean taps of a word's first
// letters bring longer words that begin with them (completions end with the
// U+200B mark). The completions come with the runtime's literal candidate
// (the search's intermediate results): without it (a tap literal cost of
// infinity) there are none, for words and units alike.
TEST_F(FstAndroidDecoderPresetTest, PartlyTypedWordsCompleteWithTheLiteralCandidate) {
  // These three bytes are U+200B in UTF-8, so sizes below count bytes: a marked "there" is 8 bytes
  // long and 5 without its mark.
  const std::string kMark = "\xE2\x80\x8B";
  struct Case {
    const char* preset;
    bool literals;
  };
  const Case cases[] = {{"en-small", true},       {"en-small-char", true},
                        {"en-small-bise", true},  {"en-small", false},
                        {"en-small-bise", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + (c.literals ? "" : ", no literal candidate"));
    auto decoder = MakeDecoder();
    // An infinite cost takes the literal candidate out of the running. Only these cases need an
    // edited copy; the others load the preset's own folder.
    const auto no_literals = [](fst::FstModelParams* p) {
      p->set_tap_literal_cost(std::numeric_limits<double>::infinity());
    };
    ASSERT_TRUE(decoder->LoadLanguageModel(c.literals ? nl_models::DecoderModelDir(c.preset)
                                                      : ModelCopy(no_literals, c.preset)));
    decoder->SetKeyboardLayout(*layout_);
    for (const std::string typed : {"the", "wor"}) {
      SCOPED_TRACE(typed);
      std::unique_ptr<FstDecoderResultInterface> result;
      ASSERT_TRUE(decoder->Decode(Taps(typed), "<S>", true, &result));
      int completions = 0, marked = 0;
      for (const std::string& text : PresetTexts(result.get())) {
        // The length test has to come first: for a text shorter than the mark the unsigned
        // subtraction would wrap, and compare would throw on a position past the end. A text that
        // is nothing but the mark is skipped as well, as it holds no word.
        if (text.size() <= kMark.size() ||
            text.compare(text.size() - kMark.size(), kMark.size(), kMark) != 0) {
          continue;
        }
        ++marked;
        const std::string word = text.substr(0, text.size() - kMark.size());
        // Case is folded so that a capitalised completion such as "There" counts for the typed
        // "the".
        std::string lower;
        for (const char ch : word) lower += static_cast<char>(std::tolower(ch));
        // Neighbouring keys give other beginnings too.
        if (word.size() > typed.size() && lower.compare(0, typed.size(), typed) == 0) {
          ++completions;
        }
      }
      // The two sides differ in strength. With literals at least two fitting completions are
      // wanted; without them no marked text may appear at all, whatever its beginning.
      if (c.literals) {
        EXPECT_GE(completions, 2);
      } else {
        EXPECT_EQ(marked, 0);
      }
    }
  }
}

// A model that cannot be read is refused with its reason; an unreadable
// ".dict" is kept as it was, without a half-written copy beside it.
TEST_F(FstAndroidDecoderPresetTest, UnreadableModelsAreRefusedWithTheirReason) {
  // The suffix sends this file down the decompressing path, while its content is neither xz nor a
  // packed model, so every way of reading it fails.
  const std::string dict = dir_.path() + "/garbage.dict";
  std::ofstream(dict, std::ios::binary) << "not xz, not a packed model";
  const std::string missing = dir_.path() + "/missing";
  // The reasons differ by path: the dictionary fails at replacing the file with its unpacked form,
  // the missing path at the load itself.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dict, "Failed to move uncompressed file " + dict},
      {missing, "Failed to load fst model from " + missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // LoadFstModel is asked directly because it returns a status with the reason, whereas
    // LoadLanguageModel answers just true or false.
    const auto read = FstAndroidDecoder::LoadFstModel(c.path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().message(), c.reason);
    EXPECT_FALSE(MakeDecoder()->LoadLanguageModel(c.path));
  }
  // Read after both attempts on the file, so neither the direct read nor the decoder's load may
  // have changed it.
  EXPECT_EQ(platform::ReadFileOrEmpty(dict), "not xz, not a packed model");
  EXPECT_FALSE(std::filesystem::exists(dict + ".tmp"));
}

// Loading a model succeeds without a layout, but the decoder proper is not built until there is
// one. Until then each query has to give its fallback answer (false, 0, an empty string or -1) and
// must not reach into something that does not exist.
TEST_F(FstAndroidDecoderPresetTest, WithoutALayoutNothingIsBuilt) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  platform::LogCapture log;
  std::unique_ptr<FstDecoderResultInterface> result;
  EXPECT_FALSE(decoder->Decode(Taps("hello"), "<S>", true, &result));
  EXPECT_TRUE(PresetLogged(log, "Decoder not initialized for decode: en-US"));
  float cost = 0;
  // Even the cost of a single word, which has nothing to do with keys, is unavailable before the
  // build.
  EXPECT_FALSE(decoder->GetUnigramCost("hello", &cost));
  EXPECT_EQ(counts_.builds, 0);
  EXPECT_EQ(decoder->NumFrames(), 0);
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "");
  // The answer is -1 and not 0, so a caller can tell an absent frame from one without points.
  EXPECT_EQ(decoder->TouchPointCountAtFrame(0), -1);
}

TEST_F(FstAndroidDecoderPresetTest, OnlyAChangedKeyPlacementRebuilds) {
  // The number is the total of builds since the decoder was made: 1 means the second layout kept
  // the first build, 2 that it caused another.
  struct Case {
    const char* name;
    std::function<void(KeyboardLayout*)> change;
    int builds;
  };
  const Case cases[] = {
      {"identical", [](KeyboardLayout*) {}, 1},
      {"dynamic keys and rules",
       [](KeyboardLayout* l) {
         l->add_dynamic_key()->set_code(42);
         l->add_dynamic_rule()->set_pattern("a");
       },
       1},
      {"excluded key", [](KeyboardLayout* l) { l->mutable_key(0)->set_excluded(true); }, 1},
      {"moved key", [](KeyboardLayout* l) { l->mutable_key(0)->set_x(l->key(0).x() + 1); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters belong to the fixture and would add up over the cases, so each case starts them
    // afresh.
    counts_ = PresetCounts();
    auto decoder = MakeDecoder();
    ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
    decoder->SetKeyboardLayout(*layout_);
    // Decoding before the change makes sure the first build has happened, and decoding again after
    // it brings out a rebuild that was put off until needed. Without these two decodes the count
    // could miss a build.
    EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
    KeyboardLayout changed = *layout_;
    c.change(&changed);
    // The layout is accepted with true whether or not it leads to a rebuild.
    EXPECT_TRUE(decoder->SetKeyboardLayout(changed));
    EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
    EXPECT_EQ(counts_.builds, c.builds);
  }
}

// A literal candidate for a trace needs a decode of its own, so setting a gesture literal cost
// doubles the work. The test pins that price to models that ask for it: one decode by default, two
// with a cost of 6.
TEST_F(FstAndroidDecoderPresetTest, GesturesAreDecodedTwiceOnlyWithLiterals) {
  struct Case {
    const char* name;
    bool literals;
    int decodes;
  };
  for (const Case& c : {Case{"default literal cost", false, 1}, Case{"literals", true, 2}}) {
    SCOPED_TRACE(c.name);
    counts_ = PresetCounts();
    auto decoder = MakeDecoder();
    ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy([&c](fst::FstModelParams* p) {
      if (c.literals) p->set_gesture_literal_cost(6);
    })));
    decoder->SetKeyboardLayout(*layout_);
    const std::vector<std::string> texts = Decoded(decoder.get(), Trace("hello"));
    EXPECT_EQ(counts_.decodes, c.decodes);
    const int rank = PresetRank(texts, "hello");
    // The lower bound matters as much as the upper: a negative rank would otherwise pass as below
    // 3. The word need not be first, since a trace is less exact than taps.
    EXPECT_TRUE(rank >= 0 && rank < 3) << rank;
  }
}

// A caller that reads no result (the space bar's decode before next-word
// predictions) still moves the search on: the next decode continues from
// there and answers as after a decode with a result.
TEST_F(FstAndroidDecoderPresetTest, ADecodeWithoutAResultMovesTheSearchOnAlike) {
  const TouchData whole = Taps("hello");
  TouchData start = whole;
  // Keeps the first three points and drops the rest; with five points that deletes two, from index
  // 3 on. The start is thus an exact prefix of the whole, which lets the second decode continue
  // the search.
  start.mutable_touch_points()->DeleteSubrange(3, whole.touch_points_size() - 3);
  // Index 0 in both vectors holds the run that took a result and index 1 the run that did not,
  // following the order of the loop below.
  std::vector<int32_t> frames;
  std::vector<std::vector<std::string>> texts;
  for (const bool first_result : {true, false}) {
    SCOPED_TRACE(first_result ? "with a result" : "without a result");
    auto decoder = MakeDecoder();
    ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
    decoder->SetKeyboardLayout(*layout_);
    std::unique_ptr<FstDecoderResultInterface> first;
    // A null output pointer is a valid request: the decode still has to report success.
    EXPECT_TRUE(decoder->Decode(start, "<S>", true, first_result ? &first : nullptr));
    EXPECT_EQ(first != nullptr, first_result);
    // Taken before the second decode, so it shows how far the first one alone moved the search.
    frames.push_back(decoder->NumFrames());
    texts.push_back(Decoded(decoder.get(), whole));
  }
  // Without this check two searches that both stayed at 0 would count as equal. The check for an
  // empty list below guards the comparison of texts in the same way.
  EXPECT_GT(frames[0], 0);
  EXPECT_EQ(frames[1], frames[0]);
  ASSERT_FALSE(texts[0].empty());
  EXPECT_EQ(texts[1], texts[0]);
}

TEST_F(FstAndroidDecoderPresetTest, TypedTextDecodesAsTapsAndEmptyTextAsksForPredictions) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  std::unique_ptr<FstDecoderResultInterface> result;
  ASSERT_TRUE(decoder->DecodeText("hello", "<S>", true, &result));
  EXPECT_EQ(PresetTexts(result.get()).at(0), "hello");
  // A character without a key still makes a point (far off every key).
  const int decodes = counts_.decodes;
  // The two escaped bytes are one character in UTF-8. Only the fact that a decode ran is checked,
  // as the returned value and the words depend on where the extra point falls.
  decoder->DecodeText("h\xc3\xa9llo", "<S>", true, &result);
  EXPECT_GT(counts_.decodes, decodes);
  // Empty text asks for the next words: the answer is false, the
  // predictions come in the result, at most the model's ten.
  result.reset();
  EXPECT_FALSE(decoder->DecodeText("", "<S>", true, &result));
  ASSERT_NE(result, nullptr);
  const std::vector<std::string> at_start = PresetTexts(result.get());
  EXPECT_FALSE(at_start.empty());
  EXPECT_LE(at_start.size(), 10u);
  result.reset();
  EXPECT_FALSE(decoder->DecodeText("", "<S> thank", true, &result));
  ASSERT_NE(result, nullptr);
  const std::vector<std::string> after_thank = PresetTexts(result.get());
  ASSERT_FALSE(after_thank.empty());
  // Different lists show that the preceding text reaches the prediction and that the answer is not
  // just a fixed list for the start of a sentence.
  EXPECT_NE(after_thank, at_start);
}

TEST_F(FstAndroidDecoderPresetTest, QueriesOfTheLoadedModel) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  EXPECT_TRUE(decoder->IsKnownWord("hello"));
  EXPECT_FALSE(decoder->IsKnownWord("zorbly"));
  float the = 0, hello = 0;
  ASSERT_TRUE(decoder->GetUnigramCost("the", &the));
  ASSERT_TRUE(decoder->GetUnigramCost("hello", &hello));
  // A cost is lower for a more common word. The comparison comes before the next query because
  // that one takes the same variable as its output.
  EXPECT_LT(the, hello);
  EXPECT_FALSE(decoder->GetUnigramCost("zorbly", &the));
  std::vector<std::string> models;
  decoder->GetLanguageModelsContainingTerms("hello", &models);
  // A model loaded from a path is known by that path, so this is the folder given to the load
  // above.
  EXPECT_EQ(models, std::vector<std::string>{nl_models::DecoderModelDir("en-small")});
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "Bikey_0");
  EXPECT_EQ(decoder->GetDebugStatePerLocale().locale(), kPresetLocale);
  EXPECT_FALSE(decoder->IsBadPhrase({"hello"}, false, nullptr));
}

// The loaded model is named for the texts its vocabulary holds, asked again
// and again, many of them, and after another model took its place.
TEST_F(FstAndroidDecoderPresetTest, TheModelHoldingATermFollowsTheLoadedModel) {
  auto decoder = MakeDecoder();
  // The list mixes English and German words, a capitalised form, the empty text and invented
  // words, so that switching models changes some answers and leaves others.
  std::vector<std::string> texts = {"the", "hello", "der", "und", "zorbly", "", "Hello",
                                    "world", "haus", "xqzv"};
  // Adds 150 distinct two-letter texts: 0 gives "aa", 27 gives "bb" and 149 gives "tf". With the
  // ten above that makes 160 texts in a round.
  for (int i = 0; i < 150; ++i) {
    texts.push_back(std::string(1, static_cast<char>('a' + i % 26)) +
                    std::string(1, static_cast<char>('a' + i / 26 % 26)));
  }
  // The first model returns at the end, so answers remembered from the German model in between
  // would show up as wrong.
  for (const char* preset : {"en-small", "de-small", "en-small"}) {
    SCOPED_TRACE(preset);
    const std::string dir = nl_models::DecoderModelDir(preset);
    ASSERT_TRUE(decoder->LoadLanguageModel(dir));
    decoder->SetKeyboardLayout(*layout_);
    int held = 0;
    // The later rounds ask for the same texts again, so an answer that is kept between calls has
    // to equal the one first worked out.
    for (int round = 0; round < 3; ++round) {
      for (const std::string& text : texts) {
        std::vector<std::string> models;
        decoder->GetLanguageModelsContainingTerms(text, &models);
        // The vocabulary lookup serves as the reference: the model's folder is named exactly when
        // the word is known.
        const bool known = decoder->IsKnownWord(text);
        EXPECT_EQ(models, known ? std::vector<std::string>{dir} : std::vector<std::string>{})
            << text << " round " << round;
        held += known;
      }
    }
    // The two bounds make sure the comparison above met both known and unknown texts. With 160
    // texts in three rounds the count must lie strictly between 0 and 480.
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 3 * static_cast<int>(texts.size()));
  }
}

TEST_F(FstAndroidDecoderPresetTest, TwoLanguagesTakeTheKeyPairModel) {
  // A model that carries the neural spatial model's bundle.
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  const std::string bundle_path =
      nl_models::DecoderModelDir("en-small") + "/" + nl_models::kNeuralSpatialBundleFile;
  std::ifstream bundle(bundle_path, std::ios::binary);
  // The bundle is attached to the model by hand, and the check below makes sure it was read;
  // otherwise the rest of the test would not be about the neural model.
  model->set_neural_spatial_model_data(
      ::keyboard::lm::neural::NeuralSpatialModelData::Read(bundle, bundle_path));
  ASSERT_NE(model->neural_spatial_model_data(), nullptr);
  DecoderExperimentParams experiment;
  experiment.set_use_neural_spatial_model(true);
  auto decoder = MakeDecoder(experiment);
  // Takes ownership of a model already in memory and files it under the given name. The local
  // pointer is empty afterwards and must not be used.
  ASSERT_TRUE(decoder->SetFstModel("en-small+nsm", std::move(model)));
  decoder->SetKeyboardLayout(*layout_);
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the version begins with the prefix. The adaptation parameters must carry the same kind of
  // signature.
  EXPECT_EQ(decoder->GetSpatialModelVersion().rfind("NSM_", 0), 0u)
      << decoder->GetSpatialModelVersion();
  EXPECT_EQ(decoder->GetDecoderAdaptationParams().decoder_signature().rfind("NSM_", 0), 0u);
  // What the streaming decoder hands every language once a second one is
  // loaded.
  experiment.set_use_neural_spatial_model(false);
  // Switching the flag off on a live decoder makes it build again with the key-pair model, while
  // the model and the layout stay as set.
  decoder->SetExperimentParams(experiment);
  const std::vector<std::string> texts = Decoded(decoder.get(), Taps("hello"));
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "Bikey_0");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "hello");
  // One build came with the neural model and one after the switch. A higher number would mean that
  // decoding rebuilds without need.
  EXPECT_EQ(counts_.builds, 2);
}

TEST_F(FstAndroidDecoderPresetTest, NoisyTapsThroughTheStreamingDecoder) {
  // The context and the delegator are declared before the streaming decoder because it is given
  // pointers to them. Destruction runs in reverse order, so they outlive it.
  DecodingContext decoding_context;
  LanguageUtilsDelegator delegator;
  delegator.SetCurrentDelegate(
      std::make_unique<LanguageUtils>(TestLanguageParams("en"), &decoding_context));
  // The factory passed last is what puts the per-language decoder underneath; it is the streaming
  // decoder that creates it when a language is loaded.
  StreamingDecoder streaming(android::DefaultAndroidDecoderParams(), &delegator, false,
                             &decoding_context, nullptr, CreateFstAndroidDecoder);
  streaming.SetKeyboardLayout(*layout_);
  ASSERT_TRUE(streaming.LoadLanguageModel(nl_models::DecoderModelDir("en-small"), "en-US", 0));
  for (const double noise : {0.2, 0.35}) {
    int first = 0, top3 = 0;
    // The seeds are fixed, so the same twenty noisy versions of the word are decoded on each run
    // and a failure can be repeated.
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      std::vector<DecoderResult> results;
      ASSERT_TRUE(streaming.DecodeWithFirstDecoder(Taps("hello", noise, seed), "<S>", &results));
      std::vector<std::string> texts;
      for (const DecoderResult& r : results) texts.push_back(r.text);
      const int rank = PresetRank(texts, "hello");
      first += rank == 0;
      top3 += rank >= 0 && rank < 3;
      EXPECT_TRUE(rank >= 0 && rank < 3) << "noise " << noise << " seed " << seed << " rank "
                                         << rank << " first " << texts.front();
    }
    // The word must be on top for all twenty seeds at the lower noise. At 0.35 a neighbouring word
    // may win, and the word only has to stay among the first three.
    if (noise == 0.2) {
      EXPECT_EQ(first, 20);
    }
    EXPECT_EQ(top3, 20) << noise;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
