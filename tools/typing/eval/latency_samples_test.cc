/*
 * Runs evaluations over small made-up samples with a stub decoder and checks the CSV they produce.
 * One test puts a decoder on each clock and counts the figures per line; the other lets the
 * warm-up use up the samples, so that no row is left to print.
 */
#include "tools/typing/eval/latency_samples.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace typing {
namespace {

// Answers at once; only where it says it works decides the clock.
class InstantDecoder : public WordDecoderInterface {
 public:
  InstantDecoder(std::string name, bool here) : name_(std::move(name)), here_(here) {}
  std::string name() const override { return name_; }
  bool works_on_calling_thread() const override { return here_; }
  bool incremental() const override { return true; }
  void Start(const WordContext&) override {}
  std::vector<std::string> Update(const keyboard::decoder::TouchData&) override {
    return {"the"};
  }

 private:
  const std::string name_;
  const bool here_;
};

// getline yields no empty last part after a closing separator: "a\nb\n" gives two parts, so the
// CSV's final newline adds no line.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

TEST(LatencySamplesTest, OneLinePerRowInputAndKindWithEveryTimedFigure) {
  // Two taps per word: two updates timed per word.
  EvalInput input{"taps s=0.35", false, {}};
  for (int i = 0; i < 5; ++i) {
    Sample& sample = input.samples.emplace_back();
    sample.set_target("an");
    keyboard::decoder::TouchData touch;
    for (const auto action : {keyboard::decoder::DOWN, keyboard::decoder::UP,
                              keyboard::decoder::DOWN, keyboard::decoder::UP}) {
      touch.add_touch_points()->set_action(action);
    }
    sample.set_touch_data(touch.SerializeAsString());
  }
  Evaluation evaluation(/*warmup=*/2);
  InstantDecoder here("here", true), elsewhere("elsewhere", false);
  // Run in the opposite order to the expected rows, which shows that the output follows the keys
  // and not the order of the runs.
  evaluation.Run(&here, {input});
  evaluation.Run(&elsewhere, {input});

  const std::vector<std::string> lines = Split(LatencySamplesCsv(evaluation), '\n');
  // One header plus two decoders times two kinds. A wrong count stops the test here, since the
  // loop below indexes the lines by position.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "decoder,input,kind,clock,scale,ms");
  struct Expected {
    std::string decoder, kind, clock;
    size_t figures;
  };
  // Rows in key order; two words of five are the warm-up.
  const std::vector<Expected> expected = {{"elsewhere", "update", "wall", 6},
                                          {"elsewhere", "word", "wall", 3},
                                          {"here", "update", "thread", 6},
                                          {"here", "word", "thread", 3}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(lines[i + 1]);
    const std::vector<std::string> cells = Split(lines[i + 1], ',');
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0], expected[i].decoder);
    EXPECT_EQ(cells[1], "taps s=0.35");
    EXPECT_EQ(cells[2], expected[i].kind);
    EXPECT_EQ(cells[3], expected[i].clock);
    // The wall scale is fixed at 1; the reference scale is not known beforehand, so a thread row's
    // need only be positive.
    if (expected[i].clock == "wall") EXPECT_EQ(cells[4], "1.0000");
    EXPECT_GT(std::stod(cells[4]), 0);
    const std::vector<std::string> figures = Split(cells[5], ' ');
    EXPECT_EQ(figures.size(), expected[i].figures);
    // Zero is allowed, as an instant answer can round to 0.000.
    for (const std::string& figure : figures) EXPECT_GE(std::stod(figure), 0);
  }
}

TEST(LatencySamplesTest, RowsThatRanOnlyTheirWarmUpAreLeftOut) {
  EvalInput input{"exact", false, {}};
  input.samples.emplace_back().set_target("the");
  Evaluation evaluation(/*warmup=*/10);
  InstantDecoder here("here", true);
  evaluation.Run(&here, {input});
  // One word against a warm-up of ten leaves nothing timed; the header is still written.
  EXPECT_EQ(LatencySamplesCsv(evaluation), "decoder,input,kind,clock,scale,ms\n");
}

}  // namespace
}  // namespace typing
