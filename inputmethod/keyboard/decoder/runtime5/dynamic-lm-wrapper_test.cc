#include "inputmethod/keyboard/decoder/runtime5/dynamic-lm-wrapper.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

std::vector<std::string> ErrorTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    EXPECT_EQ(entry.priority, 6);
    const size_t start = entry.text.find(' ') + 1;
    texts.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return texts;
}

// No model can be opened yet: every path answers as one that is not open,
// with the log line of its operation.
TEST(DynamicLmWrapperTest, EveryPathAnswersAsNotOpen) {
  DynamicLmWrapper wrapper;
  LanguageModelDescriptor descriptor;
  descriptor.set_file_path("/data/user.lm");
  const std::string missing = "Can't find dynamic lm for /data/user.lm";
  struct Case {
    const char* operation;
    std::function<void()> call;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"Open", [&] { EXPECT_FALSE(wrapper.Open(descriptor)); }, {}},
      {"Close", [&] { wrapper.Close(descriptor); }, {}},
      {"Flush", [&] { wrapper.Flush(descriptor); }, {missing}},
      {"Clear", [&] { wrapper.Clear(descriptor); }, {missing}},
      {"GetStats", [&] { EXPECT_EQ(wrapper.GetStats(descriptor).ByteSizeLong(), 0u); }, {}},
      {"SetNgram", [&] { wrapper.SetNgram(descriptor, DynamicLmSetNgramRequest()); }, {missing}},
      {"IncrementNgram",
       [&] {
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
         EXPECT_TRUE(response.has_term());
         EXPECT_EQ(response.term(), "");
         EXPECT_EQ(response.ngrams_size(), 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    platform::LogCapture log;
    c.call();
    EXPECT_EQ(ErrorTexts(log), c.errors) << c.operation;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
