// Time per character of the handwriting image families on synthetic inks of
// 1-4 strokes and 50-300 points: the bitmap with its scaling, Sobel, the
// four-side profiles, context patches, the eight-direction map and its
// per-point values, relative heights and the stroke-direction image, and all
// of them together; the whole extractor (preprocessing and every family of a
// preset) per character, and the character-global statistics of a long
// scribble. Beside them, when OpenCV is there, its area resize and Sobel on
// the same images; when zinnia is there (Debian's libzinnia), its
// classification of the same inks with a 4-class model trained here on them,
// which at 4 classes is almost all its own feature extraction. The paired
// row times ours and OpenCV's on the same images in turn and prints the
// ratios; the reference workload's row says how loaded the run was.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "bench/reference_workload_benchmark.h"
#include "benchmark/benchmark.h"
#include "platform/testing/child_process.h"
#include "research/handwriting/features/bitmap.h"
#include "research/handwriting/features/char_global.h"
#include "research/handwriting/features/eight_direction.h"
#include "research/handwriting/features/extractor_presets.h"
#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/features/relative_height.h"
#include "research/handwriting/features/stroke_direction.h"
#include "util/timing/reference_workload.h"
#include "util/timing/thread_seconds.h"

#ifdef NL_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#ifdef NL_HAVE_ZINNIA
#include <zinnia.h>
#endif

namespace {

using research_handwriting::EightDirectionFeatureSettings;
using research_handwriting::FloatImage;
using research_handwriting::Image;
using research_handwriting::Ink;
using research_handwriting::InkFeatures;
using research_handwriting::InkFeatureSettings;

// Curvy strokes of 50-300 points in all, in a 300 x 300 pixel box.
const std::vector<Ink>& BenchInks() {
  static const std::vector<Ink>* inks = [] {
    auto* out = new std::vector<Ink>;
    std::mt19937 rng(7);
    for (int i = 0; i < 32; ++i) {
      Ink ink;
      const int strokes = 1 + static_cast<int>(rng() % 4);
      const int points = 50 + static_cast<int>(rng() % 251);
      for (int s = 0; s < strokes; ++s) {
        auto* stroke = ink.add_strokes();
        double x = 50 + rng() % 200, y = 50 + rng() % 200, angle = (rng() % 628) / 100.0;
        for (int p = 0; p < points / strokes; ++p) {
          angle += ((rng() % 100) - 50) / 400.0;
          x = std::min(300.0, std::max(0.0, x + 3 * std::cos(angle)));
          y = std::min(300.0, std::max(0.0, y + 3 * std::sin(angle)));
          stroke->add_x(static_cast<float>(x));
          stroke->add_y(static_cast<float>(y));
        }
      }
      out->push_back(ink);
    }
    return out;
  }();
  return *inks;
}

InkFeatureSettings BenchSettings() {
  InkFeatureSettings settings;
  for (int radius : {1, 2, 4}) settings.add_context_patch_radii(radius);
  settings.set_context_patch_size(3);
  settings.add_eight_direction_settings();
  settings.set_stroke_direction_features(true);
  return settings;
}

InkFeatures EmptyRecord(const Ink& ink) {
  InkFeatures record;
  for (int i = 0; i < ink.strokes_size(); ++i) record.add_strokes();
  return record;
}

struct Rendered {
  InkFeatures record;
  Image scaled;
  FloatImage image;
};

const std::vector<Rendered>& RenderedInks() {
  static const std::vector<Rendered>* rendered = [] {
    auto* out = new std::vector<Rendered>;
    const InkFeatureSettings settings = BenchSettings();
    for (const Ink& ink : BenchInks()) {
      Rendered r{EmptyRecord(ink), {}, {}};
      research_handwriting::RenderInkBitmap(ink, settings, &r.record);
      research_handwriting::ScaleImageToFit(r.record.bitmap(), 32, 32, &r.scaled);
      research_handwriting::ImageToFloatImage(r.scaled, &r.image);
      out->push_back(std::move(r));
    }
    return out;
  }();
  return *rendered;
}

template <typename Body>
void PerCharacter(benchmark::State& state, size_t count, Body body) {
  size_t i = 0;
  for (auto _ : state) {
    body(i);
    i = (i + 1) % count;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BitmapAndScale(benchmark::State& state) {
  const InkFeatureSettings settings = BenchSettings();
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    InkFeatures record = EmptyRecord(BenchInks()[i]);
    research_handwriting::RenderInkBitmap(BenchInks()[i], settings, &record);
    Image scaled;
    research_handwriting::ScaleImageToFit(record.bitmap(), 32, 32, &scaled);
    benchmark::DoNotOptimize(scaled);
  });
}
BENCHMARK(BM_BitmapAndScale);

// The resize alone, from the bitmap to its 32-row scaled size.
void BM_ResizeArea(benchmark::State& state) {
  std::vector<uint8_t> out(32 * 32);
  PerCharacter(state, RenderedInks().size(), [&](size_t i) {
    const Image& bitmap = RenderedInks()[i].record.bitmap();
    research_handwriting::ResizeImageArea(reinterpret_cast<const uint8_t*>(bitmap.pixels().data()),
                                          bitmap.width(), bitmap.height(), out.data(), 32, 32);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_ResizeArea);

void BM_Sobel(benchmark::State& state) {
  std::vector<float> out;
  PerCharacter(state, RenderedInks().size(), [&](size_t i) {
    out.clear();
    research_handwriting::SobelImage(RenderedInks()[i].image, 0, &out);
    research_handwriting::SobelImage(RenderedInks()[i].image, 1, &out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Sobel);

#ifdef NL_HAVE_OPENCV
void BM_OpenCvResizeArea(benchmark::State& state) {
  cv::Mat out;
  PerCharacter(state, RenderedInks().size(), [&](size_t i) {
    const Image& bitmap = RenderedInks()[i].record.bitmap();
    const cv::Mat in(static_cast<int>(bitmap.height()), static_cast<int>(bitmap.width()), CV_8UC1,
                     const_cast<char*>(bitmap.pixels().data()));
    cv::resize(in, out, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  });
}
BENCHMARK(BM_OpenCvResizeArea);

void BM_OpenCvSobel(benchmark::State& state) {
  cv::Mat dx, dy;
  PerCharacter(state, RenderedInks().size(), [&](size_t i) {
    const FloatImage& image = RenderedInks()[i].image;
    const cv::Mat in(image.height, image.width, CV_32FC1, const_cast<float*>(image.pixels.data()));
    cv::Sobel(in, dy, CV_32F, 0, 1, 3, 0.125, 0.5, cv::BORDER_CONSTANT);
    cv::Sobel(in, dx, CV_32F, 1, 0, 3, 0.125, 0.5, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dx.data);
  });
}
BENCHMARK(BM_OpenCvSobel);

// Ours and OpenCV's resize, then ours and OpenCV's pair of Sobel images,
// each over all the benchmark's images in turn, timed by the thread's
// processor clock: the ratios hold under a load that moves both alike.
void BM_PairedWithOpenCv(benchmark::State& state) {
  const auto& rendered = RenderedInks();
  std::vector<uint8_t> ours_resized(32 * 32);
  std::vector<float> ours_sobel;
  cv::Mat resized, dx, dy;
  double seconds[4] = {0, 0, 0, 0};  // our resize, OpenCV's, our Sobel, OpenCV's
  int64_t images = 0;
  timing::ReferenceWorkload reference;
  for (auto _ : state) {
    double start = ThreadSeconds();
    for (const Rendered& r : rendered) {
      const Image& bitmap = r.record.bitmap();
      research_handwriting::ResizeImageArea(
          reinterpret_cast<const uint8_t*>(bitmap.pixels().data()), bitmap.width(),
          bitmap.height(), ours_resized.data(), 32, 32);
      benchmark::DoNotOptimize(ours_resized.data());
    }
    double end = ThreadSeconds();
    seconds[0] += end - start;
    start = end;
    for (const Rendered& r : rendered) {
      const Image& bitmap = r.record.bitmap();
      const cv::Mat in(static_cast<int>(bitmap.height()), static_cast<int>(bitmap.width()),
                       CV_8UC1, const_cast<char*>(bitmap.pixels().data()));
      cv::resize(in, resized, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
      benchmark::DoNotOptimize(resized.data);
    }
    end = ThreadSeconds();
    seconds[1] += end - start;
    start = end;
    for (const Rendered& r : rendered) {
      ours_sobel.clear();
      research_handwriting::SobelImage(r.image, 0, &ours_sobel);
      research_handwriting::SobelImage(r.image, 1, &ours_sobel);
      benchmark::DoNotOptimize(ours_sobel.data());
    }
    end = ThreadSeconds();
    seconds[2] += end - start;
    start = end;
    for (const Rendered& r : rendered) {
      const cv::Mat in(r.image.height, r.image.width, CV_32FC1,
                       const_cast<float*>(r.image.pixels.data()));
      cv::Sobel(in, dy, CV_32F, 0, 1, 3, 0.125, 0.5, cv::BORDER_CONSTANT);
      cv::Sobel(in, dx, CV_32F, 1, 0, 3, 0.125, 0.5, cv::BORDER_CONSTANT);
      benchmark::DoNotOptimize(dx.data);
    }
    seconds[3] += ThreadSeconds() - start;
    images += static_cast<int64_t>(rendered.size());
    if (images % (64 * static_cast<int64_t>(rendered.size())) == 0) {
      state.PauseTiming();
      reference.Measure(1);
      state.ResumeTiming();
    }
  }
  if (reference.empty()) reference.Measure(1);
  state.counters["resize_us"] = seconds[0] / images * 1e6;
  state.counters["opencv_resize_us"] = seconds[1] / images * 1e6;
  state.counters["resize_ratio"] = seconds[0] / seconds[1];
  state.counters["sobel_us"] = seconds[2] / images * 1e6;
  state.counters["opencv_sobel_us"] = seconds[3] / images * 1e6;
  state.counters["sobel_ratio"] = seconds[2] / seconds[3];
  state.counters["reference_ms"] = reference.MedianSeconds() * 1e3;
  state.counters["scale"] = reference.Scale();
}
BENCHMARK(BM_PairedWithOpenCv);
#endif

void BM_FourDirectionProfiles(benchmark::State& state) {
  std::vector<float> out;
  PerCharacter(state, RenderedInks().size(), [&](size_t i) {
    out.clear();
    for (int rotation = 0; rotation < 4; ++rotation) {
      research_handwriting::FourDirectionProfile(RenderedInks()[i].image, rotation, &out);
    }
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_FourDirectionProfiles);

void BM_ContextPatches(benchmark::State& state) {
  const InkFeatureSettings settings = BenchSettings();
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    InkFeatures record = RenderedInks()[i].record;
    research_handwriting::ComputeContextFeatures(BenchInks()[i], settings, &record);
    benchmark::DoNotOptimize(record);
  });
}
BENCHMARK(BM_ContextPatches);

void BM_EightDirectionMap(benchmark::State& state) {
  const EightDirectionFeatureSettings settings;
  std::vector<float> out;
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    out.clear();
    research_handwriting::EightDirectionFeatures(BenchInks()[i], settings, &out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_EightDirectionMap);

void BM_EightDirectionPointValues(benchmark::State& state) {
  const InkFeatureSettings settings = BenchSettings();
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    InkFeatures record = EmptyRecord(BenchInks()[i]);
    research_handwriting::EightDirectionPointFeatures(BenchInks()[i], settings, &record);
    benchmark::DoNotOptimize(record);
  });
}
BENCHMARK(BM_EightDirectionPointValues);

void BM_StrokeDirectionAndRelativeHeights(benchmark::State& state) {
  const InkFeatureSettings settings = BenchSettings();
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    InkFeatures record = EmptyRecord(BenchInks()[i]);
    research_handwriting::StrokeDirectionImage(BenchInks()[i], settings, &record);
    research_handwriting::RelativeHeightFeatures(BenchInks()[i], settings, &record);
    benchmark::DoNotOptimize(record);
  });
}
BENCHMARK(BM_StrokeDirectionAndRelativeHeights);

void BM_AllFamilies(benchmark::State& state) {
  const InkFeatureSettings settings = BenchSettings();
  std::vector<float> values;
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    const Ink& ink = BenchInks()[i];
    InkFeatures record = EmptyRecord(ink);
    values.clear();
    research_handwriting::RenderInkBitmap(ink, settings, &record);
    Image scaled;
    research_handwriting::ScaleImageToFit(record.bitmap(), 32, 32, &scaled);
    FloatImage image;
    research_handwriting::ImageToFloatImage(scaled, &image);
    research_handwriting::SobelImage(image, 0, &values);
    research_handwriting::SobelImage(image, 1, &values);
    for (int rotation = 0; rotation < 4; ++rotation) {
      research_handwriting::FourDirectionProfile(image, rotation, &values);
    }
    research_handwriting::ComputeContextFeatures(ink, settings, &record);
    research_handwriting::EightDirectionFeatures(ink, settings.eight_direction_settings(0),
                                                 &values);
    research_handwriting::EightDirectionPointFeatures(ink, settings, &record);
    research_handwriting::StrokeDirectionImage(ink, settings, &record);
    research_handwriting::RelativeHeightFeatures(ink, settings, &record);
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(values.data());
  });
}
BENCHMARK(BM_AllFamilies);

// PreprocessAndExtract per character: 0 light (16x16 bitmap and the stroke
// count), 1 the settings' defaults with both histogram families, 2 every
// family (adding eight-direction maps, character-global statistics, Sobel,
// four-direction profiles and baselines).
void BM_PreprocessAndExtract(benchmark::State& state) {
  namespace presets = research_handwriting::extractor_presets;
  const research_handwriting::FeatureExtractorProto models[] = {
      presets::LightModel(), presets::DefaultModel(), presets::AllFamiliesModel()};
  const auto extractor =
      research_handwriting::FeatureExtractor::Create(models[state.range(0)], nullptr);
  std::vector<float> features;
  PerCharacter(state, BenchInks().size(), [&](size_t i) {
    extractor->PreprocessAndExtract(BenchInks()[i], &features);
    benchmark::DoNotOptimize(features.data());
  });
}
BENCHMARK(BM_PreprocessAndExtract)->Arg(0)->Arg(1)->Arg(2);

#ifdef NL_HAVE_ZINNIA
std::unique_ptr<zinnia::Character> ZinniaBenchCharacter(const Ink& ink) {
  std::unique_ptr<zinnia::Character> character(zinnia::Character::create());
  character->set_width(300);
  character->set_height(300);
  for (int s = 0; s < ink.strokes_size(); ++s) {
    for (int p = 0; p < ink.strokes(s).x_size(); ++p) {
      character->add(s, static_cast<int>(ink.strokes(s).x(p) + 0.5f),
                     static_cast<int>(ink.strokes(s).y(p) + 0.5f));
    }
  }
  return character;
}

// Zinnia classifying the benchmark's inks (top 1 of 4 classes), with a model
// trained here on the same inks, each the class of its index modulo 4.
void BM_ZinniaClassify(benchmark::State& state) {
  // A folder of its own, removed on every path: two runs at once must not
  // share the model files.
  platform::TempDir scratch;
  const std::string model = scratch.path() + "/zinnia.model";
  std::vector<std::unique_ptr<zinnia::Character>> characters;
  std::unique_ptr<zinnia::Trainer> trainer(zinnia::Trainer::create());
  for (size_t i = 0; i < BenchInks().size(); ++i) {
    characters.push_back(ZinniaBenchCharacter(BenchInks()[i]));
    characters.back()->set_value(std::to_string(i % 4).c_str());
    trainer->add(*characters.back());
  }
  std::unique_ptr<zinnia::Recognizer> recognizer(zinnia::Recognizer::create());
  // Training writes the binary model and its text form beside it (".txt").
  if (!trainer->train(model.c_str()) || !recognizer->open(model.c_str())) {
    state.SkipWithError("zinnia could not train or open its model");
    return;
  }
  PerCharacter(state, characters.size(), [&](size_t i) {
    std::unique_ptr<zinnia::Result> result(recognizer->classify(*characters[i], 1));
    benchmark::DoNotOptimize(result.get());
  });
}
BENCHMARK(BM_ZinniaClassify);
#endif

// The character-global statistics with dots and intersections of one
// stroke of 2,000 points: the intersection search compares every pair of
// segments.
void BM_CharGlobalScribble(benchmark::State& state) {
  Ink ink;
  auto* stroke = ink.add_strokes();
  std::mt19937 rng(11);
  double x = 150, y = 150, angle = 0;
  for (int p = 0; p < 2000; ++p) {
    angle += ((rng() % 100) - 50) / 100.0;
    x = std::min(300.0, std::max(0.0, x + 3 * std::cos(angle)));
    y = std::min(300.0, std::max(0.0, y + 3 * std::sin(angle)));
    stroke->add_x(static_cast<float>(x));
    stroke->add_y(static_cast<float>(y));
  }
  InkFeatureSettings settings;
  settings.mutable_char_global_settings()->set_dots_and_intersections(true);
  for (auto _ : state) {
    InkFeatures record;
    research_handwriting::ComputeCharGlobalFeatures(ink, settings, &record);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_CharGlobalScribble);

}  // namespace
