/*
 * Makes a preset's user directory from the user's sentences: the slice as text, then the dynamic
 * LM files with their dumps, then the blacklist with its list. The first failure ends the work
 * with a message in `error`, and files written before it stay in the directory. Learned n-grams
 * and blacklisted words are dated from kUserDataEpoch in fixed steps and not by the system clock,
 * so equal input gives equal times. CheckUserData later compares the binary files with the dumps
 * and the list, so both sides must keep one text format.
 */
#include "tools/models/user_data_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "inputmethod/keyboard/decoder/base/file-replace.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"
#include "proto/android-decoder-params.pb.h"
#include "tools/models/user_data.h"

namespace nl_models {
namespace {

namespace lm = keyboard::decoder::lm;

// The learner's mark of a sentence start in a context.
constexpr char kUserSentenceStart[] = "<S>";
// Batch 0 is dated at the epoch itself, batch 2 two hours (7200 seconds) after it.
constexpr int32_t kSecondsPerBatch = 3600;
constexpr int32_t kSecondsPerBlacklisting = 60;

// The blacklist on the builder's clock.
class FixedClockBlacklist : public keyboard::decoder::runtime5::Blacklist {
 public:
  // WriteBlacklist moves this forward by hand after each blacklisted word; it does not advance by
  // itself.
  int32_t now = kUserDataEpoch;

 protected:
  int32_t Now() override { return now; }
};

// A file that cannot be examined gives -1, which ends up in the figures and does not fail the
// write.
long UserFileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The range is half open, so equal bounds give an empty string, as for the context of a run's
// first word.
std::string JoinWords(const std::vector<std::string>& words, size_t begin, size_t end) {
  std::string text;
  for (size_t i = begin; i < end; ++i) text += (text.empty() ? "" : " ") + words[i];
  return text;
}

// The n-grams of the slice as the user-history learner collects them: each
// run of known words, its words with up to max_order - 1 words before them,
// the sentence start marked before a sentence's first run while the context
// is short. Batches of sentences are committed in (word, context) order,
// each at its own time.
void LearnUserSlice(const std::vector<Sentence>& sentences, int max_order, lm::DynamicLm* model) {
  // An order of at least 1 is needed: with 0 the cast would turn -1 into a huge length.
  const size_t max_context = static_cast<size_t>(max_order - 1);
  // Keyed by (word, context), so walking the map gives the commit order, and an n-gram met three
  // times in a batch becomes one increment of 3.
  std::map<std::pair<std::string, std::string>, int> pending;
  auto commit = [&](size_t batch) {
    const int32_t now = kUserDataEpoch + static_cast<int32_t>(batch) * kSecondsPerBatch;
    for (const auto& [key, count] : pending) {
      model->IncrementNgram(key.first, key.second, count, /*cap=*/0, now);
    }
    pending.clear();
  };
  for (size_t s = 0; s < sentences.size(); ++s) {
    std::vector<std::string> run;
    bool sentence_start = true;
    for (const std::string& token : sentences[s]) {
      // An unknown word cuts the context and also ends the claim to a sentence start, so the words
      // after it begin with an empty context and no mark.
      if (token == kUnknownToken) {
        run.clear();
        sentence_start = false;
        continue;
      }
      // With an order of 3 the context holds two words: after "a b c" `first` is 1 and the context
      // is "b c".
      const size_t first = run.size() > max_context ? run.size() - max_context : 0;
      std::string context = JoinWords(run, first, run.size());
      // With an order of 3, "it rains today" gives "it" the context "<S>", "rains" the context
      // "<S> it" and "today" the context "it rains", where no room is left for the mark.
      if (sentence_start && run.size() - first < max_context) {
        context = context.empty() ? kUserSentenceStart : kUserSentenceStart + (" " + context);
      }
      ++pending[{token, context}];
      run.push_back(token);
    }
    // With batches of 10 sentences, the tenth has s = 9 and commits batch 0, and the twentieth
    // commits batch 1.
    if ((s + 1) % kUserSentencesPerBatch == 0) commit(s / kUserSentencesPerBatch);
  }
  // The rest of an unfinished batch: 25 sentences in tens leave five for batch 2. When the
  // sentences fill their batches exactly, `pending` is empty and this adds nothing.
  commit(sentences.size() / kUserSentencesPerBatch);
}

bool WriteDynamicLms(const UserDataInput& input, const std::string& dir,
                     std::vector<std::pair<std::string, std::string>>* figures,
                     std::string* error) {
  // The limits the runtime gives a user's model.
  const keyboard::decoder::android::DynamicLmParams params;
  lm::DynamicLmFactory factory;
  for (const DynamicLmFile& flushed : kDynamicLmFiles) {
    // One model is learned per format, at its flushed row; the compact row is served by the inner
    // loop from that same model.
    if (flushed.compact) continue;
    keyboard::decoder::LanguageModelDescriptor descriptor;
    descriptor.set_type(keyboard::decoder::USER_HISTORY);
    descriptor.set_locale(input.locale);
    descriptor.set_file_path(dir + "/" + flushed.file);
    descriptor.set_file_format_version(
        static_cast<keyboard::decoder::DynamicLmFormatVersion>(flushed.format));
    std::unique_ptr<lm::DynamicLm> model = factory.Create(
        descriptor, params.max_ngram_order(), params.prefix_logp(), params.max_words());
    LearnUserSlice(input.sentences, params.max_ngram_order(), model.get());
    if (!model->IsValid()) {
      *error = std::string(flushed.file) + ": the learned model is not valid";
      return false;
    }
    // Taken before either save, so the dump is what both files must hold when read back.
    const std::string dump = lm::testing::ModelDump(model.get());
    if (!keyboard::decoder::ReplaceFileContents(dir + "/" + flushed.dump, dump)) {
      *error = std::string("cannot write ") + flushed.dump;
      return false;
    }
    // The flush first, then the explicit save of the same model.
    for (const DynamicLmFile& file : kDynamicLmFiles) {
      // The order of the saves comes from kDynamicLmFiles, where the flushed row of a format has
      // to stand before its compact one.
      if (file.format != flushed.format) continue;
      const std::string path = dir + "/" + file.file;
      if (!(file.compact ? model->Save(path) : model->SaveIfDirty(path))) {
        *error = std::string("cannot save ") + file.file;
        return false;
      }
      figures->push_back({std::string("user/") + file.file + " size",
                          std::to_string(UserFileSize(path))});
    }
    figures->push_back({std::string("user/") + flushed.file + " words, n-grams, total count",
                        std::to_string(model->NumWords()) + ", " +
                            std::to_string(model->NumStoredNgrams()) + ", " +
                            std::to_string(model->TotalCount())});
  }
  return true;
}

bool WriteBlacklist(const UserDataInput& input, const std::string& dir,
                    std::vector<std::pair<std::string, std::string>>* figures,
                    std::string* error) {
  // A word's rank is its place in the vocabulary. The highest ranks are taken as the rarest words,
  // so the vocabulary must run from frequent to rare.
  std::map<std::string, size_t> rank;
  for (size_t i = 0; i < input.vocabulary->size(); ++i) rank[(*input.vocabulary)[i].first] = i;
  // Words in the order the user first typed them.
  std::vector<std::string> known, unknown;
  std::map<std::string, int> occurrences;
  for (const Sentence& sentence : input.sentences) {
    for (const std::string& token : sentence) {
      // The increment both counts the word and lets only its first occurrence through to the
      // lists. The counts are complete after this loop and set the greylisting further down.
      if (token == kUnknownToken || occurrences[token]++ > 0) continue;
      (rank.count(token) ? known : unknown).push_back(token);
    }
  }
  // The rarest model words, blacklisted in the order they were typed.
  std::vector<size_t> ranks;
  for (const std::string& word : known) ranks.push_back(rank[word]);
  // Sorting through reverse iterators puts the highest ranks first, so the cut below keeps the
  // rarest. With a limit of two, typed words of ranks 40, 900, 7 and 350 leave 900 and 350.
  std::sort(ranks.rbegin(), ranks.rend());
  if (ranks.size() > static_cast<size_t>(kBlacklistedWords)) ranks.resize(kBlacklistedWords);
  const std::set<size_t> chosen(ranks.begin(), ranks.end());
  FixedClockBlacklist blacklist;
  std::ostringstream list;
  for (const std::string& word : known) {
    if (!chosen.count(rank[word])) continue;
    if (!blacklist.AddTerm(word)) {
      *error = "the blacklist refuses '" + word + "'";
      return false;
    }
    // The step comes after the word is added, so the first is dated at the epoch and the third two
    // minutes later.
    blacklist.now += kSecondsPerBlacklisting;
  }
  // Written from what the blacklist holds and not from `known`, so the list shows its state after
  // every addition.
  for (const std::string& word : blacklist.GetTerms()) list << "b " << word << "\n";
  if (unknown.size() > static_cast<size_t>(kGreylistedWords)) unknown.resize(kGreylistedWords);
  for (const std::string& word : unknown) {
    // A word typed three times is added three times. The weight in the list is then asked of the
    // blacklist and not worked out here, so it follows whatever rule AddToGreylist applies.
    for (int i = 0; i < occurrences[word]; ++i) blacklist.AddToGreylist(word, input.locale, 1.0f);
    list << "g " << blacklist.GetGreylistWeight(word) << " " << word << "\n";
  }
  const std::string path = dir + "/" + kBlacklistFile;
  if (!blacklist.Save(path)) {
    *error = std::string("cannot save ") + kBlacklistFile;
    return false;
  }
  if (!keyboard::decoder::ReplaceFileContents(dir + "/" + kBlacklistListFile, list.str())) {
    *error = std::string("cannot write ") + kBlacklistListFile;
    return false;
  }
  figures->push_back({std::string("user/") + kBlacklistFile + " words, greylisted, size",
                      std::to_string(blacklist.GetTerms().size()) + ", " +
                          std::to_string(unknown.size()) + ", " +
                          std::to_string(UserFileSize(path))});
  return true;
}

}  // namespace

bool WriteUserData(const UserDataInput& input, const std::string& dir,
                   std::vector<std::pair<std::string, std::string>>* figures, std::string* error) {
  std::string slice;
  long words = 0;
  for (const Sentence& sentence : input.sentences) {
    // A sentence without words still gives an empty line, which keeps lines and sentences in step.
    slice += JoinWords(sentence, 0, sentence.size()) + "\n";
    words += static_cast<long>(sentence.size());
  }
  if (!keyboard::decoder::ReplaceFileContents(dir + "/" + kUserSliceFile, slice)) {
    *error = std::string("cannot write ") + kUserSliceFile;
    return false;
  }
  figures->push_back({"user slice sentences, words", std::to_string(input.sentences.size()) +
                                                         ", " + std::to_string(words)});
  // The blacklist is written only once every dynamic LM file has been saved.
  return WriteDynamicLms(input, dir, figures, error) && WriteBlacklist(input, dir, figures, error);
}

}  // namespace nl_models
