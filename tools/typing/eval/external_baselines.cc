/*
 * Puts the Hunspell and Presage libraries behind the harness's word decoder interface. Both
 * decoders turn the touches so far into one string with TapLiteral and pass it to their library;
 * Hunspell sees that string alone, while Presage also gets the context text that Start() stored.
 * The constructors do the slow setup and report a failure by leaving the library pointer null,
 * after which ok() is false and queries return an empty list. Files from WriteHunspellLexicon must
 * exist before a HunspellDecoder is built on them, because its constructor opens them at once.
 */
#include "tools/typing/eval/external_baselines.h"
#include "tools/typing/simulator.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <hunspell/hunspell.hxx>
#include <presage.h>

#include "util/unicode_property.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace typing {

// Hunspell's constructor has no result that reports a missing dictionary, so both files are opened
// here first. If either fails to open, hunspell_ stays null.
HunspellDecoder::HunspellDecoder(const std::string& name, const std::string& base) : name_(name) {
  const std::string aff = base + ".aff";
  const std::string dic = base + ".dic";
  if (std::ifstream(aff).good() && std::ifstream(dic).good()) {
    hunspell_ = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
  }
}

// Defined here because the header only forward-declares Hunspell, and unique_ptr needs the
// complete type to delete it.
HunspellDecoder::~HunspellDecoder() = default;

// False also when no dictionary was loaded, so check ok() before reading it as a misspelling.
bool HunspellDecoder::Spells(const std::string& word) const {
  return hunspell_ && hunspell_->spell(word);
}

// Works from the whole literal on each call and keeps nothing between calls. A literal that does
// not spell appears only if suggest() returns it.
std::vector<std::string> HunspellDecoder::Update(const keyboard::decoder::TouchData& so_far) {
  if (!hunspell_) return {};
  const std::string literal = TapLiteral(so_far);
  std::vector<std::string> out;
  if (hunspell_->spell(literal)) out.push_back(literal);
  for (std::string& s : hunspell_->suggest(literal)) out.push_back(std::move(s));
  return out;
}

bool WriteHunspellLexicon(const Lexicon& lexicon, const std::string& base) {
  const KeyTable& keys = lexicon.key_table();
  // Letter weights for TRY: each occurrence adds the word's count, so a word counted 5 times with
  // two presses of one key adds 10 to that key's letter.
  std::map<char32, double> letters;
  std::vector<std::string> words;
  for (int w = 0; w < lexicon.size(); ++w) {
    // A word with no key sequence cannot be typed on this layout, so it enters neither the
    // dictionary nor the letter weights.
    if (lexicon.keys(w).empty()) continue;
    words.push_back(lexicon.word(w));
    for (int k : lexicon.keys(w)) letters[keys.keys()[k].code] += lexicon.count(w);
  }
  std::vector<std::pair<double, char32>> by_frequency;
  // The negated weight makes the ascending sort put the heaviest letter first, with ties in code
  // point order: a=30, b=10, c=30 gives "acb".
  for (const auto& entry : letters) by_frequency.push_back({-entry.second, entry.first});
  std::sort(by_frequency.begin(), by_frequency.end());
  std::string try_letters;
  for (const auto& entry : by_frequency) {
    char buffer[kMaxUTF8CharBytes];
    try_letters.append(buffer, EncodeUTF8Codepoint(entry.second, buffer));
  }
  // Rows: the letter keys grouped by their centre's y, each left to right.
  std::map<double, std::map<double, char32>> rows;
  // Nested maps sort the rows by y and the keys by x. Keys share a row only when their y values
  // are exactly equal.
  for (const KeyRect& key : keys.keys()) {
    if (key.code == '\'' || !IsWordCharacter(key.code)) continue;
    rows[key.y][key.x] = key.code;
  }
  std::string key_rows;
  for (const auto& row : rows) {
    // KEY separates rows with a bar: q and w at y 50 and a at y 150 give "qw|a".
    if (!key_rows.empty()) key_rows += '|';
    for (const auto& key : row.second) {
      char buffer[kMaxUTF8CharBytes];
      key_rows.append(buffer, EncodeUTF8Codepoint(key.second, buffer));
    }
  }
  std::ofstream aff(base + ".aff", std::ios::trunc);
  aff << "SET UTF-8\nTRY " << try_letters << "\nKEY " << key_rows << "\n";
  std::ofstream dic(base + ".dic", std::ios::trunc);
  // A .dic file starts with its number of entries, so the words are collected before anything is
  // written.
  dic << words.size() << "\n";
  for (const std::string& word : words) dic << word << "\n";
  // Closing flushes the buffers, so the good() checks below also catch a write that fails only at
  // that point, as well as a failed open.
  aff.close();
  dic.close();
  return aff.good() && dic.good();
}

bool RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // execvp wants non-const pointers but does not change the strings. They point into `argv`, which
  // outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pending output goes out before the fork, so it precedes whatever the child prints.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The programs' progress bars would fill the report.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    // Searches PATH and returns only on failure. The child then leaves through _exit, which skips
    // the parent's exit handlers, and status 127 makes the parent return false.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A program ended by a signal has no exit status and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Presage pulls its text through this object instead of taking it as an argument. The cursor is at
// the end of the text, so the future stream is empty.
class PresageDecoder::Callback : public PresageCallback {
 public:
  std::string get_past_stream() const override { return past; }
  std::string get_future_stream() const override { return ""; }
  std::string past;
};

// Copies the text, builds the database, writes the configuration, then opens Presage. An early
// return at any step leaves presage_ null.
PresageDecoder::PresageDecoder(const std::string& scratch, const std::string& training_text)
    : callback_(std::make_unique<Callback>()) {
  std::ifstream in(training_text);
  if (!in) return;
  const std::string text_path = scratch + "/presage-training.txt";
  {
    std::ofstream out(text_path, std::ios::trunc);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string word, kept;
      while (words >> word) {
        // "<s> Good Day </s>" becomes "good day"; a line holding only markers writes nothing.
        if (word == "<s>" || word == "</s>" || word == "<unk>") continue;
        if (!kept.empty()) kept += ' ';
        kept += UTF8ToLowerString(word);
      }
      if (!kept.empty()) out << kept << "\n";
    }
    // Without its copy text2ngram would build an empty database, and the row
    // would answer nothing rather than fail.
    if (!out.flush()) {
      std::fprintf(stderr, "typing_eval: cannot write %s\n", text_path.c_str());
      return;
    }
  }
  const std::string database = scratch + "/presage.db";
  // text2ngram runs with -a, which adds to an existing database, so counts left from an earlier
  // run would be mixed in.
  std::remove(database.c_str());
  // One run per n-gram order, all into the same database. The three orders go with the three
  // DELTAS in the configuration, so change them together.
  for (const char* order : {"1", "2", "3"}) {
    if (!RunProgram({"text2ngram", "-n", order, "-l", "-f", "sqlite", "-a", "-o", database,
                     text_path})) {
      std::fprintf(stderr, "typing_eval: text2ngram -n %s failed\n", order);
      return;
    }
  }
  const std::string config = scratch + "/presage.xml";
  {
    // The inner scope closes the stream, so the configuration is on disk before Presage reads it.
    std::ofstream out(config, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<Presage>\n"
           "<PredictorRegistry><LOGGER>ERROR</LOGGER>"
           "<PREDICTORS>NgramPredictor</PREDICTORS></PredictorRegistry>\n"
           "<ContextTracker><LOGGER>ERROR</LOGGER><SLIDING_WINDOW_SIZE>80</SLIDING_WINDOW_SIZE>"
           "<LOWERCASE_MODE>yes</LOWERCASE_MODE><ONLINE_LEARNING>no</ONLINE_LEARNING>"
           "</ContextTracker>\n"
           "<Selector><LOGGER>ERROR</LOGGER><SUGGESTIONS>3</SUGGESTIONS>"
           "<REPEAT_SUGGESTIONS>yes</REPEAT_SUGGESTIONS>"
           "<GREEDY_SUGGESTION_THRESHOLD>0</GREEDY_SUGGESTION_THRESHOLD></Selector>\n"
           "<PredictorActivator><LOGGER>ERROR</LOGGER><PREDICT_TIME>1000</PREDICT_TIME>"
           "<MAX_PARTIAL_PREDICTION_SIZE>60</MAX_PARTIAL_PREDICTION_SIZE>"
           "<COMBINATION_POLICY>Meritocracy</COMBINATION_POLICY></PredictorActivator>\n"
           "<ProfileManager><LOGGER>ERROR</LOGGER><AUTOPERSIST>false</AUTOPERSIST>"
           "</ProfileManager>\n"
           "<Predictors><NgramPredictor><PREDICTOR>SmoothedNgramPredictor</PREDICTOR>"
           "<LOGGER>ERROR</LOGGER><DBFILENAME>"
        << database
        << "</DBFILENAME><DELTAS>0.01 0.1 0.89</DELTAS><LEARN>false</LEARN>"
           "<DatabaseConnector><LOGGER>ERROR</LOGGER></DatabaseConnector></NgramPredictor>"
           "</Predictors>\n</Presage>\n";
  }
  // Presage looks for a user profile under HOME: keep it in the scratch folder.
  setenv("HOME", scratch.c_str(), 1);
  try {
    presage_ = std::make_unique<Presage>(callback_.get(), config);
  } catch (...) {
    std::fprintf(stderr, "typing_eval: Presage refused %s\n", config.c_str());
    presage_.reset();
  }
}

PresageDecoder::~PresageDecoder() = default;

// The text must be in the callback before predict(), which reads it from there. An exception from
// Presage gives an empty answer.
std::vector<std::string> PresageDecoder::Ask(const std::string& text) {
  if (!presage_) return {};
  callback_->past = text;
  try {
    return presage_->predict();
  } catch (...) {
    return {};
  }
}

// The trailing space closes the last context word: "We Are" becomes "we are ", and a literal "h"
// then makes "we are h" rather than extending "are".
void PresageDecoder::Start(const WordContext& context) {
  context_text_.clear();
  for (const std::string& word : context.words) context_text_ += UTF8ToLowerString(word) + " ";
}

std::vector<std::string> PresageDecoder::Update(const keyboard::decoder::TouchData& so_far) {
  return Ask(context_text_ + TapLiteral(so_far));
}

std::vector<std::string> PresageDecoder::Predict(const WordContext& context) {
  Start(context);
  return Ask(context_text_);
}

}  // namespace typing
