// A scripted streaming decoder for the tests of personal data: it keeps the
// per-language decoders that main models create (ids in load order), the
// user models loaded into them, the n-gram counts learned into those models
// (and the calls that changed them), and answers word lookups from tables
// the test fills.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_USER_MODEL_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_USER_MODEL_DECODER_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

class UserModelDecoder : public FakeAndroidDecoder {
 public:
  // Scripted answers; set them before the code under test runs.
  // DecodersMatching(word, true): the decoders whose vocabulary holds it.
  std::map<std::string, std::vector<int32_t>> known;
  // DecodersMatching(word, false) adds these (words added to a decoder).
  std::map<std::string, std::vector<int32_t>> added;
  // GetLanguageModelsContainingTerms.
  std::map<std::string, std::vector<std::string>> models_containing;
  // Model paths whose flush fails.
  std::set<std::string> failing_flushes;
  bool active = true;
  bool dynamic_load_succeeds = true;
  // Runs at the start of every LoadDynamicLm, before the load counts.
  std::function<void(const LanguageModelDescriptor&)> on_dynamic_load;

  // "path word|context count id" per AddOrIncrementTerm, in call order.
  std::vector<std::string> increments() {
    std::lock_guard<std::mutex> lock(user_mutex_);
    return increments_;
  }
  // Model paths, per call.
  std::vector<std::string> flushes() {
    std::lock_guard<std::mutex> lock(user_mutex_);
    return flushes_;
  }
  std::vector<std::string> dynamic_loads() {
    std::lock_guard<std::mutex> lock(user_mutex_);
    return dynamic_loads_;
  }
  std::vector<std::string> dynamic_unloads() {
    std::lock_guard<std::mutex> lock(user_mutex_);
    return dynamic_unloads_;
  }
  void SetCount(const std::string& path, const std::string& word, const std::string& context,
                int32_t count) {
    std::lock_guard<std::mutex> lock(user_mutex_);
    counts_[std::make_tuple(path, word, context)] = count;
  }

  bool LoadLanguageModel(const std::string& path, const std::string& locale,
                         int32_t value) override {
    if (!FakeAndroidDecoder::LoadLanguageModel(path, locale, value)) return false;
    std::lock_guard<std::mutex> lock(user_mutex_);
    locales_.push_back(locale);
    return true;
  }
  int32_t DecoderIdForLocale(const std::string& locale) override {
    std::lock_guard<std::mutex> lock(user_mutex_);
    auto found = std::find(locales_.begin(), locales_.end(), locale);
    return found == locales_.end() ? 0 : static_cast<int32_t>(found - locales_.begin()) + 1;
  }
  bool LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool) override {
    if (on_dynamic_load) on_dynamic_load(descriptor);
    std::lock_guard<std::mutex> lock(user_mutex_);
    dynamic_loads_.push_back(descriptor.file_path());
    return dynamic_load_succeeds &&
           std::find(locales_.begin(), locales_.end(), descriptor.locale()) != locales_.end();
  }
  void UnloadDynamicLm(const LanguageModelDescriptor& descriptor) override {
    std::lock_guard<std::mutex> lock(user_mutex_);
    dynamic_unloads_.push_back(descriptor.file_path());
  }
  void AddOrIncrementTerm(const std::string& path, const std::string& word,
                          const std::string& context, int32_t change, int32_t,
                          int32_t decoder_id) override {
    std::lock_guard<std::mutex> lock(user_mutex_);
    increments_.push_back(path + " " + word + "|" + context + " " + std::to_string(change) + " " +
                          std::to_string(decoder_id));
    counts_[std::make_tuple(path, word, context)] += change;
  }
  bool FlushDynamicLm(const std::string& path) override {
    std::lock_guard<std::mutex> lock(user_mutex_);
    flushes_.push_back(path);
    return failing_flushes.count(path) == 0;
  }
  bool RemoveTerm(const std::string& path, const std::string& word) override {
    std::lock_guard<std::mutex> lock(user_mutex_);
    bool removed = false;
    for (auto it = counts_.begin(); it != counts_.end();) {
      const bool match = std::get<0>(it->first) == path && std::get<1>(it->first) == word;
      removed = removed || match;
      it = match ? counts_.erase(it) : std::next(it);
    }
    return removed;
  }
  int32_t GetNgramCount(const std::string& path, const std::string& word,
                        const std::string& context) override {
    std::lock_guard<std::mutex> lock(user_mutex_);
    auto found = counts_.find(std::make_tuple(path, word, context));
    return found == counts_.end() ? 0 : found->second;
  }
  std::vector<int32_t> DecodersMatching(const std::string& word, bool known_only) override {
    std::set<int32_t> ids;
    auto add = [&ids, &word](const std::map<std::string, std::vector<int32_t>>& table) {
      auto found = table.find(word);
      if (found != table.end()) ids.insert(found->second.begin(), found->second.end());
    };
    add(known);
    if (!known_only) add(added);
    return std::vector<int32_t>(ids.begin(), ids.end());
  }
  void ForEachLanguageModelContaining(
      const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) override {
    auto found = models_containing.find(term);
    if (found == models_containing.end()) return;
    for (const std::string& name : found->second) visit(name);
  }
  bool GetActiveFlag() override { return active; }

 private:
  std::mutex user_mutex_;
  std::vector<std::string> locales_;
  std::vector<std::string> increments_;
  std::vector<std::string> flushes_;
  std::vector<std::string> dynamic_loads_;
  std::vector<std::string> dynamic_unloads_;
  std::map<std::tuple<std::string, std::string, std::string>, int32_t> counts_;
};

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_USER_MODEL_DECODER_H_
