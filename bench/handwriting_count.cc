// Runs one handwriting step a given number of times over every tenth ink of
// the latin preset's held-out font (62 characters, one per class), and
// nothing else: for counting instructions where no hardware counter is to
// be had (the ARM target under qemu, tools/qemu/count_instructions; on the
// host, callgrind on a stripped copy). The count of a run of 3 minus that of
// a run of 1, over 2 x 62, is the step's count per character, free of the
// program's start, the model's load and the inks' reading.
//
//   handwriting_count recognize <times>     the latin recognizer, ten results
//   handwriting_count extract <times>       the latin bundle's features alone
//   handwriting_count all-families <times>  the extractor with every family
//   handwriting_count zinnia <times> MODEL  zinnia classifying, ten results
//                                           (host only; a model trained on
//                                           the preset's training inks, as
//                                           handwriting_recognizer_bench
//                                           leaves in $TMPDIR)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "research/handwriting/features/extractor_presets.h"
#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "research/handwriting/proto/portable_recognizer_bundle_proto.pb.h"
#include "tools/handwriting/heldout_inks.h"
#include "tools/models/model_paths.h"

#ifdef NL_HAVE_ZINNIA
#include <zinnia.h>
#endif

namespace {

using handwriting_models::HeldOutInk;
using research_handwriting::SingleCharRecognizer;

// Keeps a result from being optimised away.
volatile float g_sink;

int Usage() {
  std::fprintf(stderr,
               "usage: handwriting_count recognize|extract|all-families <times>\n"
               "       handwriting_count zinnia <times> MODEL\n");
  return 2;
}

std::string LatinBundleBytes() {
  std::ifstream in(nl_models::HandwritingModelDir("latin") + "/bundle.pb", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string step = argv[1];
  const int times = std::atoi(argv[2]);
  const std::vector<HeldOutInk> inks = handwriting_models::ReadHeldOutInks(
      nl_models::HandwritingModelDir("latin") + "/heldout_inks.txt", 10);
  if (inks.empty() || times < 0) {
    std::fprintf(stderr, "handwriting_count: no held-out inks (build handwriting_models)\n");
    return 1;
  }
  const std::string bundle_bytes = LatinBundleBytes();
  if (step == "recognize") {
    const auto recognizer =
        SingleCharRecognizer::FromBundleBytes(bundle_bytes.data(), bundle_bytes.size());
    if (recognizer == nullptr) return 1;
    std::vector<std::string> labels(10);
    std::vector<float> costs(10);
    for (int i = 0; i < times; ++i) {
      for (const HeldOutInk& ink : inks) {
        recognizer->Recognize(ink.strokes, 300, 300, &labels, &costs);
        g_sink = g_sink + costs[0];
      }
    }
    return 0;
  }
  if (step == "extract" || step == "all-families") {
    research_handwriting::SingleCharacterRecognizerBundle bundle;
    if (!bundle.ParseFromString(bundle_bytes)) return 1;
    const auto extractor = research_handwriting::FeatureExtractor::Create(
        step == "extract" ? bundle.ink_reader().feature_extractor()
                          : research_handwriting::extractor_presets::AllFamiliesModel(),
        nullptr);
    if (extractor == nullptr) return 1;
    std::vector<research_handwriting::Ink> converted;
    for (const HeldOutInk& ink : inks) {
      converted.push_back(research_handwriting::InkFromStrokes(ink.strokes, 300, 300));
    }
    std::vector<float> features;
    for (int i = 0; i < times; ++i) {
      for (const research_handwriting::Ink& ink : converted) {
        extractor->PreprocessAndExtract(ink, &features);
        g_sink = g_sink + (features.empty() ? 0 : features[0]);
      }
    }
    return 0;
  }
#ifdef NL_HAVE_ZINNIA
  if (step == "zinnia" && argc == 4) {
    std::unique_ptr<zinnia::Recognizer> recognizer(zinnia::Recognizer::create());
    if (!recognizer->open(argv[3])) return 1;
    std::vector<std::unique_ptr<zinnia::Character>> characters;
    for (const HeldOutInk& ink : inks) {
      characters.emplace_back(zinnia::Character::create());
      characters.back()->set_width(300);
      characters.back()->set_height(300);
      for (size_t s = 0; s < ink.strokes.size(); ++s) {
        for (const auto& point : ink.strokes[s]) {
          characters.back()->add(s, static_cast<int>(point.x + 0.5f),
                                 static_cast<int>(point.y + 0.5f));
        }
      }
    }
    for (int i = 0; i < times; ++i) {
      for (const auto& character : characters) {
        std::unique_ptr<zinnia::Result> result(recognizer->classify(*character, 10));
        g_sink = g_sink + (result != nullptr ? result->score(0) : 0);
      }
    }
    return 0;
  }
#endif
  return Usage();
}
