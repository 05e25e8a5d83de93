// Runs word decoders and predictors on a sample file and prints the report.
//
//   typing_eval --samples samples.bin --vocabulary vocabulary.txt
//       [--training-text train.txt] [--hunspell /usr/share/hunspell/en_US]
//       [--decoders literal,channel,...] [--scratch DIR] [--csv report.csv]
//       [--warmup 10] [--lm DIR] [--model DIR|FILE] [--user-lm FILE] [--jni]
//       [--misses FILE] [--parity-words FILE] [--sentences] [--latencies FILE]
//       [--answers FILE] [--exchanges FILE]
//
// --vocabulary: "word<tab>count" per line, most frequent first (the model
// builder's data/vocabulary.txt). --training-text enables presage;
// --hunspell (a dictionary without its extension) the hunspell row.
// --lm (a model folder with lm.fst and lm.sym: the builder's model/) gives
// the baselines the LM's exact costs: its unigram costs where a baseline
// ranks by frequency, its costs after the context in the "+lm" rows and the
// fake decoder; without it they use unigram costs from the vocabulary counts.
// --model (a decoder-ready model directory or packed model file) the rows of
// the keyboard decoder in process ("decoder"), the same over the neural
// spatial model of the model's network ("decoder+neural": the packed file's
// part, or a directory's standalone bundle) and through the natives
// ("natives"), in the language the samples' layout names ("qwerty-en": en-US).
// --user-text FILE (a user's own plain text) runs the user mode instead
// (user_mode.h): with --user-layout FILE, --user-locale en-US, --vocabulary,
// --model, --user-part dev|test, --user-words N and --user-seed N, the part
// typed as one session with learning on and off.
// --user-lm (a dynamic LM file, the user's history) is loaded beside the
// model through the natives, whose row is then "natives+user"; a copy in
// the scratch folder is loaded, so the file stays as it was.
// --misses writes one line per sample a decoder did not put first
// (Evaluation::misses), to see what a row loses.
// --latencies writes every timed update and word of each row
// (latency_samples.h), which scripts/eval draws as distributions.
// --answers writes every update's candidates, one line each: decoder,
// input, context, the sample's target, the update's number and the
// candidates in order, separated by tabs; two runs of the same samples that
// should decode alike compare these files.
// --exchanges writes every request the rows through the natives send and
// every answer, as bytes (RecordNativesExchanges): a recorded session that
// two builds meant to behave alike must give byte for byte.
// --jni adds the row of the keyboard decoder through a real JVM ("jni", a
// Java driver of the natives in a process of its own; also when --decoders
// names it), which is not among the rows run by default: it starts a JVM.
// With both the "decoder" and the "natives" rows the report ends with the
// words the natives lost and won against in process, by category
// (parity.h); --parity-words writes those words one per line. --sentences
// adds whole sentences of each tap input typed through the natives into an
// empty field, word after word with the space bar between (sentences.h):
// the share of words the field holds as meant, beside the per-word top-1.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/typing/eval/baselines.h"
#include "tools/typing/eval/evaluation.h"
#include "tools/typing/eval/exact_lm.h"
#include "tools/typing/eval/external_baselines.h"
#include "tools/typing/eval/jvm_adapter.h"
#include "tools/typing/eval/keyboard_decoder_adapter.h"
#include "tools/typing/eval/latency_samples.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/eval/natives_adapter.h"
#include "tools/typing/eval/parity.h"
#include "tools/typing/eval/sentences.h"
#include "tools/typing/eval/user_mode.h"
#include "tools/typing/sample_file.h"
#include "util/unilib.h"

namespace {

int Usage(const std::string& message) {
  std::fprintf(stderr,
               "typing_eval: %s\nusage: typing_eval --samples FILE --vocabulary FILE "
               "[--training-text FILE] [--hunspell DICT] [--decoders a,b] [--scratch DIR] "
               "[--csv FILE] [--warmup N] [--lm DIR] [--model DIR|FILE] [--user-lm FILE] [--jni] "
               "[--misses FILE] [--parity-words FILE] [--sentences] [--latencies FILE] "
               "[--answers FILE] [--exchanges FILE]\n",
               message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string samples_path, vocabulary_path, training_path, hunspell_base, scratch, csv_path;
  std::string model_path, user_lm_path, lm_dir, misses_path, parity_path, answers_path,
      latencies_path, exchanges_path;
  std::string decoder_list;
  int warmup = 10;
  bool jni = false;
  bool sentences = false;
  typing::UserModeArgs user_mode;
  user_mode.locale = "en-US";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--jni") {
      jni = true;
      continue;
    }
    if (flag == "--sentences") {
      sentences = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--samples") samples_path = value;
    else if (flag == "--vocabulary") vocabulary_path = value;
    else if (flag == "--training-text") training_path = value;
    else if (flag == "--hunspell") hunspell_base = value;
    else if (flag == "--decoders") decoder_list = value;
    else if (flag == "--scratch") scratch = value;
    else if (flag == "--csv") csv_path = value;
    else if (flag == "--misses") misses_path = value;
    else if (flag == "--answers") answers_path = value;
    else if (flag == "--latencies") latencies_path = value;
    else if (flag == "--exchanges") exchanges_path = value;
    else if (flag == "--warmup") warmup = std::atoi(value.c_str());
    else if (flag == "--model") model_path = value;
    else if (flag == "--lm") lm_dir = value;
    else if (flag == "--user-lm") user_lm_path = value;
    else if (flag == "--parity-words") parity_path = value;
    else if (flag == "--user-text") user_mode.text_path = value;
    else if (flag == "--user-layout") user_mode.layout_path = value;
    else if (flag == "--user-locale") user_mode.locale = value;
    else if (flag == "--user-part") user_mode.part = value;
    else if (flag == "--user-words") user_mode.words = std::strtoul(value.c_str(), nullptr, 10);
    else if (flag == "--user-seed") user_mode.seed = std::strtoull(value.c_str(), nullptr, 10);
    else return Usage("unknown argument " + flag);
  }
  if (!user_mode.text_path.empty()) {
    user_mode.vocabulary_path = vocabulary_path;
    user_mode.model_path = model_path;
    user_mode.scratch = scratch.empty() ? "/tmp/typing_eval_user" : scratch;
    user_mode.csv_path = csv_path;
    return typing::UserModeMain(user_mode);
  }
  if (samples_path.empty() || vocabulary_path.empty()) {
    return Usage("--samples and --vocabulary are required");
  }
  typing::SampleFile file;
  std::string error;
  if (!typing::ReadSampleFile(samples_path, &file, &error)) {
    std::fprintf(stderr, "typing_eval: %s\n", error.c_str());
    return 1;
  }
  std::ifstream vocabulary_in(vocabulary_path, std::ios::binary);
  if (!vocabulary_in) {
    std::fprintf(stderr, "typing_eval: cannot read %s\n", vocabulary_path.c_str());
    return 1;
  }
  std::stringstream vocabulary_text;
  vocabulary_text << vocabulary_in.rdbuf();
  if (scratch.empty()) {
    char pattern[] = "/tmp/typing_eval.XXXXXX";
    if (!mkdtemp(pattern)) {
      std::fprintf(stderr, "typing_eval: cannot make a scratch folder\n");
      return 1;
    }
    scratch = pattern;
  } else if (mkdir(scratch.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "typing_eval: cannot make the scratch folder %s\n", scratch.c_str());
    return 1;
  }

  const typing::KeyTable keys(file.layout);
  typing::Lexicon lexicon(typing::Lexicon::ParseVocabulary(vocabulary_text.str()), keys);
  std::unique_ptr<typing::ContextLmInterface> lm_owner;
  std::string lm_line = "unigram costs from the vocabulary counts";
  if (lm_dir.empty()) {
    lm_owner = std::make_unique<typing::UnigramLm>(lexicon);
  } else {
    auto exact = typing::ExactContextLm::Load(lm_dir, lexicon, &error);
    if (!exact) {
      std::fprintf(stderr, "typing_eval: %s\n", error.c_str());
      return 1;
    }
    // The frequency every baseline ranks by is the LM's own unigram cost.
    std::vector<double> unigram;
    exact->Costs(typing::WordContext(), &unigram);
    for (int w = 0; w < lexicon.size(); ++w) lexicon.set_unigram_cost(w, unigram[w]);
    lm_line = "exact back-off costs of " + lm_dir + " (" + std::to_string(exact->known_words()) +
              " of the lexicon's words)";
    lm_owner = std::move(exact);
  }
  const typing::ContextLmInterface& lm = *lm_owner;
  const std::vector<typing::EvalInput> inputs = typing::SplitInputs(file, keys);

  std::set<std::string> wanted;
  std::stringstream list(decoder_list);
  for (std::string name; std::getline(list, name, ',');) wanted.insert(name);
  auto want = [&](const std::string& name) { return wanted.empty() || wanted.count(name); };

  std::vector<std::unique_ptr<typing::WordDecoderInterface>> decoders;
  if (want("literal")) decoders.push_back(std::make_unique<typing::LiteralDecoder>());
  if (want("edit-distance")) {
    decoders.push_back(std::make_unique<typing::EditDistanceDecoder>(lexicon));
  }
  typing::HunspellDecoder* hunspell = nullptr;
  if (want("hunspell") && !hunspell_base.empty()) {
    auto d = std::make_unique<typing::HunspellDecoder>("hunspell", hunspell_base);
    if (!d->ok()) {
      std::fprintf(stderr, "typing_eval: no Hunspell dictionary at %s\n", hunspell_base.c_str());
      return 1;
    }
    hunspell = d.get();
    decoders.push_back(std::move(d));
  }
  if (want("hunspell-lexicon")) {
    const std::string base = scratch + "/lexicon";
    if (!typing::WriteHunspellLexicon(lexicon, base)) {
      std::fprintf(stderr, "typing_eval: cannot write %s.dic\n", base.c_str());
      return 1;
    }
    decoders.push_back(std::make_unique<typing::HunspellDecoder>("hunspell-lexicon", base));
  }
  if (want("channel")) decoders.push_back(std::make_unique<typing::ChannelDecoder>(lexicon, nullptr));
  if (want("channel+lm")) decoders.push_back(std::make_unique<typing::ChannelDecoder>(lexicon, &lm));
  if (want("template")) {
    decoders.push_back(std::make_unique<typing::TemplateDecoder>(lexicon, nullptr));
  }
  if (want("template+lm")) decoders.push_back(std::make_unique<typing::TemplateDecoder>(lexicon, &lm));
  if (want("fake-decoder")) decoders.push_back(std::make_unique<typing::FakeDecoder>(lexicon, lm));
  if (want("presage") && !training_path.empty()) {
    auto d = std::make_unique<typing::PresageDecoder>(scratch, training_path);
    if (!d->ok()) {
      std::fprintf(stderr, "typing_eval: Presage could not be set up\n");
      return 1;
    }
    decoders.push_back(std::move(d));
  }

  if (want("decoder") && !model_path.empty()) {
    auto d = typing::InProcessKeyboardDecoder::Create(model_path, file.layout, &error);
    if (!d) {
      std::fprintf(stderr, "typing_eval: %s\n", error.c_str());
      return 1;
    }
    decoders.push_back(std::move(d));
  }
  // The same decoder over the neural spatial model of the model's network.
  // Asked for by name, a model without one is an error; otherwise the row is
  // left out with a line saying why.
  if (want("decoder+neural") && !model_path.empty()) {
    auto d = typing::InProcessKeyboardDecoder::Create(model_path, file.layout, &error,
                                                      typing::SpatialModelKind::kNeural);
    if (d) {
      decoders.push_back(std::move(d));
    } else if (wanted.count("decoder+neural")) {
      std::fprintf(stderr, "typing_eval: %s\n", error.c_str());
      return 1;
    } else {
      std::fprintf(stderr, "typing_eval: no decoder+neural row: %s\n", error.c_str());
    }
  }
  const std::string& layout_name = file.header.layout_name();
  const std::string language = layout_name.substr(layout_name.rfind('-') + 1);
  const std::string region = language == "en" ? "US" : language == "de" ? "DE" : "";
  typing::NativesKeyboardDecoder* natives = nullptr;
  std::ofstream exchanges;
  if (!exchanges_path.empty()) {
    exchanges.open(exchanges_path, std::ios::trunc);
    typing::RecordNativesExchanges(&exchanges);
  }
  if (want("natives") && !model_path.empty()) {
    std::string user_lm_copy;
    if (!user_lm_path.empty()) {
      user_lm_copy = scratch + "/user.lm";
      std::ifstream from(user_lm_path, std::ios::binary);
      std::ofstream to(user_lm_copy, std::ios::binary | std::ios::trunc);
      if (!from || !(to << from.rdbuf()) || !to.flush()) {
        std::fprintf(stderr, "typing_eval: cannot copy %s\n", user_lm_path.c_str());
        return 1;
      }
    }
    auto d = typing::NativesKeyboardDecoder::Create(model_path, file.layout, language, region,
                                                    &error, user_lm_copy);
    if (!d) {
      std::fprintf(stderr, "typing_eval: %s\n", error.c_str());
      return 1;
    }
    natives = d.get();
    decoders.push_back(std::move(d));
  }
  if ((jni || wanted.count("jni")) && !model_path.empty()) {
    auto d = typing::JvmKeyboardDecoder::Create(typing::BuildJvmCommand(), scratch + "/jni-crash",
                                                model_path, file.layout, language, region, &error);
    if (!d) {
      std::fprintf(stderr, "typing_eval: %s\n", error.c_str());
      return 1;
    }
    decoders.push_back(std::move(d));
  }

  long in_vocabulary = 0, out_of_vocabulary = 0, known = 0;
  for (const typing::EvalInput& input : inputs) {
    if (input.name != "exact") continue;
    for (const typing::Sample& sample : input.samples) {
      (sample.in_vocabulary() ? in_vocabulary : out_of_vocabulary) += 1;
      if (hunspell && sample.in_vocabulary() && hunspell->Spells(sample.target())) ++known;
    }
  }
  std::printf("samples: %zu from %s (layout %s, model %s, seed %llu)\n", file.samples.size(),
              samples_path.c_str(), file.header.layout_name().c_str(),
              file.header.model_id().c_str(),
              static_cast<unsigned long long>(file.header.seed()));
  if (file.header.has_text_part()) {
    std::printf("text: %s part of %s", file.header.text_part().c_str(),
                file.header.text_name().c_str());
    if (file.header.typists() > 0) {
      std::printf("; %d typists drawn with seed %llu", file.header.typists(),
                  static_cast<unsigned long long>(file.header.population_seed()));
    }
    std::printf("\n");
  }
  std::printf("targets: %ld in the vocabulary, %ld outside; lexicon %d words; LM: %s\n",
              in_vocabulary, out_of_vocabulary, lexicon.size(), lm_line.c_str());
  if (hunspell) {
    std::printf("hunspell knows %ld of the %ld in-vocabulary targets\n", known, in_vocabulary);
  }

  typing::Evaluation evaluation(warmup);
  typing::ParityTable parity("decoder", "natives");
  evaluation.set_answer_observer([&parity](const std::string& decoder, const std::string& input,
                                           bool with_context, const typing::Sample& sample,
                                           const std::vector<std::string>& answer) {
    parity.Record(decoder, input, with_context, sample, answer);
  });
  std::ofstream answers;
  if (!answers_path.empty()) {
    answers.open(answers_path, std::ios::trunc);
    evaluation.set_update_observer([&answers](const std::string& decoder, const std::string& input,
                                              bool with_context, const typing::Sample& sample,
                                              size_t update,
                                              const std::vector<std::string>& answer) {
      answers << decoder << '\t' << input << '\t' << (with_context ? "preceding" : "none") << '\t'
              << sample.target() << '\t' << update;
      for (const std::string& candidate : answer) answers << '\t' << candidate;
      answers << '\n';
    });
  }
  for (auto& decoder : decoders) evaluation.Run(decoder.get(), inputs);
  if (!answers_path.empty() && !answers.flush()) {
    std::fprintf(stderr, "typing_eval: cannot write %s\n", answers_path.c_str());
    return 1;
  }
  std::printf("\n%s", evaluation.Table().c_str());
  if (sentences && natives != nullptr) {
    std::printf("\nSentences typed through the natives into an empty field (%%, words as meant; "
                "per-word top-1 with the preceding words beside them)\n");
    for (const typing::EvalInput& input : inputs) {
      if (input.gesture) continue;
      const typing::SentenceTally tally = typing::TypeSentences(natives, input);
      if (tally.words == 0) continue;
      std::string beside;
      for (const char* row : {"natives", "decoder"}) {
        const auto it = evaluation.accuracy().find({row, input.name, "preceding", "all"});
        if (it == evaluation.accuracy().end() || it->second.n == 0) continue;
        char cell[64];
        std::snprintf(cell, sizeof(cell), ", %s %.1f", row, 100.0 * it->second.top1 / it->second.n);
        beside += cell;
      }
      std::printf("%s: %ld sentences, %ld words, %.1f as meant%s\n", input.name.c_str(),
                  tally.sentences, tally.words, 100.0 * tally.as_meant / tally.words,
                  beside.c_str());
    }
  }
  const std::string parity_table = parity.Table();
  if (!parity_table.empty()) std::printf("\n%s", parity_table.c_str());
  if (!parity_path.empty()) {
    std::ofstream words(parity_path, std::ios::trunc);
    words << parity.Words();
    if (!words) {
      std::fprintf(stderr, "typing_eval: cannot write %s\n", parity_path.c_str());
      return 1;
    }
  }
  if (!csv_path.empty()) {
    std::ofstream csv(csv_path, std::ios::trunc);
    csv << evaluation.Csv();
    if (!csv) {
      std::fprintf(stderr, "typing_eval: cannot write %s\n", csv_path.c_str());
      return 1;
    }
  }
  if (!latencies_path.empty()) {
    std::ofstream latencies(latencies_path, std::ios::trunc);
    latencies << typing::LatencySamplesCsv(evaluation);
    if (!latencies) {
      std::fprintf(stderr, "typing_eval: cannot write %s\n", latencies_path.c_str());
      return 1;
    }
  }
  if (!misses_path.empty()) {
    std::ofstream misses(misses_path, std::ios::trunc);
    for (const std::string& line : evaluation.misses()) misses << line << "\n";
    if (!misses) {
      std::fprintf(stderr, "typing_eval: cannot write %s\n", misses_path.c_str());
      return 1;
    }
  }
  typing::RecordNativesExchanges(nullptr);
  if (!exchanges_path.empty() && !exchanges.flush()) {
    std::fprintf(stderr, "typing_eval: cannot write %s\n", exchanges_path.c_str());
    return 1;
  }
  return 0;
}
