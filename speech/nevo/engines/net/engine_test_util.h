// Shared by the engine's tests: networks from bytes, and the error lines a
// test caused.

#ifndef SPEECH_NEVO_ENGINES_NET_ENGINE_TEST_UTIL_H_
#define SPEECH_NEVO_ENGINES_NET_ENGINE_TEST_UTIL_H_

#include <android/log.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/network_config_loader.h"

namespace nevo {
namespace testing_util {

// The tree in bytes, loaded and upgraded; null (with a test failure) when
// the loader refuses it.
inline std::unique_ptr<NeuralNetworkConfig> LoadNetwork(const std::string& bytes) {
  auto config = std::make_unique<NeuralNetworkConfig>();
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  const int32_t result = CreateNetworkConfigLoader(config.get())->Load(&stream);
  EXPECT_EQ(result, kNetworkConfigLoaded);
  if (result != kNetworkConfigLoaded) return nullptr;
  return config;
}

// Texts of the error lines of the support library's log, without their
// "file:line " prefix.
inline std::vector<std::string> ErrorLines(const platform::LogCapture& log) {
  std::vector<std::string> lines;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.priority < ANDROID_LOG_ERROR) continue;
    std::string text = entry.text;
    const size_t start = text.find(' ');
    if (start != std::string::npos) text = text.substr(start + 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

}  // namespace testing_util
}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_ENGINE_TEST_UTIL_H_
