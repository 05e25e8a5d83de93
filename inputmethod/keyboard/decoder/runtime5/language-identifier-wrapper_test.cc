/*
 * Tests the wrapper at three stages: before any read, with a small neural model read from a real
 * file, and with a fake identifier that records its input. The fake is handed in through a factory
 * that picks its behaviour by path, so one wrapper goes through a good read, an identifier that
 * fails, and a failed read. Request supplies the context with a span that must be left out.
 */
#include "inputmethod/keyboard/decoder/runtime5/language-identifier-wrapper.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/langid/langid_test_model.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Answers `language` for any text, recording what it was asked.
class FakeIdentifier : public langid::LanguageIdentifierInterface {
 public:
  // The pointer is to the test's own vector, so the record survives when the wrapper drops this
  // identifier.
  FakeIdentifier(std::vector<std::string>* asked, std::string language)
      : asked_(asked), language_(std::move(language)) {}
  bool Identify(const std::string& locale, const std::string& text, std::string* language,
                float* score) override {
    // Recorded before the failure check, so that a call which fails is counted too.
    asked_->push_back(locale + "|" + text);
    // An empty language stands for an identifier that cannot tell; both outputs are left alone.
    if (language_.empty()) return false;
    *language = language_;
    *score = 0.9f;
    return true;
  }

 private:
  std::vector<std::string>* const asked_;
  const std::string language_;
};

// Only the middle span has commit_id -1. The first has none set and still counts, so the text is
// "Guten Tag".
LanguageIdentificationRequest Request() {
  LanguageIdentificationRequest request;
  request.set_locale("de_DE");
  InputContext* context = request.mutable_input_context();
  TextSpan* span = context->add_spans();
  span->set_text("Guten ");
  span = context->add_spans();
  span->set_text("skipped ");
  span->set_commit_id(-1);
  span = context->add_spans();
  span->set_text("Tag");
  span->set_commit_id(4);
  return request;
}

TEST(LanguageIdentifierWrapperTest, WithoutAnIdentifierOnlySuccessIsFalse) {
  LanguageIdentifierWrapper wrapper;
  platform::LogCapture log;
  const LanguageIdentificationResponse response = wrapper.IdentifyLanguage(Request());
  // Checks that success was set to false, and is not merely absent.
  EXPECT_TRUE(response.has_success());
  EXPECT_FALSE(response.success());
  EXPECT_FALSE(response.has_language_code());
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].priority, 5);  // warning
  EXPECT_NE(log.entries()[0].text.find(
                "Language identification requested before langid model was loaded."),
            std::string::npos);

  // A file that cannot be read leaves no identifier either.
  wrapper.Read("/nonexistent/langid.bin", 4096);
  EXPECT_FALSE(wrapper.IdentifyLanguage(Request()).success());
}

TEST(LanguageIdentifierWrapperTest, ReadsTheNeuralIdentifierAtItsOffset) {
  const std::string path =
      ::testing::TempDir() + "wrapper_langid_" + std::to_string(getpid());
  {
    // The inner block closes the stream, so the bytes are on file before Read opens it.
    std::ofstream out(path, std::ios::binary);
    // The 4096 zero bytes put the model exactly at the offset given to Read.
    out << std::string(4096, '\0') << langid::langid_testing::LidTestModel().Bytes();
  }
  LanguageIdentifierWrapper wrapper;
  wrapper.Read(path, 4096);
  LanguageIdentificationRequest request;
  request.set_locale("de_DE");
  TextSpan* span = request.mutable_input_context()->add_spans();
  span->set_text("ddd dd");
  LanguageIdentificationResponse response = wrapper.IdentifyLanguage(request);
  EXPECT_TRUE(response.success());
  EXPECT_EQ(response.language_code(), "de");

  // The same request worked a moment ago, so its failure shows that the earlier identifier was
  // dropped.
  wrapper.Read(path, 0);  // not a model there
  EXPECT_FALSE(wrapper.IdentifyLanguage(request).success());
  std::remove(path.c_str());
}

TEST(LanguageIdentifierWrapperTest, IdentifiesTheCommittedTextForTheLocale) {
  std::vector<std::string> asked;
  std::vector<std::string> reads;
  // Declared after both vectors, which the factory captures by reference, so the wrapper is
  // destroyed before them.
  LanguageIdentifierWrapper wrapper(
      [&](const std::string& path, int64_t offset) -> std::unique_ptr<langid::LanguageIdentifierInterface> {
        reads.push_back(path + "@" + std::to_string(offset));
        if (path == "/missing") return nullptr;
        return std::make_unique<FakeIdentifier>(&asked, path == "/silent" ? "" : "de");
      });
  wrapper.Read("/models/langid.bin", 4096);
  LanguageIdentificationResponse response = wrapper.IdentifyLanguage(Request());
  EXPECT_TRUE(response.success());
  EXPECT_EQ(response.language_code(), "de");
  ASSERT_EQ(asked.size(), 1u);
  // Locale and text in one string: "skipped " is absent, and the space comes from "Guten ".
  EXPECT_EQ(asked[0], "de_DE|Guten Tag");

  wrapper.Read("/silent", 0);
  response = wrapper.IdentifyLanguage(Request());
  EXPECT_FALSE(response.success());
  EXPECT_FALSE(response.has_language_code());

  // A failed read leaves no identifier behind.
  wrapper.Read("/missing", 0);
  EXPECT_FALSE(wrapper.IdentifyLanguage(Request()).success());
  // Two and not three: the "/silent" identifier was asked and failed, while after "/missing" there
  // was none to ask.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(reads, (std::vector<std::string>{"/models/langid.bin@4096", "/silent@0",
                                             "/missing@0"}));
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
