// Makes a preset's user data (user_data.h) through the system's own writers
// alone: the dynamic model's update and save operations and the blacklist's
// add and save. The clock is fixed, so the same slice gives the same bytes.

#ifndef TOOLS_MODELS_USER_DATA_FILES_H_
#define TOOLS_MODELS_USER_DATA_FILES_H_

#include <string>
#include <utility>
#include <vector>

#include "tools/models/text_corpus.h"

namespace nl_models {

// The first second of the user's history: learning starts here and each
// later batch is an hour on.
constexpr int32_t kUserDataEpoch = 1767225600;  // 2026-01-01 00:00 UTC
// Sentences learned per batch, as the learner commits what a typing session
// collected.
constexpr int kUserSentencesPerBatch = 20;
// Blacklisted words: the model's rarest words the user typed; greylisted:
// the first words the user typed that the model lacks.
constexpr int kBlacklistedWords = 20;
constexpr int kGreylistedWords = 20;

struct UserDataInput {
  // The user slice; kUnknownToken for a word outside the word list.
  std::vector<Sentence> sentences;
  // The model's vocabulary, most frequent first.
  const std::vector<std::pair<std::string, long>>* vocabulary = nullptr;
  std::string locale;
};

// Writes the user data into `dir` (which must exist); false with `error`
// set when a writer fails. Figures for the manifest go to `figures`.
bool WriteUserData(const UserDataInput& input, const std::string& dir,
                   std::vector<std::pair<std::string, std::string>>* figures, std::string* error);

}  // namespace nl_models

#endif  // TOOLS_MODELS_USER_DATA_FILES_H_
