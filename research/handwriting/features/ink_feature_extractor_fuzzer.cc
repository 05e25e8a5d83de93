// A model's feature extractor settings come from its file: any bytes that
// parse give an extractor that works on every ink, or a refusal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/features/test_inks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace research_handwriting;
  FeatureExtractorProto proto;
  if (!proto.ParseFromArray(data, static_cast<int>(size))) return 0;
  std::unique_ptr<FeatureExtractor> extractor = FeatureExtractor::Create(proto, nullptr);
  if (extractor == nullptr) return 0;
  const size_t dimension = extractor->FeatureVectorDimensionality();
  Ink timed = testing_inks::InkOf({{{0, 0}, {0, 10}, {3, 12}}, {{5, 1}, {8, 9}}, {{9, 9}}});
  for (float t : {0.0f, 0.1f, 0.3f}) timed.mutable_strokes(0)->add_t(t);
  for (const Ink& ink : {timed, Ink(), testing_inks::InkOf({{{2, 2}}})}) {
    std::vector<float> features;
    if (extractor->PreprocessAndExtract(ink, &features) && features.size() != dimension) abort();
  }
  return 0;
}
