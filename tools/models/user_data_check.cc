/*
 * Reads a preset's user data back from disk and compares it with the text lists kept beside it,
 * stopping at the first difference. The dynamic LM files come first, in the order of
 * kDynamicLmFiles, then the blacklist. Each helper sets `failure` just before it returns false, so
 * a passing check leaves it untouched. The test of damaged files compares these messages word for
 * word, so their wording and the order of the checks are part of the behaviour.
 */
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/blacklist.pb.h"
#include "tools/models/user_data.h"

namespace nl_models {
namespace {

// An empty file counts as read: copying no characters sets the fail bit of `s`, but only `in` is
// asked at the end.
bool ReadUserFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return !in.bad();
}

bool CheckDynamicLm(const std::string& dir, const DynamicLmFile& file, std::string* failure) {
  namespace lm = keyboard::decoder::lm;
  const std::string path = dir + "/" + file.file;
  std::string dump;
  if (!ReadUserFile(dir + "/" + file.dump, &dump)) {
    *failure = "cannot read " + std::string(file.dump);
    return false;
  }
  // Left at its defaults, as in WriteDynamicLms, so that a model is opened under the same limits
  // it was learned with.
  const keyboard::decoder::android::DynamicLmParams params;
  keyboard::decoder::LanguageModelDescriptor descriptor;
  descriptor.set_type(keyboard::decoder::USER_HISTORY);
  descriptor.set_file_path(path);
  descriptor.set_file_format_version(
      static_cast<keyboard::decoder::DynamicLmFormatVersion>(file.format));
  lm::DynamicLmFactory factory;
  std::unique_ptr<lm::DynamicLm> model = factory.LoadFromFile(
      descriptor, params.max_ngram_order(), params.prefix_logp(), params.max_words());
  // The format is compared as well, since a sound file of the other format may lie at this path.
  if (model == nullptr || !model->IsValid() || model->format() != file.format) {
    *failure = std::string(file.file) + " does not open as a valid model of its format";
    return false;
  }
  // ModelDump also made the saved dump, so the two texts must agree byte for byte, order included.
  if (lm::testing::ModelDump(model.get()) != dump) {
    *failure = std::string(file.file) + " holds other n-grams than " + file.dump;
    return false;
  }
  if (file.format == 0x097BCA52) {
    auto* counts = dynamic_cast<keyboard::lm::triemap::MutableLm*>(model->lm_backend());
    if (counts == nullptr) {
      *failure = std::string(file.file) + " is not on the mutable back end";
      return false;
    }
    const keyboard::lm::triemap::MutableNgramTrie& trie = *counts->trie();
    const bool overlays = trie.num_added_subtries() + trie.num_updated_values() +
                              trie.num_deleted_nodes() > 0;
    // Equality is the failure in both directions: a compacted file with overlays, or a flushed one
    // without. Both files of a format share one dump, so a flushed file copied over the compacted
    // one passes the comparison above and is caught only here.
    if (overlays == file.compact) {
      *failure = std::string(file.file) +
                 (file.compact ? " keeps overlays beside its LOUDS trie"
                               : " holds no overlays, as only a compacted file may");
      return false;
    }
  }
  return true;
}

bool CheckBlacklist(const std::string& dir, std::string* failure) {
  namespace runtime5 = keyboard::decoder::runtime5;
  const std::string path = dir + "/" + kBlacklistFile;
  std::string bytes, list;
  keyboard::decoder::BlacklistData data;
  // The order of the three conditions matters: the checksum is computed only over data that was
  // read and parsed.
  if (!ReadUserFile(path, &bytes) || !data.ParseFromString(bytes) ||
      runtime5::BlacklistChecksum(data) != data.checksum()) {
    *failure = std::string(kBlacklistFile) + " does not pass its checksum";
    return false;
  }
  runtime5::Blacklist blacklist;
  if (blacklist.Load(path) != runtime5::BlacklistLoad::kLoaded) {
    *failure = std::string(kBlacklistFile) + " does not load";
    return false;
  }
  if (!ReadUserFile(dir + "/" + kBlacklistListFile, &list)) {
    *failure = std::string("cannot read ") + kBlacklistListFile;
    return false;
  }
  std::set<std::string> words;
  std::map<std::string, float> weights;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, word;
    float weight = 0;
    // A blank line, or a "b" without a word, falls through to the last branch and is reported as a
    // bad line.
    if (fields >> kind && kind == "b" && fields >> word) {
      words.insert(word);
    } else if (kind == "g" && fields >> weight >> word) {
      weights[word] = weight;
    } else {
      *failure = std::string(kBlacklistListFile) + ": bad line '" + line + "'";
      return false;
    }
  }
  // An empty word list is refused even if the blacklist is empty too. The record counts are
  // compared besides the sets, because a word recorded twice would vanish in a set.
  if (words.empty() || blacklist.GetTerms() != words ||
      data.blacklist_record_size() != static_cast<int>(words.size()) ||
      data.greylist_record_size() != static_cast<int>(weights.size())) {
    *failure = std::string(kBlacklistFile) + " holds other words than " + kBlacklistListFile;
    return false;
  }
  for (const auto& [word, weight] : weights) {
    // The comparison is exact, so a weight has to survive being printed with the stream's default
    // six significant digits: 3 or 0.25 comes back unchanged.
    if (blacklist.GetGreylistWeight(word) != weight) {
      *failure = std::string(kBlacklistFile) + ": another greylist weight of '" + word + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckUserData(const std::string& dir, std::string* failure) {
  for (const DynamicLmFile& file : kDynamicLmFiles) {
    if (!CheckDynamicLm(dir, file, failure)) return false;
  }
  return CheckBlacklist(dir, failure);
}

}  // namespace nl_models
