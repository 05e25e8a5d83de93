#include "tools/typing/eval/user_mode.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <set>

#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "proto/keyboard-decoder.pb.h"
#include "tools/models/text_corpus.h"
#include "tools/typing/eval/natives_adapter.h"
#include "util/unilib.h"

namespace typing {

namespace kd = keyboard::decoder;
namespace natives = keyboard::client::velmo5;

namespace {

constexpr int kCandidates = 10;
// Uses in the first half that make an out-of-vocabulary word taught.
constexpr int kTaughtUses = 2;

std::string Lower(const std::string& word) { return UTF8ToLowerString(word); }

// The application's side of one session: the natives' version of the
// stored context, the request order, and the strip it shows.
class Session {
 public:
  Session(const UserModeOptions& options) : options_(options) {}

  // Fresh natives over the model and the user's files (read back when
  // they are there); false when the model is refused.
  bool Start(std::string* error) {
    natives::InstallNewDecoders();
    natives::InstallNewDynamicLmWrapper();
    kd::KeyboardDecoderParams params;
    *params.add_language_params() = EvalLanguageParams(options_.language, options_.region);
    params.set_adaptation_state_directory(options_.scratch);
    natives::CreateOrResetDecoder(params.SerializeAsString());
    natives::SetKeyboardLayout(options_.layout.SerializeAsString());
    SetRuntime(/*autocorrection=*/true);
    const std::string locale =
        options_.region.empty() ? options_.language : options_.language + "-" + options_.region;
    kd::LanguageModelDescriptor descriptor;
    descriptor.set_locale(locale);
    descriptor.set_type(kd::MAIN);
    descriptor.set_file_path(options_.model_path);
    if (!natives::LoadLanguageModel(descriptor.SerializeAsString())) {
      *error = "the natives cannot load " + options_.model_path;
      return false;
    }
    descriptor.set_type(kd::USER_HISTORY);
    descriptor.set_file_path(options_.scratch + "/user_history.lm");
    if (!natives::LoadLanguageModel(descriptor.SerializeAsString())) {
      *error = "the natives cannot load the user's model in " + options_.scratch;
      return false;
    }
    descriptor.set_type(kd::BLACKLIST);
    descriptor.set_file_path(options_.scratch + "/blacklist");
    natives::LoadLanguageModel(descriptor.SerializeAsString());  // false without a file
    // The field as the application reports it after the restart.
    kd::ParseInputContextRequest parse;
    parse.set_text_before_cursor(FieldEnd());
    *parse.mutable_metadata() = NextMetadata();
    Track(natives::ParseInputContext(parse.SerializeAsString()).input_context_version());
    strip_.clear();
    return true;
  }

  void Stop() {
    natives::FlushPersonalizedDataToDisk();
    natives::InstallNewDecoders();
    natives::InstallNewDynamicLmWrapper();
  }

  // The strip with nothing typed.
  const std::vector<kd::DecodedCandidate>& Predict() {
    Decode();
    return strip_;
  }

  // The taps' DOWN points as key presses, a decode after each; `each`
  // sees the strip after every one.
  template <typename Each>
  void Type(const kd::TouchData& taps, Each each) {
    for (const kd::TouchPoint& point : taps.touch_points()) {
      if (point.action() != kd::DOWN) continue;
      kd::KeyPressRequest press;
      *press.mutable_touch_data()->add_touch_points() = point;
      *press.mutable_metadata() = NextMetadata();
      Apply(natives::OnKeyPress(press.SerializeAsString()).client_diff());
      Decode();
      each(strip_);
    }
  }

  // The candidate a space would commit, first, then the strip's others;
  // without the typed text (the strip's literal), with `typed` false.
  static std::vector<std::string> Texts(const std::vector<kd::DecodedCandidate>& strip,
                                        bool typed = true) {
    std::vector<std::string> texts;
    for (const bool autocorrection : {true, false}) {
      for (const kd::DecodedCandidate& candidate : strip) {
        if (!typed && candidate.type() == kd::LITERAL) continue;
        if (candidate.is_autocorrection() == autocorrection) {
          texts.push_back(Lower(ShownText(candidate.text())));
        }
      }
    }
    return texts;
  }

  // The strip's first suggestion (what a space commits) as it shows it.
  static std::string FirstShown(const std::vector<kd::DecodedCandidate>& strip) {
    for (const bool autocorrection : {true, false}) {
      for (const kd::DecodedCandidate& candidate : strip) {
        if (candidate.is_autocorrection() == autocorrection) return ShownText(candidate.text());
      }
    }
    return "";
  }

  // Commits `word` as a user would (see user_mode.h) and moves past it.
  void Commit(const std::string& word, const kd::TouchData& centred) {
    const std::string target = Lower(word);
    const std::vector<std::string> texts = Texts(strip_);
    if (!texts.empty() && texts[0] == target) {
      PressSpace();
    } else if (!Pick(target)) {
      // Typed again with care: the composing word is deleted, the keys'
      // centres spell it, and its typed text is picked.
      DeleteComposing();
      Type(centred, [](const std::vector<kd::DecodedCandidate>&) {});
      if (!Pick(target)) {
        // The strip never shows it: the user writes it with autocorrection
        // off, as a text field without suggestions would take it.
        DeleteComposing();
        SetRuntime(/*autocorrection=*/false);
        Type(centred, [](const std::vector<kd::DecodedCandidate>&) {});
        PressSpace();
        SetRuntime(/*autocorrection=*/true);
      }
    }
    const std::string meant = field_ + word + " ";
    // The field as the natives keep it, when it holds the word in any case
    // (the keyboard's capitals are the user's); otherwise the application
    // reports the field the user meant (a correction undone, a word merged
    // with the one before).
    const std::string kept = WholeFieldText();
    if (kept.size() <= meant.size() &&
        Lower(meant.substr(meant.size() - kept.size())) == Lower(kept)) {
      field_ = meant.substr(0, meant.size() - kept.size()) + kept;
    } else {
      field_ = meant;
    }
    // The next word starts in a field the application hands in again, as
    // the evaluation's other rows start each word: that settles what was
    // typed (learned, never unlearned), and the runtime does not rewrite
    // the word just committed together with the next word's taps.
    Reparse();
  }


  // The user removes `word` from the suggestions.
  void Remove(const std::string& word) {
    kd::SuggestionPressRequest forget;
    forget.set_action(kd::SuggestionPressRequest::FORGET);
    forget.set_candidate_text(word);
    *forget.mutable_metadata() = NextMetadata();
    Apply(natives::OnSuggestionPress(forget.SerializeAsString()).client_diff());
  }

  // The field's text the session meant; the natives keep the last part.
  const std::string& field() const { return field_; }

 private:
  void SetRuntime(bool autocorrection) {
    kd::KeyboardRuntimeParams runtime;
    runtime.set_track_input_context(true);
    runtime.set_max_context_length(200);
    runtime.set_max_history_depth(20);
    runtime.set_learning_enabled(options_.learning);
    runtime.set_enable_autocorrection(autocorrection);
    runtime.set_enable_next_word_prediction(true);
    // A picked word is followed by a space, as keyboards do.
    runtime.set_auto_space_after_suggestion(true);
    natives::SetRuntimeParams(runtime.SerializeAsString());
  }

  kd::DecoderRequestMetadata NextMetadata() {
    kd::DecoderRequestMetadata metadata;
    metadata.set_request_order(++order_);
    metadata.set_decoder_context_version(version_);
    return metadata;
  }

  void Track(int32_t version) {
    if (version > 0) version_ = version;
  }

  void Apply(const kd::ClientDiff& diff) {
    Track(diff.input_context_version());
    if (!diff.has_suggestion_diff()) return;
    strip_.assign(diff.suggestion_diff().candidates().begin(),
                  diff.suggestion_diff().candidates().end());
  }

  void Decode() {
    kd::KeyboardDecoderRequest request;
    request.set_num_candidates(kCandidates);
    *request.mutable_metadata() = NextMetadata();
    Apply(natives::Decode(request.SerializeAsString()).client_diff());
  }

  void PressSpace() {
    kd::TouchPoint space;
    for (const kd::Key& key : options_.layout.key()) {
      if (key.code() != ' ') continue;
      space.set_x(key.x());
      space.set_y(key.y());
    }
    space.set_key_code(' ');
    space.set_action(kd::DOWN);
    kd::TouchData taps;
    *taps.add_touch_points() = space;
    Type(taps, [](const std::vector<kd::DecodedCandidate>&) {});
  }

  // Presses the strip's candidate that shows `target`; false when none
  // does.
  bool Pick(const std::string& target) {
    for (const kd::DecodedCandidate& candidate : strip_) {
      if (Lower(ShownText(candidate.text())) != target) continue;
      kd::SuggestionPressRequest press;
      press.set_action(kd::SuggestionPressRequest::SELECT);
      press.set_candidate_id(candidate.id());
      press.set_candidate_type(candidate.type());
      press.set_candidate_text(candidate.text());
      press.set_decoder_id(candidate.decoder_id());
      *press.mutable_metadata() = NextMetadata();
      Apply(natives::OnSuggestionPress(press.SerializeAsString()).client_diff());
      return true;
    }
    return false;
  }

  // The word being typed goes, unlearned: an empty field drops what is
  // pending (what came before was settled when the word started), then the
  // field comes back without it.
  void DeleteComposing() {
    kd::ParseInputContextRequest empty;
    *empty.mutable_metadata() = NextMetadata();
    Track(natives::ParseInputContext(empty.SerializeAsString()).input_context_version());
    Reparse();
    Decode();
  }

  // The text before the cursor the application hands in: its last words,
  // fewer characters than the runtime keeps, so that it never prunes the
  // context (words after pruned text are not learned).
  std::string FieldEnd() const {
    constexpr size_t kHandedIn = 120;
    if (field_.size() <= kHandedIn) return field_;
    const size_t space = field_.find(' ', field_.size() - kHandedIn);
    return space == std::string::npos ? "" : field_.substr(space + 1);
  }

  void Reparse() {
    kd::ParseInputContextRequest parse;
    parse.set_text_before_cursor(FieldEnd());
    *parse.mutable_metadata() = NextMetadata();
    Track(natives::ParseInputContext(parse.SerializeAsString()).input_context_version());
    strip_.clear();
  }

  // The natives' field: the stored spans' texts.
  static std::string WholeFieldText() {
    const kd::GetInputContextResponse stored =
        natives::GetInputContext(kd::GetInputContextRequest().SerializeAsString());
    std::string text;
    for (const kd::TextSpan& span : stored.input_context().spans()) text += span.text();
    return text;
  }

  const UserModeOptions& options_;
  std::string field_;
  int64_t order_ = 0;
  int32_t version_ = 0;
  std::vector<kd::DecodedCandidate> strip_;
};

int RankOf(const std::vector<std::string>& texts, const std::string& target) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == target) return static_cast<int>(i);
  }
  return -1;
}

int Letters(const std::string& word) {
  return static_cast<int>(UTF8StringToCodepoints(word).size());
}

}  // namespace

std::vector<std::vector<std::string>> UserTextSentences(const std::string& text) {
  std::vector<std::vector<std::string>> sentences;
  // Blank lines end sentences too: headings and list items carry no mark.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    for (const std::string& piece : nl_models::SplitSentences(text.substr(start, end - start))) {
      std::vector<std::string> words;
      for (const std::string& token : nl_models::Tokenize(piece)) {
        const bool digit = std::any_of(token.begin(), token.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
        if (!digit) words.push_back(token);
      }
      if (words.size() >= 2) sentences.push_back(std::move(words));
    }
    start = end + 2;
  }
  return sentences;
}

std::vector<std::string> UserWords(const std::vector<std::vector<std::string>>& sentences,
                                   const kd::KeyboardLayout& layout, size_t max_words) {
  NoiseSettings settings;
  const TypingSimulator simulator(layout, settings, 1);
  std::vector<std::string> words;
  for (const auto& sentence : sentences) {
    for (const std::string& word : sentence) {
      if (words.size() >= max_words) return words;
      if (simulator.CanType(word, InputKind::kTaps)) words.push_back(word);
    }
  }
  return words;
}

bool RunUserSession(const std::vector<std::string>& words, const UserModeOptions& options,
                    UserModeResult* result, std::string* error) {
  *result = UserModeResult();
  Session session(options);
  if (!session.Start(error)) return false;
  const TypingSimulator noisy(options.layout, options.noise, options.seed);
  NoiseSettings exact_settings;
  exact_settings.noise = 0;
  exact_settings.human_errors = false;
  const TypingSimulator exact(options.layout, exact_settings, options.seed);

  const size_t half = words.size() / 2;
  std::map<std::string, int> first_half_oov_uses;
  std::set<std::string> taught_seen;
  // How often the first half put a word first for another word.
  std::map<std::string, int> wrong_firsts;
  std::set<std::string> used;
  for (const std::string& word : words) used.insert(Lower(word));
  std::set<std::string> removed;

  for (size_t w = 0; w < words.size(); ++w) {
    const int h = w < half ? 0 : 1;
    if (w == half) {
      // The restart: the library goes and comes back over the user's
      // files.
      session.Stop();
      if (!session.Start(error)) return false;
    }
    const std::string& word = words[w];
    const std::string target = Lower(word);
    SimulatedWord taps;
    SimulatedWord centred;
    if (!noisy.Simulate(word, InputKind::kTaps, w, &taps) ||
        !exact.Simulate(word, InputKind::kTaps, w, &centred)) {
      continue;
    }
    UserModeTally& tally = result->halves[h];
    auto offers_removed = [&](const std::vector<kd::DecodedCandidate>& strip) {
      if (removed.empty()) return;
      // What the user typed is no offer.
      for (const std::string& text : Session::Texts(strip, /*typed=*/false)) {
        if (removed.count(text) > 0) {
          ++result->removed_offered;
          return;
        }
      }
    };
    int shown_after = -1;
    const std::vector<kd::DecodedCandidate>& predicted = session.Predict();
    offers_removed(predicted);
    const int predicted_rank = RankOf(Session::Texts(predicted), target);
    if (predicted_rank >= 0 && predicted_rank < 3) shown_after = 0;
    int tap = 0;
    std::vector<std::string> last;
    std::vector<std::string> last_offered;  // without the typed text
    std::string first_shown;  // the first suggestion as the strip shows it
    session.Type(taps.touch_data, [&](const std::vector<kd::DecodedCandidate>& strip) {
      ++tap;
      offers_removed(strip);
      last = Session::Texts(strip);
      last_offered = Session::Texts(strip, /*typed=*/false);
      first_shown = Session::FirstShown(strip);
      const int rank = RankOf(last, target);
      if (shown_after < 0 && rank >= 0 && rank < 3) shown_after = tap;
    });
    const bool first = !last.empty() && last[0] == target;
    // The second time the first half puts a word first that the text never
    // uses, the user removes it from the strip that shows it.
    if (!first && !last.empty() && h == 0 && options.learning &&
        static_cast<int>(removed.size()) < options.removals && used.count(last[0]) == 0 &&
        Letters(last[0]) >= 2 && last[0].find(' ') == std::string::npos &&
        !last_offered.empty() && last_offered[0] == last[0] && ++wrong_firsts[last[0]] == 2) {
      // The press names the suggestion as shown ("Me" at a sentence start):
      // the natives forget what the strip would show in that place.
      session.Remove(first_shown);
      removed.insert(last[0]);
      result->removed.push_back(last[0]);
    }
    const bool in_vocabulary = options.vocabulary.count(target) > 0;
    ++tally.words;
    tally.top1 += first;
    const int letters = Letters(target);
    tally.letters_and_spaces += letters + 1;
    tally.keystrokes += shown_after >= 0 ? shown_after + 1 : letters + 1;
    if (!in_vocabulary) {
      ++tally.oov;
      tally.oov_top1 += first;
      if (h == 0) {
        ++first_half_oov_uses[target];
      } else if (first_half_oov_uses[target] >= kTaughtUses) {
        ++tally.taught;
        tally.taught_top1 += first;
        taught_seen.insert(target);
      }
    }
    session.Commit(word, centred.touch_data);
  }
  result->taught_words = static_cast<int>(taught_seen.size());
  session.Stop();
  return true;
}

namespace {

std::string Percent(int part, int whole) {
  if (whole <= 0) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.1f", 100.0 * part / whole);
  return buffer;
}

}  // namespace

std::string UserModeTable(const std::string& part, const UserModeResult& on,
                          const UserModeResult& off) {
  std::string out = "User mode (" + part + "): one session, a restart halfway\n";
  char line[256];
  std::snprintf(line, sizeof(line), "%-8s %-6s %6s %7s %8s %9s %6s %8s %8s %10s\n", "learning",
                "half", "words", "top-1", "errors", "savings", "oov", "oov top1", "taught",
                "taught top1");
  out += line;
  for (const auto* run : {&on, &off}) {
    for (int h = 0; h < 2; ++h) {
      const UserModeTally& t = run->halves[h];
      char savings[32];
      std::snprintf(savings, sizeof(savings), "%.1f", 100.0 * t.savings());
      std::snprintf(line, sizeof(line), "%-8s %-6s %6d %7s %8s %9s %6d %8s %8d %10s\n",
                    run == &on ? "on" : "off", h == 0 ? "first" : "second", t.words,
                    Percent(t.top1, t.words).c_str(), Percent(t.words - t.top1, t.words).c_str(),
                    savings, t.oov, Percent(t.oov_top1, t.oov).c_str(), t.taught,
                    Percent(t.taught_top1, t.taught).c_str());
      out += line;
    }
  }
  const UserModeTally& a = on.halves[1];
  const UserModeTally& b = off.halves[1];
  if (a.words > 0 && b.words > 0 && b.words > b.top1) {
    const double errors_on = 1.0 - static_cast<double>(a.top1) / a.words;
    const double errors_off = 1.0 - static_cast<double>(b.top1) / b.words;
    std::snprintf(line, sizeof(line),
                  "second half: word errors %.1f%% with learning, %.1f%% without (%.1f%% "
                  "fewer); taught words %d\n",
                  100 * errors_on, 100 * errors_off, 100 * (1 - errors_on / errors_off),
                  on.taught_words);
    out += line;
  }
  out += "removed in the first half:";
  for (const std::string& word : on.removed) out += " " + word;
  out += "; strips offering one afterwards: " + std::to_string(on.removed_offered) + "\n";
  return out;
}

int UserModeMain(const UserModeArgs& args) {
  auto read = [](const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *bytes = buffer.str();
    return true;
  };
  std::string text, layout_bytes, vocabulary_text;
  UserModeOptions options;
  if (!read(args.text_path, &text) || !read(args.layout_path, &layout_bytes) ||
      !options.layout.ParseFromString(layout_bytes) ||
      !read(args.vocabulary_path, &vocabulary_text)) {
    std::fprintf(stderr, "typing_eval: cannot read the user text, layout or vocabulary\n");
    return 1;
  }
  if (args.part != "dev" && args.part != "test") {
    std::fprintf(stderr, "typing_eval: --user-part is dev or test\n");
    return 2;
  }
  std::istringstream lines(vocabulary_text);
  for (std::string line; std::getline(lines, line);) {
    const std::string word = line.substr(0, line.find_first_of(" \t"));
    if (!word.empty()) options.vocabulary.insert(Lower(word));
  }
  const size_t dash = args.locale.find('-');
  options.language = args.locale.substr(0, dash);
  options.region = dash == std::string::npos ? "" : args.locale.substr(dash + 1);
  options.model_path = args.model_path;
  options.seed = args.seed;
  // The text's words split in two parts: the first tunes, the second
  // reports.
  const std::vector<std::string> all =
      UserWords(UserTextSentences(text), options.layout, static_cast<size_t>(-1));
  const size_t middle = all.size() / 2;
  const size_t begin = args.part == "dev" ? 0 : middle;
  const size_t end = std::min(args.part == "dev" ? middle : all.size(), begin + args.words);
  const std::vector<std::string> words(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                       all.begin() + static_cast<std::ptrdiff_t>(end));
  UserModeResult runs[2];
  for (const bool learning : {true, false}) {
    options.learning = learning;
    options.scratch = args.scratch + (learning ? "/learning" : "/static");
    std::string error;
    if (std::system(("rm -rf '" + options.scratch + "' && mkdir -p '" + options.scratch + "'")
                        .c_str()) != 0 ||
        !RunUserSession(words, options, &runs[learning ? 0 : 1], &error)) {
      std::fprintf(stderr, "typing_eval: %s\n", error.empty() ? "no scratch folder" : error.c_str());
      return 1;
    }
  }
  const std::string table = UserModeTable(
      args.part + ", " + std::to_string(words.size()) + " words of " + args.text_path, runs[0],
      runs[1]);
  std::fputs(table.c_str(), stdout);
  if (!args.csv_path.empty()) {
    std::ofstream csv(args.csv_path, std::ios::trunc);
    csv << "part,learning,half,words,top1,keystrokes,letters_and_spaces,oov,oov_top1,taught,"
           "taught_top1,removed_offered\n";
    for (int r = 0; r < 2; ++r) {
      for (int h = 0; h < 2; ++h) {
        const UserModeTally& t = runs[r].halves[h];
        csv << args.part << "," << (r == 0 ? "on" : "off") << "," << (h == 0 ? "first" : "second")
            << "," << t.words << "," << t.top1 << "," << t.keystrokes << ","
            << t.letters_and_spaces << "," << t.oov << "," << t.oov_top1 << "," << t.taught << ","
            << t.taught_top1 << "," << runs[r].removed_offered << "\n";
      }
    }
  }
  return 0;
}

}  // namespace typing
