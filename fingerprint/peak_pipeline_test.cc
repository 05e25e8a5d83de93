// Stages of the spectral-peak pipelines: smoother, averager, peak coder.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fingerprint/cluster_averager.h"
#include "fingerprint/frame_smoother.h"
#include "fingerprint/peak_coder.h"
#include "fingerprint/spectrogram_image_buffer.h"

namespace fingerprint {
namespace {

// Row k averages frames 2k - 1, 2k and 2k + 1, with no frame before f0, so two frames complete the
// first row and each further row takes two more.
TEST(FrameSmootherTest, ThreeFramesGiveOneHalvedRowAndCarryTheRest) {
  FrameSmoother smoother(2);
  const std::vector<double> frames = {2, 4, 6, 8, 30, 60};  // f0, f1, f2
  std::vector<double> rows;
  smoother.Push(frames.data(), 3, &rows);
  EXPECT_EQ(rows, (std::vector<double>{4, 6}));  // (0 + f0 + f1) / 2
  // f1 and f2 were carried: the next row averages f1, f2, f3.
  const std::vector<double> next = {3, 0};
  smoother.Push(next.data(), 1, &rows);
  // Push appends, so the first row stays in front. Bin 0 is (6 + 30 + 3) / 3 = 13 and bin 1 is (8
  // + 60 + 0) / 3: the divisor is 3 here, against 2 for the first row.
  EXPECT_EQ(rows, (std::vector<double>{4, 6, 13, 68.0 / 3}));
  EXPECT_EQ(smoother.frames_received(), 4);
}

TEST(FrameSmootherTest, PushesInPiecesEqualOnePush) {
  std::vector<double> frames(23);
  for (int i = 0; i < 23; ++i) frames[i] = (i * 7) % 11;
  FrameSmoother once(1);
  std::vector<double> whole;
  once.Push(frames.data(), 23, &whole);
  EXPECT_EQ(whole.size(), 11u);  // floor(23 / 2)
  // Split 1 is too short to complete a row, 5 leaves two frames waiting and 2 and 8 leave one, so
  // the seam falls at different places within a row's three frames.
  for (int split : {1, 2, 5, 8}) {
    FrameSmoother pieces(1);
    std::vector<double> rows;
    pieces.Push(frames.data(), split, &rows);
    pieces.Push(frames.data() + split, 23 - split, &rows);
    EXPECT_EQ(rows, whole) << split;
  }
}

// Six values make three rows of two bins, and the two-row images start one row apart. The middle
// row therefore counts in both: (1 + 3) / 2 and (10 + 20) / 2, then (3 + 8) / 2 and (20 + 60) / 2.
TEST(ClusterAveragerTest, EachImageBecomesTheMeanOfItsRows) {
  SpectrogramImageBuffer images(2, 1, 2);
  const std::vector<double> rows = {1, 10, 3, 20, 8, 60};
  ASSERT_TRUE(images.Push(rows.data(), rows.size()));
  std::vector<double> out;
  ClusterAverager().Average(images, &out);
  EXPECT_EQ(out, (std::vector<double>{2, 15, 5.5, 40}));
}

// An image of `rows` x `width` zeros with the given (row, bin, value) set.
struct Spot {
  int row, bin;
  double value;
};
// Positions are not checked against the image size, and a later spot overwrites an earlier one at
// the same place.
std::vector<double> Image(int rows, int width, const std::vector<Spot>& spots) {
  std::vector<double> image(static_cast<size_t>(rows) * width, 0.0);
  for (const Spot& s : spots) image[s.row * width + s.bin] = s.value;
  return image;
}

// A refusal fails the calling test here, so a test that expects one must call PeakCoder::Words
// itself.
std::vector<int32_t> Words(const PeakCoder& coder) {
  std::vector<int32_t> words;
  EXPECT_TRUE(coder.Words(&words));
  return words;
}

// States the packing independently of the coder: PeakWord(2, 5) is (4 << 10) + 5 = 4101. A bin of
// 1024 or more would run into the time bits.
int32_t PeakWord(int t, int b) { return ((2 * t) << 10) + b; }

// The blank image gives no peak, since comparisons are strict, but it advances tau to the hop, 5.
// Row 3 of the next image then has time 8, which is doubled to 16 in the word.
TEST(PeakCoderTest, WorkedExampleRowThreeOfTheSecondImage) {
  PeakCoder coder(PeakCoder::kAlongTime, 16, 0, 6, 5, 10);
  coder.EncodeImage(Image(6, 16, {}).data());
  coder.EncodeImage(Image(6, 16, {{3, 7, 9.0}}).data());
  EXPECT_EQ(Words(coder), (std::vector<int32_t>{(16 << 10) + 7}));
}

TEST(PeakCoderTest, StrongestPointsFirstAndAtMostPointsPerCluster) {
  PeakCoder coder(PeakCoder::kAlongTime, 8, 0, 5, 5, 2);
  // Values 1.0 and 3.0 fill the two places and set the floor to 1.0; then 2.0 passes it and evicts
  // 1.0. The output goes by strength, not by time.
  coder.EncodeImage(Image(5, 8, {{1, 0, 1.0}, {2, 5, 3.0}, {3, 2, 2.0}}).data());
  EXPECT_EQ(Words(coder), (std::vector<int32_t>{PeakWord(2, 5), PeakWord(3, 2)}));

  // With no points wanted the floor starts at +infinity, so even a clear inner peak is passed
  // over.
  PeakCoder none(PeakCoder::kAlongTime, 8, 0, 5, 5, 0);
  none.EncodeImage(Image(5, 8, {{2, 5, 3.0}}).data());
  EXPECT_TRUE(Words(none).empty());
}

// The kept points are the strongest, equal values in the order found (row
// by row, bin by bin), whatever order the candidates come in: against a
// full sort of every candidate, on images with many ties.
TEST(PeakCoderTest, KeepsTheStrongestAndEqualValuesInTheOrderFound) {
  for (PeakCoder::Mode mode : {PeakCoder::kAlongTime, PeakCoder::kTimeAndFrequency}) {
    const int rows = 24, width = 40, points = 7;
    std::vector<double> image(rows * width);
    // Restarting from a fixed seed gives both modes the same image on every run; the unsigned
    // arithmetic wraps by definition.
    uint32_t state = 7;
    for (double& v : image) {
      state = state * 1103515245u + 12345u;
      v = static_cast<double>((state >> 16) % 5);  // values 0..4: many ties
    }
    struct Found {
      double value;
      int time, bin;
    };
    std::vector<Found> found;
    for (int i = 1; i + 1 < rows; ++i) {
      for (int j = 0; j < width; ++j) {
        const double v = image[i * width + j];
        bool peak = v > image[(i - 1) * width + j] && v > image[(i + 1) * width + j];
        if (mode == PeakCoder::kTimeAndFrequency) {
          // The first and last bins lack a neighbour on one side, so only the time mode may report
          // them.
          if (j == 0 || j + 1 == width) continue;
          for (int di = -1; di <= 1; ++di) {
            for (int dj = -1; dj <= 1; ++dj) {
              if ((di || dj) && !(v > image[(i + di) * width + j + dj])) peak = false;
            }
          }
        }
        if (peak) found.push_back({v, i, j});
      }
    }
    // Stability keeps equal values in scan order, which is the part Candidate::order plays in the
    // coder.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.value > b.value; });
    // There must be more candidates than places, or nothing would be evicted and found[k] below
    // could run past the end.
    ASSERT_GT(found.size(), static_cast<size_t>(points)) << mode;
    std::vector<int32_t> expected;
    for (int k = 0; k < points; ++k) expected.push_back(PeakWord(found[k].time, found[k].bin));
    // On a fresh coder tau is 0 and no rows are carried, so times equal row numbers and the seam
    // adds no peaks to the reference list.
    PeakCoder coder(mode, width, 0, rows, rows, points);
    coder.EncodeImage(image.data());
    EXPECT_EQ(Words(coder), expected) << mode;
  }
}

TEST(PeakCoderTest, PlateausAreNoPeaks) {
  PeakCoder time(PeakCoder::kAlongTime, 4, 0, 5, 5, 10);
  time.EncodeImage(Image(5, 4, {{1, 1, 5.0}, {2, 1, 5.0}}).data());
  EXPECT_TRUE(Words(time).empty());

  PeakCoder both(PeakCoder::kTimeAndFrequency, 5, 0, 5, 5, 10);
  both.EncodeImage(Image(5, 5, {{2, 2, 5.0}, {2, 3, 5.0}}).data());
  EXPECT_TRUE(Words(both).empty());
  // The 4.0 is an inner cell too, but it fails against the 5.0 diagonal to it, while a weaker
  // neighbour does not stop the 5.0.
  PeakCoder single(PeakCoder::kTimeAndFrequency, 5, 0, 5, 5, 10);
  single.EncodeImage(Image(5, 5, {{2, 2, 5.0}, {1, 1, 4.0}}).data());
  EXPECT_EQ(Words(single), (std::vector<int32_t>{PeakWord(2, 2)}));
}

TEST(PeakCoderTest, TwoDimensionalPeaksAddTheBinOffsetAndSkipTheBorder) {
  PeakCoder coder(PeakCoder::kTimeAndFrequency, 6, 19, 4, 4, 10);
  // Border rows and bins never qualify.
  coder.EncodeImage(Image(4, 6, {{0, 2, 9.0}, {1, 0, 9.0}, {2, 3, 7.0}, {1, 5, 9.0}}).data());
  EXPECT_EQ(Words(coder), (std::vector<int32_t>{PeakWord(2, 3 + 19)}));
}

TEST(PeakCoderTest, TwoRowImagesFindOnlyTheSeamInTimeMode) {
  PeakCoder both(PeakCoder::kTimeAndFrequency, 5, 0, 2, 2, 10);
  // With two rows, none has a row both above and below it, and this mode carries nothing into the
  // next image.
  both.EncodeImage(Image(2, 5, {{0, 2, 9.0}, {1, 2, 9.0}}).data());
  EXPECT_TRUE(Words(both).empty());

  // Time mode: the first image has no inner rows; the second compares its
  // row 0 and the carried rows.
  PeakCoder time(PeakCoder::kAlongTime, 3, 0, 2, 2, 10);
  time.EncodeImage(Image(2, 3, {{1, 0, 5.0}}).data());
  // The 5.0 lies in the last row and cannot be judged until the next image supplies the row after
  // it.
  EXPECT_TRUE(Words(time).empty());
  time.EncodeImage(Image(2, 3, {{0, 2, 4.0}}).data());
  // Carried last row: bin 0 (5 > 0 and 5 > 0) at tau - 1 = 1; row 0: bin 2
  // at tau = 2; the stronger first.
  EXPECT_EQ(Words(time), (std::vector<int32_t>{PeakWord(1, 0), PeakWord(2, 2)}));
}

TEST(PeakCoderTest, TimesRestartAfterTheLimit) {
  PeakCoder coder(PeakCoder::kAlongTime, 2, 0, 4, 12500, 10);
  coder.EncodeImage(Image(4, 2, {}).data());       // tau 0
  coder.EncodeImage(Image(4, 2, {}).data());       // tau 12500
  coder.EncodeImage(Image(4, 2, {{1, 1, 1.0}}).data());  // tau 25000: 25001 > limit
  // The restart sets tau to 0 but keeps the row's own offset, so 25001 becomes 1 rather than 0.
  EXPECT_EQ(Words(coder), (std::vector<int32_t>{PeakWord(1, 1)}));
}

TEST(PeakCoderTest, RefusesBinsThatDoNotFitTheWord) {
  PeakCoder coder(PeakCoder::kTimeAndFrequency, 4, 1020, 3, 3, 10);
  coder.EncodeImage(Image(3, 4, {{1, 2, 1.0}}).data());  // bin 1022
  EXPECT_EQ(Words(coder), (std::vector<int32_t>{PeakWord(1, 1022)}));
  coder.EncodeImage(Image(3, 4, {{1, 1, 1.0}}).data());
  PeakCoder wide(PeakCoder::kTimeAndFrequency, 8, 1020, 3, 3, 10);
  wide.EncodeImage(Image(3, 8, {{1, 5, 1.0}}).data());  // bin 1025
  std::vector<int32_t> words;
  EXPECT_FALSE(wide.Words(&words));
  // The coder checks every point in a separate pass before writing the first word, so a refusal
  // cannot leave the vector half filled.
  EXPECT_TRUE(words.empty());
}

}  // namespace
}  // namespace fingerprint
