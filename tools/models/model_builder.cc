/*
 * Turns text corpora into a keyboard language model directory: n-gram model, lexicon, symbol
 * tables, parameters, predictions and the packed file. ModelBuilder::Build runs a fixed table of
 * steps, and each step leaves its result in members or on disk for later ones: sentences become a
 * training and a held-out set, then a vocabulary, an ARPA file, and lm_ with words_. The files
 * under model/ keep that word numbering, while those under decoder/ share a second numbering made
 * together with the decoder's lexicon. A step that fails leaves its message in error_ and ends the
 * build. Hashes, commands, figures and timings collected on the way go to MANIFEST at the end.
 */
#include "tools/models/model_builder.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <unordered_set>
#include <sstream>

#include <fst/arcsort.h>
#include <fst/const-fst.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/extensions/ngram/ngram-fst.h>
#include <lzma.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/lm-accumulator.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"
#include "proto/fst-model-params.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/precomputed-predictions.pb.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/contrib/keyboard/lookahead_relabel.h"
#include "speech/portable/fst/lookahead_fst_types.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/micro_data/network_config_writer.h"
#include "tools/models/gaussian_spatial_bundle.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_bundles.h"
#include "tools/typing/touch_model.h"
#include "tools/models/model_paths.h"
#include "tools/lexicon/label_reachable_writer.h"
#include "tools/lexicon/lexicon_lm_source.h"
#include "tools/models/subprocess.h"
#include "tools/models/subword_models.h"
#include "tools/models/user_data.h"
#include "tools/models/user_data_files.h"
#include "util/crc.h"
#include "util/hash.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

using ::fst::StdArc;

// Sixteen zero-padded digits and the terminating NUL fill the 17 bytes, so every hash in the
// manifest has the same width.
std::string Hex(uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// A 64-bit CRC, of which the low word is printed. It serves to tell whether two files are the same
// bytes; the manifest is where the results end up.
std::string HashBytes(const std::string& bytes) {
  const CRC* crc = CRC::GetDefault(64, 0);
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  crc->Extend(&lo, &hi, bytes.data(), bytes.size());
  return Hex(lo);
}

// Reads the whole file at once. An empty file counts as read and gives an empty string: inserting
// nothing sets the fail bit of `s`, not of `in`. Callers that need content must test for it
// themselves, as ReadPackageTexts does.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return !in.bad();
}

// The bytes go to a neighbouring ".tmp" first and the rename puts them in place in one step, so a
// reader of `path` meets the old file or the new one but no half-written one. The inner block
// matters: it closes the stream, and so flushes it, before the rename.
bool WriteFile(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.good()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns -1 when there is no such file, which WriteDecoderModel uses as its test for optional
// files.
long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Creates each prefix in turn: "/a//b" makes "/a/" and then "/a/b/", the empty pieces being
// skipped. A folder that exists already is no error, so a build may run again into the same output
// directory.
bool MakeDirs(const std::string& path) {
  std::string partial;
  std::istringstream in(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(in, piece, '/')) {
    if (piece.empty()) continue;
    partial += piece + "/";
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Plain files of a fortune folder by name: no index (.dat), no UTF-8 copy
// (.u8), no links, no pictures.
std::vector<std::string> FortuneFiles(const std::string& dir,
                                      const std::set<std::string>& skip) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened gives an empty list; ReadCorpora turns that into an error.
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link shows up as a link here and is left out, as
    // are folders, "." and "..".
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto ends = [&name](const char* suffix) {
      const size_t n = std::char_traits<char>::length(suffix);
      return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends(".dat") || ends(".u8") || skip.count(name)) continue;
    files.push_back(path);
  }
  closedir(d);
  // readdir gives names in no fixed order. The order decides each sentence's index within its
  // corpus, and the index decides the held-out split, so without the sort two machines could build
  // different models from the same files.
  std::sort(files.begin(), files.end());
  return files;
}

// The first code point of the character's compatibility decomposition,
// lower-cased: é -> e, ß -> ß.
char32 BaseLetter(char32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposition;
  // getDecomposition returns false for a character that has none, and `c` is then only
  // lower-cased. U+00E9 decomposes to "e" and a combining accent, and the first of the two is
  // kept. The normalizer instance belongs to ICU and must not be deleted.
  if (U_SUCCESS(status) && nfkd->getDecomposition(c, decomposition) &&
      decomposition.length() > 0) {
    c = decomposition.char32At(0);
  }
  return u_tolower(c);
}

std::vector<char32> CodePoints(const std::string& text) {
  std::vector<char32> out;
  UTF8StringToCodepoints(text, &out);
  return out;
}

// One pass from left to right whose output is not scanned again: "&amp;lt;" becomes "&lt;" and not
// "<". Any other reference, such as a numeric one, is copied as it stands, byte by byte.
std::string XmlUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      static const std::pair<const char*, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (const auto& [name, c] : kEntities) {
        const size_t n = std::char_traits<char>::length(name);
        if (s.compare(i, n, name) == 0) {
          out.push_back(c);
          i += n;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

// ru_maxrss is in KiB on Linux and is the high-water mark of the whole process, so it does not
// fall from one step to the next: the figure of a step is the peak up to its end, not its own use.
// Child processes are not in it; Run records theirs separately.
long PeakRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A key's text folded as the user's words FST folds a word's characters;
// the text itself when it does not fold to one character.
std::string FoldedKey(const std::string& key) {
  const std::vector<char32> folded = keyboard::decoder::ToFoldedLowercaseCodepoints(key);
  if (folded.size() != 1) return key;
  char buffer[8];
  // The length argument fills the buffer before the string constructor reads it, so the bytes are
  // in place by then. The buffer has no terminating NUL, which is why the length is needed.
  return std::string(buffer, EncodeUTF8Codepoint(folded[0], buffer));
}

}  // namespace

namespace bikey = keyboard::decoder::bikey;

// Key symbol ids below this are reserved; "sil" and the typed keys follow.
constexpr int64_t kFirstKeyId = 10;
// The markers around a spelling outside the vocabulary: bytes that are not
// UTF-8 on their own, so no word can collide with them.
const char kOovBeginSymbol[] = "\x86";
const char kOovEndSymbol[] = "\x87";

// Names looked up in both model/ and decoder/ when the manifest is written. A name without a file
// in one of them is passed over there, so the list may hold files that only some presets or only
// one of the folders have.
const char* const kModelFiles[] = {"lm.fst", "lm.sym", "lm.csym", "keys.sym", "lexicon.fst",
                                   "params.pb", "lm.acc", "predictor.pb",
                                   "emoji_prefix_search_table.bin", "word_prefix_filter.sym",
                                   "lm.wd", "result_transform.fst"};

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  return ReadFile(from, &bytes) && WriteFile(to, bytes);
}

// Writes through ".tmp" and a rename, as every model file is.
template <class F>
bool WriteFst(const F& fst, const std::string& path) {
  {
    // The path in the write options is just the name OpenFst uses for the stream in its messages;
    // the bytes go to the ".tmp" file.
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    if (!fst.Write(out, ::fst::FstWriteOptions(path)) || !out.good()) return false;
  }
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

// The empty string stands for a file that cannot be read, and WriteManifest leaves such a file
// out.
std::string FileHash(const std::string& path) {
  std::string bytes;
  return ReadFile(path, &bytes) ? HashBytes(bytes) : "";
}

ModelBuilder::ModelBuilder(const BuildOptions& options) : options_(options) {}

// The four path helpers only join strings. Build must have made the folders before anything is
// written through them.
std::string ModelBuilder::ModelPath(const std::string& file) const {
  return options_.out_dir + "/model/" + file;
}

std::string ModelBuilder::DataPath(const std::string& file) const {
  return options_.out_dir + "/data/" + file;
}

std::string ModelBuilder::DecoderPath(const std::string& file) const {
  return options_.out_dir + "/decoder/" + file;
}

std::string ModelBuilder::PackedPath(const std::string& file) const {
  return options_.out_dir + "/packed/" + file;
}

// Returns false so that a step can record its message and give up in one statement. The message
// holds no step name; the loop in Build puts it in front.
bool ModelBuilder::Fail(const std::string& message) {
  error_ = message;
  return false;
}

bool ModelBuilder::Run(const std::string& step, const std::vector<std::string>& argv,
                       const std::string& stdout_path) {
  CommandResult result;
  std::string error;
  // Recorded before the command runs, so the manifest also shows an attempt that failed and was
  // repeated in another way, as in EstimateText.
  commands_.push_back(CommandLine(argv) + (stdout_path.empty() ? "" : " > " + stdout_path));
  // The log is named after the step, so a second run under the same step name replaces the first
  // one's log; EstimateText has to read it before it tries again.
  if (!RunCommand(argv, "", stdout_path, DataPath(step + ".log"), &result, &error)) {
    return Fail(error);
  }
  // Keeps the program's name without its folder: "/x/bin/tlm" gives "estimate (tlm)". For a bare
  // name rfind returns npos, and npos + 1 is 0, so the whole name is kept.
  steps_.push_back({step + " (" + argv[0].substr(argv[0].rfind('/') + 1) + ")",
                    result.seconds, result.peak_rss_kb});
  return true;
}

// For files the model depends on: besides reading, it notes the hash for the manifest's list of
// inputs. A file read twice, as the parameter text is, keeps one entry.
bool ModelBuilder::ReadInput(const std::string& path, std::string* text) {
  if (!ReadFile(path, text)) return Fail("cannot read " + path);
  input_hashes_[path] = HashBytes(*text);
  return true;
}

bool ModelBuilder::Build() {
  preset_ = FindPreset(options_.preset);
  if (!preset_) return Fail("unknown preset '" + options_.preset + "'");
  if (!MakeDirs(options_.out_dir + "/model") || !MakeDirs(options_.out_dir + "/data") ||
      !MakeDirs(options_.out_dir + "/decoder") || !MakeDirs(options_.out_dir + "/variants") ||
      !MakeDirs(options_.out_dir + "/packed") ||
      !MakeDirs(options_.out_dir + "/" + kUserDataDir)) {
    return Fail("cannot create " + options_.out_dir);
  }
  // A preset with another LM type is built by BuildSubwordModel alone; none of the steps in the
  // table below run for it, but it gets a manifest of the same form.
  if (preset_->lm_type != 0) return BuildSubwordModel(this) && WriteManifest();
  struct StepFn {
    const char* name;
    bool (ModelBuilder::*fn)();
  };
  // The order carries dependencies. The accumulator and the predictions read params.pb, and the
  // decoder model reads it too; the emoji table and the word filter must exist before the decoder
  // model copies them; the lexicon variants use the lexicon that step keeps in memory; the spatial
  // bundle installs the writer the char bundle needs; and the packed model is loaded from the
  // finished decoder/ folder with both bundles.
  static const StepFn kSteps[] = {
      {"corpora", &ModelBuilder::ReadCorpora},
      {"split and vocabulary", &ModelBuilder::SplitAndCount},
      {"texts", &ModelBuilder::WriteTexts},
      {"estimate", &ModelBuilder::Estimate},
      {"convert", &ModelBuilder::Convert},
      {"symbols", &ModelBuilder::WriteSymbols},
      {"lexicon", &ModelBuilder::WriteLexicon},
      {"params", &ModelBuilder::WriteParams},
      {"accumulator", &ModelBuilder::WriteAccumulator},
      {"predictions", &ModelBuilder::WritePredictions},
      {"emoji table", &ModelBuilder::WriteEmojiTable},
      {"word filter", &ModelBuilder::WriteWordFilter},
      {"decoder model", &ModelBuilder::WriteDecoderModel},
      {"lexicon variants", &ModelBuilder::WriteLexiconVariants},
      {"LM variants", &ModelBuilder::WriteLmVariants},
      {"spatial bundle", &ModelBuilder::WriteSpatialBundle},
      {"char bundle", &ModelBuilder::WriteCharBundle},
      {"packed model", &ModelBuilder::WritePackedModel},
      {"user data", &ModelBuilder::WriteUserData},
      {"evaluate", &ModelBuilder::Evaluate},
  };
  for (const StepFn& step : kSteps) {
    const auto begin = std::chrono::steady_clock::now();
    if (!(this->*step.fn)()) {
      error_ = std::string(step.name) + ": " + error_;
      return false;
    }
    // Commands started by the step have already added their own entries through Run, so they stand
    // before the step that ran them, and their seconds are contained in its seconds. The columns
    // must not be summed.
    steps_.push_back({step.name,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
                          .count(),
                      PeakRssKb()});
  }
  // Has to come last: it hashes the files as they are on disk and prints the lists the steps have
  // filled.
  return WriteManifest();
}

bool ModelBuilder::ReadCorpora() {
  std::string text;
  if (!ReadInput(preset_->word_list, &text)) return false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The word list must be complete before the first sentence is read, because NormaliseSentence
    // is given it for every text.
    if (!line.empty()) word_list_.Add(line);
  }
  // The limit holds for all corpora together, in the order the preset names them, so an early
  // corpus can use it up and leave nothing for the later ones. Zero or less means no limit. Texts
  // that NormaliseSentence refuses do not count towards it.
  const long limit = preset_->max_sentences;
  auto add_texts = [&](const std::string& corpus, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      if (limit > 0 && static_cast<long>(sentences_.size()) >= limit) return;
      Tagged tagged{corpus, 0, {}, t};
      if (!NormaliseSentence(t, word_list_, &tagged.tokens)) continue;
      tagged.index = 0;
      sentences_.push_back(std::move(tagged));
    }
  };
  for (const std::string& corpus : preset_->corpora) {
    if (corpus == "scripture") {
      const std::string path = DataPath("scripture.txt");
      if (!Run("scripture", {"bible", "-f", "-l10000", "Genesis 1:1-Revelation 22:21"}, path)) {
        return false;
      }
      if (!ReadInput(path, &text)) return false;
      add_texts(corpus, ScriptureTexts(text));
      licences_[corpus] = "bible-kjv-text: the 1611 translation, its copyright expired";
    } else if (corpus == "fortunes" || corpus == "fortunes-de") {
      const bool german = corpus == "fortunes-de";
      const std::string dir = german ? "/usr/share/games/fortunes/de" : "/usr/share/games/fortunes";
      const std::set<std::string> skip =
          german ? std::set<std::string>{"asciiart"} : std::set<std::string>{"art", "ascii-art"};
      const std::vector<std::string> files = FortuneFiles(dir, skip);
      if (files.empty()) return Fail("no fortune files in " + dir);
      for (const std::string& path : files) {
        // Once the limit is reached no further file is opened, so the manifest names as inputs
        // only files that were read. The file in which the limit was met is still hashed whole.
        if (limit > 0 && static_cast<long>(sentences_.size()) >= limit) break;
        if (!ReadInput(path, &text)) return false;
        add_texts(corpus, FortuneTexts(text));
      }
      licences_[corpus] = german ? "fortunes-de: GPL-2+"
                                 : "fortunes: BSD (single files as the package's copyright file "
                                   "says)";
    } else if (corpus == "wordnet") {
      for (const char* part : {"noun", "verb", "adj", "adv"}) {
        if (limit > 0 && static_cast<long>(sentences_.size()) >= limit) break;
        if (!ReadInput(std::string("/usr/share/wordnet/data.") + part, &text)) return false;
        add_texts(corpus, WordNetTexts(text));
      }
      licences_[corpus] = "wordnet-base: the WordNet 3.0 licence";
    } else if (const PackageCorpus* package = FindPackageCorpus(corpus)) {
      std::vector<std::string> texts;
      if (!ReadPackageTexts(*package, &texts)) return false;
      add_texts(corpus, texts);
    } else {
      return Fail("unknown corpus '" + corpus + "'");
    }
  }
  // Index each sentence within its corpus.
  std::map<std::string, long> next;
  // Numbers the kept sentences of each corpus from 0, whatever the other corpora hold.
  // SplitAndCount hashes corpus and index, so putting another corpus into a preset without a
  // sentence limit does not move the existing sentences between training and held-out text.
  for (Tagged& t : sentences_) t.index = next[t.corpus]++;
  if (sentences_.empty()) return Fail("no sentences");
  figures_.push_back({"sentences", std::to_string(sentences_.size())});
  for (const std::string& corpus : preset_->corpora) {
    // A corpus that gave no sentence has no entry in `next`; operator[] then makes one with 0, and
    // the manifest shows the zero.
    figures_.push_back({"sentences of " + corpus, std::to_string(next[corpus])});
  }
  return true;
}

// Collects the texts of one installed package, taking the file names from the package's own file
// list and not from a folder scan. A listed file that is missing, unreadable, empty or cut short
// ends the build: a corpus that was quietly smaller would give another model under the same preset
// and seed.
bool ModelBuilder::ReadPackageTexts(const PackageCorpus& corpus,
                                    std::vector<std::string>* texts) {
  const std::string package = corpus.package;
  auto damaged = [&](const std::string& why) {
    return Fail("corpus package '" + package + "' is damaged: " + why +
                " (reinstall it: scripts/setup lists it)");
  };
  std::string list;
  const std::string list_path = PackageListPath(options_.system_root, package);
  if (!ReadFile(list_path, &list)) {
    return Fail("corpus package '" + package + "' is not installed (no " + list_path +
                "; scripts/setup installs it)");
  }
  const std::vector<std::string> files = CorpusFiles(corpus, list);
  if (files.empty()) {
    return damaged("its file list names no file *" + std::string(corpus.suffix) + " below " +
                   corpus.folder);
  }
  // One scratch file serves all pages in turn and is removed after each, also when decompressing
  // fails.
  const std::string scratch = DataPath("corpus.tmp");
  std::unordered_set<std::string> seen;
  long read = 0;
  for (const std::string& file : files) {
    // The same root is put before the package list and before each file named in it, so both are
    // looked up in one installation.
    const std::string path = options_.system_root + file;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return damaged("missing " + path);
    // A link's target is a file of its own in the list (or no text of
    // this package).
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) continue;
    std::string text;
    if (corpus.format == PackageCorpus::kManPage) {
      CommandResult result;
      std::string error;
      // The "--" ends gzip's options, so the path is taken as a file name whatever it starts with.
      if (!RunCommand({"gzip", "-dc", "--", path}, "", scratch, DataPath("gzip.log"), &result,
                      &error) ||
          !ReadFile(scratch, &text)) {
        std::remove(scratch.c_str());
        return damaged("cannot decompress " + path);
      }
      std::remove(scratch.c_str());
    } else if (!ReadFile(path, &text)) {
      return damaged("cannot read " + path);
    }
    if (text.empty()) return damaged("empty " + path);
    std::vector<std::string> pieces;
    if (corpus.format == PackageCorpus::kHtml) {
      // Every page of these manuals closes its html element: one that does
      // not was cut short.
      if (text.find("</html>") == std::string::npos) return damaged("cut short: " + path);
      pieces = HtmlTexts(text);
    } else {
      pieces = ManPageTexts(text);
    }
    // For a manual page this is the hash of the decompressed text, not of the compressed file, so
    // it stays the same when a page is only compressed anew.
    input_hashes_[path] = HashBytes(text);
    ++read;
    for (std::string& piece : pieces) {
      // Repeated pieces are kept once, compared without their leading white space: "  see also"
      // and "see also" count as the same. The first one found goes to `texts` with its white
      // space, and a piece of nothing but white space is dropped. The set lives for one call, so
      // the same text in two packages is kept twice.
      const size_t b = piece.find_first_not_of(" \t\r\n");
      if (b == std::string::npos) continue;
      if (seen.insert(piece.substr(b)).second) texts->push_back(std::move(piece));
    }
  }
  if (corpus.format == PackageCorpus::kManPage) {
    // One summarising line in place of a command per page; the pages are started with RunCommand
    // directly and not with Run so that they do not flood the manifest.
    commands_.push_back("gzip -dc -- <each of the " + std::to_string(read) + " pages of " +
                        package + " below " + corpus.folder + ">");
  }
  licences_[corpus.name] = package + ": " + corpus.licence;
  return true;
}

bool ModelBuilder::SplitAndCount() {
  // training_ and held_out_ hold pointers into sentences_, so from here on that vector must not
  // grow, shrink or be reordered while they are in use.
  for (const Tagged& t : sentences_) {
    const std::string key = t.corpus + ":" + std::to_string(t.index);
    // About one sentence in twenty is held out. The choice rests on nothing but the key, such as
    // "wordnet:17", and the seed, so the same corpora and seed give the same split, and another
    // seed gives another one.
    if (Hash32StringWithSeed(key.data(), key.size(), options_.seed) % 20 == 0) {
      held_out_.push_back(&t);
    } else {
      training_.push_back(&t);
    }
  }
  // Characters the layout can type, directly or by base letter.
  std::string bytes;
  const std::string layout_path = options_.layouts_dir + "/" + preset_->layout + ".pb";
  if (!ReadInput(layout_path, &bytes)) return false;
  if (!layout_.ParseFromString(bytes)) return Fail("cannot parse " + layout_path);
  std::set<char32> keys;
  for (const auto& key : layout_.key()) {
    // Keys with a code of zero or below stand for no character. The codes are lower-cased because
    // typeable compares them with lower-cased words.
    if (key.code() > 0) keys.insert(u_tolower(key.code()));
  }
  // A character passes when the layout has it or its base letter: "é" is accepted on a layout with
  // only "e", while "ß", which is its own base letter, needs a key of its own. One character that
  // fails keeps the whole word out.
  auto typeable = [&keys](const std::string& word) {
    for (char32 c : CodePoints(LowerCase(word))) {
      if (!keys.count(c) && !keys.count(BaseLetter(c))) return false;
    }
    return true;
  };
  std::map<std::string, long> counts;
  long tokens = 0;
  for (const Tagged* t : training_) {
    for (const std::string& token : t->tokens) {
      ++tokens;
      // The unknown token counts as a training token but can't become a vocabulary word.
      if (token != kUnknownToken) ++counts[token];
    }
  }
  std::vector<std::pair<std::string, long>> ranked;
  for (const auto& [word, count] : counts) {
    if (typeable(word)) ranked.push_back({word, count});
  }
  // The map yields the words in byte order and the stable sort keeps that order among equal
  // counts: b 5, a 5, c 9 becomes c, a, b. That makes the cut at vocabulary_size repeatable when
  // it falls among words of one count.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (static_cast<int>(ranked.size()) > preset_->vocabulary_size) {
    ranked.resize(preset_->vocabulary_size);
  }
  // The order is kept for good: Convert hands out word labels in it, and ApplyTapFit and
  // WriteWordFilter take the most frequent words from its front.
  vocabulary_ = std::move(ranked);
  figures_.push_back({"training sentences", std::to_string(training_.size())});
  figures_.push_back({"held-out sentences", std::to_string(held_out_.size())});
  figures_.push_back({"training tokens", std::to_string(tokens)});
  // Counts the distinct words before the typeable test and the cut, so it can be larger than the
  // vocabulary that follows.
  figures_.push_back({"list words in the training text", std::to_string(counts.size())});
  figures_.push_back({"vocabulary", std::to_string(vocabulary_.size())});
  return true;
}

bool ModelBuilder::WriteTexts() {
  // Hashed: a lookup per token of the whole text (the history counts are
  // ordered where they are used, so hash order never shows).
  std::unordered_set<std::string> vocabulary;
  vocabulary.reserve(vocabulary_.size());
  for (const auto& entry : vocabulary_) vocabulary.insert(entry.first);
  // Declared outside the lambda so that its storage is reused for each pair of the text instead of
  // being allocated anew.
  std::string bigram;
  auto write = [&](const std::vector<const Tagged*>& sentences, const std::string& path,
                   bool count_histories) {
    std::string out;
    // Pointers save a copy of each token. They point into sentences_ or at the two constants of
    // this call, all of which outlive the loop body.
    std::vector<const std::string*> words;
    const std::string sentence_start = "<s>", unknown = kUnknownToken;
    for (const Tagged* t : sentences) {
      words.assign(1, &sentence_start);
      for (const std::string& token : t->tokens) {
        // A word outside the vocabulary is written as the unknown token, so the estimator sees
        // just the vocabulary and that one token, and a history through such a word is counted
        // under it too.
        words.push_back(vocabulary.count(token) ? &token : &unknown);
      }
      if (count_histories) {
        // Counts every single word and adjacent pair as a history. The sentence "a b" adds one
        // each to "<s>", "<s> a", "a", "a b" and "b". The end marker is not in `words`, since
        // nothing is predicted after it. WritePredictionsFor picks its states from these counts.
        for (size_t i = 0; i < words.size(); ++i) {
          ++history_counts_[*words[i]];
          if (i + 1 < words.size()) {
            bigram.assign(*words[i]).append(" ").append(*words[i + 1]);
            ++history_counts_[bigram];
          }
        }
      }
      for (const std::string* word : words) {
        out += *word;
        out += ' ';
      }
      out += "</s>\n";
    }
    return WriteFile(path, out);
  };
  // Histories are counted for the training text alone, so the held-out text has no say in which
  // states get predictions.
  if (!write(training_, DataPath("train.txt"), true) ||
      !write(held_out_, DataPath("heldout.txt"), false)) {
    return Fail("cannot write the texts");
  }
  std::string vocab;
  for (const auto& [word, count] : vocabulary_) vocab += word + "\t" + std::to_string(count) + "\n";
  if (!WriteFile(DataPath("vocabulary.txt"), vocab)) return Fail("cannot write the vocabulary");
  return true;
}

bool ModelBuilder::Estimate() {
  arpa_path_ = DataPath("lm.arpa");
  // A trigram model, which fits the histories of one and two words that WriteTexts has counted.
  if (!EstimateText(DataPath("train.txt"), 3, arpa_path_, !preset_->plain_shift_beta,
                    preset_->keep_singletons)) {
    return false;
  }
  if (preset_->prune_threshold > 0) {
    std::ostringstream threshold;
    // A stream prints a small threshold in short scientific form, 1e-08 for instance, where
    // std::to_string would give 0.000000 and the pruning would lose its threshold.
    threshold << preset_->prune_threshold;
    const std::string pruned = DataPath("lm.pruned.arpa");
    if (!Run("prune", {options_.irstlm_bin + "/prune-lm", "--threshold=" + threshold.str(),
                       arpa_path_, pruned},
             DataPath("prune.out"))) {
      return false;
    }
    // Convert reads whatever arpa_path_ names, so from here on the pruned file takes the place of
    // the full one, which stays in data/. With a threshold of zero or less the full file is used.
    arpa_path_ = pruned;
  }
  figures_.push_back({"size of " + arpa_path_.substr(arpa_path_.rfind('/') + 1),
                      std::to_string(FileSize(arpa_path_))});
  return true;
}

bool ModelBuilder::EstimateText(const std::string& text, int order, const std::string& arpa,
                                bool modified, bool keep_singletons) {
  // Modified shift-beta smoothing; the estimator refuses it when the
  // unigram count-of-counts are too few (a small vocabulary of frequent
  // words), and plain shift-beta takes over.
  std::string smoothing = "msb";
  // Tries "msb" first and "sb" second. With `modified` false the first is skipped, leaving one
  // attempt. Both write the same ARPA file and log, so what remains on disk is from the last
  // attempt.
  for (const char* lm : {"msb", "sb"}) {
    if (!modified && std::string(lm) == "msb") continue;
    smoothing = lm;
    std::vector<std::string> args = {options_.irstlm_bin + "/tlm", "-tr=" + text,
                                     "-n=" + std::to_string(order), std::string("-lm=") + lm,
                                     "-bo=yes", "-o=" + arpa};
    if (keep_singletons) args.push_back("-ps=no");
    if (Run("estimate", args, DataPath("estimate.out"))) {
      // After a fallback error_ still holds the failure of the first attempt; it is cleared
      // because the step has now succeeded.
      error_.clear();
      break;
    }
    std::string log;
    // Goes on to the second method only when the first failed with this one message in its log.
    // Every other failure, and any failure of "sb", returns at once with the error Run has set.
    if (std::string(lm) == "sb" || !ReadFile(DataPath("estimate.log"), &log) ||
        log.find("count-of-counts cannot be estimated") == std::string::npos) {
      return false;
    }
  }
  figures_.push_back({"smoothing", smoothing + (keep_singletons ? ", singletons kept" : "")});
  return true;
}

bool ModelBuilder::Convert() {
  ArpaModel arpa;
  std::string error;
  if (!ReadArpaFile(arpa_path_, &arpa, &error)) return Fail(error);
  for (int k = 1; k <= arpa.order(); ++k) {
    figures_.push_back({std::to_string(k) + "-grams", std::to_string(arpa.orders[k - 1].size())});
  }
  // lm.sym: the reserved symbols, then the vocabulary by count.
  words_ = std::make_unique<::fst::SymbolTable>("lm.sym");
  // The reserved symbols take fixed labels. The words added after them without a label each get
  // the next free one, so labels rise as counts fall until the decoder's lexicon renumbers them.
  words_->AddSymbol("<epsilon>", kEpsilonLabel);
  words_->AddSymbol("<S>", kSentenceStartLabel);
  words_->AddSymbol("</S>", kSentenceEndLabel);
  words_->AddSymbol("<UNK>", kUnknownLabel);
  for (const auto& entry : vocabulary_) words_->AddSymbol(entry.first);
  // The symbol table has to be complete here, since the conversion takes the label of each ARPA
  // word from it. lm_ stays in memory for the lexicon, accumulator, predictions, variants and
  // evaluation steps.
  lm_ = ArpaToFst(arpa, *words_, &error);
  if (!lm_) return Fail(arpa_path_ + ": " + error);
  ::fst::ConstFst<StdArc> lm(*lm_);
  ::fst::FstWriteOptions options(ModelPath("lm.fst"));
  {
    std::ofstream out(ModelPath("lm.fst.tmp"), std::ios::binary | std::ios::trunc);
    if (!lm.Write(out, options) || !out.good()) return Fail("cannot write lm.fst");
  }
  if (std::rename(ModelPath("lm.fst.tmp").c_str(), ModelPath("lm.fst").c_str()) != 0) {
    return Fail("cannot write lm.fst");
  }
  // Sizes of the other forms, for the manifest.
  std::ostringstream vector_image, ngram_image;
  lm_->Write(vector_image, ::fst::FstWriteOptions("vector"));
  ::fst::NGramFst<StdArc> ngram(*lm_);
  // The n-gram form cannot hold every LM. If the conversion sets the error property nothing is
  // written to the image, and the size in the manifest reads 0.
  if (!ngram.Properties(::fst::kError, false)) {
    ngram.Write(ngram_image, ::fst::FstWriteOptions("ngram"));
  }
  figures_.push_back({"lm.fst states", std::to_string(lm_->NumStates())});
  figures_.push_back({"lm.fst size as vector", std::to_string(vector_image.str().size())});
  figures_.push_back({"lm.fst size as const", std::to_string(FileSize(ModelPath("lm.fst")))});
  figures_.push_back({"lm.fst size as ngram", std::to_string(ngram_image.str().size())});
  return true;
}

// Spells a word in key ids, lower-cased, so "Anna" and "anna" give the same ids. False means an
// empty word or a character without a key symbol, and `ids` may then hold the part spelled so far.
// keys_ must have been made by MakeKeySymbols first.
bool ModelBuilder::KeyIds(const std::string& word, std::vector<int>* ids) const {
  ids->clear();
  for (char32 c : CodePoints(LowerCase(word))) {
    char buffer[8];
    const int n = EncodeUTF8Codepoint(c, buffer);
    const int64_t id = keys_->Find(std::string(buffer, n));
    if (id == ::fst::kNoSymbol) return false;
    ids->push_back(static_cast<int>(id));
  }
  return !ids->empty();
}

bool ModelBuilder::WriteSymbols() {
  // The key table is built from the vocabulary's characters, so it has to wait for SplitAndCount;
  // the lexicon, literals and spatial bundle steps all use it afterwards.
  MakeKeySymbols();
  if (!words_->WriteText(ModelPath("lm.sym")) || !keys_->WriteText(ModelPath("keys.sym"))) {
    return Fail("cannot write the symbol tables");
  }
  keyboard::decoder::CompactSymbolTable compact(*words_);
  if (!compact.Write(ModelPath("lm.csym"))) return Fail("cannot write lm.csym");
  figures_.push_back({"lm.sym size", std::to_string(FileSize(ModelPath("lm.sym")))});
  figures_.push_back({"lm.csym size", std::to_string(FileSize(ModelPath("lm.csym")))});
  figures_.push_back({"keys.sym symbols", std::to_string(keys_->NumSymbols())});
  return true;
}

void ModelBuilder::MakeKeySymbols() {
  // keys.sym: ids 1-9 stay empty, 10 is "sil", then a-z, the apostrophe,
  // then every other character of the lower-cased vocabulary by code point.
  keys_ = std::make_unique<::fst::SymbolTable>("keys.sym");
  keys_->AddSymbol("<epsilon>", 0);
  // Symbols added without an id continue after the highest one: "a" is 11, "z" 36, the apostrophe
  // 37, and the other characters start at 38. If those are "ä" and "ß", "ß" (U+00DF) gets 38 and
  // "ä" (U+00E4) gets 39, because the set is ordered by code point and not by first use.
  keys_->AddSymbol("sil", 10);
  for (char c = 'a'; c <= 'z'; ++c) keys_->AddSymbol(std::string(1, c));
  keys_->AddSymbol("'");
  std::set<char32> others;
  for (const auto& entry : vocabulary_) {
    for (char32 c : CodePoints(LowerCase(entry.first))) {
      if (!(c >= 'a' && c <= 'z') && c != '\'') others.insert(c);
    }
  }
  for (char32 c : others) {
    char buffer[8];
    keys_->AddSymbol(std::string(buffer, EncodeUTF8Codepoint(c, buffer)));
  }
}

bool ModelBuilder::WriteLexicon() {
  // A trie over the key ids; the word label rides on the last letter's
  // arc, so case variants share their path up to it.
  ::fst::StdVectorFst trie;
  const int root = trie.AddState();
  trie.SetStart(root);
  // Maps a state and key id to the child that inner letters share. Last letters are not entered,
  // so a word that is a prefix of another ("car" and "cart") has its own end arc beside the arc
  // that leads on.
  std::map<std::pair<int, int>, int> children;
  std::vector<int> ids;
  for (int64_t label = kFirstWordLabel; label < words_->AvailableKey(); ++label) {
    const std::string word = words_->Find(label);
    if (word.empty()) continue;
    if (!KeyIds(word, &ids)) return Fail("no key ids for '" + word + "'");
    int state = root;
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
      auto it = children.find({state, ids[i]});
      if (it == children.end()) {
        const int child = trie.AddState();
        trie.AddArc(state, StdArc(ids[i], 0, StdArc::Weight::One(), child));
        it = children.emplace(std::make_pair(state, ids[i]), child).first;
      }
      state = it->second;
    }
    const int end = trie.AddState();
    trie.SetFinal(end, StdArc::Weight::One());
    // "cat" and "Cat" share the states for "c" and "a" and then have two "t" arcs, one per word
    // label. Each word gets its own end state here, and the minimisation below merges them.
    // Encoding the label pairs first lets it treat the trie as an acceptor, so each word label
    // stays on its last letter.
    trie.AddArc(state, StdArc(ids.back(), static_cast<int>(label), StdArc::Weight::One(), end));
  }
  ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
  ::fst::Encode(&trie, &encoder);
  ::fst::Minimize(&trie);
  ::fst::Decode(&trie, encoder);
  ::fst::ArcSort(&trie, ::fst::OLabelCompare<StdArc>());
  ::fst::ConstFst<StdArc> lexicon(trie);
  {
    std::ofstream out(ModelPath("lexicon.fst.tmp"), std::ios::binary | std::ios::trunc);
    if (!lexicon.Write(out, ::fst::FstWriteOptions(ModelPath("lexicon.fst"))) || !out.good()) {
      return Fail("cannot write lexicon.fst");
    }
  }
  if (std::rename(ModelPath("lexicon.fst.tmp").c_str(), ModelPath("lexicon.fst").c_str()) != 0) {
    return Fail("cannot write lexicon.fst");
  }
  figures_.push_back({"lexicon.fst states", std::to_string(lexicon.NumStates())});
  figures_.push_back({"lexicon.fst size", std::to_string(FileSize(ModelPath("lexicon.fst")))});
  return true;
}

// Builds the letter model that prices a spelling outside the vocabulary, as an acceptor over the
// literal symbols of `words`. The labels come from `words`, the numbering the result must match,
// while the letter statistics come from the words in words_. Returns null when a marker or a key's
// literal symbol is absent from `words`.
std::unique_ptr<::fst::StdVectorFst> ModelBuilder::MakeLiteralsFst(
    const ::fst::SymbolTable& words) const {
  namespace kd = keyboard::decoder;
  const kd::LiteralSymbols form(*keys_, words);
  const int64_t begin = form.oov_begin_label(), end = form.oov_end_label();
  if (begin < 0 || end < 0) return nullptr;
  // Key ids in the order of their states; index 0 stands for the edges of
  // a spelling (its start before the first key, its end after the last).
  std::vector<int64_t> keys = {0}, labels = {end};
  std::map<int64_t, size_t> index;
  for (int64_t id = kFirstKeyId; id < keys_->AvailableKey(); ++id) {
    const std::string key = keys_->Find(id);
    if (key.empty() || key == bikey::kSilenceSymbol) continue;
    const int64_t label = words.Find(kd::MakeLiteralSymbol(form, key));
    if (label == ::fst::kNoSymbol) return nullptr;
    // The index is taken before the push, so it is the position the key is about to get. `keys`
    // and `labels` run in parallel: the first key has index 1 and state 3, the second index 2 and
    // state 4. Position 0 carries the end marker's label, so closing a spelling needs no special
    // case when labels are chosen.
    index[id] = keys.size();
    keys.push_back(id);
    labels.push_back(label);
  }
  // Letter pairs of the vocabulary's words, each word once: a spelling the
  // vocabulary lacks is a name or a rare word far more often than a
  // frequent one, so the words' running text would weigh it wrongly.
  const size_t k = keys.size();
  std::vector<std::vector<double>> pairs(k, std::vector<double>(k, 0));
  std::vector<double> singles(k, 0);
  std::vector<int> ids;
  for (int64_t label = kFirstWordLabel; label < words_->AvailableKey(); ++label) {
    const std::string word = words_->Find(label);
    if (word.empty() || !KeyIds(word, &ids)) continue;
    size_t previous = 0;
    for (int id : ids) {
      const size_t current = index.count(id) ? index[id] : 0;
      if (current == 0) break;
      // For the word "ab" this adds the pairs edge-a and a-b, and the lines after the loop add
      // b-edge. `singles` then holds one each for a, b and the edge, so its entry 0 is the number
      // of words counted.
      ++pairs[previous][current];
      ++singles[current];
      previous = current;
    }
    ++pairs[previous][0];
    ++singles[0];
  }
  // Witten-Bell: each letter's successors interpolated with the add-one
  // letter shares, so that every pair stays typeable; then half and half
  // with those shares, so that a spelling unlike any word (an acronym)
  // costs little more than its letters alone.
  double total = 0;
  for (double count : singles) total += count;
  std::vector<double> share(k);
  // Adding one to every count keeps a key that no word uses from having share 0, and so an
  // infinite cost. With k added below the line the shares still sum to 1.
  for (size_t c = 0; c < k; ++c) share[c] = (singles[c] + 1) / (total + k);
  // Take the words "ab" and "aa". The shares are a 4/9, b 2/9, edge 3/9, and after "a" come three
  // kinds of successor, once each. The pair a-b gets (1 + 3 * 2/9) / (3 + 3) = 0.278, the mean
  // with b's share is 0.25, and the cost is -ln 0.25 = 1.386. A key with no successor on record
  // would divide by zero, so it takes the plain share.
  auto cost = [&](size_t previous, size_t current) {
    double seen = 0, kinds = 0;
    for (double count : pairs[previous]) {
      seen += count;
      kinds += count > 0;
    }
    const double pair = kinds == 0 ? share[current]
                                   : (pairs[previous][current] + kinds * share[current]) /
                                         (seen + kinds);
    return static_cast<float>(-std::log((pair + share[current]) / 2));
  };
  // local state 0 --0x86--> 2 --literal--> the state of its key
  // --literal--> ... --0x87--> 1; the composite LM enters at 0 from the
  // unigram state and returns from 1. A key's state is 2 + its index.
  auto literals = std::make_unique<::fst::StdVectorFst>();
  // One entry, one exit, and a state for each of the k positions, the edge position being the
  // state in which a spelling has no key yet.
  for (size_t s = 0; s < k + 2; ++s) literals->AddState();
  literals->SetStart(0);
  literals->AddArc(0, StdArc(begin, begin, StdArc::Weight::One(), 2));
  for (size_t previous = 0; previous < k; ++previous) {
    for (size_t current = 0; current < k; ++current) {
      if (previous == 0 && current == 0) continue;  // a spelling has a key
      // Current 0 closes the spelling: the arc carries the end marker and leads to state 1. Any
      // other arc leads to the state of its key, so with the first two keys a and b, the pair a-b
      // runs from state 3 to state 4 and a doubled a loops on state 3.
      const int next = current == 0 ? 1 : static_cast<int>(2 + current);
      literals->AddArc(2 + previous,
                       StdArc(labels[current], labels[current], cost(previous, current), next));
    }
  }
  ::fst::ArcSort(literals.get(), ::fst::ILabelCompare<StdArc>());
  return literals;
}

// Writes the model in the form the decoder searches: a lexicon whose input labels are pairs of
// keys, and an LM and symbols renumbered to match it. The symbols are completed first, then the
// lexicon is built with them, then everything is renumbered together, and only after that are the
// files that contain word labels written.
bool ModelBuilder::WriteDecoderModel() {
  namespace kd = keyboard::decoder;
  // One more than the highest key id. The pair labels are computed with this number, so every call
  // below has to pass the same `n`; the test that follows keeps it within what the label
  // convention can encode.
  const int64_t n = keys_->AvailableKey();
  const int64_t silence = keys_->Find(bikey::kSilenceSymbol);
  if (silence == ::fst::kNoSymbol || n > bikey::kMaxKeySymbols) {
    return Fail("keys.sym has no \"sil\" or too many keys for the label convention");
  }
  // The word symbols gain a literal symbol per typed key and the markers
  // around an out-of-vocabulary spelling.
  auto words = std::make_unique<::fst::SymbolTable>(*words_);
  const kd::LiteralSymbols form(*keys_, *words_);
  std::vector<std::pair<int64_t, int64_t>> literal_keys;  // key id, literal label
  for (int64_t id = kFirstKeyId; id < n; ++id) {
    const std::string key = keys_->Find(id);
    if (key.empty() || key == bikey::kSilenceSymbol) continue;
    literal_keys.push_back({id, words->AddSymbol(kd::MakeLiteralSymbol(form, key))});
  }
  // Both markers have to be in the table before MakeLiteralsFst is called, which gives up without
  // them.
  const int64_t oov_begin = words->AddSymbol(kOovBeginSymbol);
  const int64_t oov_end = words->AddSymbol(kOovEndSymbol);
  // The user's words are spelled to their FST in character symbols: one per
  // typed key and per character that may be left out of a word, and the
  // two that end a spelling, a tapped "sil" or the closure.
  kd::fst::FstModelParams params;
  // Reads model/params.pb, because the decoder's own copy is not written until the end of this
  // step.
  if (!ReadModelParams(&params)) return false;
  std::map<int64_t, int64_t> char_keys;  // key id, character label
  for (const auto& [key, literal] : literal_keys) {
    // A user's word is spelled folded ("schön" as "schon"): the "ö" key
    // gives the character "o", as the "o" key does.
    char_keys[key] = words->AddSymbol(kd::MakeCharSymbol(FoldedKey(keys_->Find(key))));
  }
  for (const std::string& c : params.oov_optional_characters()) {
    // AddSymbol returns the existing label for a symbol that is already there, so a character that
    // a key has already brought in does not get a second one.
    words->AddSymbol(kd::MakeCharSymbol(c));
  }
  const int64_t char_silence = words->AddSymbol(kd::MakeCharSymbol(bikey::kSilenceSymbol));
  const int64_t char_closure = words->AddSymbol(kd::MakeCharSymbol("[[closure]]"));

  // The lexicon: (3, k1), (k1, k2), ..., (k(n-1), kn) with the word on the
  // last arc, a doubled letter's pair also as the gesture repeat label
  // beside it, then an optional (kn, sil) over the word-break frames; and
  // a literal spelling (3, k1), (2, k2), ..., (2, kn) between the markers,
  // the opening one on the literal entry label (bikey-labels.h), with the
  // same optional (kn, sil) after the closing one. A word that ended on the
  // word-break frames may be followed by the next word: the runtime decodes
  // every word of its streaming range in one touch sequence, the space taps
  // between them included, and a lexicon of one word could only read such a
  // sequence as one long word that swallowed the space ("might the" as
  // "nightmare"). The loop costs nothing here (every lexicon form is
  // unweighted); what a space tap read as a letter costs instead is the
  // spatial model's missing_space_cost.
  ::fst::StdVectorFst lexicon;
  // The root begins a word. "done" ends a user's word that is closed without a space. "spaced" is
  // reached over the word-break frames; it is final too, and its epsilon arc goes back to the root
  // for the next word.
  const int root = lexicon.AddState();
  const int done = lexicon.AddState();
  const int spaced = lexicon.AddState();
  lexicon.SetStart(root);
  lexicon.SetFinal(done, StdArc::Weight::One());
  lexicon.SetFinal(spaced, StdArc::Weight::One());
  lexicon.AddArc(spaced, StdArc(0, 0, StdArc::Weight::One(), root));
  std::map<int64_t, int> after_last_key;  // key id -> state after a word ending in it
  // Makes, on first use, one state per last key, shared by all words and spellings that end in it.
  // The state is final in itself and also has the (key, sil) arc to "spaced", which is what makes
  // the space after a word optional.
  auto after_last = [&](int64_t key) {
    auto end = after_last_key.find(key);
    if (end == after_last_key.end()) {
      const int s = lexicon.AddState();
      lexicon.SetFinal(s, StdArc::Weight::One());
      lexicon.AddArc(s, StdArc(bikey::PairLabel(key, silence, n), 0, StdArc::Weight::One(), spaced));
      end = after_last_key.emplace(key, s).first;
    }
    return end->second;
  };
  // Keyed by the input label and not by the key alone. The label already contains the key before,
  // and within one state that is the same for all, so the words share their beginnings as in a
  // plain trie.
  std::map<std::pair<int, int64_t>, int> children;
  std::vector<int> ids;
  for (int64_t label = kFirstWordLabel; label < words_->AvailableKey(); ++label) {
    const std::string word = words_->Find(label);
    if (word.empty()) continue;
    if (!KeyIds(word, &ids)) return Fail("no key ids for '" + word + "'");
    int state = root;
    // Inner letters carry no word. "cat" goes over the start label of c and the pair (c, a) here,
    // and the pair (a, t) with the word on it is added after the loop.
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
      const int64_t in = i == 0 ? bikey::WordStartLabel(ids[0], n)
                                : bikey::PairLabel(ids[i - 1], ids[i], n);
      auto it = children.find({state, in});
      if (it == children.end()) {
        const int child = lexicon.AddState();
        lexicon.AddArc(state, StdArc(in, 0, StdArc::Weight::One(), child));
        // In "hello" the second l gets its repeat arc here, beside the pair (l, l) and to the same
        // child, so either reading continues the word. It is made together with the child, so
        // words that share the beginning do not add it twice.
        if (i > 0 && ids[i] == ids[i - 1]) {
          lexicon.AddArc(state,
                         StdArc(bikey::kGestureRepeatLabel, 0, StdArc::Weight::One(), child));
        }
        it = children.emplace(std::make_pair(state, in), child).first;
      }
      state = it->second;
    }
    // A one-letter word has no pair, so its start label carries the word itself.
    const size_t last = ids.size() - 1;
    const int64_t in = last == 0 ? bikey::WordStartLabel(ids[0], n)
                                 : bikey::PairLabel(ids[last - 1], ids[last], n);
    const int end = after_last(ids[last]);
    lexicon.AddArc(state, StdArc(in, label, StdArc::Weight::One(), end));
    // The doubled letter at the very end, as in "all": the repeat arc must carry the word label
    // too, or that reading would reach the end state without giving a word.
    if (last > 0 && ids[last] == ids[last - 1]) {
      lexicon.AddArc(state, StdArc(bikey::kGestureRepeatLabel, label, StdArc::Weight::One(), end));
    }
  }
  // A spelling remembers its last key, so that a space tapped after it
  // passes the word-break frames on (kn, sil) as a word's last key does.
  const int spelling = lexicon.AddState();
  lexicon.AddArc(root,
                 StdArc(bikey::kLiteralEntryLabel, oov_begin, StdArc::Weight::One(), spelling));
  std::map<int64_t, int> spelled;  // last key id -> state
  // All these states are made before any arc between them, since each key can be followed by each
  // other key, also by one later in the list. The closing marker is given on an epsilon input, so
  // it uses up no frame of the touch sequence.
  for (const auto& entry : literal_keys) {
    const int64_t key = entry.first;
    spelled[key] = lexicon.AddState();
    lexicon.AddArc(spelled[key], StdArc(0, oov_end, StdArc::Weight::One(), after_last(key)));
  }
  // The first tap of a word has a key frame only, so a literal's first key
  // must leave in the frame it enters, as a word's does; every later tap
  // brings a transition frame and a key frame, which (2, key) spans.
  for (const auto& [key, literal] : literal_keys) {
    lexicon.AddArc(spelling, StdArc(bikey::WordStartLabel(key, n), literal,
                                    StdArc::Weight::One(), spelled[key]));
    const int64_t in = bikey::PairLabel(bikey::kLiteralWordStart, key, n);
    // Links the state of every key to this one, the key's own state included, so doubled letters
    // can be spelled. The arcs grow with the square of the number of keys; the input label does
    // not depend on the key before, which is why (2, key) can be computed once outside the loop.
    for (const auto& entry : literal_keys) {
      lexicon.AddArc(spelled[entry.first], StdArc(in, literal, StdArc::Weight::One(), spelled[key]));
    }
  }
  // A character spelling: the keys as a word spells them, so that a user's
  // word costs what a model word of the same keys costs spatially, each key
  // giving its character symbol (except a doubled letter in a trace: the
  // spelling has no repeat label, so a user's word pays its second key as
  // the model's words did before they had one). Only the user's words FST
  // reads these, so without user words the search drops them at their
  // first key.
  std::map<int64_t, int> after_char;  // key id -> state after its character
  // As with the literal spellings, the states come first because the arcs below join every key
  // with every other.
  for (const auto& [key, label] : char_keys) after_char[key] = lexicon.AddState();
  for (const auto& [key, label] : char_keys) {
    const int from = after_char[key];
    lexicon.AddArc(root, StdArc(bikey::WordStartLabel(key, n), label, StdArc::Weight::One(), from));
    for (const auto& [next, next_label] : char_keys) {
      // Uses real key pairs, unlike the literal spellings above, whose pairs all start from the
      // same reserved id. That makes the spatial cost the one a model word with these keys would
      // have.
      lexicon.AddArc(from, StdArc(bikey::PairLabel(key, next, n), next_label,
                                  StdArc::Weight::One(), after_char[next]));
    }
    // A spelling ends in one of two ways: over the word-break frames, giving the "sil" character
    // and allowing another word, or on an epsilon that gives the closure character and stops in
    // "done".
    lexicon.AddArc(from, StdArc(bikey::PairLabel(key, silence, n), char_silence,
                                StdArc::Weight::One(), spaced));
    lexicon.AddArc(from, StdArc(0, char_closure, StdArc::Weight::One(), done));
  }
  ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
  ::fst::Encode(&lexicon, &encoder);
  ::fst::Minimize(&lexicon);
  ::fst::Decode(&lexicon, encoder);
  ::fst::ArcSort(&lexicon, ::fst::OLabelCompare<StdArc>());

  // The LM and the symbols take the lexicon's word numbering.
  ::fst::StdVectorFst lm(*lm_);
  // Changes `lm` and `words` along with the lexicon it returns. From here on labels taken from
  // words_ or lm_ do not fit the decoder's files, and everything that stores a word label must use
  // `lm` and `*words`. Working on a copy of lm_ leaves the original for the later steps.
  auto lookahead = speech_decoder::keyboard::MakeLookaheadLexicon(lexicon, {&lm}, &words);
  if (!WriteFst(*lookahead, DecoderPath("lexicon.fst"))) return Fail("cannot write decoder/lexicon.fst");
  if (!WriteFst(::fst::ConstFst<StdArc>(lm), DecoderPath("lm.fst"))) {
    return Fail("cannot write decoder/lm.fst");
  }
  // Must come after the renumbering, since it looks up the literal labels in `*words`.
  auto literals = MakeLiteralsFst(*words);
  if (!literals || !WriteFst(::fst::ConstFst<StdArc>(*literals), DecoderPath("literals.fst"))) {
    return Fail("cannot write decoder/literals.fst");
  }
  if (!words->WriteText(DecoderPath("lm.sym")) || !keys_->WriteText(DecoderPath("keys.sym")) ||
      !kd::CompactSymbolTable(*words).Write(DecoderPath("lm.csym"))) {
    return Fail("cannot write the decoder model's symbol tables");
  }
  for (const char* file : {"emoji_prefix_search_table.bin", "word_prefix_filter.sym"}) {
    // A file that model/ does not have is not an error: a preset without filter words makes no
    // word filter.
    if (FileSize(ModelPath(file)) >= 0 && !CopyFile(ModelPath(file), DecoderPath(file))) {
      return Fail(std::string("cannot copy ") + file);
    }
  }
  // The order counts: the accumulator and the predictions read decoder/params.pb, which the first
  // call writes. Parameters are made anew and not copied from model/ because their phrases are
  // stored as word labels.
  if (!WriteParamsFor(*words, "decoder", "decoder.params") ||
      !WriteAccumulatorFor(lm, "decoder") || !WritePredictionsFor(lm, *words, "decoder")) {
    return false;
  }
  figures_.push_back({"decoder/lexicon.fst states", std::to_string(lookahead->NumStates())});
  figures_.push_back({"decoder/lexicon.fst size", std::to_string(FileSize(DecoderPath("lexicon.fst")))});
  // Kept in memory for WriteLexiconVariants, which stores the same lexicon in other forms.
  decoder_lexicon_ = std::move(lookahead);
  return true;
}

bool ModelBuilder::WriteLexiconVariants() {
  for (const std::string& type : nl_lexicon::WritableLookAheadTypes()) {
    // No reader knows this type by name: it exists only in memory.
    if (type == speech::kStdConstOLabelLookAheadFstType) continue;
    const std::string path = options_.out_dir + "/variants/lexicon." + type + ".fst";
    std::string error;
    // Removed first because a form may fail to be written below without ending the build; a file
    // from an earlier build would otherwise stay and be hashed in the manifest as if it belonged
    // to this one.
    std::remove(path.c_str());
    if (nl_lexicon::WriteLookAheadLexiconFile(*decoder_lexicon_, type, path, nullptr, &error)) {
      figures_.push_back({"variants/lexicon." + type + ".fst size", std::to_string(FileSize(path))});
    } else {
      // A form too small for this lexicon (the low-order compactor's label
      // limits) is a figure, not a failure.
      figures_.push_back({"variants/lexicon." + type + ".fst", "not written: " + error});
    }
  }
  return true;
}

bool ModelBuilder::WriteLmVariants() {
  speech::RegisterLookAheadLexiconFsts();
  // The decoder's LM in the quantized n-gram form: it takes lm.fst's place
  // beside the same lm.sym and literals.fst.
  std::unique_ptr<::fst::Fst<StdArc>> decoder_lm = speech::ReadModelFst(DecoderPath("lm.fst"));
  if (!decoder_lm) return Fail("cannot read decoder/lm.fst");
  // Convert looks the type up by name and returns null for one it does not know, hence the null
  // test before the write.
  std::unique_ptr<::fst::Fst<StdArc>> compact_lm(::fst::Convert(*decoder_lm, "compact_lm"));
  const std::string lm_path = options_.out_dir + "/" + kCompactLmVariant;
  if (!compact_lm || !compact_lm->Write(lm_path)) return Fail("cannot write " + lm_path);
  figures_.push_back({kCompactLmVariant + std::string(" size"), std::to_string(FileSize(lm_path))});
  // The word LM spelled in letters under each of its histories, stored as
  // the compact composed lexicon-LM.
  std::string error;
  // Built from lm_ and words_, so this variant has the word numbering of model/, unlike the
  // compact LM above, which has the decoder's.
  std::unique_ptr<::fst::StdVectorFst> source = nl_lexicon::BuildLexiconLmSource(*lm_, *words_, &error);
  if (!source) return Fail("no lexicon-LM source: " + error);
  figures_.push_back({"lexicon-LM source states", std::to_string(source->NumStates())});
  std::unique_ptr<::fst::Fst<StdArc>> composed(
      ::fst::Convert(*source, "compact_composed_lexicon_lm"));
  // Frees the source before the write, as it is no longer needed once converted and both would
  // otherwise be held at once.
  source.reset();
  const std::string composed_path = options_.out_dir + "/" + kComposedLexiconLmVariant;
  // A conversion can also return an FST with the error property set, so a non-null result is not
  // yet a good one.
  if (!composed || composed->Properties(::fst::kError, false) || !composed->Write(composed_path)) {
    return Fail("cannot write " + composed_path);
  }
  figures_.push_back(
      {kComposedLexiconLmVariant + std::string(" size"), std::to_string(FileSize(composed_path))});
  return true;
}

bool ModelBuilder::WritePackedModel() {
  namespace kf = keyboard::decoder::fst;
  // Packs what is on disk in decoder/, so all its files and both neural bundles have to be
  // finished. The model is then written as one file, loaded back as a test, and compressed.
  std::unique_ptr<kf::FstModel> model = kf::FstModel::LoadFromDirectory(options_.out_dir + "/decoder");
  if (!model) return Fail("the model bundle cannot load decoder/");
  // The key table read from text is named after its path, and the packed
  // file stores the name: the same name wherever the model is built.
  auto keys = std::make_unique<::fst::SymbolTable>(*model->key_symbols());
  keys->SetName("keys.sym");
  model->set_key_symbols(std::move(keys));
  std::string error;
  if (!AddNeuralBundles(options_.out_dir + "/decoder", model.get(), &error)) return Fail(error);
  const std::string packed = PackedPath(kPackedModelFile);
  if (!model->Write(packed)) return Fail("cannot write packed/" + std::string(kPackedModelFile));
  // The accumulator file beside the packed model is made now, so that tests
  // loading the shared file at once never race to create it.
  const std::string accumulator = PackedAccumulatorFile();
  // An accumulator from an earlier build is removed, so that the load below has to make one for
  // this packed file; the test after it fails the build when there is none.
  std::remove(PackedPath(accumulator).c_str());
  std::unique_ptr<kf::FstModel> loaded = kf::FstModel::LoadFromFile(packed);
  if (!loaded || !loaded->lm_accumulator_data()) {
    return Fail("the packed model does not load with its accumulator");
  }
  std::string bytes;
  if (!ReadFile(packed, &bytes)) return Fail("cannot read " + packed);
  // The bound is the worst case for this input size, so the encoder has room even for data that
  // does not shrink. The string is cut to the true size afterwards.
  std::string xz(lzma_stream_buffer_bound(bytes.size()), '\0');
  size_t size = 0;
  // One thread and a fixed preset: the same bytes in give the same bytes out.
  // The fastest preset: the copy is 14% larger than at the default, in a
  // fifth of the build time.
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              reinterpret_cast<uint8_t*>(&xz[0]), &size, xz.size()) != LZMA_OK) {
    return Fail("xz cannot compress the packed model");
  }
  xz.resize(size);
  if (!WriteFile(PackedPath(kPackedDictFile), xz)) {
    return Fail("cannot write packed/" + std::string(kPackedDictFile));
  }
  figures_.push_back({"packed/" + std::string(kPackedModelFile) + " size",
                      std::to_string(bytes.size())});
  figures_.push_back({"packed/" + std::string(kPackedDictFile) + " size", std::to_string(size)});
  return true;
}

// The content version is part of the name, so a model file m at version 7 gives "m.7.lm.acc", and
// raising the version makes the old file's name no longer match.
std::string PackedAccumulatorFile() {
  return std::string(kPackedModelFile) + "." + std::to_string(kContentVersion) + ".lm.acc";
}

// Gives the parameters of model/ with the builder's changes to them already applied, as
// WriteParamsFor patches the file before it returns.
bool ModelBuilder::ReadModelParams(keyboard::decoder::fst::FstModelParams* params) {
  std::string bytes;
  if (!ReadFile(ModelPath("params.pb"), &bytes) || !params->ParseFromString(bytes)) {
    return Fail("cannot read model/params.pb");
  }
  return true;
}

bool ModelBuilder::WriteSpatialBundle() {
  std::string error;
  keyboard::decoder::fst::FstModelParams params;
  if (!ReadModelParams(&params)) return false;
  Label1Costs label1;
  // Taken from the parameters so that the bundle and the parameter file agree on these two costs.
  label1.tap = params.bikey_model_params().tap_label1_cost();
  label1.gesture = params.bikey_model_params().gesture_label1_cost();
  auto bundle = GaussianSpatialBundle(layout_, preset_->layout, *keys_, label1, &error);
  if (bundle == nullptr) return Fail(error);
  // The library's networks are read-only; the tools' writer is installed
  // for this write.
  keyboard::lm::neural::SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig);
  const std::string path = DecoderPath(kNeuralSpatialBundleFile);
  {
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    if (!bundle->Write(out) || !out.good()) return Fail("cannot write " + path);
  }
  if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) return Fail("cannot write " + path);
  figures_.push_back({std::string("decoder/") + kNeuralSpatialBundleFile + " size",
                      std::to_string(FileSize(path))});
  return true;
}

bool ModelBuilder::WriteCharBundle() {
  std::vector<std::string> texts;
  // Takes the sentences' original text, not their tokens, and the training part alone, so the
  // held-out text stays unseen by this model too.
  for (const Tagged* t : training_) texts.push_back(t->text);
  std::string error;
  // The bundle writer is installed by the spatial bundle's step.
  if (!WriteCharBundleFile(texts, DecoderPath(kNeuralCharBundleFile), &error)) return Fail(error);
  figures_.push_back({std::string("decoder/") + kNeuralCharBundleFile + " size",
                      std::to_string(FileSize(DecoderPath(kNeuralCharBundleFile)))});
  return true;
}

bool ModelBuilder::WriteUserData() {
  // The second half of the held-out text: the evaluation takes its targets
  // from the start.
  UserDataInput input;
  // With five held-out sentences this starts at index 2 and takes three; with one it takes that
  // one.
  for (size_t i = held_out_.size() / 2; i < held_out_.size(); ++i) {
    input.sentences.push_back(held_out_[i]->tokens);
  }
  input.vocabulary = &vocabulary_;
  input.locale = preset_->language;
  std::string error;
  // The namespace is needed: inside the class the plain name finds this method, which hides the
  // free function.
  if (!nl_models::WriteUserData(input, options_.out_dir + "/" + kUserDataDir, &figures_, &error)) {
    return Fail(error);
  }
  return true;
}

bool ModelBuilder::WriteParams() { return WriteParamsFor(*words_, "model", "params"); }

// Writes params.pb for one folder: the preset's text, the added fields, then protoc to encode it,
// then the changes made to the encoded message. `words` must be the table that folder's LM uses.
// `tag` names the text and log in data/, so the runs for model/ and decoder/ do not overwrite each
// other's.
bool ModelBuilder::WriteParamsFor(const ::fst::SymbolTable& words, const std::string& dir,
                                  const std::string& tag, const std::string& lm_fields) {
  std::string text;
  if (!ReadInput(options_.source_dir + "/" + preset_->params_text, &text)) return false;
  text += "\n# Added by the model builder.\n";
  text += "content_version: " + std::to_string(kContentVersion) + "\n";
  text += lm_fields;
  for (const std::string& phrase : preset_->phrases) {
    std::string labels;
    std::istringstream in(phrase);
    std::string word;
    while (in >> word) {
      // The same phrase becomes different numbers for model/ and decoder/, because each table has
      // its own labels. Each phrase gives one line such as "phrase { label: [12, 8] }". A word
      // outside the vocabulary has no label and ends the build.
      const int64_t label = words.Find(word);
      if (label == ::fst::kNoSymbol) return Fail("phrase word '" + word + "' is not in lm.sym");
      labels += (labels.empty() ? "" : ", ") + std::to_string(label);
    }
    text += "phrase { label: [" + labels + "] }\n";
  }
  const std::string text_path = DataPath(tag + ".textproto");
  const std::string out = options_.out_dir + "/" + dir + "/params.pb";
  if (!WriteFile(text_path, text)) return Fail("cannot write " + text_path);
  std::vector<std::string> argv = {options_.protoc, "-I" + options_.proto_root,
                                   "--encode=keyboard.decoder.fst.FstModelParams",
                                   options_.proto_root + "/fst-model-params.proto",
                                   options_.proto_root +
                                       "/speech/decoder2/contrib/keyboard/"
                                       "keyboard_fst_decoder_params.proto"};
  CommandResult result;
  std::string error;
  // Recorded by hand because Run has no way to give a command its standard input.
  commands_.push_back(CommandLine(argv) + " < " + text_path + " > " + dir + "/params.pb");
  // The rename happens only after protoc has succeeded, so a failure leaves an earlier params.pb
  // as it was and takes the partial output away. An empty `error` afterwards means that the rename
  // was what failed.
  if (!RunCommand(argv, text_path, out + ".tmp", DataPath(tag + ".log"), &result, &error) ||
      std::rename((out + ".tmp").c_str(), out.c_str()) != 0) {
    std::remove((out + ".tmp").c_str());
    return Fail(error.empty() ? "cannot write params.pb" : error);
  }
  // Both changes rewrite the encoded file in place, one after the other, so the second reads what
  // the first wrote. The tap fit is skipped unless the preset asks for it.
  if (!ApplyGraphCache(out)) return false;
  return !preset_->fit_tap_costs || ApplyTapFit(out);
}

bool ModelBuilder::ApplyGraphCache(const std::string& path) {
  // With all three at zero the file stays exactly as protoc wrote it. Otherwise zero means "leave
  // this one": just the positive values replace what the parameter text gave.
  if (preset_->graph_cache_size == 0 && preset_->state_table_max_size == 0 &&
      preset_->state_table_init_size == 0) {
    return true;
  }
  std::string bytes;
  keyboard::decoder::fst::FstModelParams params;
  if (!ReadFile(path, &bytes) || !params.ParseFromString(bytes)) {
    return Fail("cannot read back " + path);
  }
  auto* keyboard = params.mutable_search_params()->MutableExtension(
      speech_decoder::keyboard::KeyboardFstDecoderParams::id);
  if (preset_->graph_cache_size > 0) {
    keyboard->set_decoder_graph_cache_size(preset_->graph_cache_size);
  }
  if (preset_->state_table_max_size > 0) {
    keyboard->set_state_table_max_size(preset_->state_table_max_size);
  }
  if (preset_->state_table_init_size > 0) {
    keyboard->set_state_table_init_size(preset_->state_table_init_size);
  }
  if (!WriteFile(path, params.SerializeAsString())) return Fail("cannot write " + path);
  return true;
}

bool ModelBuilder::ApplyTapFit(const std::string& path) {
  std::string bytes;
  keyboard::decoder::fst::FstModelParams params;
  if (!ReadFile(path, &bytes) || !params.ParseFromString(bytes)) {
    return Fail("cannot read back " + path);
  }
  auto* bikey = params.mutable_bikey_model_params();
  auto* tap = bikey->mutable_decoder_params()->mutable_tap_spatial_params();
  // Called for model/ and then again for decoder/. The fit runs the first time and its two numbers
  // are kept in members, so both files get the same values and the work, the report and the figure
  // come once.
  if (!tap_fit_done_) {
    // The vocabulary's most frequent words, typed by the training
    // population; the cap and the cost scale stay the parameter file's.
    std::vector<std::string> words;
    // The vocabulary is in order of count, so the front of it is the most frequent words; a
    // smaller vocabulary is used whole.
    for (size_t i = 0; i < vocabulary_.size() && i < 2000; ++i) {
      words.push_back(vocabulary_[i].first);
    }
    typing::TouchFitOptions options;
    options.cost_scale = bikey->cost_scale();
    options.fixed_cap = bikey->tap_key_cost_cap();
    // The fit starts from the values in the parameter file, so the first file processed determines
    // its starting point.
    const typing::TouchFitReport report = typing::FitTapCosts(
        layout_, words, options,
        typing::FromKeySpread(tap->key_distance_scale(), tap->non_nearest_key_score(),
                              bikey->tap_key_cost_cap(), bikey->cost_scale()));
    if (report.taps == 0) return Fail("no taps to fit the tap costs to");
    if (!WriteFile(DataPath("touch_model.txt"), typing::FormatReport(report))) {
      return Fail("cannot write the touch model's report");
    }
    fitted_spread_ = report.fitted.key_distance_scale;
    fitted_non_nearest_ = report.fitted.non_nearest_key_score;
    tap_fit_done_ = true;
    char figure[64];
    std::snprintf(figure, sizeof(figure), "%.4f / %.4f", fitted_spread_, fitted_non_nearest_);
    figures_.push_back({"fitted tap key spread / non-nearest score", figure});
  }
  tap->set_key_distance_scale(static_cast<float>(fitted_spread_));
  tap->set_non_nearest_key_score(static_cast<float>(fitted_non_nearest_));
  if (!WriteFile(path, params.SerializeAsString())) return Fail("cannot write " + path);
  return true;
}

bool ModelBuilder::WriteAccumulator() { return WriteAccumulatorFor(*lm_, "model"); }

// Needs the params.pb of the same folder, which must be written first, and an LM in that folder's
// numbering.
bool ModelBuilder::WriteAccumulatorFor(const ::fst::StdVectorFst& lm_fst, const std::string& dir) {
  const std::string path = options_.out_dir + "/" + dir + "/";
  keyboard::decoder::fst::FstModelParams params;
  std::string bytes;
  if (!ReadFile(path + "params.pb", &bytes) || !params.ParseFromString(bytes)) {
    return Fail("cannot read " + dir + "/params.pb");
  }
  // The old file goes first, so an accumulator found there afterwards was made from this LM.
  std::remove((path + "lm.acc").c_str());
  ::fst::ConstFst<StdArc> lm(lm_fst);
  if (!keyboard::decoder::CreateLmAccumulator(path + "lm.acc", &lm, params)) {
    return Fail("cannot create " + dir + "/lm.acc");
  }
  figures_.push_back({(dir == "model" ? "" : dir + "/") + "lm.acc size", std::to_string(FileSize(path + "lm.acc"))});
  return true;
}

bool ModelBuilder::WritePredictions() { return WritePredictionsFor(*lm_, *words_, "model"); }

// Stores the best next words for the states that will be asked for most often, in two stages:
// choose the states by walking frequent histories through the LM, then collect each state's
// cheapest words along its backoff chain. `lm` and `words` must share one numbering, as labels go
// into the file as they are.
bool ModelBuilder::WritePredictionsFor(const ::fst::StdVectorFst& lm, const ::fst::SymbolTable& words,
                                       const std::string& dir) {
  const std::string path = options_.out_dir + "/" + dir + "/";
  keyboard::decoder::fst::FstModelParams params;
  std::string bytes;
  if (!ReadFile(path + "params.pb", &bytes) || !params.ParseFromString(bytes)) {
    return Fail("cannot read " + dir + "/params.pb");
  }
  const float penalty = static_cast<float>(params.prediction_params().cost_offset());
  ExactLmScorer scorer(lm);
  // States: the unigram and start states, then the states of the most
  // frequent histories of the training text.
  const int64_t unknown = words.Find("<UNK>");
  std::vector<int> states = {scorer.unigram_state(), scorer.start()};
  std::set<int> seen(states.begin(), states.end());
  // By count, ties by text, so that hash order never shows.
  std::vector<std::pair<std::string, long>> histories(history_counts_.begin(),
                                                      history_counts_.end());
  std::sort(histories.begin(), histories.end(), [](const auto& a, const auto& b) {
    return a.second > b.second || (a.second == b.second && a.first < b.first);
  });
  for (const auto& [text, count] : histories) {
    std::vector<std::string> history;
    std::istringstream tokens(text);
    for (std::string w; tokens >> w;) history.push_back(w);
    // The limit counts histories, and the two fixed states at the front come on top of it.
    if (static_cast<int>(states.size()) >= kPredictedHistories + 2) break;
    // "<s> the" starts in the start state and takes one step, for "the"; "of the" starts in the
    // unigram state and takes two. The sentence start is a state and not a word to step over, so
    // it is skipped.
    int state = history[0] == "<s>" ? scorer.start() : scorer.unigram_state();
    bool found = true;
    for (size_t i = history[0] == "<s>" ? 1 : 0; i < history.size() && found; ++i) {
      // The history is in the spelling of the ARPA text, and the symbol table may spell a token in
      // another way, so it is mapped before the lookup.
      const int64_t label = words.Find(LmSymbolOfArpaWord(history[i]));
      int next = state;
      found = label != ::fst::kNoSymbol &&
              scorer.WordCost(state, static_cast<int>(label), &next) != ExactLmScorer::kInfinity;
      state = next;
    }
    // Two histories can end in the same state when the LM has backed off from the longer one; the
    // set keeps the state from being stored twice. A history with a word the LM cannot follow is
    // dropped.
    if (found && seen.insert(state).second) states.push_back(state);
  }
  keyboard::decoder::fst::PrecomputedPredictionsData data;
  for (int s0 : states) {
    // The walk of the next-word predictor: every word of a state, then its
    // backoff state's, each label at its first (longest-history) cost, the
    // backoff cost plus the penalty per step.
    std::map<int, float> best;  // label -> cost
    // Finds the entry to give up next: the highest cost and, among equals, the highest label, so
    // ties do not make the result vary.
    auto worst = [&best]() {
      auto it = std::max_element(best.begin(), best.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
      });
      return it;
    };
    // With a penalty of 1 and backoff costs of 0.5 and 0.3, the words of the first, second and
    // third state of a chain are charged 0, 1.5 and 2.8 on top of their own cost. A walk that
    // begins in the unigram state pays one penalty from the outset.
    float acc = s0 == scorer.unigram_state() ? penalty : 0.0f;
    int state = s0;
    for (int steps = 0; state != ::fst::kNoStateId && steps < 100; ++steps) {
      // A word of this state costs `acc` plus its own -ln P, which is not negative, so once `acc`
      // is beyond the worst entry of a full list none of them can get in.
      if (static_cast<int>(best.size()) == kPredictionsPerState && acc > worst()->second) break;
      int next = ::fst::kNoStateId;
      float backoff = 0;
      for (::fst::ArcIterator<::fst::StdVectorFst> it(lm, state); !it.Done(); it.Next()) {
        const StdArc& arc = it.Value();
        if (arc.ilabel == 0) {
          // Noted here and added after the loop: this state's own words must not pay for the
          // backoff that leads out of it. A state without an epsilon arc leaves `next` at
          // kNoStateId, which ends the walk.
          backoff = arc.weight.Value() + penalty;
          next = arc.nextstate;
          continue;
        }
        // "<UNK>" is not a word to offer.
        if (arc.ilabel == unknown || best.count(arc.ilabel)) continue;
        const float cost = acc + arc.weight.Value();
        if (static_cast<int>(best.size()) < kPredictionsPerState) {
          best[arc.ilabel] = cost;
        } else {
          auto w = worst();
          // Strictly cheaper, so at equal cost the word already in the list stays.
          if (cost < w->second) {
            best.erase(w);
            best[arc.ilabel] = cost;
          }
        }
      }
      acc += backoff;
      state = next;
    }
    std::vector<std::pair<float, int>> sorted;
    for (const auto& [label, cost] : best) sorted.push_back({cost, label});
    // The cost is first in the pair, so this orders by cost and then by label; the predictions are
    // stored cheapest first.
    std::sort(sorted.begin(), sorted.end());
    auto* entry = data.add_predictions_for_state();
    entry->set_state(s0);
    for (const auto& [cost, label] : sorted) {
      auto* p = entry->add_prediction();
      p->add_label(label);
      p->set_cost(cost);
    }
  }
  if (!WriteFile(path + "predictor.pb", data.SerializeAsString())) {
    return Fail("cannot write " + dir + "/predictor.pb");
  }
  figures_.push_back({(dir == "model" ? "" : dir + "/") + "predictor.pb states", std::to_string(states.size())});
  return true;
}

// Collects the search keys of each emoji by plain text search for one element form, without an XML
// parser. The table it builds maps a key to positions in `entries`.
bool ModelBuilder::WriteEmojiTable() {
  std::string xml;
  if (!ReadInput(preset_->emoji_annotations, &xml)) return false;
  // <annotation cp="X">a | b c</annotation>, and the spoken name with
  // type="tts": each keyword and each of its words, lower-cased, finds X.
  std::map<std::string, std::vector<int32_t>> keys;
  std::vector<std::string> entries;
  std::map<std::string, int32_t> entry_ids;
  size_t pos = 0;
  const std::string open = "<annotation cp=\"";
  while ((pos = xml.find(open, pos)) != std::string::npos) {
    pos += open.size();
    const size_t quote = xml.find('"', pos);
    const size_t text_begin = xml.find('>', pos);
    const size_t text_end = xml.find("</annotation>", pos);
    // An element that is cut off ends the scan, and the entries found before it are kept.
    if (quote == std::string::npos || text_begin == std::string::npos ||
        text_end == std::string::npos || text_begin > text_end) {
      break;
    }
    // In <annotation cp="X" type="tts">grinning face</annotation> the value ends at the quote and
    // the text starts after the ">", so further attributes are passed over. The emoji gets the
    // keys "grinning face", "grinning" and "face". Cutting comes before unescaping, so an escaped
    // quote or bracket cannot be taken for the end of a part.
    const std::string emoji = XmlUnescape(xml.substr(pos, quote - pos));
    const std::string text = XmlUnescape(xml.substr(text_begin + 1, text_end - text_begin - 1));
    pos = text_end;
    if (emoji.empty() ||
        emoji.size() > keyboard::decoder::lm::PrefixSearchTable::kMaxEntryLength) {
      continue;
    }
    // An emoji usually has one element for keywords and one for its spoken name; both must lead to
    // the same entry, so an id is given at the first and looked up at the next.
    auto id = entry_ids.find(emoji);
    if (id == entry_ids.end()) {
      id = entry_ids.emplace(emoji, static_cast<int32_t>(entries.size())).first;
      entries.push_back(emoji);
    }
    // Lower-cases the key and trims the spaces that surround the "|" separators; a blank key is
    // ignored. An emoji is listed once per key, so a one-word keyword, which arrives both as a
    // keyword and as a word, does no harm. Emoji under a key keep the order of the annotation
    // file.
    auto add = [&](std::string key) {
      key = LowerCase(key);
      const size_t b = key.find_first_not_of(' ');
      if (b == std::string::npos) return;
      key = key.substr(b, key.find_last_not_of(' ') - b + 1);
      std::vector<int32_t>& list = keys[key];
      if (std::find(list.begin(), list.end(), id->second) == list.end()) {
        list.push_back(id->second);
      }
    };
    std::istringstream keywords(text);
    std::string keyword;
    // From "a | b c" come the keys "a", "b c", "b" and "c".
    while (std::getline(keywords, keyword, '|')) {
      add(keyword);
      std::istringstream words(keyword);
      std::string word;
      while (words >> word) add(word);
    }
  }
  auto table = keyboard::decoder::lm::PrefixSearchTable::Build(keys, entries);
  if (!table) return Fail("cannot build the emoji table");
  std::ostringstream image;
  if (!table->Write(image) ||
      !WriteFile(ModelPath("emoji_prefix_search_table.bin"), image.str())) {
    return Fail("cannot write emoji_prefix_search_table.bin");
  }
  figures_.push_back({"emoji", std::to_string(entries.size())});
  figures_.push_back({"emoji keys", std::to_string(keys.size())});
  return true;
}

bool ModelBuilder::WriteWordFilter() {
  // No filter words means no file, and the step still succeeds; the decoder step then has nothing
  // to copy.
  if (preset_->filter_words <= 0) return true;
  ::fst::SymbolTable filter("word_prefix_filter.sym");
  // This table has its own numbering: epsilon is 0 and the words run from 1 by frequency, so its
  // ids are not the labels of lm.sym.
  filter.AddSymbol("<epsilon>", 0);
  for (int i = 0; i < preset_->filter_words && i < static_cast<int>(vocabulary_.size()); ++i) {
    filter.AddSymbol(vocabulary_[i].first);
  }
  if (!filter.WriteText(ModelPath("word_prefix_filter.sym"))) {
    return Fail("cannot write word_prefix_filter.sym");
  }
  return true;
}

// Reports how well the LM predicts text it was not trained on, under the exact backoff rule of
// ExactLmScorer. It checks nothing: a poor figure does not fail the build.
bool ModelBuilder::Evaluate() {
  ExactLmScorer scorer(*lm_);
  double total = 0;
  long count = 0, unknown = 0;
  for (const Tagged* t : held_out_) {
    std::vector<int> labels;
    for (const std::string& token : t->tokens) {
      // A token outside the vocabulary is scored as the unknown label, so it costs what the LM
      // gives to unknown words and is also counted by itself.
      int64_t label = words_->Find(token);
      if (label == ::fst::kNoSymbol) {
        label = kUnknownLabel;
        ++unknown;
      }
      labels.push_back(static_cast<int>(label));
    }
    total += scorer.SentenceCost(labels);
    // One more than the words, because SentenceCost includes the cost of ending the sentence.
    count += static_cast<long>(labels.size()) + 1;
  }
  if (count > 0) {
    std::ostringstream ppl;
    // The exponential of the mean cost per token, as costs are natural logs: a total of 8 over a
    // three-word sentence and its end gives e^2, about 7.39. A single infinite cost would make the
    // whole figure infinite.
    ppl << std::exp(total / count);
    figures_.push_back({"held-out perplexity (<unk> included)", ppl.str()});
    figures_.push_back({"held-out tokens", std::to_string(count)});
    figures_.push_back({"held-out out-of-vocabulary tokens", std::to_string(unknown)});
  }
  return true;
}

// Writes down what went into the build and what came out. Every output is hashed from disk and a
// file that does not exist is left out, so the same code serves presets that make fewer files.
bool ModelBuilder::WriteManifest() {
  std::ostringstream m;
  m << "preset " << preset_->name << "\n";
  m << "seed " << options_.seed << "\n";
  m << "content_version " << kContentVersion << "\n";
  m << "\n[packages]\n";
  {
    // One query for every package; a missing one is absent from the answer.
    const std::vector<std::string> packages = {
        "irstlm",       "wamerican-large",   "wngerman",          "bible-kjv",
        "bible-kjv-text", "fortunes",        "fortunes-de",       "wordnet-base",
        "unicode-cldr-core", "protobuf-compiler", "libfst-dev", "debian-handbook",
        "manpages", "manpages-de", "maint-guide", "maint-guide-de", "debian-faq",
        "debian-faq-de"};
    // The placeholders are filled in by dpkg-query; no shell takes part that could expand them
    // first.
    std::vector<std::string> argv = {"dpkg-query", "-W", "-f=${Package} ${Version}\n"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    const std::string path = DataPath("dpkg-query.out");
    CommandResult result;
    std::string error, versions;
    // The result is ignored on purpose: dpkg-query reports failure when just one package is
    // unknown, yet still lists the others. If it cannot run at all, the packages are shown as
    // absent and the build goes on.
    RunCommand(argv, "", path, "/dev/null", &result, &error);
    ReadFile(path, &versions);
    std::remove(path.c_str());
    std::map<std::string, std::string> found;
    std::istringstream lines(versions);
    for (std::string name, version; lines >> name >> version;) found[name] = version;
    for (const std::string& package : packages) {
      m << package << " " << (found.count(package) ? found[package] : "absent") << "\n";
    }
  }
  m << "\n[licences]\n";
  for (const auto& [corpus, licence] : licences_) m << corpus << " " << licence << "\n";
  m << "\n[inputs]\n";
  for (const auto& [path, hash] : input_hashes_) m << hash << " " << path << "\n";
  m << "\n[commands]\n";
  for (const std::string& c : commands_) m << c << "\n";
  m << "\n[figures]\n";
  for (const auto& [name, value] : figures_) m << name << ": " << value << "\n";
  m << "\n[steps] seconds, peak memory KiB\n";
  // Times and memory differ between runs, so two manifests of the same build are not equal as a
  // whole; compare the hashes to see whether the models are the same.
  for (const Step& s : steps_) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s: %.3f s, %ld KiB\n", s.name.c_str(), s.seconds,
                  s.peak_rss_kb);
    m << line;
  }
  m << "\n[outputs]\n";
  for (const char* file : kModelFiles) {
    const std::string hash = FileHash(ModelPath(file));
    if (!hash.empty()) m << hash << " " << file << "\n";
  }
  m << "\n[decoder outputs]\n";
  for (const char* file : kModelFiles) {
    const std::string hash = FileHash(DecoderPath(file));
    if (!hash.empty()) m << hash << " " << file << "\n";
  }
  for (const char* file : {"literals.fst", kNeuralSpatialBundleFile, kNeuralCharBundleFile}) {
    const std::string hash = FileHash(DecoderPath(file));
    if (!hash.empty()) m << hash << " " << file << "\n";
  }
  m << "\n[variant outputs]\n";
  for (const std::string& type : nl_lexicon::WritableLookAheadTypes()) {
    const std::string file = "lexicon." + type + ".fst";
    const std::string variant = FileHash(options_.out_dir + "/variants/" + file);
    if (!variant.empty()) m << variant << " " << file << "\n";
  }
  for (const char* file : {kCompactLmVariant, kComposedLexiconLmVariant}) {
    const std::string variant = FileHash(options_.out_dir + "/" + file);
    // "variants/" has 9 characters; cutting it off gives the bare file name, as in the lexicon
    // lines above.
    if (!variant.empty()) m << variant << " " << std::string(file).substr(9) << "\n";
  }
  m << "\n[packed outputs]\n";
  for (const std::string& file : {std::string(kPackedModelFile), std::string(kPackedDictFile),
                                  PackedAccumulatorFile()}) {
    const std::string packed = FileHash(PackedPath(file));
    if (!packed.empty()) m << packed << " " << file << "\n";
  }
  m << "\n[user outputs]\n";
  // A set, so that a name occurring twice gives one line and the lines come in name order.
  std::set<std::string> user_files = {kUserSliceFile, kBlacklistFile, kBlacklistListFile};
  for (const DynamicLmFile& file : kDynamicLmFiles) {
    user_files.insert(file.file);
    user_files.insert(file.dump);
  }
  for (const std::string& file : user_files) {
    const std::string hash = FileHash(options_.out_dir + "/" + kUserDataDir + "/" + file);
    if (!hash.empty()) m << hash << " " << file << "\n";
  }
  if (!WriteFile(options_.out_dir + "/MANIFEST", m.str())) return Fail("cannot write MANIFEST");
  return true;
}

}  // namespace nl_models
