// The builder's outputs: the LM against the estimator's own scores, the
// validator on good and damaged models, and rebuilds.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include "gtest/gtest.h"
#include "proto/precomputed-predictions.pb.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/debian_corpora.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_builder.h"
#include "tools/models/model_checker.h"
#include "tools/models/model_paths.h"
#include "tools/models/subprocess.h"

namespace nl_models {
namespace {

using ::fst::StdArc;

// A file that cannot be opened comes back as an empty string, just like an empty file. A caller to
// whom the difference matters has to test for it, as the subword rebuild test does before it
// compares two files.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A closing newline adds no empty last line, so "a\nb\n" and "a\nb" both give two lines. The tests
// rely on this when they take the number of lines as the number of sentences.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The outcome is ignored on purpose: rm -rf also succeeds on a folder that does not exist, so
// TempDir can call this before it makes the folder and a test can call it twice.
void RemoveDir(const std::string& dir) {
  std::string error;
  RunCommand({"rm", "-rf", dir}, "", "", "", nullptr, &error);
}

// The process id keeps test programs running side by side apart, and the name keeps the folders
// within one program apart. With TEST_TMPDIR unset, process 412 and the name "oracle" give
// /tmp/model_builder_test.412.oracle. Asking for the same name again in one process wipes what the
// first caller put there.
std::string TempDir(const std::string& name) {
  const char* base = std::getenv("TEST_TMPDIR");
  std::string dir = std::string(base ? base : "/tmp") + "/model_builder_test." +
                    std::to_string(getpid()) + "." + name;
  RemoveDir(dir);
  mkdir(dir.c_str(), 0755);
  return dir;
}

// Removes the folder when the test ends, passed or failed.
struct ScopedDir {
  explicit ScopedDir(const std::string& name) : path(TempDir(name)) {}
  ~ScopedDir() { RemoveDir(path); }
  // Being const, the path removed at the end is surely the one that was created. References taken
  // to it in the tests hold as long as the ScopedDir does.
  const std::string path;
};

// Each word's exact cost of `lm` (from `arpa`) on the first 20 held-out
// sentences of en-tiny against the estimator's own scores of the ARPA file.
void ExpectEstimatorScores(const std::string& arpa_path, const ::fst::StdFst& lm,
                           const ::fst::SymbolTable& symbols) {
  // The sentences are en-tiny's whichever LM is passed in, so the LM and the symbols must cover
  // that vocabulary; the pruned LM meets this by using en-tiny's own lm.sym.
  const std::string data = DataDir("en-tiny");
  const ::fst::SymbolTable* words = &symbols;
  ExactLmScorer scorer(lm);
  // The first 20 held-out sentences; "<unk>" is a word of the model.
  std::vector<std::string> sentences = Lines(Read(data + "/heldout.txt"));
  sentences.resize(20);
  ASSERT_EQ(sentences.size(), 20u);
  const ScopedDir scoped("oracle");
  const std::string& dir = scoped.path;
  std::string text;
  for (const std::string& s : sentences) text += s + "\n";
  std::ofstream(dir + "/sentences.txt") << text;
  std::string error;
  // The estimator charges "<unk>" an extra ln(dub - |unigrams|); a
  // dictionary bound one above the unigram count makes that 0.
  ArpaModel arpa;
  ASSERT_TRUE(ReadArpaFile(arpa_path, &arpa, &error)) << error;
  // With 500 unigrams this gives -dub=501, and the extra charge is ln(501 - 500) = 0. Both runs
  // below must get the same bound, or their values for "<unk>" would not agree with each other.
  const std::string dub = "-dub=" + std::to_string(arpa.orders[0].size() + 1);
  const std::string compile_lm = "/usr/lib/irstlm/bin/compile-lm";
  // Two runs are needed because neither is enough alone: --score prints precise values but none
  // for a sentence's first word, while --eval covers that word too but rounds to two places. The
  // first run takes the sentences on standard input, the second by file name.
  ASSERT_TRUE(RunCommand({compile_lm, arpa_path, dir + "/x.blm", "--score=yes", dub},
                         dir + "/sentences.txt", dir + "/score.txt", dir + "/score.log",
                         nullptr, &error))
      << error;
  ASSERT_TRUE(RunCommand({compile_lm, arpa_path, dir + "/x.blm",
                          "--eval=" + dir + "/sentences.txt", "--debug=2", dub},
                         "", dir + "/eval.txt", dir + "/eval.log", nullptr, &error))
      << error;
  // --score: one line per word from the second on, natural logs.
  std::vector<double> scores;
  for (const std::string& line : Lines(Read(dir + "/score.txt"))) {
    const size_t p = line.find("p= ");
    // Only lines that start with "> " and hold a value count. Anything else the program prints
    // would shift every later score by one place.
    if (line.compare(0, 2, "> ") != 0 || p == std::string::npos) continue;
    // The value runs from behind "p= " to the next space. In "> x p= -2.5 y" the marker is at 4
    // and the space at 11, so 11 - 4 - 3 = 4 characters are taken, "-2.5". Without a further space
    // the length becomes huge and substr takes the rest of the line.
    const std::string value = line.substr(p + 3, line.find(' ', p + 3) - p - 3);
    // NULL is kept as NaN instead of being dropped, so that the scores stay in step with the words
    // and the comparison below can check that the gap falls on a first word.
    scores.push_back(value == "NULL" ? NAN : std::strtod(value.c_str(), nullptr));
  }
  // --eval --debug=2: every word with its log10 probability to 2 places.
  std::vector<double> evals;
  double total = 0;
  for (const std::string& line : Lines(Read(dir + "/eval.txt"))) {
    const size_t gram = line.find("-gram] ");
    // The 7 is the length of "-gram] ", as the 6 below is that of "logPr=". The parse starts right
    // behind the marker and stops at the first character that is no part of a number.
    if (gram != std::string::npos) evals.push_back(std::strtod(line.c_str() + gram + 7, nullptr));
    const size_t lp = line.find("logPr=");
    if (lp != std::string::npos) total = std::strtod(line.c_str() + lp + 6, nullptr);
  }
  // One running position over the values of all sentences, since the estimator's output is read as
  // a flat list. It grows by the number of costs the scorer gives per sentence, so a single extra
  // or lacking value puts all later comparisons out of step.
  size_t at = 0;
  double our_total = 0;
  const double ln10 = std::log(10.0);
  for (const std::string& sentence : sentences) {
    std::vector<int> labels;
    std::istringstream in(sentence);
    std::string word;
    while (in >> word) {
      // Sentence markers written in the text get no label here; the scorer is handed only the
      // words between them.
      if (word == "<s>" || word == "</s>") continue;
      // The text writes the unknown word "<unk>" while the symbol table spells it "<UNK>", and
      // Find is case-sensitive, so the label is set by hand. Any other word that the table lacks
      // gives -1, which the assertion below catches together with the reserved labels under the
      // unknown word's.
      labels.push_back(word == "<unk>" ? kUnknownLabel : static_cast<int>(words->Find(word)));
      ASSERT_GE(labels.back(), kUnknownLabel) << word;
    }
    std::vector<double> costs;
    our_total += scorer.SentenceCost(labels, &costs);
    // Both bounds are checked before the loop reads, because a scorer that returned more costs
    // than the estimator has values would otherwise run past the end of the vectors.
    ASSERT_LE(at + costs.size(), scores.size());
    ASSERT_LE(at + costs.size(), evals.size());
    for (size_t i = 0; i < costs.size(); ++i, ++at) {
      // The first word has no --score value ("p= NULL").
      if (i == 0) {
        EXPECT_TRUE(std::isnan(scores[at])) << sentence;
      } else {
        // Costs are negated natural logs, so the score changes sign. A word of probability 0.01
        // has the score -4.605 and must cost 4.605 to within 0.000046, as the tolerance is
        // relative to the score.
        EXPECT_NEAR(costs[i], -scores[at], 1e-5 * std::fabs(scores[at])) << sentence << " #" << i;
      }
      // This is the check that covers first words as well. The estimator's value is rounded to two
      // places, which can be off by 0.005; the remaining 0.0001 is slack for floating point. A
      // cost of 4.605 divided by ln 10 gives 2.00 in the estimator's unit.
      EXPECT_NEAR(costs[i] / ln10, -evals[at], 0.0051) << sentence << " #" << i;
    }
  }
  // Every score line must have been used up; the bounds above only make sure that there were not
  // too few.
  EXPECT_EQ(at, scores.size());
  // The printed total is rounded like the single values, and the small relative part allows for
  // the error that adds up over many words.
  EXPECT_NEAR(our_total / ln10, -total, 0.0051 + 1e-6 * std::fabs(total));
}

TEST(ModelBuilderTest, EnTinyScoresEqualTheEstimators) {
  std::unique_ptr<::fst::StdFst> lm(::fst::StdFst::Read(ModelDir("en-tiny") + "/lm.fst"));
  std::unique_ptr<::fst::SymbolTable> words(
      ::fst::SymbolTable::ReadText(ModelDir("en-tiny") + "/lm.sym"));
  // Both readers return null on failure, so this has to come before the pointers are followed.
  ASSERT_TRUE(lm && words);
  ExpectEstimatorScores(DataDir("en-tiny") + "/lm.arpa", *lm, *words);
}

TEST(ModelBuilderTest, PrunedEnTinyScoresEqualTheEstimators) {
  // Pruning leaves trigrams whose bigram suffix is gone.
  const ScopedDir scoped("pruned");
  std::string error;
  ASSERT_TRUE(RunCommand({"/usr/lib/irstlm/bin/prune-lm", "--threshold=1e-5",
                          DataDir("en-tiny") + "/lm.arpa", scoped.path + "/pruned.arpa"},
                         "", scoped.path + "/prune.out", scoped.path + "/prune.log", nullptr,
                         &error))
      << error;
  ArpaModel arpa, full;
  ASSERT_TRUE(ReadArpaFile(scoped.path + "/pruned.arpa", &arpa, &error)) << error;
  ASSERT_TRUE(ReadArpaFile(DataDir("en-tiny") + "/lm.arpa", &full, &error)) << error;
  // orders[1] holds the bigrams. Pruning must really have removed some at this threshold, or the
  // test would only repeat the one above it.
  ASSERT_LT(arpa.orders[1].size(), full.orders[1].size());
  std::unique_ptr<::fst::SymbolTable> words(
      ::fst::SymbolTable::ReadText(ModelDir("en-tiny") + "/lm.sym"));
  ASSERT_TRUE(words);
  // The pruned ARPA is converted here with the full model's symbols, so words keep the labels they
  // have in the built model.
  auto lm = ArpaToFst(arpa, *words, &error);
  ASSERT_TRUE(lm) << error;
  ExpectEstimatorScores(scoped.path + "/pruned.arpa", *lm, *words);
}

TEST(ModelBuilderTest, KeptSingletonsStayInTheLm) {
  // Every trigram of en-tiny's training text seen once: the estimator drops
  // them unless told to keep them (and keeps none with the unknown word).
  std::map<std::vector<std::string>, int> counts;
  for (const std::string& line : Lines(Read(DataDir("en-tiny") + "/train.txt"))) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    // A line "a b c d" gives (a b c) and (b c d), and one with fewer than three words gives
    // nothing. Trigrams do not run over the end of a line.
    for (size_t i = 2; i < words.size(); ++i) {
      std::vector<std::string> trigram = {words[i - 2], words[i - 1], words[i]};
      if (std::count(trigram.begin(), trigram.end(), "<unk>") == 0) ++counts[trigram];
    }
  }
  const ScopedDir scoped("singletons");
  // EstimateText puts its logs into data/ below the output folder. It is called here without the
  // rest of the build, so the test makes that folder itself.
  mkdir((scoped.path + "/data").c_str(), 0755);
  BuildOptions options;
  options.preset = "en-tiny";
  options.out_dir = scoped.path;
  ModelBuilder builder(options);
  // Both settings run on the same text, so the only difference between the two ARPA files is
  // whether trigrams seen once are kept.
  for (const bool keep : {false, true}) {
    const std::string arpa_path = scoped.path + (keep ? "/kept.arpa" : "/dropped.arpa");
    ASSERT_TRUE(builder.EstimateText(DataDir("en-tiny") + "/train.txt", 3, arpa_path,
                                     /*modified=*/false, keep))
        << builder.error();
    ArpaModel arpa;
    std::string error;
    ASSERT_TRUE(ReadArpaFile(arpa_path, &arpa, &error)) << error;
    ASSERT_EQ(arpa.order(), 3);
    std::set<std::vector<std::string>> trigrams;
    const ArpaModel::Order& order = arpa.orders[2];
    for (size_t i = 0; i < order.size(); ++i) {
      // The ids of an order lie in one flat list, three to a trigram: entry 2 is ids 6, 7 and 8.
      // Turning them into words gives the same form of key as the counts, so the two can be looked
      // up in each other.
      trigrams.insert({arpa.words[order.ids[3 * i]], arpa.words[order.ids[3 * i + 1]],
                       arpa.words[order.ids[3 * i + 2]]});
    }
    int singletons = 0, kept = 0;
    for (const auto& [trigram, count] : counts) {
      if (count != 1) continue;
      ++singletons;
      kept += trigrams.count(trigram) > 0;
    }
    // With no trigram seen once, both expectations below would hold as 0 == 0; this makes sure
    // that there is something to keep or drop.
    ASSERT_GT(singletons, 1000);
    if (keep) {
      EXPECT_EQ(kept, singletons);
    } else {
      EXPECT_EQ(kept, 0);
    }
  }
}

// A copy of en-tiny's model folder to damage.
class DamagedModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so each test damages a copy of its own and the
    // built model stays as it is for the others. The manifest is not set here: a test that wants
    // the file hashes checked sets it itself.
    dir_ = TempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string error;
    ASSERT_TRUE(RunCommand({"cp", "-r", ModelDir("en-tiny"), dir_ + "/model"}, "", "", "",
                           nullptr, &error))
        << error;
    options_.model_dir = dir_ + "/model";
    options_.layout_path = LayoutPath("qwerty-en");
  }

  void TearDown() override { RemoveDir(dir_); }

  // The model is copied into a mutable FST, changed by the callback and written back over the same
  // path as a const FST. A failed assertion in here leaves only this helper, not the test that
  // called it.
  void EditLm(const std::function<void(::fst::StdVectorFst*)>& edit) {
    std::unique_ptr<::fst::StdFst> lm(::fst::StdFst::Read(options_.model_dir + "/lm.fst"));
    ASSERT_TRUE(lm);
    ::fst::StdVectorFst copy(*lm);
    edit(&copy);
    ASSERT_TRUE(::fst::ConstFst<StdArc>(copy).Write(options_.model_dir + "/lm.fst"));
  }

  std::string Failure() {
    std::string failure;
    // This is an expectation and not an assertion because gtest's ASSERT macros work only in
    // functions that return nothing. The message is still returned and compared when the check has
    // unexpectedly passed.
    EXPECT_FALSE(CheckModel(options_, &failure));
    return failure;
  }

  std::string dir_;
  CheckOptions options_;
};

// The arcs of a state, to change and put back.
std::vector<StdArc> TakeArcs(::fst::StdVectorFst* fst, int state) {
  std::vector<StdArc> arcs;
  for (::fst::ArcIterator<::fst::StdVectorFst> it(*fst, state); !it.Done(); it.Next()) {
    arcs.push_back(it.Value());
  }
  // The arcs are copied out before this deletes them from the state. They keep their order, so a
  // test can address the backoff arc as arcs[0] and the first word as arcs[1].
  fst->DeleteArcs(state);
  return arcs;
}

void PutArcs(::fst::StdVectorFst* fst, int state, const std::vector<StdArc>& arcs) {
  // Arcs are appended in the order given and not sorted. The state must have been emptied with
  // TakeArcs first, or it would hold the old arcs as well; and a test that adds or relabels arcs
  // has to mind their order itself.
  for (const StdArc& arc : arcs) fst->AddArc(state, arc);
}

TEST_F(DamagedModelTest, TheUndamagedModelPasses) {
  options_.manifest_path = ModelsRoot() + "/en-tiny/MANIFEST";
  std::string failure;
  EXPECT_TRUE(CheckModel(options_, &failure)) << failure;
}

TEST_F(DamagedModelTest, MissingEpsilonArc) {
  EditLm([](::fst::StdVectorFst* fst) {
    std::vector<StdArc> arcs = TakeArcs(fst, 2);
    // A state's backoff arc is its first, so erasing that one leaves state 2 with no way to back
    // off while its word arcs stay as they were.
    arcs.erase(arcs.begin());
    PutArcs(fst, 2, arcs);
  });
  EXPECT_EQ(Failure(), "lm.fst state 2: 0 epsilon arcs, not one");
}

TEST_F(DamagedModelTest, DoubledEpsilonArc) {
  EditLm([](::fst::StdVectorFst* fst) {
    std::vector<StdArc> arcs = TakeArcs(fst, 2);
    // The copy goes in front, so arcs 0 and 1 are both epsilon and the labels are still in sorted
    // order. The only thing left for the checker to object to is the second epsilon.
    arcs.insert(arcs.begin(), arcs[0]);
    PutArcs(fst, 2, arcs);
  });
  EXPECT_EQ(Failure(), "lm.fst state 2: an epsilon arc that is not the first");
}

TEST_F(DamagedModelTest, BackoffCycle) {
  EditLm([](::fst::StdVectorFst* fst) {
    std::vector<StdArc> arcs = TakeArcs(fst, 2);
    // The backoff arc now leads from state 2 to itself, so following it never gets any closer to
    // the unigram state and the two steps the checker allows run out.
    arcs[0].nextstate = 2;
    PutArcs(fst, 2, arcs);
  });
  EXPECT_EQ(Failure(), "lm.fst state 2: backoff does not reach the unigram state within 2 steps");
}

TEST_F(DamagedModelTest, ChangedWeight) {
  EditLm([](::fst::StdVectorFst* fst) {
    std::vector<StdArc> arcs = TakeArcs(fst, 2);
    // Weights are negated natural logs, so taking off 0.5 multiplies this word's probability by
    // about 1.65. The probabilities of state 2 then add up to too much.
    arcs[1].weight = arcs[1].weight.Value() - 0.5f;
    PutArcs(fst, 2, arcs);
  });
  // Only the fixed first 34 characters are compared, as the text behind them is left out of the
  // expectation.
  EXPECT_EQ(Failure().substr(0, 34), "lm.fst state 2 is not normalised: ");
}

TEST_F(DamagedModelTest, LabelOutOfRange) {
  EditLm([](::fst::StdVectorFst* fst) {
    std::vector<StdArc> arcs = TakeArcs(fst, 0);
    // The last arc is used so that the labels stay sorted with a number this high, and both sides
    // change so that the arc still reads and writes the same label. That leaves the range as the
    // only fault.
    arcs.back().ilabel = arcs.back().olabel = 99999;
    PutArcs(fst, 0, arcs);
  });
  EXPECT_EQ(Failure(), "lm.fst state 0: label 99999 out of range");
}

TEST_F(DamagedModelTest, LexiconWordMissing) {
  std::unique_ptr<::fst::StdFst> lexicon(::fst::StdFst::Read(options_.model_dir + "/lexicon.fst"));
  ASSERT_TRUE(lexicon);
  ::fst::StdVectorFst copy(*lexicon);
  for (::fst::StateIterator<::fst::StdVectorFst> s(copy); !s.Done(); s.Next()) {
    for (::fst::MutableArcIterator<::fst::StdVectorFst> it(&copy, s.Value()); !it.Done();
         it.Next()) {
      StdArc arc = it.Value();
      // Each arc that puts out this word has its output turned into epsilon. The keys can still be
      // followed through the lexicon, but the path no longer yields the word.
      if (arc.olabel == kFirstWordLabel) {
        arc.olabel = 0;
        // The arc above is a copy, so the change reaches the FST only through SetValue.
        it.SetValue(arc);
      }
    }
  }
  ASSERT_TRUE(::fst::ConstFst<StdArc>(copy).Write(options_.model_dir + "/lexicon.fst"));
  std::unique_ptr<::fst::SymbolTable> words(
      ::fst::SymbolTable::ReadText(options_.model_dir + "/lm.sym"));
  // The spelling is looked up, not written out, because which word gets the first label depends on
  // the vocabulary; the 4 in the message is that label.
  EXPECT_EQ(Failure(), "lexicon.fst does not spell '" + words->Find(kFirstWordLabel) +
                           "' (label 4) by its keys");
}

TEST_F(DamagedModelTest, TwoLabelPrediction) {
  keyboard::decoder::fst::PrecomputedPredictionsData data;
  ASSERT_TRUE(data.ParseFromString(Read(options_.model_dir + "/predictor.pb")));
  auto* p = data.mutable_predictions_for_state(0)->mutable_prediction(0);
  // Repeating the label already there keeps it a valid one, so the number of labels, two where one
  // is expected, is what the checker names.
  p->add_label(p->label(0));
  std::ofstream(options_.model_dir + "/predictor.pb", std::ios::binary)
      << data.SerializeAsString();
  EXPECT_EQ(Failure(), "predictor.pb state " + std::to_string(data.predictions_for_state(0).state()) +
                           ": a prediction of 2 labels");
}

TEST_F(DamagedModelTest, ChangedFileAgainstTheManifest) {
  options_.manifest_path = ModelsRoot() + "/en-tiny/MANIFEST";
  std::ofstream(options_.model_dir + "/emoji_prefix_search_table.bin", std::ios::app) << "x";
  // The table still reads (trailing bytes), but its hash changed.
  EXPECT_EQ(Failure(), "emoji_prefix_search_table.bin does not match its hash in the manifest");
}

// A copy of en-tiny's decoder-ready folder to damage.
class DamagedDecoderModelTest : public DamagedModelTest {
 protected:
  // This stands in for the base class's version and does not call it, so the folder holds only the
  // decoder-ready model. The base TearDown still removes it.
  void SetUp() override {
    dir_ = TempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string error;
    ASSERT_TRUE(RunCommand({"cp", "-r", DecoderModelDir("en-tiny"), dir_ + "/decoder"}, "", "",
                           "", nullptr, &error))
        << error;
    options_.model_dir = dir_ + "/decoder";
    options_.layout_path = LayoutPath("qwerty-en");
    options_.decoder = true;
  }

  // The file is written back as a const FST whatever type it had. The first case of the Damages
  // test uses just that: its edit does nothing, and the lookahead type is lost through the
  // rewriting alone.
  void EditFst(const std::string& file, const std::function<void(::fst::StdVectorFst*)>& edit) {
    std::unique_ptr<::fst::StdFst> fst(::fst::StdFst::Read(options_.model_dir + "/" + file));
    ASSERT_TRUE(fst);
    ::fst::StdVectorFst copy(*fst);
    edit(&copy);
    ASSERT_TRUE(::fst::ConstFst<StdArc>(copy).Write(options_.model_dir + "/" + file));
  }
};

TEST_F(DamagedDecoderModelTest, TheUndamagedModelPassesAndThePlainChecksRefuseIt) {
  options_.manifest_path = ModelsRoot() + "/en-tiny/MANIFEST";
  std::string failure;
  EXPECT_TRUE(CheckModel(options_, &failure)) << failure;
  // The same intact folder is now checked as a plain model. Its words were relabelled for the
  // lexicon, so the reserved symbols are no longer at labels 0 to 3.
  options_.decoder = false;
  EXPECT_EQ(Failure(), "lm.sym: labels 0-3 are not <epsilon>, <S>, </S>, <UNK>");
}

TEST_F(DamagedDecoderModelTest, Damages) {
  // The rarest word of the unigram state goes (its mass is below what the
  // normalisation check can see), so the lexicon spells a word the LM lacks.
  int64_t lost = -1;
  // The expected message is a function because one of them contains the label that the edit
  // removed, which is known only after the edit has run.
  struct Case {
    std::string file;
    std::function<void(::fst::StdVectorFst*)> edit;
    std::function<std::string()> failure;
  } cases[] = {
      {"lexicon.fst", [](::fst::StdVectorFst*) {},
       [] { return std::string("lexicon.fst is of type const, not olabel_lookahead"); }},
      {"lm.fst",
       [&lost](::fst::StdVectorFst* fst) {
         ExactLmScorer scorer(*fst);
         // The scorer is built only to find the unigram state, so the test need not assume its
         // number.
         const int unigram = scorer.unigram_state();
         std::vector<StdArc> arcs = TakeArcs(fst, unigram);
         // Weights are costs, so the largest weight belongs to the least probable word.
         auto rarest = std::max_element(arcs.begin(), arcs.end(), [](const auto& a, const auto& b) {
           return a.weight.Value() < b.weight.Value();
         });
         // The label is noted before the erase, which makes the iterator invalid.
         lost = rarest->ilabel;
         arcs.erase(rarest);
         PutArcs(fst, unigram, arcs);
       },
       [&lost] {
         return "lexicon.fst: output label " + std::to_string(lost) +
                " has no arc at the LM's unigram state";
       }},
      {"literals.fst",
       [](::fst::StdVectorFst* fst) {
         for (int s = 0; s < fst->NumStates(); ++s) {
           std::vector<StdArc> arcs = TakeArcs(fst, s);
           for (StdArc& arc : arcs) {
             // Arcs that led to state 1 become loops on their own state, so a spelling no longer
             // ends where it should. This is done in all states, and state 3 is the one the
             // checker reports.
             if (arc.nextstate == 1) arc.nextstate = s;
           }
           PutArcs(fst, s, arcs);
         }
       },
       [] { return std::string("literals.fst state 3: a spelling closes away from state 1"); }},
      {"literals.fst",
       [](::fst::StdVectorFst* fst) {
         std::vector<StdArc> arcs = TakeArcs(fst, 2);
         // A free arc from state 2 back to itself. Its target and cost are harmless; what the
         // check must catch is a label that does not belong to a literal.
         arcs.push_back(StdArc(4, 4, 0, 2));
         PutArcs(fst, 2, arcs);
       },
       [] { return std::string("literals.fst state 2: label 4 is not a literal"); }},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh copy, or the damages would add up. gtest has already called SetUp
    // once and will call TearDown once more at the end; both are harmless, since the folder is
    // wiped before it is made and removing an absent one succeeds.
    SetUp();
    EditFst(c.file, c.edit);
    EXPECT_EQ(Failure(), c.failure()) << c.file;
    TearDown();
  }
}

// The packed model and its xz copy beside a copy of en-tiny's decoder folder:
// each must load and hold the directory's parts.
TEST_F(DamagedDecoderModelTest, PackedModel) {
  const std::string built = ModelsRoot() + "/en-tiny/packed/";
  options_.manifest_path = ModelsRoot() + "/en-tiny/MANIFEST";
  const struct {
    std::string packed_from;  // preset whose packed model is given
    std::string dict_bytes;   // replaces the xz copy when not empty
    std::string failure;
    std::string char_bundle_from;  // preset whose character bundle the directory holds
  } cases[] = {
      {"en-tiny", "", "", ""},
      {"de-tiny", "", "packed model: the lexicon differs from the directory's", ""},
      {"en-tiny", "not xz", dir_ + "/model.dict does not decompress to the packed model", ""},
      // Last: the directory keeps the other bundle.
      {"en-tiny", "", "packed model: the neural character model differs from the directory's",
       "de-tiny"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::string from = ModelsRoot() + "/" + c.packed_from + "/packed/";
    // All packed files are copied again for each case, which also undoes the overwritten
    // model.dict of the case before. The xz copy is always en-tiny's: with de-tiny's packed model
    // the differing lexicon is reported ahead of it. The number in the accumulator's file name is
    // kContentVersion and has to change along with it.
    ASSERT_TRUE(RunCommand({"cp", from + "model.fst", from + "model.fst.20260101.lm.acc",
                            built + "model.dict", dir_},
                           "", "", "", nullptr, &error))
        << error;
    if (!c.char_bundle_from.empty()) {
      // The manifest's hash would name the file first.
      options_.manifest_path.clear();
      ASSERT_TRUE(RunCommand({"cp", DecoderModelDir(c.char_bundle_from) + "/" + kNeuralCharBundleFile,
                              options_.model_dir},
                             "", "", "", nullptr, &error))
          << error;
    }
    if (!c.dict_bytes.empty()) std::ofstream(dir_ + "/model.dict") << c.dict_bytes;
    options_.packed_path = dir_ + "/model.fst";
    options_.dict_path = dir_ + "/model.dict";
    std::string failure;
    // The result and the message are checked separately: a passing case must return true and also
    // leave the message empty.
    EXPECT_EQ(CheckModel(options_, &failure), c.failure.empty()) << c.packed_from;
    EXPECT_EQ(failure, c.failure) << c.packed_from;
  }
}

TEST(ModelRebuildTest, SameSeedSameBytesOtherSeedOtherSplit) {
  const ScopedDir scoped("rebuild");
  const std::string& dir = scoped.path;
  std::string error;
  // Each seed builds into a folder of its own, so seed1 can be held against the built model and
  // seed2 against both.
  for (const char* seed : {"1", "2"}) {
    ASSERT_TRUE(RunCommand({MAKE_MODEL, "--preset", "en-tiny", "--seed", seed, "--out",
                            dir + "/seed" + seed, "--source", MODELS_SOURCE_DIR, "--layouts",
                            LAYOUTS_DIR, "--protoc", PROTOC, "--proto-root", PROTO_ROOT},
                           "", "", dir + "/log", nullptr, &error))
        << error;
  }
  const std::string built = ModelsRoot() + "/en-tiny";
  // These are compared with the model already built, which must therefore come from seed 1, the
  // default. MANIFEST is not in the list because it records times and memory, which differ from
  // run to run.
  for (const char* file : {"model/lm.fst", "model/lm.sym", "model/lm.csym", "model/keys.sym",
                           "model/lexicon.fst", "model/params.pb", "model/lm.acc",
                           "model/predictor.pb", "model/emoji_prefix_search_table.bin",
                           "decoder/lexicon.fst", "decoder/lm.fst", "decoder/lm.sym",
                           "decoder/lm.csym", "decoder/literals.fst", "decoder/params.pb",
                           "decoder/lm.acc", "decoder/predictor.pb", "packed/model.fst",
                           "decoder/neural_spatial_model.bundle", "decoder/neural_char_model.bundle",
                           "packed/model.dict", "packed/model.fst.20260101.lm.acc",
                           "variants/lexicon.compact_const_compact_olabel_lookahead.fst",
                           "variants/lexicon.unweighted_monotone_shrunk_compressed_olabel_lookahead.fst",
                           "variants/lm.compact_lm.fst",
                           "variants/lexicon_lm.compact_composed_lexicon_lm.fst",
                           "data/train.txt", "data/heldout.txt", "data/lm.arpa",
                           "data/touch_model.txt", "user/user.txt",
                           "user/dynamic_lm.triemap", "user/dynamic_lm.triemap.compact",
                           "user/dynamic_lm.mutable", "user/dynamic_lm.mutable.compact",
                           "user/blacklist"}) {
    EXPECT_EQ(Read(dir + "/seed1/" + file), Read(built + "/" + file)) << file;
  }
  // Another seed: another split, the same sentences.
  const std::string train1 = Read(built + "/data/train.txt");
  const std::string train2 = Read(dir + "/seed2/data/train.txt");
  EXPECT_NE(train1, train2);
  // Only the sum has to agree: 900 training and 100 held-out sentences under one seed may be 905
  // and 95 under another, but none may be lost or doubled.
  EXPECT_EQ(Lines(train1).size() + Lines(Read(built + "/data/heldout.txt")).size(),
            Lines(train2).size() + Lines(Read(dir + "/seed2/data/heldout.txt")).size());
  EXPECT_NE(Read(dir + "/seed2/model/lm.fst"), Read(built + "/model/lm.fst"));
  // What does not follow from the split stays.
  EXPECT_EQ(Read(dir + "/seed2/model/emoji_prefix_search_table.bin"),
            Read(built + "/model/emoji_prefix_search_table.bin"));
}

// The subword kinds' own files, built twice from the same inputs.
TEST(ModelRebuildTest, SubwordModelsRebuildToTheSameBytes) {
  const ScopedDir scoped("subword-rebuild");
  const std::string& dir = scoped.path;
  struct Case {
    const char* preset;
    std::vector<const char*> files;
  };
  const Case cases[] = {
      {"en-tiny-char",
       {"decoder/lexicon.fst", "decoder/lm.fst", "decoder/lm.sym", "decoder/lm.csym",
        "decoder/keys.sym", "decoder/params.pb", "decoder/lm.acc", "decoder/lm.wd",
        "data/train.units.txt", "data/discounts.txt"}},
      {"en-tiny-bise",
       {"decoder/lexicon.fst", "decoder/lm.fst", "decoder/lm.sym", "decoder/lm.csym",
        "decoder/keys.sym", "decoder/params.pb", "decoder/lm.acc",
        "decoder/result_transform.fst", "data/train.units.txt", "data/segmentation.txt",
        "data/heldout.bise.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    std::string error;
    // The two builds are compared with each other and not with a model built earlier, so both run
    // here, with the same seed and into separate folders.
    for (const char* build : {"a", "b"}) {
      ASSERT_TRUE(RunCommand({MAKE_MODEL, "--preset", c.preset, "--seed", "1", "--out",
                              dir + "/" + c.preset + "-" + build, "--source", MODELS_SOURCE_DIR,
                              "--layouts", LAYOUTS_DIR, "--protoc", PROTOC, "--proto-root",
                              PROTO_ROOT},
                             "", "", dir + "/log", nullptr, &error))
          << error;
    }
    for (const char* file : c.files) {
      const std::string first = Read(dir + "/" + c.preset + "-a/" + file);
      // Two files that were never written would both read as empty and compare equal, so the first
      // must have content.
      EXPECT_FALSE(first.empty()) << file;
      EXPECT_EQ(first, Read(dir + "/" + c.preset + "-b/" + file)) << file;
    }
  }
}

// The validator of the identifier's folder names each damage: copies of the
// built files, one damaged per case.
TEST(NeuralModelsCheckTest, DamagedFilesAreNamed) {
  const std::string built = ModelsRoot() + "/neural";
  const char* const kFiles[] = {"langid.bin", "langid-heldout-en.txt", "langid-heldout-de.txt",
                                "char-en.bundle"};
  struct Case {
    const char* name;
    // A damage changes the bytes held in memory, by file name, before they are written out. The
    // built files are only read, and each case starts from them afresh.
    std::function<void(std::map<std::string, std::string>*)> damage;
    const char* failure;  // a part of the message; empty: passes
  };
  const Case cases[] = {
      {"undamaged", [](std::map<std::string, std::string>*) {}, ""},
      {"identifier cut short",
       [](std::map<std::string, std::string>* files) {
         std::string& bytes = (*files)["langid.bin"];
         bytes.resize(bytes.size() / 2);
       },
       "does not load"},
      {"languages swapped",
       [](std::map<std::string, std::string>* files) {
         // The names stay and the contents change places, so each file holds sentences of the
         // other language and the identifier disagrees with the name.
         std::swap((*files)["langid-heldout-en.txt"], (*files)["langid-heldout-de.txt"]);
       },
       "names en for only"},
      {"no held-out sentences",
       [](std::map<std::string, std::string>* files) { (*files)["langid-heldout-de.txt"] = ""; },
       "fewer than 50"},
      {"character bundle cut short",
       [](std::map<std::string, std::string>* files) {
         std::string& bytes = (*files)["char-en.bundle"];
         bytes.resize(bytes.size() - 7);
       },
       "char-en.bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, the folder is removed at the end of each round, so the next case
    // can use the same name.
    ScopedDir dir("neural");
    std::map<std::string, std::string> files;
    for (const char* file : kFiles) files[file] = Read(built + "/" + file);
    c.damage(&files);
    for (const auto& [name, bytes] : files) {
      std::ofstream(dir.path + "/" + name, std::ios::binary) << bytes;
    }
    std::string failure;
    const bool passed = CheckNeuralModels(dir.path, &failure);
    // An empty expected text marks the case that has to pass. The other texts are only searched
    // for within the message, so its remaining wording may change.
    if (*c.failure == '\0') {
      EXPECT_TRUE(passed) << failure;
    } else {
      EXPECT_FALSE(passed);
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
  }
}

// Documentation packages laid out below a folder of the test's own: dpkg's
// file lists and the files they name.
class PackageCorpusTest : public ::testing::Test {
 protected:
  PackageCorpusTest() : scoped_("packages") {
    // The folders follow the layout of a real system, so the builder finds dpkg's lists and the
    // pages below the root it is given. The last one is the builder's own data folder, needed
    // because its earlier steps do not run here.
    for (const char* dir : {"/var/lib/dpkg/info", "/usr/share/doc/maint-guide/html",
                            "/usr/share/man/man7", "/out/data"}) {
      std::string error;
      RunCommand({"mkdir", "-p", root() + dir}, "", "", "", nullptr, &error);
    }
  }
  const std::string& root() const { return scoped_.path; }
  void Write(const std::string& path, const std::string& bytes) {
    // The path starts with a slash and is taken below the test's root. Its folder must exist
    // already, and a file there is replaced.
    std::ofstream(root() + path, std::ios::binary) << bytes;
  }
  // A roff page compressed as the archive ships it.
  void WriteManPage(const std::string& path, const std::string& roff) {
    Write(path + ".plain", roff);
    std::string error;
    // gzip writes to its standard output, which is captured as the page itself. With -n it leaves
    // the name and time out of the header, so the same text gives the same bytes. The plain file
    // beside it is named in no file list.
    ASSERT_TRUE(RunCommand({"gzip", "-n", "-c", root() + path + ".plain"}, "", root() + path, "",
                           nullptr, &error))
        << error;
  }
  // The corpus's texts, or the builder's error.
  std::string ReadCorpus(const std::string& name, std::vector<std::string>* texts) {
    BuildOptions options;
    options.preset = "en-tiny";
    options.out_dir = root() + "/out";
    options.system_root = root();
    ModelBuilder builder(options);
    texts->clear();
    // An empty string means success, so a test can compare the result directly. The name has to be
    // that of a known corpus, since the pointer is followed unchecked.
    return builder.ReadPackageTexts(*FindPackageCorpus(name), texts) ? "" : builder.error();
  }
  const ScopedDir scoped_;
};

TEST_F(PackageCorpusTest, PagesReadInNameOrderEachTextOnce) {
  const std::string html = "/usr/share/doc/maint-guide/html/";
  Write(html + "b.en.html", "<html><body><p>Prev</p><p>The fool and his money.</p></body></html>");
  Write(html + "a.en.html", "<html><body><p>Prev</p><p>Are soon parted.</p></body></html>");
  Write(html + "debian.css", "p { }");
  // Listed out of order, with the folder, a style sheet and a link.
  symlink("a.en.html", (root() + html + "index.en.html").c_str());
  Write("/var/lib/dpkg/info/maint-guide.list",
        "/usr/share/doc/maint-guide/html\n" + html + "b.en.html\n" + html + "debian.css\n" + html +
            "index.en.html\n" + html + "a.en.html\n");
  std::vector<std::string> texts, again;
  ASSERT_EQ(ReadCorpus("maint-guide", &texts), "");
  // Page a is read first though it was listed last, giving "Prev" and "Are soon parted"; page b
  // then adds only its second paragraph, as "Prev" is already there. The full stops at the ends
  // are gone.
  EXPECT_EQ(texts, (std::vector<std::string>{"Prev", "Are soon parted", "The fool and his money"}));
  ASSERT_EQ(ReadCorpus("maint-guide", &again), "");
  EXPECT_EQ(again, texts);

  WriteManPage("/usr/share/man/man7/fool.7.gz", ".TH FOOL 7\n.SH NAME\nfool \\- a fool.\n");
  Write("/var/lib/dpkg/info/manpages.list", "/usr/share/man/man7/fool.7.gz\n");
  ASSERT_EQ(ReadCorpus("manpages", &texts), "");
  // The title line gives no text, the heading keeps a space at its end, and roff's escaped minus
  // becomes a plain one.
  EXPECT_EQ(texts, (std::vector<std::string>{"NAME ", "fool - a fool"}));
}

TEST_F(PackageCorpusTest, MissingOrDamagedPackagesAreNamed) {
  const std::string page = "/usr/share/doc/maint-guide/html/a.en.html";
  const std::string list = "/var/lib/dpkg/info/maint-guide.list";
  const std::string man = "/usr/share/man/man7/fool.7.gz";
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    const char* corpus;
    const char* error;
  } cases[] = {
      {"not installed", [] {}, "maint-guide", "corpus package 'maint-guide' is not installed"},
      {"no page listed", [&] { Write(list, "/usr/share/doc/maint-guide/html\n"); }, "maint-guide",
       "corpus package 'maint-guide' is damaged: its file list names no file *.html"},
      {"listed page missing", [&] { Write(list, page + "\n"); }, "maint-guide",
       "corpus package 'maint-guide' is damaged: missing "},
      {"page cut short",
       [&] {
         Write(list, page + "\n");
         // The page breaks off before its closing tags, which is how the reader can tell a
         // shortened file from a complete one.
         Write(page, "<html><body><p>The fool and");
       },
       "maint-guide", "corpus package 'maint-guide' is damaged: cut short: "},
      {"empty page",
       [&] {
         Write(list, page + "\n");
         Write(page, "");
       },
       "maint-guide", "corpus package 'maint-guide' is damaged: empty "},
      {"manual page not gzip",
       [&] {
         Write("/var/lib/dpkg/info/manpages.list", man + "\n");
         Write(man, ".TH FOOL 7\nplain text\n");
       },
       "manpages", "corpus package 'manpages' is damaged: cannot decompress "},
      {"manual page truncated",
       [&] {
         Write("/var/lib/dpkg/info/manpages.list", man + "\n");
         WriteManPage(man, ".TH FOOL 7\n.SH NAME\nfool \\- a fool.\n");
         const std::string bytes = Read(root() + man);
         // A gzip file ends with eight bytes, the checksum and the length. Taking off six leaves
         // that ending incomplete, so decompression fails although the compressed text itself is
         // whole.
         Write(man, bytes.substr(0, bytes.size() - 6));
       },
       "manpages", "corpus package 'manpages' is damaged: cannot decompress "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : {"/var/lib/dpkg/info/maint-guide.list",
                             "/var/lib/dpkg/info/manpages.list", page.c_str(), man.c_str()}) {
      // The cases share one folder, so the lists and pages of the case before are removed first.
      // That alone is the whole setup of the "not installed" case, and it is why the page in the
      // third case is listed but absent.
      std::remove((root() + file).c_str());
    }
    c.lay_out();
    std::vector<std::string> texts;
    const std::string error = ReadCorpus(c.corpus, &texts);
    // The expected text has to be the start of the message; for several of the damages the message
    // goes on behind it.
    EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << error;
  }
}

// The system's own packages (scripts/setup installs them): every corpus a
// preset names reads, and twice to the same texts.
TEST(SystemPackageCorpusTest, EveryCorpusReadsTheSameTwice) {
  const ScopedDir scoped("system-packages");
  BuildOptions options;
  options.preset = "en-tiny";
  options.out_dir = scoped.path;
  std::string error;
  RunCommand({"mkdir", "-p", scoped.path + "/data"}, "", "", "", nullptr, &error);
  std::set<std::string> named;
  // The names used by all presets together, so that a package corpus no preset reads any longer is
  // noticed below.
  for (const Preset& p : AllPresets()) named.insert(p.corpora.begin(), p.corpora.end());
  for (const PackageCorpus& corpus : AllPackageCorpora()) {
    SCOPED_TRACE(corpus.name);
    EXPECT_TRUE(named.count(corpus.name)) << "no preset reads it";
    // The manual pages take a process per page: once is enough for them.
    const int times = corpus.format == PackageCorpus::kManPage ? 1 : 2;
    std::vector<std::string> first;
    for (int i = 0; i < times; ++i) {
      // A new builder for each round, so nothing the first reading left in memory can affect the
      // second.
      ModelBuilder builder(options);
      std::vector<std::string> texts;
      ASSERT_TRUE(builder.ReadPackageTexts(corpus, &texts)) << builder.error();
      EXPECT_GT(texts.size(), 1000u);
      if (i == 0) first = texts;
      // In the first round this compares the texts with themselves; the second is where a
      // difference between two readings would show. The manual pages, read once, are tested only
      // for being readable and large enough.
      EXPECT_EQ(texts, first);
    }
  }
}

}  // namespace
}  // namespace nl_models
