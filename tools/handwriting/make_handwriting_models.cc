// Builds the single-character recognizer's models from the Hershey
// single-stroke fonts: seeded, augmented inks of each glyph, the feature
// extractor with histogram boundaries and normalisation taken from the
// training inks, a trained and quantised classifier, and the files the
// tests, the demo and the benchmark read (see README.md beside this file).
//
//   make_handwriting_models --preset digits|latin|wide --seed N
//                           --fonts DIR --out DIR
//
// The same seed gives byte-identical files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "learning/lib/kelm/models/loglin/small_loglin_blob_writer.h"
#include "research/handwriting/features/extractor_presets.h"
#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "research/handwriting/proto/portable_recognizer_bundle_proto.pb.h"

namespace research_handwriting {
namespace {

// A glyph as pen-down runs of font units (y grows downwards).
using Glyph = std::vector<std::vector<std::pair<float, float>>>;

// The glyphs of a .jhf font in ASCII order from the space (the fonts used
// here hold the 95 printable characters in that order). A record is a
// 5-column id, a 3-column vertex count (the left/right margins included),
// then two characters per vertex, each minus 'R'; " R" lifts the pen.
// Records longer than a line continue on the next.
bool ReadHersheyFont(const std::string& path, std::map<char32_t, Glyph>* glyphs) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::vector<std::string> records;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 10) continue;
    std::string record = line;
    const int vertices = std::atoi(record.substr(5, 3).c_str());
    const size_t wanted = 8 + 2 * static_cast<size_t>(vertices);
    while (record.size() < wanted && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      record += line;
    }
    if (record.size() < wanted) return false;
    records.push_back(record.substr(0, wanted));
  }
  for (size_t g = 0; g < records.size(); ++g) {
    const std::string& r = records[g];
    Glyph glyph;
    bool pen_up = true;
    for (size_t i = 10; i + 1 < r.size(); i += 2) {
      if (r[i] == ' ' && r[i + 1] == 'R') {
        pen_up = true;
        continue;
      }
      if (pen_up) glyph.emplace_back();
      pen_up = false;
      glyph.back().emplace_back(static_cast<float>(r[i] - 'R'), static_cast<float>(r[i + 1] - 'R'));
    }
    (*glyphs)[static_cast<char32_t>(32 + g)] = glyph;
  }
  return true;
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// One written character: strokes of (x, y, t, p) in screen units.
using Strokes = std::vector<InkPointStroke>;

// How far a training ink may stray from its glyph beyond the writer's usual
// jitter. Held-out inks are always written without it, so that they stay
// the same inks whatever the training uses.
struct Variation {
  float slant = 0;       // extra shear range, either way
  float aspect = 0;      // extra range of the width against the height
  float wobble = 0;      // amplitude of a smooth displacement, font units
  float reverse = 0;     // chance that a stroke is written backwards
  float reorder = 0;     // chance that the strokes come in another order
};

// A glyph as a writer might draw it: an affine jitter, pen speed of about
// 0.6 font units per 10 ms sample (the glyph's own vertices are joined by
// straight lines), point noise, pressure, and a pause between strokes.
Strokes WriteGlyph(const Glyph& glyph, const Variation& variation, std::mt19937* random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> chance(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.08f);
  const float angle = 0.12f * unit(*random);
  const float shear = 0.15f * unit(*random);
  const float sx = 8.0f * (1.0f + 0.12f * unit(*random));
  const float sy = 8.0f * (1.0f + 0.12f * unit(*random));
  const float ox = 150.0f + 10.0f * unit(*random);
  const float oy = 150.0f + 10.0f * unit(*random);
  const float step = 0.6f * (1.0f + 0.25f * unit(*random));
  const float c = std::cos(angle), s = std::sin(angle);
  // Drawn only when the variation asks, so that inks written without it
  // take the same numbers from the generator as before.
  float extra_shear = 0, widen = 1;
  float wobble_x[2] = {0, 0}, wobble_y[2] = {0, 0}, phase[2] = {0, 0};
  if (variation.slant > 0) extra_shear = variation.slant * unit(*random);
  if (variation.aspect > 0) widen = 1.0f + variation.aspect * unit(*random);
  if (variation.wobble > 0) {
    for (int k = 0; k < 2; ++k) {
      wobble_x[k] = variation.wobble * unit(*random);
      wobble_y[k] = variation.wobble * unit(*random);
      phase[k] = 3.14159265f * unit(*random);
    }
  }
  Glyph runs = glyph;
  if (variation.reverse > 0) {
    for (auto& run : runs) {
      if (chance(*random) < variation.reverse) std::reverse(run.begin(), run.end());
    }
  }
  if (variation.reorder > 0 && runs.size() > 1 && chance(*random) < variation.reorder) {
    std::shuffle(runs.begin(), runs.end(), *random);
  }
  float t = 0;
  Strokes strokes;
  for (const auto& run : runs) {
    InkPointStroke stroke;
    auto emit = [&](float x, float y) {
      if (variation.wobble > 0) {
        // Two slow waves across the glyph (font units span about -16..16).
        for (int k = 0; k < 2; ++k) {
          const float f = 0.1f * (k + 1);
          x += wobble_x[k] * std::sin(f * y + phase[k]);
          y += wobble_y[k] * std::sin(f * x + phase[k]);
        }
      }
      x += noise(*random);
      y += noise(*random);
      const float xs = widen * x + (shear + extra_shear) * y;
      InkPoint point;
      point.x = ox + sx * (c * xs - s * y);
      point.y = oy + sy * (s * xs + c * y);
      point.t = t;
      point.p = 0.6f + 0.1f * unit(*random);
      stroke.push_back(point);
      t += 10.0f;
    };
    emit(run[0].first, run[0].second);
    for (size_t i = 1; i < run.size(); ++i) {
      const float dx = run[i].first - run[i - 1].first;
      const float dy = run[i].second - run[i - 1].second;
      const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) / step)));
      for (int k = 1; k <= n; ++k) {
        emit(run[i - 1].first + dx * k / n, run[i - 1].second + dy * k / n);
      }
    }
    strokes.push_back(stroke);
    t += 150.0f;
  }
  return strokes;
}

struct Sample {
  int label;
  Strokes strokes;
};

struct Preset {
  std::vector<std::string> labels;
  std::vector<char32_t> codepoints;  // empty for random-weight presets
  int per_font = 0;
  int held_out_per_class = 0;
  int hidden = 0;  // 0: softmax regression
  int epochs = 0;
  float rate = 0.05f;  // learning rate of the first epoch
  float decay = 1e-5f;  // weight decay of the output layer, per step and unit rate
  float dropout = 0;  // chance that a feature is left out of a training step
  int average_from = 0;  // 0, or the first epoch (from 1) whose end weights are averaged
  // Not rowmand: its letters and digits are futuram's, the test font's,
  // vertex for vertex (and timesrb's are rowmant's, a development font's).
  std::vector<std::string> training_fonts = {"futural", "rowmans", "scripts", "scriptc"};
  Variation variation;  // of the training inks
  std::string class_text;
  std::vector<std::pair<std::string, std::vector<std::string>>> languages;
};

Preset PresetNamed(const std::string& name) {
  Preset p;
  auto add_range = [&p](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) {
      p.codepoints.push_back(c);
      p.labels.push_back(Utf8(c));
    }
  };
  if (name == "digits") {
    add_range('0', '9');
    p.per_font = 30;
    p.held_out_per_class = 10;
    p.epochs = 30;
    p.class_text = "digits [[30-39]]\n";
    p.languages = {{"en", {"digits"}}, {"num", {"digits"}}};
  } else if (name == "latin") {
    add_range('0', '9');
    add_range('A', 'Z');
    add_range('a', 'z');
    p.per_font = 24;
    p.held_out_per_class = 10;
    // Chosen on the development fonts (top-1 of 2,480 inks, mean of seeds
    // 1-6): the five fonts with 64 hidden units 70.6%; slant 0.2 and width
    // 0.15 added 72.7%; the three single-weight blackletter fonts added
    // 73.8%; 128 hidden units on top 76.3% (96: 75.2%, 192: 74.4%; 18
    // epochs instead of 12: 76.5%, within the seeds' spread). Stroke
    // reversal, reordering and smooth wobble did not help, nor did the
    // blackletter fonts' heavier weights or the script font "cursive".
    // On top of these settings (seeds 1-6, preset 1891.2 of 2,480), none
    // moved the mean beyond the seeds' spread (sd 25-40): the mean of the
    // end-of-epoch weights from epoch 7 1889.0 (from epoch 4: 1883.2),
    // feature dropout 0.1 1884.2, 48 inks per font 1903.7 (paired gain
    // 12.5, sd 55), 160 hidden units 1864.0. With seeds 7-12 as well: the
    // preset 1869.7 (sd 38), 48 inks per font 1894.6 (paired gain 24.9, sd
    // 41), within one seed's spread. All of these still trained on rowmand,
    // which is the test font under another name and is no longer trained on:
    // without it 1753.3 (seeds 1-6, sd 30); the italic times fonts added
    // 2029.0 (sd 20; paired gain 275.7, sd 30; rowmant alone 828.2 -> 999.8).
    p.hidden = 128;
    p.epochs = 12;
    p.training_fonts.insert(p.training_fonts.end(),
                            {"gothiceng", "gothicger", "gothicita", "timesi", "timesib"});
    p.variation.slant = 0.2f;
    p.variation.aspect = 0.15f;
    p.class_text = "# digits and the basic Latin letters\ndigits [[30-39]]\nupper [[41-5A]]\n"
                   "lower [[61-7A]]\n";
    p.languages = {{"en", {"digits", "upper", "lower"}}, {"num", {"digits"}}};
  } else if (name == "wide") {
    for (char32_t c = 0x4E00; c < 0x4E00 + 6400; ++c) p.labels.push_back(Utf8(c));
    p.hidden = 256;
    p.class_text = "cjk [[4E00-66FF]]\n";
    p.languages = {{"zh", {"cjk"}}};
  }
  return p;
}

// The font that measures generalisation, never trained on, and the fonts
// that settings are chosen on, neither trained on nor the test.
const char kHeldOutFont[] = "futuram";
const std::vector<std::string> kDevelopmentFonts = {"timesr", "rowmant"};

// Hershey ships some designs under two names (rowmand and futuram draw the
// same vertices). A font that draws most of the classes exactly as a
// measuring font does would make that font's figures training figures.
bool DrawsLike(const std::map<char32_t, Glyph>& a, const std::map<char32_t, Glyph>& b,
               const std::vector<char32_t>& codepoints) {
  size_t same = 0;
  for (char32_t c : codepoints) {
    const auto in_a = a.find(c), in_b = b.find(c);
    if (in_a != a.end() && in_b != b.end() && in_a->second == in_b->second) ++same;
  }
  return 2 * same > codepoints.size();
}

// Development runs try settings without editing the presets:
// --set-NAME VALUE for the names below.
bool ApplyOverride(const std::string& name, const std::string& value, Preset* preset) {
  const float number = std::strtof(value.c_str(), nullptr);
  if (name == "per_font") preset->per_font = static_cast<int>(number);
  else if (name == "hidden") preset->hidden = static_cast<int>(number);
  else if (name == "epochs") preset->epochs = static_cast<int>(number);
  else if (name == "rate") preset->rate = number;
  else if (name == "decay") preset->decay = number;
  else if (name == "dropout" && number >= 0 && number < 1) preset->dropout = number;
  else if (name == "average_from") preset->average_from = static_cast<int>(number);
  else if (name == "slant") preset->variation.slant = number;
  else if (name == "aspect") preset->variation.aspect = number;
  else if (name == "wobble") preset->variation.wobble = number;
  else if (name == "reverse") preset->variation.reverse = number;
  else if (name == "reorder") preset->variation.reorder = number;
  else if (name == "fonts") {
    preset->training_fonts.clear();
    std::stringstream list(value);
    std::string font;
    while (std::getline(list, font, ',')) preset->training_fonts.push_back(font);
  } else {
    return false;
  }
  return true;
}

// The extractor: normalisation to the writing guide (which keeps the size
// that tells "o" from "O") and resampling, 16 pointwise and 18
// context histograms of 10 bins, a 32x32 bitmap and the stroke count.
FeatureExtractorProto BaseExtractor() {
  FeatureExtractorProto proto = extractor_presets::DefaultModel();
  CharLevelPreprocessingSettings* level =
      proto.mutable_settings()->mutable_char_level_preprocessing();
  level->set_normalize_to_guide(true);
  level->set_resample(true);
  level->set_resample_distance(0.05f);
  return proto;
}

// Boundaries at the training values' quantiles.
void SetQuantileBoundaries(const std::vector<std::vector<float>>& values,
                           google::protobuf::RepeatedPtrField<HistogramBoundaries>* lists,
                           int bins) {
  for (size_t k = 0; k < values.size(); ++k) {
    std::vector<float> sorted = values[k];
    std::sort(sorted.begin(), sorted.end());
    HistogramBoundaries* list = lists->Mutable(static_cast<int>(k));
    list->clear_boundaries();
    for (int b = 0; b < bins; ++b) {
      const size_t at = std::min(sorted.size() - 1, sorted.size() * (b + 1) / bins);
      list->add_boundaries(sorted.empty() ? 0.0f : sorted[at]);
    }
  }
}

FeatureExtractorProto FitExtractor(const std::vector<Sample>& training) {
  FeatureExtractorProto proto = BaseExtractor();
  std::string error;
  std::unique_ptr<FeatureExtractor> extractor = FeatureExtractor::Create(proto, &error);
  std::vector<std::vector<float>> pointwise(proto.num_pointwise_histograms());
  std::vector<std::vector<float>> context(proto.num_context_histograms());
  for (size_t i = 0; i < training.size(); i += 7) {
    Ink ink;
    if (!extractor->Preprocess(InkFromStrokes(training[i].strokes, 300, 300), &ink)) continue;
    std::vector<float> features;
    if (!extractor->ExtractFeatures(&ink, &features)) continue;
    for (const StrokeFeatures& stroke : ink.features().strokes()) {
      for (const PointFeatures& point : stroke.points()) {
        for (size_t k = 0; k < pointwise.size(); ++k) pointwise[k].push_back(point.values(k));
        for (size_t k = 0; k < context.size(); ++k) context[k].push_back(point.context_values(k));
      }
    }
  }
  SetQuantileBoundaries(pointwise, proto.mutable_pointwise_histogram_boundaries(),
                        proto.settings().pointwise_histogram_bins());
  SetQuantileBoundaries(context, proto.mutable_context_histogram_boundaries(),
                        proto.settings().context_histogram_bins());
  return proto;
}

std::vector<std::vector<float>> Vectors(const FeatureExtractor& extractor,
                                        const std::vector<Sample>& samples) {
  std::vector<std::vector<float>> vectors;
  for (const Sample& sample : samples) {
    std::vector<float> features;
    if (!extractor.PreprocessAndExtract(InkFromStrokes(sample.strokes, 300, 300), &features)) {
      features.assign(extractor.FeatureVectorDimensionality(), 0.0f);
    }
    vectors.push_back(features);
  }
  return vectors;
}

// A dense network: without hidden units, softmax regression over the
// features; with them, h = W1 x + b1, z = W2 tanh(h) + b2 (the classifier
// passes the output layer's input through tanh).
struct Network {
  int inputs = 0, hidden = 0, classes = 0;
  std::vector<float> w1;  // hidden rows of inputs + 1
  std::vector<float> w2;  // classes rows of (hidden or inputs) + 1
  int output_inputs() const { return hidden > 0 ? hidden : inputs; }
};

void Forward(const Network& net, const std::vector<float>& x, std::vector<float>* h,
             std::vector<float>* a, std::vector<float>* z) {
  const std::vector<float>* in = &x;
  if (net.hidden > 0) {
    h->assign(net.hidden, 0.0f);
    a->assign(net.hidden, 0.0f);
    for (int j = 0; j < net.hidden; ++j) {
      const float* row = &net.w1[static_cast<size_t>(j) * (net.inputs + 1)];
      float sum = row[net.inputs];
      for (int m = 0; m < net.inputs; ++m) sum += row[m] * x[m];
      (*h)[j] = sum;
      (*a)[j] = std::tanh(sum);
    }
    in = a;
  }
  const int n = net.output_inputs();
  z->assign(net.classes, 0.0f);
  for (int c = 0; c < net.classes; ++c) {
    const float* row = &net.w2[static_cast<size_t>(c) * (n + 1)];
    float sum = row[n];
    for (int m = 0; m < n; ++m) sum += row[m] * (*in)[m];
    (*z)[c] = sum;
  }
}

// Stochastic gradient descent on the softmax loss, the rate falling by epoch.
// Dropout leaves each feature out of a step with its chance (the rest scaled
// up, so the trained network takes all features unscaled); with
// `average_from`, the network kept is the mean of the weights at the ends of
// the epochs from that one on.
void Train(const std::vector<std::vector<float>>& x, const std::vector<int>& y,
           const Preset& preset, std::mt19937* random, Network* net) {
  std::normal_distribution<float> init(0.0f, 1.0f);
  if (net->hidden > 0) {
    net->w1.resize(static_cast<size_t>(net->hidden) * (net->inputs + 1));
    const float scale = 1.0f / std::sqrt(static_cast<float>(net->inputs));
    for (float& w : net->w1) w = scale * init(*random);
  }
  net->w2.assign(static_cast<size_t>(net->classes) * (net->output_inputs() + 1), 0.0f);
  std::vector<size_t> order(x.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<float> h, a, z, dz, da, kept;
  std::vector<double> sum1, sum2;
  int averaged = 0;
  std::uniform_real_distribution<float> chance(0.0f, 1.0f);
  const int n = net->output_inputs();
  for (int epoch = 0; epoch < preset.epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), *random);
    const float rate = preset.rate / (1.0f + 0.2f * epoch);
    for (size_t i : order) {
      const std::vector<float>* xi = &x[i];
      if (preset.dropout > 0) {
        kept = x[i];
        const float scale = 1.0f / (1.0f - preset.dropout);
        for (float& v : kept) v = chance(*random) < preset.dropout ? 0.0f : v * scale;
        xi = &kept;
      }
      Forward(*net, *xi, &h, &a, &z);
      const float m = *std::max_element(z.begin(), z.end());
      float sum = 0;
      for (float v : z) sum += std::exp(v - m);
      dz.resize(z.size());
      for (size_t c = 0; c < z.size(); ++c) {
        dz[c] = std::exp(z[c] - m) / sum - (static_cast<int>(c) == y[i] ? 1.0f : 0.0f);
      }
      const std::vector<float>& in = net->hidden > 0 ? a : *xi;
      if (net->hidden > 0) da.assign(net->hidden, 0.0f);
      for (int c = 0; c < net->classes; ++c) {
        float* row = &net->w2[static_cast<size_t>(c) * (n + 1)];
        const float g = rate * dz[c];
        if (g == 0) continue;
        if (net->hidden > 0) {
          for (int m2 = 0; m2 < n; ++m2) da[m2] += dz[c] * row[m2];
        }
        for (int m2 = 0; m2 < n; ++m2) row[m2] -= g * in[m2] + rate * preset.decay * row[m2];
        row[n] -= g;
      }
      if (net->hidden > 0) {
        for (int j = 0; j < net->hidden; ++j) {
          const float g = rate * da[j] * (1.0f - a[j] * a[j]);
          float* row = &net->w1[static_cast<size_t>(j) * (net->inputs + 1)];
          for (int m2 = 0; m2 < net->inputs; ++m2) row[m2] -= g * (*xi)[m2];
          row[net->inputs] -= g;
        }
      }
    }
    if (preset.average_from > 0 && epoch + 1 >= preset.average_from) {
      sum1.resize(net->w1.size(), 0.0);
      sum2.resize(net->w2.size(), 0.0);
      for (size_t k = 0; k < sum1.size(); ++k) sum1[k] += net->w1[k];
      for (size_t k = 0; k < sum2.size(); ++k) sum2[k] += net->w2[k];
      ++averaged;
    }
  }
  if (averaged > 0) {
    for (size_t k = 0; k < sum1.size(); ++k) net->w1[k] = static_cast<float>(sum1[k] / averaged);
    for (size_t k = 0; k < sum2.size(); ++k) net->w2[k] = static_cast<float>(sum2[k] / averaged);
  }
}

std::string Blob(const Network& net) {
  kelm::SmallLogLinModel model;
  model.output_bias = true;
  model.output = kelm::QuantizeLayer(net.output_inputs(), net.classes, net.w2);
  if (net.hidden > 0) {
    model.first_layer_bias = true;
    model.tanh = true;
    model.hidden.push_back(kelm::QuantizeLayer(net.inputs, net.hidden, net.w1));
  }
  return kelm::WriteSmallLogLinBlob(model);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// One ink per line: the label, a tab, then the strokes separated by "|",
// each a space-separated list of x,y,t,p points.
std::string InkText(const std::vector<Sample>& samples, const std::vector<std::string>& labels) {
  std::string text;
  char buffer[96];
  for (const Sample& sample : samples) {
    text += labels[sample.label];
    text += '\t';
    for (size_t s = 0; s < sample.strokes.size(); ++s) {
      if (s > 0) text += '|';
      for (size_t i = 0; i < sample.strokes[s].size(); ++i) {
        const InkPoint& p = sample.strokes[s][i];
        std::snprintf(buffer, sizeof(buffer), "%s%.9g,%.9g,%.9g,%.9g", i > 0 ? " " : "",
                      p.x, p.y, p.t, p.p);
        text += buffer;
      }
    }
    text += '\n';
  }
  return text;
}

// The inks as S-expressions of another recognizer's trainer: integer
// coordinates on a 300 by 300 canvas.
std::string SExpressions(const std::vector<Sample>& samples,
                         const std::vector<std::string>& labels) {
  std::string text;
  for (const Sample& sample : samples) {
    text += "(character (value " + labels[sample.label] + ") (width 300) (height 300) (strokes";
    for (const InkPointStroke& stroke : sample.strokes) {
      text += " (";
      for (size_t i = 0; i < stroke.size(); ++i) {
        text += (i > 0 ? " (" : "(") + std::to_string(std::lround(stroke[i].x)) + " " +
                std::to_string(std::lround(stroke[i].y)) + ")";
      }
      text += ")";
    }
    text += "))\n";
  }
  return text;
}

struct Accuracy {
  int total = 0, top1 = 0, top5 = 0;
};

Accuracy Measure(const SingleCharRecognizer& recognizer, const std::vector<Sample>& samples,
                 const std::vector<std::string>& labels) {
  Accuracy accuracy;
  for (const Sample& sample : samples) {
    std::vector<std::string> ranked(5);
    std::vector<float> costs(5);
    recognizer.Recognize(sample.strokes, 300, 300, &ranked, &costs);
    ++accuracy.total;
    for (int k = 0; k < 5; ++k) {
      if (ranked[k] == labels[sample.label]) {
        if (k == 0) ++accuracy.top1;
        ++accuracy.top5;
        break;
      }
    }
  }
  return accuracy;
}

// The errors of a measurement as "truth>answer" counts, most frequent first.
std::string Confusions(const SingleCharRecognizer& recognizer, const std::vector<Sample>& samples,
                       const std::vector<std::string>& labels) {
  std::map<std::string, int> counts;
  for (const Sample& sample : samples) {
    std::vector<std::string> ranked(1);
    std::vector<float> costs(1);
    recognizer.Recognize(sample.strokes, 300, 300, &ranked, &costs);
    if (ranked[0] != labels[sample.label]) ++counts[labels[sample.label] + ">" + ranked[0]];
  }
  std::vector<std::pair<int, std::string>> sorted;
  for (const auto& entry : counts) sorted.emplace_back(-entry.second, entry.first);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const auto& entry : sorted) text += " " + entry.second + ":" + std::to_string(-entry.first);
  return text;
}

int Run(int argc, char** argv) {
  std::string preset_name, fonts_dir = "/usr/share/hershey-fonts", out_dir;
  uint32_t seed = 1;
  bool development = false;
  std::map<std::string, std::string> overrides;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--development") {
      development = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    if (flag == "--preset") preset_name = value;
    else if (flag == "--seed") seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    else if (flag == "--fonts") fonts_dir = value;
    else if (flag == "--out") out_dir = value;
    else if (flag.rfind("--set-", 0) == 0) overrides[flag.substr(6)] = value;
  }
  Preset preset = PresetNamed(preset_name);
  for (const auto& entry : overrides) {
    if (!ApplyOverride(entry.first, entry.second, &preset)) {
      std::cerr << "no setting " << entry.first << " or no such value of it\n";
      return 2;
    }
  }
  if (preset.labels.empty() || out_dir.empty()) {
    std::cerr << "usage: make_handwriting_models --preset digits|latin|wide [--seed N] "
                 "[--fonts DIR] [--development] [--set-NAME VALUE ...] --out DIR\n";
    return 2;
  }
  // Three streams, so that the inks of one part stay the same whatever the
  // others draw: training inks and the network, the test font, the
  // development fonts.
  std::mt19937 random(seed);
  std::seed_seq held_out_seeds{seed, 1u}, development_seeds{seed, 2u};
  std::mt19937 held_out_random(held_out_seeds), development_random(development_seeds);
  std::vector<Sample> training, held_out;
  if (!preset.codepoints.empty()) {
    std::map<std::string, std::map<char32_t, Glyph>> fonts;
    auto font_named = [&](const std::string& font) -> const std::map<char32_t, Glyph>* {
      auto found = fonts.find(font);
      if (found != fonts.end()) return &found->second;
      std::map<char32_t, Glyph> glyphs;
      if (!ReadHersheyFont(fonts_dir + "/" + font + ".jhf", &glyphs)) {
        std::cerr << "cannot read the font " << fonts_dir << "/" << font
                  << ".jhf (hershey-fonts-data)\n";
        return nullptr;
      }
      return &fonts.emplace(font, std::move(glyphs)).first->second;
    };
    std::vector<std::string> measuring = kDevelopmentFonts;
    measuring.push_back(kHeldOutFont);
    for (const std::string& font : preset.training_fonts) {
      for (const std::string& other : measuring) {
        const auto* trained = font_named(font);
        const auto* measured = font_named(other);
        if (trained == nullptr || measured == nullptr) return 1;
        if (font == other || DrawsLike(*trained, *measured, preset.codepoints)) {
          std::cerr << "the training font " << font << " draws the characters as " << other
                    << ", a font the figures are measured on\n";
          return 2;
        }
      }
    }
    auto add = [&](const std::string& font, int per_class, const Variation& variation,
                   std::mt19937* stream, std::vector<Sample>* out) {
      const std::map<char32_t, Glyph>* found = font_named(font);
      if (found == nullptr) return false;
      std::map<char32_t, Glyph> glyphs = *found;
      for (int k = 0; k < per_class; ++k) {
        for (size_t c = 0; c < preset.codepoints.size(); ++c) {
          out->push_back({static_cast<int>(c),
                          WriteGlyph(glyphs[preset.codepoints[c]], variation, stream)});
        }
      }
      return true;
    };
    for (const std::string& font : preset.training_fonts) {
      if (!add(font, preset.per_font, preset.variation, &random, &training)) return 1;
    }
    // A development build measures on fonts that neither training nor the
    // test touches, and never writes or reads the test font's inks.
    if (development) {
      for (const std::string& font : kDevelopmentFonts) {
        if (!add(font, 2 * preset.held_out_per_class, Variation(), &development_random,
                 &held_out)) {
          return 1;
        }
      }
    } else if (!add(kHeldOutFont, preset.held_out_per_class, Variation(), &held_out_random,
                    &held_out)) {
      return 1;
    }
  } else {
    // Random-weight presets still need inks for their extractor's
    // boundaries: the digits of the training fonts.
    std::map<char32_t, Glyph> glyphs;
    if (!ReadHersheyFont(fonts_dir + "/futural.jhf", &glyphs)) return 1;
    for (int k = 0; k < 5; ++k) {
      for (char32_t c = '0'; c <= '9'; ++c) {
        training.push_back({0, WriteGlyph(glyphs[c], Variation(), &random)});
      }
    }
  }

  FeatureExtractorProto extractor_proto = FitExtractor(training);
  std::string error;
  std::unique_ptr<FeatureExtractor> plain = FeatureExtractor::Create(extractor_proto, &error);
  if (plain == nullptr) {
    std::cerr << "extractor refused: " << error << "\n";
    return 1;
  }
  std::vector<std::vector<float>> x = Vectors(*plain, training);
  const int dimension = plain->FeatureVectorDimensionality();
  std::vector<float> average(dimension, 0.0f), range(dimension, 1.0f);
  for (int e = 0; e < dimension; ++e) {
    double sum = 0;
    float lo = x[0][e], hi = x[0][e];
    for (const auto& v : x) {
      sum += v[e];
      lo = std::min(lo, v[e]);
      hi = std::max(hi, v[e]);
    }
    average[e] = static_cast<float>(sum / x.size());
    range[e] = hi > lo ? hi - lo : 1.0f;
    extractor_proto.add_features_range(range[e]);
    extractor_proto.add_features_avg(average[e]);
  }
  extractor_proto.mutable_settings()->set_normalize_features(true);
  for (auto& v : x) {
    for (int e = 0; e < dimension; ++e) v[e] = (v[e] - average[e]) / range[e];
  }

  Network net;
  net.inputs = dimension;
  net.hidden = preset.hidden;
  net.classes = static_cast<int>(preset.labels.size());
  if (!preset.codepoints.empty()) {
    std::vector<int> y;
    for (const Sample& s : training) y.push_back(s.label);
    Train(x, y, preset, &random, &net);
  } else {
    std::normal_distribution<float> init(0.0f, 0.05f);
    net.w1.resize(static_cast<size_t>(net.hidden) * (net.inputs + 1));
    net.w2.resize(static_cast<size_t>(net.classes) * (net.hidden + 1));
    for (float& w : net.w1) w = init(random);
    for (float& w : net.w2) w = init(random);
  }

  InkReaderProto ink_reader;
  for (const std::string& label : preset.labels) ink_reader.mutable_alphabet()->add_label(label);
  *ink_reader.mutable_feature_extractor() = extractor_proto;
  SingleCharacterRecognizerBundle bundle;
  *bundle.mutable_ink_reader() = ink_reader;
  bundle.set_classifier(Blob(net));
  bundle.set_max_results(10);
  bundle.set_char_classes_text(preset.class_text);
  for (const auto& language : preset.languages) {
    CharClassesForLanguage* entry = bundle.add_char_classes_for_languages();
    entry->set_language(language.first);
    for (const std::string& name : language.second) entry->add_class_names(name);
  }
  const std::string bundle_bytes = bundle.SerializeAsString();
  bool ok = WriteFile(out_dir + "/bundle.pb", bundle_bytes) &&
            WriteFile(out_dir + "/ink_reader.pb", ink_reader.SerializeAsString()) &&
            WriteFile(out_dir + "/classifier.blob", bundle.classifier());
  if (!preset.codepoints.empty()) {
    const std::string part = development ? "development" : "heldout";
    ok = ok && WriteFile(out_dir + "/" + part + "_inks.txt", InkText(held_out, preset.labels)) &&
         WriteFile(out_dir + "/training.sexp", SExpressions(training, preset.labels)) &&
         WriteFile(out_dir + "/" + part + ".sexp", SExpressions(held_out, preset.labels));
  }
  if (!ok) {
    std::cerr << "cannot write into " << out_dir << "\n";
    return 1;
  }

  // Accuracy after quantisation, through the recognizer the natives use.
  auto recognizer = SingleCharRecognizer::FromBundleBytes(bundle_bytes.data(), bundle_bytes.size());
  if (recognizer == nullptr) {
    std::cerr << "the written bundle does not load\n";
    return 1;
  }
  std::ostringstream report;
  report << "preset " << preset_name << " seed " << seed << " classes " << net.classes
         << " features " << dimension << " hidden " << net.hidden << " bundle_bytes "
         << bundle_bytes.size() << "\n";
  if (development) {
    const size_t per_font = held_out.size() / kDevelopmentFonts.size();
    for (size_t f = 0; f < kDevelopmentFonts.size(); ++f) {
      const std::vector<Sample> font(held_out.begin() + f * per_font,
                                     held_out.begin() + (f + 1) * per_font);
      const Accuracy a = Measure(*recognizer, font, preset.labels);
      report << "development " << kDevelopmentFonts[f] << " " << a.total << " top1 " << a.top1
             << " top5 " << a.top5 << "\n";
    }
    report << "development errors" << Confusions(*recognizer, held_out, preset.labels) << "\n";
  } else if (!held_out.empty()) {
    const Accuracy a = Measure(*recognizer, held_out, preset.labels);
    report << "heldout " << a.total << " top1 " << a.top1 << " top5 " << a.top5 << "\n";
  }
  if (!held_out.empty()) {
    const Accuracy t = Measure(*recognizer, training, preset.labels);
    report << "training " << t.total << " top1 " << t.top1 << " top5 " << t.top5 << "\n";
  }
  std::cout << report.str();
  return WriteFile(out_dir + "/report.txt", report.str()) ? 0 : 1;
}

}  // namespace
}  // namespace research_handwriting

int main(int argc, char** argv) { return research_handwriting::Run(argc, argv); }
