/*
 * Builds the language model, lexicon and side files of a subword keyboard decoder, and checks a
 * finished set. Words are respelled as units, either single ASCII bytes closed by a boundary or
 * merged character runs marked by their place in the word, and an n-gram model is estimated on
 * that text. The build steps hand their results on through the fields of one object, so their
 * order is fixed. Convert settles the label numbers, and the symbol files, lexicon, discount trie
 * and transform depend on them. The checker works from loaded files and shares only the small
 * helpers with the build.
 */
#include "tools/models/subword_models.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/const-fst.h>
#include <fst/encode.h>
#include <fst/expanded-fst.h>
#include <fst/minimize.h>
#include <fst/shortest-path.h>
#include <fst/statesort.h>
#include <fst/vector-fst.h>

#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "speech/decoder2/contrib/keyboard/lookahead_relabel.h"
#include "speech/portable/fst/std_compose.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_builder.h"
#include "tools/models/text_corpus.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

using ::fst::StdArc;
using ::fst::StdFst;
using ::fst::StdVectorFst;
namespace kbk = keyboard::decoder::bikey;
namespace kfp = keyboard::decoder::fst;

// The order matters: Convert adds these without giving numbers, so each takes the next free label,
// and CheckSubwordModel demands them in this order after the four reserved symbols.
const char* const kClassSymbols[] = {"[[begin]]", "[[end]]", "[[singleton]]", "[[rho]]"};

// The characters of a UTF-8 word; false when it is not valid UTF-8.
bool SplitCharacters(const std::string& word, std::vector<std::string>* characters) {
  // On invalid input the characters split so far stay in the output, so callers must go by the
  // return value. An empty word succeeds with no characters.
  characters->clear();
  for (size_t i = 0; i < word.size();) {
    char32 c;
    int length = 0;
    if (!DecodeValidUTF8Codepoint(word.data() + i, static_cast<int>(word.size() - i), &c,
                                  &length) ||
        length <= 0) {
      return false;
    }
    // Each entry holds the whole byte sequence of one character: "für" is 4 bytes and gives "f",
    // "ü", "r", with `i` going 0, 1, 3, 4.
    characters->push_back(word.substr(i, length));
    i += length;
  }
  return true;
}

// Zero stands for empty text and for invalid UTF-8 alike; the checker relies on this to refuse
// both with one test.
int CharacterCount(const std::string& text) {
  std::vector<std::string> characters;
  return SplitCharacters(text, &characters) ? static_cast<int>(characters.size()) : 0;
}

// Every model file goes through ".tmp" and a rename.
bool WriteText(const std::string& path, const std::string& bytes) {
  {
    // The inner block closes the stream before the rename. Renaming while bytes were still
    // buffered would put a short file under the final name.
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.good()) return false;
  }
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

// A template, so that Write is called on the concrete FST passed in. The write options carry the
// final path, not the temporary one, as the name of the destination.
template <class F>
bool WriteFstFile(const F& fst, const std::string& path) {
  {
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    if (!fst.Write(out, ::fst::FstWriteOptions(path)) || !out.good()) return false;
  }
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

// A file that cannot be examined gives -1, which then appears in the figures instead of failing
// the build.
long SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The cost of `labels` and then `boundary` from `state` over arcs the state
// has itself, as the runtime's vocabulary spells a word; false when one is
// missing and the spelling would need a backoff.
bool SpellByArcs(const ExactLmScorer& scorer, ExactLmScorer::StateId state,
                 const std::vector<int>& labels, int boundary, double* cost) {
  double total = 0;
  std::vector<int> all = labels;
  // The boundary is scored like any other label, so the word "ab" costs a, then b after a, then
  // the boundary after both.
  all.push_back(boundary);
  for (int label : all) {
    int backoffs = 0;
    // `state` is both the state to leave and the place for the state reached, so each label is
    // scored in the context of the ones before it.
    const double c = scorer.WordCost(state, label, &state, &backoffs);
    // `cost` is left untouched on this way out, so a caller may read it only after true.
    if (backoffs != 0 || c == ExactLmScorer::kInfinity) return false;
    total += c;
  }
  *cost = total;
  return true;
}

// The class of a marked unit: 'B', 'E', 'S' or 'I' (inside), and its text.
char UnitClass(const std::string& symbol, const kfp::FstModelParams& params, std::string* text) {
  // Every prefix is cut at the length of the begin marker, so all markers in use must be that
  // long. `text` may point at `symbol` itself, as UnitKeys passes it: each branch builds its
  // result before assigning and does not read `symbol` afterwards.
  const std::string& begin = params.bise_begin_marker();
  const size_t k = begin.size();
  const std::string prefix = symbol.substr(0, k);
  // With empty markers the prefix would be empty too and would equal the single marker, making
  // every symbol an 'S'. The test of `k` prevents that here and in the branches below.
  if (k > 0 && prefix == params.bise_single_marker()) {
    *text = symbol.substr(k);
    return 'S';
  }
  if (k > 0 && prefix == begin) {
    *text = symbol.substr(k);
    return 'B';
  }
  if (k > 0 && prefix == params.bise_end_marker()) {
    *text = symbol.substr(k);
    return 'E';
  }
  // The inside marker is normally empty, and then the whole symbol is the text. A symbol with no
  // known marker also ends up here as 'I'.
  const std::string& inside = params.bise_inside_marker();
  *text = !inside.empty() && prefix == inside ? symbol.substr(k) : symbol;
  return 'I';
}

}  // namespace

// Collects the distinct bytes in ascending order: "abba" and "cab" give "abc". At the first byte
// outside 0x21 to 0x7E it returns false and leaves `units` as it was.
bool CharacterUnits(const std::vector<std::string>& words, std::string* units,
                    std::string* error) {
  std::set<char> seen;
  for (const std::string& word : words) {
    for (char c : word) {
      const unsigned char byte = static_cast<unsigned char>(c);
      // The space is refused along with control bytes, because the unit text uses it to separate
      // units.
      if (byte <= 0x20 || byte >= 0x7F) {
        *error = "the character units take printable ASCII only: '" + word + "'";
        return false;
      }
      seen.insert(c);
    }
  }
  units->assign(seen.begin(), seen.end());
  return true;
}

// Byte-pair encoding that starts from whole characters. The neighbouring pair with the highest
// count, weighted by how often its words occur, is joined in every word, and this repeats until
// `max_units` texts exist or no pair counts at least 2. The single characters are always kept,
// even when they alone exceed `max_units`.
bool LearnPairMerges(const std::vector<std::pair<std::string, long>>& words, int max_units,
                     PairMerges* merges, std::string* error) {
  *merges = PairMerges();
  // Words as unit ids; ids index `merges->units`.
  std::map<std::string, int> ids;
  std::vector<std::vector<int>> spelled;
  std::vector<long> counts;
  for (const auto& [word, count] : words) {
    std::vector<std::string> characters;
    if (!SplitCharacters(word, &characters)) {
      *error = "not valid UTF-8: a word of " + std::to_string(word.size()) + " bytes";
      return false;
    }
    if (characters.empty()) continue;
    // Only the keys matter in this pass. The real ids are given once the set of characters is
    // complete, and `spelled` holds -1 until then.
    for (const std::string& c : characters) ids.emplace(c, 0);
    spelled.emplace_back(characters.size(), -1);
    counts.push_back(count);
  }
  // The map is walked in byte order, so `merges->characters` comes out sorted, which the binary
  // search in ApplyPairMerges needs.
  for (auto& [text, id] : ids) {
    id = static_cast<int>(merges->units.size());
    merges->units.push_back(text);
    merges->characters.push_back(text);
  }
  {
    size_t w = 0;
    // This second pass must skip the same empty words as the first, or `w` would no longer point
    // at the matching entry of `spelled`.
    for (const auto& entry : words) {
      std::vector<std::string> characters;
      SplitCharacters(entry.first, &characters);
      if (characters.empty()) continue;
      for (size_t i = 0; i < characters.size(); ++i) spelled[w][i] = ids[characters[i]];
      ++w;
    }
  }
  using Pair = std::pair<int, int>;
  // The weighted count of each neighbouring pair over all words. Pairs that fall to zero are
  // erased, so an empty map means that nothing is left to join.
  std::map<Pair, long> pairs;
  // Adds or removes the pairs of one word. With count 3 and units a b a b, sign 1 adds 6 to (a, b)
  // and 3 to (b, a), and sign -1 takes the same amounts away.
  auto count_word = [&](size_t w, long sign) {
    const std::vector<int>& units = spelled[w];
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      long& c = pairs[{units[i], units[i + 1]}];
      c += sign * counts[w];
      // Erasing ends the life of the entry `c` refers to, so this has to be its last use.
      if (c == 0) pairs.erase({units[i], units[i + 1]});
    }
  };
  for (size_t w = 0; w < spelled.size(); ++w) count_word(w, 1);
  while (static_cast<int>(merges->units.size()) < max_units && !pairs.empty()) {
    // The most frequent pair; of equal ones the first by the pair's bytes.
    auto best = pairs.end();
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      if (best == pairs.end() || it->second > best->second) {
        best = it;
        continue;
      }
      if (it->second < best->second) continue;
      const std::string& a = merges->units[it->first.first];
      const std::string& b = merges->units[best->first.first];
      // Comparing texts instead of ids makes the choice depend only on counts and spelling: at
      // equal counts ("a", "n") goes before ("a", "t"), and both before ("b", "a").
      if (a < b || (a == b && merges->units[it->first.second] < merges->units[best->first.second])) {
        best = it;
      }
    }
    if (best->second < 2) break;
    // Copied, because recounting the words below erases entries from `pairs` and can remove the
    // one `best` points to.
    const Pair merged = best->first;
    const std::string text = merges->units[merged.first] + merges->units[merged.second];
    // The rank is the index this merge is about to get in `merges->merges`, so it has to be taken
    // before the push_back below.
    merges->ranks.emplace(std::make_pair(merges->units[merged.first], merges->units[merged.second]),
                          merges->merges.size());
    merges->merges.push_back({merges->units[merged.first], merges->units[merged.second]});
    // Different pairs can spell the same text: "ab" with "c" and "a" with "bc" both give "abc".
    // They share one id, so `units` holds each text once and there can be more merges than new
    // units.
    auto found = ids.find(text);
    int id;
    if (found == ids.end()) {
      id = static_cast<int>(merges->units.size());
      merges->units.push_back(text);
      ids.emplace(text, id);
    } else {
      id = found->second;
    }
    for (size_t w = 0; w < spelled.size(); ++w) {
      std::vector<int>& units = spelled[w];
      bool present = false;
      for (size_t i = 0; i + 1 < units.size() && !present; ++i) {
        present = units[i] == merged.first && units[i + 1] == merged.second;
      }
      if (!present) continue;
      // The old pairs must be taken out while `units` still holds the old spelling. After the
      // replacement the new ones are added, so only words that contain the pair are recounted.
      count_word(w, -1);
      std::vector<int> next;
      for (size_t i = 0; i < units.size(); ++i) {
        if (i + 1 < units.size() && units[i] == merged.first && units[i + 1] == merged.second) {
          next.push_back(id);
          // Skipping the second half makes the joins run left to right without overlap: a a a
          // becomes aa a.
          ++i;
        } else {
          next.push_back(units[i]);
        }
      }
      units = std::move(next);
      count_word(w, 1);
    }
  }
  return true;
}

// Replays the learnt merges on any word, seen in training or not. With ("a", "n") learnt before
// ("an", "d"), "hand" goes from h a n d to h an d to h and. The result is empty for an empty word,
// for invalid UTF-8 and for a character that was not in the learning vocabulary, and callers take
// that as a word that cannot be spelled.
std::vector<std::string> ApplyPairMerges(const PairMerges& merges, const std::string& word) {
  std::vector<std::string> units;
  if (!SplitCharacters(word, &units) || units.empty()) return {};
  for (const std::string& c : units) {
    if (!std::binary_search(merges.characters.begin(), merges.characters.end(), c)) return {};
  }
  const auto& rank = merges.ranks;
  // The earliest learnt merge present applies first, everywhere in the
  // word, as it did while learning.
  while (units.size() > 1) {
    size_t best = rank.size();
    // The whole word is searched again after each join, since a join creates neighbours that did
    // not exist before.
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      auto it = rank.find({units[i], units[i + 1]});
      if (it != rank.end()) best = std::min(best, it->second);
    }
    if (best == rank.size()) break;
    const auto& pair = merges.merges[best];
    std::vector<std::string> next;
    for (size_t i = 0; i < units.size(); ++i) {
      if (i + 1 < units.size() && units[i] == pair.first && units[i + 1] == pair.second) {
        next.push_back(pair.first + pair.second);
        ++i;
      } else {
        next.push_back(units[i]);
      }
    }
    units = std::move(next);
  }
  return units;
}

// Puts the marker of its place in front of each unit: one unit is single, two are begin and end,
// three are begin, inside and end. An empty list stays empty, so an unspellable word remains
// recognizable as one.
std::vector<std::string> MarkUnits(const std::vector<std::string>& units,
                                   const kfp::FstModelParams& params) {
  std::vector<std::string> marked;
  for (size_t i = 0; i < units.size(); ++i) {
    // Tested first, because a lone unit is also the first and the last one.
    if (units.size() == 1) {
      marked.push_back(params.bise_single_marker() + units[i]);
    } else if (i == 0) {
      marked.push_back(params.bise_begin_marker() + units[i]);
    } else if (i + 1 == units.size()) {
      marked.push_back(params.bise_end_marker() + units[i]);
    } else {
      marked.push_back(params.bise_inside_marker() + units[i]);
    }
  }
  return marked;
}

// The steps of a subword preset; a friend of the builder, whose texts,
// vocabulary, key table, runner and manifest it shares.
class SubwordSteps {
 public:
  // Nothing is copied from the builder: `b_` and `preset_` refer to its data, so it must outlive
  // this object. An `lm_type` of 1 selects character units, and other values take the BISE path.
  explicit SubwordSteps(ModelBuilder* builder)
      : b_(*builder), preset_(*builder->preset_), chars_(builder->preset_->lm_type == 1) {}

  bool Build() {
    // The order is a chain of dependencies. Estimate reads the text the units step wrote, Convert
    // reads the ARPA file, Symbols makes the key table that Lexicon needs, and Params computes the
    // unigram costs that Discounter compares with.
    const std::pair<const char*, std::function<bool()>> steps[] = {
        {"corpora", [this] { return b_.ReadCorpora(); }},
        {"split and vocabulary", [this] { return b_.SplitAndCount(); }},
        {"texts", [this] { return b_.WriteTexts(); }},
        {"units", [this] { return chars_ ? CharacterUnitTexts() : BiseUnitTexts(); }},
        {"estimate", [this] { return Estimate(); }},
        {"convert", [this] { return Convert(); }},
        {"symbols", [this] { return Symbols(); }},
        {"lexicon", [this] { return Lexicon(); }},
        {"params", [this] { return Params(); }},
        {"accumulator", [this] { return b_.WriteAccumulatorFor(*lm_, "decoder"); }},
        {chars_ ? "discounter" : "result transform",
         [this] { return chars_ ? Discounter() : Transform(); }},
    };
    for (const auto& [name, step] : steps) {
      const auto begin = std::chrono::steady_clock::now();
      if (!step()) {
        b_.error_ = std::string(name) + ": " + b_.error_;
        return false;
      }
      // ru_maxrss is the peak of the whole process so far, so the recorded value cannot fall from
      // one step to the next and is not the step's own use.
      struct rusage usage;
      getrusage(RUSAGE_SELF, &usage);
      b_.steps_.push_back(
          {name, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
           usage.ru_maxrss});
    }
    return true;
  }

 private:
  bool Fail(const std::string& message) { return b_.Fail(message); }
  std::string Decoder(const std::string& file) const { return b_.DecoderPath(file); }
  void Figure(const std::string& name, const std::string& value) {
    b_.figures_.push_back({name, value});
  }

  // Training sentences as unit texts, "<s> ... </s>" per line; a token that
  // cannot be spelled is "<unk>" (and its boundary, for character units).
  bool WriteUnitText(const std::function<std::vector<std::string>(const std::string&)>& spell) {
    std::string out;
    long tokens = 0, unknown = 0;
    for (const auto* t : b_.training_) {
      out += "<s>";
      for (const std::string& token : t->tokens) {
        // An empty result is the signal for a token that cannot be spelled; `spell` has no other
        // way to report it.
        std::vector<std::string> units = spell(token);
        if (units.empty()) {
          units = {kUnknownToken};
          ++unknown;
          // For character units `spell` closes each word with the boundary itself, so the unknown
          // token needs one too. The tokens "to é" give "<s> t o </w> <unk> </w> </s>". BISE text
          // has no boundaries, since the markers show where words end.
          if (chars_) units.push_back(kWordBoundarySymbol);
        }
        for (const std::string& u : units) {
          out += ' ';
          out += u;
          // Boundaries and unknown tokens are counted here as well, while the sentence marks are
          // not.
          ++tokens;
        }
      }
      out += " </s>\n";
    }
    if (!WriteText(b_.DataPath("train.units.txt"), out)) return Fail("cannot write train.units.txt");
    Figure("training units", std::to_string(tokens));
    Figure("training words without units", std::to_string(unknown));
    return true;
  }

  bool CharacterUnitTexts() {
    // Units are bytes, so only ASCII words; a word seen once may lose its
    // n-grams to the estimator's pruning of singletons.
    long dropped = 0;
    std::vector<std::string> kept;
    for (const auto& [word, count] : b_.vocabulary_) {
      const bool ascii = std::all_of(word.begin(), word.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
      });
      // Only the vocabulary is cut here, and with it the words that later get unigram costs and
      // discount codes.
      if (!ascii || count < 2) {
        ++dropped;
        continue;
      }
      words_.push_back({word, count});
      kept.push_back(word);
    }
    std::string error;
    if (!CharacterUnits(kept, &units_, &error)) return Fail(error);
    Figure("vocabulary words without character units", std::to_string(dropped));
    Figure("character units", std::to_string(units_.size()));
    // Training tokens are tested against the set of bytes, not against the kept words, so a word
    // dropped for its low count is still spelled when its bytes are units.
    const std::set<char> units(units_.begin(), units_.end());
    return WriteUnitText([&units](const std::string& token) {
      std::vector<std::string> spelled;
      for (char c : token) {
        if (!units.count(c)) return std::vector<std::string>();
        spelled.push_back(std::string(1, c));
      }
      if (!spelled.empty()) spelled.push_back(kWordBoundarySymbol);
      return spelled;
    });
  }

  bool BiseUnitTexts() {
    std::string error;
    if (!LearnPairMerges(b_.vocabulary_, preset_.max_units, &merges_, &error)) return Fail(error);
    // The texts are marked with the default markers. UnitKeys and the lexicon read them back with
    // the same defaults, and the checker refuses parameters that differ.
    const kfp::FstModelParams defaults;
    // `spell` returns references into this cache. They stay valid while words are added, because
    // inserting into a std::map does not move its entries.
    std::map<std::string, std::vector<std::string>> cache;
    auto spell = [&](const std::string& token) -> const std::vector<std::string>& {
      auto it = cache.find(token);
      if (it == cache.end()) {
        it = cache.emplace(token, MarkUnits(ApplyPairMerges(merges_, token), defaults)).first;
      }
      return it->second;
    };
    if (!WriteUnitText(spell)) return false;
    // At this point the cache holds training tokens only, so `unit_symbols_` is exactly the set of
    // marked units in the training text. Words spelled later enter the cache but not this set;
    // filling it after them would admit units the LM has not seen.
    for (const auto& [token, units] : cache) unit_symbols_.insert(units.begin(), units.end());
    // The vocabulary's units, checked: they spell the word again, with one
    // begin and one end or a single unit, all in lm.sym.
    std::string segmentation;
    for (const auto& [word, count] : b_.vocabulary_) {
      const std::vector<std::string>& units = spell(word);
      std::string joined, text;
      for (size_t i = 0; i < units.size(); ++i) {
        const char kind = UnitClass(units[i], defaults, &text);
        const char expected = units.size() == 1 ? 'S' : i == 0 ? 'B' : i + 1 == units.size() ? 'E' : 'I';
        // A vocabulary word that needs a unit outside the training text stops the build here,
        // instead of becoming a word the decoder cannot produce.
        if (kind != expected || !unit_symbols_.count(units[i])) {
          return Fail("the units of '" + word + "' are not marked by their place");
        }
        joined += text;
        segmentation += (i == 0 ? word + "\t" : " ") + units[i];
      }
      if (units.empty() || joined != word) return Fail("the units of '" + word + "' do not spell it");
      segmentation += "\n";
      max_units_per_word_ = std::max(max_units_per_word_, static_cast<int>(units.size()));
    }
    // Taken over all learnt texts, including those no word ends up using, so the figure is an
    // upper bound for the units in lm.sym. The checker measures every unit against it.
    for (const std::string& unit : merges_.units) {
      max_unit_length_ = std::max(max_unit_length_, CharacterCount(unit));
    }
    // Held-out sentences for the transform: every word spelled by units
    // that lm.sym holds.
    std::string heldout;
    long kept = 0;
    for (const auto* t : b_.held_out_) {
      std::string words, units;
      bool ok = true;
      for (const std::string& token : t->tokens) {
        const std::vector<std::string>& spelled = spell(token);
        ok = ok && !spelled.empty();
        for (const std::string& u : spelled) {
          ok = ok && unit_symbols_.count(u) > 0;
          units += (units.empty() ? "" : " ") + u;
        }
        words += (words.empty() ? "" : " ") + token;
      }
      // One token without usable units drops the whole sentence, so each line written has the
      // complete words before the tab and their complete units after it.
      if (!ok) continue;
      heldout += words + "\t" + units + "\n";
      ++kept;
    }
    if (!WriteText(b_.DataPath("segmentation.txt"), segmentation) ||
        !WriteText(b_.DataPath("heldout.bise.txt"), heldout)) {
      return Fail("cannot write the segmentations");
    }
    Figure("unit texts", std::to_string(merges_.units.size()));
    Figure("merges", std::to_string(merges_.merges.size()));
    Figure("marked units", std::to_string(unit_symbols_.size()));
    Figure("most units of a vocabulary word", std::to_string(max_units_per_word_));
    Figure("longest unit, characters", std::to_string(max_unit_length_));
    Figure("held-out sentences spelled by units", std::to_string(kept));
    return true;
  }

  bool Estimate() {
    arpa_ = b_.DataPath("lm.arpa");
    // A few dozen characters are too few kinds for the count-of-counts of
    // modified shift-beta: the estimator always refuses it for them.
    if (!b_.EstimateText(b_.DataPath("train.units.txt"), preset_.order, arpa_, !chars_)) {
      return false;
    }
    Figure("size of lm.arpa", std::to_string(SizeOf(arpa_)));
    return true;
  }

  bool Convert() {
    words_table_ = std::make_unique<::fst::SymbolTable>("lm.sym");
    words_table_->AddSymbol("<epsilon>", kEpsilonLabel);
    words_table_->AddSymbol("<S>", kSentenceStartLabel);
    words_table_->AddSymbol("</S>", kSentenceEndLabel);
    words_table_->AddSymbol("<UNK>", kUnknownLabel);
    if (chars_) {
      // The boundary has a fixed label below those of the character units, which is what lets
      // IsUnit tell them apart by one comparison.
      words_table_->AddSymbol(kWordBoundarySymbol, kCharBoundaryLabel);
      // A character's label is its byte value, so 'a' is 97. Discounter uses the bytes of a word
      // directly as LM labels and as trie keys, which works only with this numbering.
      for (char c : units_) {
        words_table_->AddSymbol(std::string(1, c), static_cast<unsigned char>(c));
      }
    } else {
      // Symbols added without a number take the next free label, so the class symbols must come
      // before the boundary and the units after it for the labels to fall where the constants
      // expect them.
      for (const char* symbol : kClassSymbols) words_table_->AddSymbol(symbol);
      words_table_->AddSymbol(kWordBoundarySymbol, kBiseBoundaryLabel);
      for (const std::string& unit : unit_symbols_) words_table_->AddSymbol(unit);
    }
    ArpaModel arpa;
    std::string error;
    if (!ReadArpaFile(arpa_, &arpa, &error)) return Fail(error);
    for (int k = 1; k <= arpa.order(); ++k) {
      Figure(std::to_string(k) + "-grams", std::to_string(arpa.orders[k - 1].size()));
    }
    lm_ = ArpaToFst(arpa, *words_table_, &error);
    if (!lm_) return Fail(arpa_ + ": " + error);
    ::fst::ArcSort(lm_.get(), ::fst::ILabelCompare<StdArc>());
    // Every unit can be scored: the segmenter of the runtime and the search
    // need its unigram.
    ExactLmScorer scorer(*lm_);
    // Backoff ends at the unigram state, so a unit without an arc there could not be scored in a
    // context that does not list it.
    std::set<int64_t> unigrams;
    for (::fst::ArcIterator<StdVectorFst> it(*lm_, scorer.unigram_state()); !it.Done(); it.Next()) {
      unigrams.insert(it.Value().ilabel);
    }
    for (const auto& item : *words_table_) {
      if (IsUnit(item.Label()) && !unigrams.count(item.Label())) {
        return Fail("the LM has no unigram of the unit '" + item.Symbol() + "'");
      }
    }
    Figure("lm.fst states", std::to_string(lm_->NumStates()));
    return true;
  }

  // A unit label: not a reserved symbol, class symbol or the boundary.
  bool IsUnit(int64_t label) const {
    return label >= (chars_ ? kCharBoundaryLabel + 1 : kFirstBiseUnitLabel);
  }

  // MakeKeySymbols has to run first: `b_.keys_` is written out here and numbers the keys for the
  // lexicon.
  bool Symbols() {
    b_.MakeKeySymbols();
    if (!words_table_->WriteText(Decoder("lm.sym")) || !b_.keys_->WriteText(Decoder("keys.sym")) ||
        !keyboard::decoder::CompactSymbolTable(*words_table_).Write(Decoder("lm.csym"))) {
      return Fail("cannot write the symbol tables");
    }
    Figure("decoder/lm.sym size", std::to_string(SizeOf(Decoder("lm.sym"))));
    return true;
  }

  // The key ids that type a unit's text; false when a character has none.
  bool UnitKeys(int64_t label, std::vector<int>* keys) const {
    std::string text = words_table_->Find(label);
    // Markers are not typed, so only the text behind them is turned into keys.
    if (!chars_) UnitClass(text, kfp::FstModelParams(), &text);
    return b_.KeyIds(text, keys);
  }

  // Builds the transducer from key-pair labels to units. The first key of a word is read as a
  // word-start label, each later key as the pair of the previous key and itself, and a word break
  // as the pair of the last key and silence. Since the next label depends on the last key, the
  // states between units are kept per key. The graph is then minimized, given a helper state that
  // pins the label numbers, and converted to its lookahead form.
  bool Lexicon() {
    // `n` goes into every pair and word-start label, so the key table must be complete and must
    // not grow after this point.
    const int64_t n = b_.keys_->AvailableKey();
    const int64_t silence = b_.keys_->Find(kbk::kSilenceSymbol);
    if (silence == ::fst::kNoSymbol || n > kbk::kMaxKeySymbols) {
      return Fail("keys.sym has no \"sil\" or too many keys for the label convention");
    }
    StdVectorFst lexicon;
    const int root = lexicon.AddState();
    const int done = lexicon.AddState();
    lexicon.SetStart(root);
    lexicon.SetFinal(done, StdArc::Weight::One());
    // after[k]: inside a word whose last key is k; ended[k]: a word ended on
    // key k, which may pass the word-break frames on (k, sil).
    std::map<int64_t, int> after, ended;
    // Finds or makes the state for a last key. `ended` always goes with `end` true and `after`
    // with false. An ended state is final itself and also leads to `done` over silence, so a word
    // is accepted with or without a break behind it.
    auto state_after = [&](std::map<int64_t, int>* states, int64_t key, bool end) {
      auto it = states->find(key);
      if (it == states->end()) {
        const int s = lexicon.AddState();
        if (end) {
          lexicon.SetFinal(s, StdArc::Weight::One());
          lexicon.AddArc(s, StdArc(kbk::PairLabel(key, silence, n), 0, StdArc::Weight::One(), done));
        }
        it = states->emplace(key, s).first;
      }
      return it->second;
    };
    // A unit: its keys, and whether it begins or ends a word.
    struct Unit {
      int64_t label;
      std::vector<int> keys;
      bool begins, ends;
    };
    std::vector<Unit> units;
    std::set<int64_t> first_keys;
    for (const auto& item : *words_table_) {
      if (!IsUnit(item.Label())) continue;
      // These defaults are the character case: any character may begin a word, and none ends one,
      // because the end comes from a separate boundary arc.
      Unit unit{item.Label(), {}, true, false};
      if (!UnitKeys(unit.label, &unit.keys)) return Fail("no keys type '" + item.Symbol() + "'");
      if (!chars_) {
        std::string text;
        const char kind = UnitClass(item.Symbol(), kfp::FstModelParams(), &text);
        unit.begins = kind == 'B' || kind == 'S';
        unit.ends = kind == 'E' || kind == 'S';
      }
      // In spite of its name, the set takes every key of every unit. The state of each key
      // therefore exists before the first path is added, and a unit handled early does not skip a
      // source that would only appear later.
      for (int key : unit.keys) first_keys.insert(key);
      units.push_back(std::move(unit));
    }
    // Character units continue every key, so every key state exists first.
    for (int64_t key : first_keys) state_after(&after, key, false);
    // From each source a trie of the units' keys, the unit's label on its
    // last key's arc (as the word lexicon writes words), so that a state
    // fans out to the next keys rather than to every unit.
    std::map<std::pair<int, int64_t>, int> children;
    // For a unit typed with t and h, the path from the root reads start(t) and then (t, h); from
    // the state after s it reads (s, t) and then (t, h). Arcs before the last write nothing, so
    // units with the same first keys share them through `children`.
    auto add_path = [&](int from, int64_t first_input, const Unit& unit) {
      std::vector<int64_t> inputs = {first_input};
      for (size_t i = 1; i < unit.keys.size(); ++i) {
        inputs.push_back(kbk::PairLabel(unit.keys[i - 1], unit.keys[i], n));
      }
      int state = from;
      for (size_t i = 0; i + 1 < inputs.size(); ++i) {
        auto it = children.find({state, inputs[i]});
        if (it == children.end()) {
          const int child = lexicon.AddState();
          lexicon.AddArc(state, StdArc(static_cast<int>(inputs[i]), 0, StdArc::Weight::One(), child));
          it = children.emplace(std::make_pair(state, inputs[i]), child).first;
        }
        state = it->second;
      }
      const int64_t last = unit.keys.back();
      const int to = unit.ends ? state_after(&ended, last, true) : state_after(&after, last, false);
      // This arc is not entered in `children`: units typed with the same keys each keep an arc
      // with their own label.
      lexicon.AddArc(state, StdArc(static_cast<int>(inputs.back()), static_cast<int>(unit.label),
                                   StdArc::Weight::One(), to));
    };
    for (const Unit& unit : units) {
      const int64_t first = unit.keys[0];
      if (unit.begins) add_path(root, kbk::WordStartLabel(first, n), unit);
      // A BISE unit that begins a word is reached only from the root, and an inside or end unit
      // only from a state within a word, so the markers are enforced by the graph. A character
      // unit does both.
      if (chars_ || !unit.begins) {
        // The sources are copied because add_path goes through state_after on the same map while
        // they are being walked.
        const std::vector<std::pair<int64_t, int>> sources(after.begin(), after.end());
        for (const auto& [key, from] : sources) add_path(from, kbk::PairLabel(key, first, n), unit);
      }
    }
    if (chars_) {
      // A word ends where the boundary is written, reading no key.
      for (const auto& [key, from] : after) {
        lexicon.AddArc(from, StdArc(0, kCharBoundaryLabel, StdArc::Weight::One(),
                                    state_after(&ended, key, true)));
      }
    }
    ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
    ::fst::Encode(&lexicon, &encoder);
    ::fst::Minimize(&lexicon);
    ::fst::Decode(&lexicon, encoder);
    // The lookahead form numbers labels in the order a walk first meets
    // them, starting from the states nothing enters, lowest first. State 0
    // carries every label from 1 to the last, in order, and nothing enters
    // it, so every label keeps its number; the search never reaches it.
    const int carrier = lexicon.AddState();
    // This state is not final and has no arcs, so what the carrier reads is not accepted, and the
    // checker can leave its arcs out. Both states are added after Minimize, which would trim
    // states that lie on no accepted path.
    const int nowhere = lexicon.AddState();
    // Starts at 1 because 0 is epsilon. Running to the end of the table also covers labels that no
    // unit path writes, such as the reserved ones and gaps between bytes.
    for (int64_t label = 1; label < words_table_->AvailableKey(); ++label) {
      lexicon.AddArc(carrier, StdArc(kbk::WordStartLabel(silence, n), static_cast<int>(label),
                                     StdArc::Weight::One(), nowhere));
    }
    std::vector<StdArc::StateId> order(lexicon.NumStates());
    for (StdArc::StateId s = 0; s < lexicon.NumStates(); ++s) {
      // The carrier goes to 0, states before it move up by one and those behind it stay. With 5
      // lexicon states, 0 to 4 become 1 to 5, the carrier 5 becomes 0 and `nowhere` remains 6.
      order[s] = s == carrier ? 0 : s < carrier ? s + 1 : s;
    }
    ::fst::StateSort(&lexicon, order);
    ::fst::ArcSort(&lexicon, ::fst::OLabelCompare<StdArc>());
    // The conversion works on a copy of the table, which leaves `words_table_` as the reference
    // for the comparison below. lm.sym is already on disk by now, so a label with a new number
    // would put the lexicon out of step with it.
    std::unique_ptr<::fst::SymbolTable> renumbered(words_table_->Copy());
    auto lookahead = speech_decoder::keyboard::MakeLookaheadLexicon(lexicon, {lm_.get()}, &renumbered);
    for (const auto& item : *words_table_) {
      if (renumbered->Find(item.Symbol()) != item.Label()) {
        return Fail("the lookahead lexicon renumbers '" + item.Symbol() + "'");
      }
    }
    if (!WriteFstFile(*lookahead, Decoder("lexicon.fst"))) return Fail("cannot write lexicon.fst");
    if (!WriteFstFile(::fst::ConstFst<StdArc>(*lm_), Decoder("lm.fst"))) {
      return Fail("cannot write lm.fst");
    }
    Figure("decoder/lexicon.fst states", std::to_string(lookahead->NumStates()));
    Figure("decoder/lexicon.fst size", std::to_string(SizeOf(Decoder("lexicon.fst"))));
    Figure("decoder/lm.fst size", std::to_string(SizeOf(Decoder("lm.fst"))));
    return true;
  }

  bool Params() {
    std::ostringstream fields;
    fields << "word_terminator_symbol: \"" << kWordBoundarySymbol << "\"\n";
    if (chars_) {
      if (!UnigramCosts()) return false;
      // The sorted costs give the median, so a few very rare words do not pull the value up. For
      // 1, 2, 9 it is 2; for an even number of costs it is the upper of the two middle ones.
      std::vector<double> costs;
      for (const auto& entry : unigram_costs_) costs.push_back(entry.second);
      std::sort(costs.begin(), costs.end());
      fields << "lm_type: SUBWORD\n";
      fields << "oov_subword_cost: " << (costs.empty() ? 0.0 : costs[costs.size() / 2]) << "\n";
    } else {
      // The two limits are those measured in BiseUnitTexts, not settings, so that step has to run
      // before this one.
      fields << "lm_type: BISE_SUBWORD\n";
      fields << "bise_max_units_per_word: " << max_units_per_word_ << "\n";
      fields << "bise_max_unit_length: " << max_unit_length_ << "\n";
    }
    return b_.WriteParamsFor(*words_table_, "decoder", "decoder.params", fields.str());
  }

  // The cost is the negative natural logarithm of a word's share among the kept words: counts 90
  // and 10 give about 0.105 and 2.303. `total` is a double, which keeps the division from
  // truncating. An empty vocabulary skips the loop and fails at the end.
  bool UnigramCosts() {
    double total = 0;
    for (const auto& entry : words_) total += entry.second;
    for (const auto& [word, count] : words_) unigram_costs_[word] = -std::log(count / total);
    return !words_.empty() || Fail("no vocabulary word has character units");
  }

  // Compares what each kept word costs as a whole with what the unit LM charges for spelling it,
  // boundary included. The excess is stored as a one-byte code in a trie keyed by the word's bytes
  // and the boundary, and excluded words get a code of their own.
  bool Discounter() {
    ExactLmScorer scorer(*lm_);
    std::vector<std::pair<std::string, double>> raises;  // word, discount wanted
    std::string record;
    double largest = 0;
    std::map<std::string, std::pair<double, double>> costs;  // unigram, spelling
    for (const auto& [word, count] : words_) {
      std::vector<int> labels;
      for (char c : word) labels.push_back(static_cast<unsigned char>(c));
      double spelling;
      if (!SpellByArcs(scorer, scorer.unigram_state(), labels, kCharBoundaryLabel, &spelling)) {
        return Fail("the unit LM does not spell '" + word + "' by its own arcs");
      }
      const double unigram = unigram_costs_[word];
      costs[word] = {unigram, spelling};
      // Only words the spelling makes too cheap are raised. With a unigram cost of 12 and a
      // spelling cost of 9 the wanted discount is 3; a word whose spelling costs as much or more
      // gets no entry.
      if (unigram > spelling) {
        raises.push_back({word, unigram - spelling});
        largest = std::max(largest, unigram - spelling);
      }
    }
    // The code for excluded words is kept free, so the largest ordinary discount uses the one
    // below it.
    constexpr int kLargestCode = keyboard::decoder::WeightDiscounter::kExcludedCode - 1;
    // The scale maps the largest wanted discount onto the largest code, which gives the finest
    // steps that still cover all words. Without any raise it is 1, because the checker demands a
    // positive scale.
    const float scale = largest > 0 ? static_cast<float>(largest / kLargestCode) : 1.0f;
    const std::string boundary(1, static_cast<char>(kCharBoundaryLabel));
    std::vector<std::pair<std::vector<unsigned char>, unsigned char>> entries;
    auto key = [&boundary](const std::string& word) {
      const std::string bytes = word + boundary;
      return std::vector<unsigned char>(bytes.begin(), bytes.end());
    };
    // Excluded words first: of equal keys the first counts.
    for (const std::string& word : preset_.excluded) {
      entries.push_back({key(word), keyboard::decoder::WeightDiscounter::kExcludedCode});
    }
    std::map<std::string, int> codes;
    // If the scale were 0.05, a wanted 0.12 would be 2.4 steps and get code 3. The small
    // subtraction keeps a ratio that rounding has put just above a whole number from taking the
    // next code. The limits hold codes within 1 and kLargestCode, since 0 in the record means that
    // a word has no code.
    for (const auto& [word, wanted] : raises) {
      // The smallest code that reaches the unigram cost.
      const int code = std::min(kLargestCode, std::max(1, static_cast<int>(std::ceil(wanted / scale - 1e-6))));
      codes[word] = code;
      entries.push_back({key(word), static_cast<unsigned char>(code)});
    }
    auto trie = std::make_unique<keyboard::decoder::WeightDiscounter::Trie>();
    if (!trie->Build(entries)) return Fail("cannot build the discount trie");
    keyboard::decoder::WeightDiscounter discounter(scale, std::move(trie));
    // The discounter writes itself, so the temporary file and the rename are done by hand here
    // instead of in WriteText.
    if (!discounter.Write(Decoder("lm.wd.tmp")) ||
        std::rename(Decoder("lm.wd.tmp").c_str(), Decoder("lm.wd").c_str()) != 0) {
      return Fail("cannot write lm.wd");
    }
    // Each kept word gets a line, in byte order: word, unigram cost, spelling cost and code. The
    // code column comes from the raises alone, so it does not show that a word is excluded.
    for (const auto& [word, cost] : costs) {
      std::ostringstream line;
      const auto code = codes.find(word);
      line << word << "\t" << cost.first << "\t" << cost.second << "\t"
           << (code == codes.end() ? 0 : code->second) << "\n";
      record += line.str();
    }
    if (!WriteText(b_.DataPath("discounts.txt"), record)) return Fail("cannot write discounts.txt");
    Figure("lm.wd scale", std::to_string(scale));
    Figure("lm.wd coded words", std::to_string(codes.size()));
    Figure("lm.wd size", std::to_string(SizeOf(Decoder("lm.wd"))));
    return true;
  }

  // Builds a small transducer over unit classes that accepts well-formed words and writes a
  // boundary between them. Begin, end, single gives begin, end, boundary, single. No boundary
  // follows the last word, because the only final state is the one reached before it is written.
  bool Transform() {
    // 0: between words, 1: inside a word, 2: after a word; the boundary is
    // written on the way from 2 back to 0.
    StdVectorFst transform;
    for (int s = 0; s < 3; ++s) transform.AddState();
    transform.SetStart(0);
    transform.SetFinal(2, StdArc::Weight::One());
    auto label = [this](const char* symbol) { return static_cast<int>(words_table_->Find(symbol)); };
    const int begin = label("[[begin]]"), end = label("[[end]]"), single = label("[[singleton]]"),
              rho = label("[[rho]]");
    transform.AddArc(0, StdArc(begin, begin, StdArc::Weight::One(), 1));
    transform.AddArc(0, StdArc(single, single, StdArc::Weight::One(), 2));
    // The loop lets any number of inside units, or none, stand between begin and end.
    transform.AddArc(1, StdArc(rho, rho, StdArc::Weight::One(), 1));
    transform.AddArc(1, StdArc(end, end, StdArc::Weight::One(), 2));
    // This arc reads nothing, so the boundary is inserted only when another word follows. An input
    // that stops in state 2 is accepted without it, and one that takes the arc and then stops is
    // in a state that is not final.
    transform.AddArc(2, StdArc(0, kBiseBoundaryLabel, StdArc::Weight::One(), 0));
    ::fst::ArcSort(&transform, ::fst::ILabelCompare<StdArc>());
    if (!WriteFstFile(::fst::ConstFst<StdArc>(transform), Decoder("result_transform.fst"))) {
      return Fail("cannot write result_transform.fst");
    }
    return true;
  }

  ModelBuilder& b_;
  const Preset& preset_;
  const bool chars_;
  // Character units: the kept vocabulary, the units, the unigram costs.
  std::vector<std::pair<std::string, long>> words_;
  std::string units_;
  std::map<std::string, double> unigram_costs_;
  // BISE: the merges, the marked units of the training text, the fields.
  PairMerges merges_;
  std::set<std::string> unit_symbols_;
  int max_units_per_word_ = 0;
  int max_unit_length_ = 0;
  std::string arpa_;
  // Filled in Convert and not changed afterwards; the later steps read labels from it and compare
  // against it.
  std::unique_ptr<::fst::SymbolTable> words_table_;
  std::unique_ptr<StdVectorFst> lm_;
};

// The steps object lives only for this call. What remains is the written files and, in the
// builder, the error, the figures and the timings.
bool BuildSubwordModel(ModelBuilder* builder) { return SubwordSteps(builder).Build(); }

namespace {

// Which states of `fst` reach a final state.
std::vector<bool> Coaccessible(const StdFst& fst) {
  // Turns the arcs around and searches backwards from the final states. A state is queued only
  // when it first becomes live, so cycles end and the work is linear in states and arcs. States
  // are taken to be numbered 0 to n - 1.
  const int n = ::fst::CountStates(fst);
  std::vector<std::vector<int>> into(n);
  std::vector<bool> live(n, false);
  std::vector<int> queue;
  for (int s = 0; s < n; ++s) {
    if (fst.Final(s) != StdArc::Weight::Zero()) {
      live[s] = true;
      queue.push_back(s);
    }
    for (::fst::ArcIterator<StdFst> it(fst, s); !it.Done(); it.Next()) {
      into[it.Value().nextstate].push_back(s);
    }
  }
  while (!queue.empty()) {
    const int s = queue.back();
    queue.pop_back();
    for (int from : into[s]) {
      if (!live[from]) {
        live[from] = true;
        queue.push_back(from);
      }
    }
  }
  return live;
}

// The outputs of the transform on a sequence of class labels (boundaries
// included); false when it refuses the sequence.
bool TransformOutputs(const StdFst& transform, const std::vector<int>& classes,
                      std::vector<int>* outputs) {
  // Builds a chain with one more state than there are labels. States are numbered as they are
  // added, so `next - 1` is the end of the chain so far.
  StdVectorFst line;
  line.AddState();
  line.SetStart(0);
  for (int label : classes) {
    const int next = line.AddState();
    line.AddArc(next - 1, StdArc(label, label, StdArc::Weight::One(), next));
  }
  line.SetFinal(line.NumStates() - 1, StdArc::Weight::One());
  StdVectorFst composed, best;
  ::fst::Compose(line, transform, &composed);
  ::fst::ShortestPath(composed, &best);
  outputs->clear();
  if (best.Start() == ::fst::kNoStateId) return false;
  // ShortestPath leaves a single path, so the first arc of each state is the only one to follow.
  // Epsilon outputs are dropped, and the inserted boundary shows up as an ordinary output.
  for (int s = best.Start(); best.Final(s) == StdArc::Weight::Zero();) {
    ::fst::ArcIterator<StdVectorFst> it(best, s);
    if (it.Done()) return false;
    if (it.Value().olabel != 0) outputs->push_back(it.Value().olabel);
    s = it.Value().nextstate;
  }
  return true;
}

}  // namespace

// Goes from the parameters to the symbol table, then measures the LM and the lexicon against the
// units found there, and last loads the directory as a bundle to test the file that belongs to the
// kind. It stops at the first failure and describes it in `failure`.
bool CheckSubwordModel(const std::string& dir, const kfp::FstModelParams& params,
                       const StdFst& lm, const StdFst& lexicon, const ::fst::SymbolTable& words,
                       std::string* failure) {
  auto fail = [failure](const std::string& what) {
    *failure = what;
    return false;
  };
  const bool chars = params.lm_type() == kfp::SUBWORD;
  if (!chars && params.lm_type() != kfp::BISE_SUBWORD) return fail("params.pb: not a subword kind");
  if (lexicon.Type() != "olabel_lookahead") {
    return fail("lexicon.fst is of type " + lexicon.Type() + ", not olabel_lookahead");
  }
  const int64_t boundary = words.Find(params.word_terminator_symbol());
  if (params.word_terminator_symbol() != kWordBoundarySymbol ||
      boundary != (chars ? kCharBoundaryLabel : kBiseBoundaryLabel)) {
    return fail("params.pb: the word terminator is not \"</w>\" at its label in lm.sym");
  }
  std::set<int64_t> units;
  if (chars) {
    if (!params.has_oov_subword_cost()) return fail("params.pb: oov_subword_cost is not set");
    for (const auto& item : words) {
      if (item.Label() <= kCharBoundaryLabel) continue;
      const std::string& symbol = item.Symbol();
      if (symbol.size() != 1 || static_cast<unsigned char>(symbol[0]) != item.Label() ||
          item.Label() <= 0x20 || item.Label() >= 0x7F) {
        return fail("lm.sym: '" + symbol + "' is not one printable ASCII byte at its own label");
      }
      units.insert(item.Label());
    }
  } else {
    const char* const reserved[] = {"<epsilon>", "<S>", "</S>", "<UNK>", "[[begin]]", "[[end]]",
                                    "[[singleton]]", "[[rho]]", kWordBoundarySymbol};
    // The array is indexed by label, so its order has to match the order in which Convert adds the
    // symbols.
    for (int label = 0; label < kFirstBiseUnitLabel; ++label) {
      if (words.Find(label) != reserved[label]) {
        return fail("lm.sym: label " + std::to_string(label) + " is not " + reserved[label]);
      }
    }
    const kfp::FstModelParams defaults;
    if (params.bise_begin_marker() != defaults.bise_begin_marker() ||
        params.bise_end_marker() != defaults.bise_end_marker() ||
        params.bise_single_marker() != defaults.bise_single_marker() ||
        !params.bise_inside_marker().empty()) {
      return fail("params.pb: not the default BISE markers");
    }
    if (!params.has_bise_max_units_per_word() || params.bise_max_units_per_word() < 1 ||
        !params.has_bise_max_unit_length() || params.bise_max_unit_length() < 1) {
      return fail("params.pb: the most units per word or the longest unit is not set");
    }
    for (const auto& item : words) {
      if (item.Label() < kFirstBiseUnitLabel) continue;
      std::string text;
      UnitClass(item.Symbol(), params, &text);
      // Counted in characters, not bytes, so "ü" has length 1. Empty and invalid text both count
      // as 0 and fail the lower limit.
      const int length = CharacterCount(text);
      if (length < 1 || length > params.bise_max_unit_length()) {
        return fail("lm.sym: the unit '" + item.Symbol() + "' is not 1 to " +
                    std::to_string(params.bise_max_unit_length()) + " characters of UTF-8");
      }
      units.insert(item.Label());
    }
  }
  if (units.empty()) return fail("lm.sym holds no units");
  // Every unit has its unigram, and the lexicon writes it on a path that
  // ends a word; nothing else is written there but the boundary.
  ExactLmScorer scorer(lm);
  std::set<int64_t> unigrams;
  for (::fst::ArcIterator<StdFst> it(lm, scorer.unigram_state()); !it.Done(); it.Next()) {
    unigrams.insert(it.Value().ilabel);
  }
  const std::vector<bool> live = Coaccessible(lexicon);
  std::set<int64_t> written;
  for (int s = 0; s < static_cast<int>(live.size()); ++s) {
    for (::fst::ArcIterator<StdFst> it(lexicon, s); !it.Done(); it.Next()) {
      const StdArc& arc = it.Value();
      // Arcs into states that cannot reach an end are passed over. That covers the helper state of
      // the lexicon, whose arcs carry reserved labels and would otherwise be refused here.
      if (!live[arc.nextstate] || arc.olabel == 0) continue;
      // Only a character lexicon may write the boundary; for BISE units it is inserted by the
      // result transform.
      if (!units.count(arc.olabel) && !(chars && arc.olabel == boundary)) {
        return fail("lexicon.fst writes label " + std::to_string(arc.olabel) + ", not a unit");
      }
      written.insert(arc.olabel);
    }
  }
  for (int64_t unit : units) {
    if (!written.count(unit)) return fail("lexicon.fst does not write '" + words.Find(unit) + "'");
    if (!unigrams.count(unit)) return fail("lm.fst has no unigram of '" + words.Find(unit) + "'");
  }
  if (chars && !written.count(boundary)) return fail("lexicon.fst never ends a word");
  namespace kd = keyboard::decoder;
  std::unique_ptr<kfp::FstModel> model = kfp::FstModel::LoadFromDirectory(dir);
  if (!model) return fail("the model bundle cannot load the directory");
  if (chars) {
    const kd::WeightDiscounter* discounter = model->weight_discounter();
    if (!discounter) return fail("no lm.wd");
    // Written as a negated comparison so that NaN fails too; the second test catches infinity.
    if (!(discounter->scale() > 0) || !std::isfinite(discounter->scale())) {
      return fail("lm.wd: the scale is not positive");
    }
    // Every key: a word spelled by the LM's own arcs, then the boundary.
    const kd::WeightDiscounter::Trie& trie = discounter->trie();
    std::vector<int> labels;
    std::string bad;
    // Walks the trie depth first, with `labels` holding the bytes from the root to the current
    // node. Once `bad` is set, the remaining calls return at once.
    std::function<void(int)> walk = [&](int node) {
      if (!bad.empty()) return;
      // The root is left out because `labels` is empty there and has no last element to look at.
      if (node != 0 && trie.ValueIndex(node) >= 0) {
        const unsigned char code = trie.GetValue(node);
        std::vector<int> word(labels.begin(), labels.end() - 1);
        double cost;
        // The boundary must stand at the end and nowhere else. An excluded word need not be
        // spelled by the LM, as it comes from the preset and not from the vocabulary; a word with
        // a discount must be.
        if (labels.back() != boundary ||
            std::count(labels.begin(), labels.end(), static_cast<int>(boundary)) != 1 ||
            (code != kd::WeightDiscounter::kExcludedCode &&
             !SpellByArcs(scorer, scorer.unigram_state(), word, static_cast<int>(boundary), &cost))) {
          bad = std::string(word.begin(), word.end());
          return;
        }
      }
      auto children = trie.GetChildIterator(node);
      for (; children && !children->Done(); children->Next()) {
        // Pushed before the visit and popped after it, so each sibling starts from the same
        // prefix.
        labels.push_back(children->Value().second);
        walk(children->Value().first);
        labels.pop_back();
      }
    };
    walk(0);
    if (!bad.empty()) return fail("lm.wd: '" + bad + "' is no word the LM spells, closed by the boundary");
  } else {
    if (!model->bise_symbols()) return fail("the model bundle made no BISE symbols");
    const StdFst* transform = model->result_transform_fst();
    if (!transform) return fail("no result_transform.fst");
    if (transform->Type() != "const") return fail("result_transform.fst is not a const FST");
    const int b = static_cast<int>(words.Find("[[begin]]")), e = static_cast<int>(words.Find("[[end]]")),
              s = static_cast<int>(words.Find("[[singleton]]")),
              r = static_cast<int>(words.Find("[[rho]]")), w = static_cast<int>(boundary);
    // The accepted cases cover a single, a word without and with inside units, and words in a row,
    // where a boundary appears between words but not at the end. The refused ones break a word
    // open, start inside one, or begin a new one before the last has ended.
    const struct {
      std::vector<int> classes;
      std::vector<int> outputs;  // empty: refused
    } cases[] = {
        {{s}, {s}},
        {{b, e}, {b, e}},
        {{b, r, r, e, s}, {b, r, r, e, w, s}},
        {{s, b, e, s}, {s, w, b, e, w, s}},
        {{e}, {}},
        {{b}, {}},
        {{r}, {}},
        {{b, s}, {}},
        {{s, r}, {}},
        {{b, b, e}, {}},
    };
    for (const auto& c : cases) {
      std::vector<int> outputs;
      const bool accepted = TransformOutputs(*transform, c.classes, &outputs);
      // A case with empty outputs has to be refused, and any other has to be accepted with exactly
      // the listed labels.
      if (accepted != !c.outputs.empty() || (accepted && outputs != c.outputs)) {
        std::string text;
        for (int label : c.classes) text += " " + words.Find(label);
        return fail("result_transform.fst: wrong answer for" + text);
      }
    }
  }
  return true;
}

}  // namespace nl_models
