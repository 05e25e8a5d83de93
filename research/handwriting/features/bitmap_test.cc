#include "research/handwriting/features/bitmap.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/handwriting/features/test_inks.h"

namespace research_handwriting {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using testing_inks::InkOf;
using testing_inks::StrokeOf;

InkFeatures RecordForInk(const Ink& ink) {
  InkFeatures record;
  for (int i = 0; i < ink.strokes_size(); ++i) record.add_strokes();
  return record;
}

Image ImageOf(int width, int height, const std::vector<uint8_t>& pixels) {
  Image image;
  image.set_width(width);
  image.set_height(height);
  image.set_pixels(std::string(pixels.begin(), pixels.end()));
  return image;
}

// Rows of the image, '#' for 255, '.' for 0, '?' otherwise.
std::vector<std::string> BitmapRows(const Image& image) {
  std::vector<std::string> rows;
  for (uint32_t r = 0; r < image.height(); ++r) {
    std::string row;
    for (uint32_t c = 0; c < image.width(); ++c) {
      const uint8_t p = image.pixels()[r * image.width() + c];
      row += p == 255 ? '#' : p == 0 ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

FloatImage FloatImageOf(const std::vector<std::string>& rows) {
  FloatImage image;
  image.height = static_cast<int>(rows.size());
  image.width = static_cast<int>(rows[0].size());
  for (const std::string& row : rows) {
    for (char c : row) image.pixels.push_back(c == '#' ? 1.0f : 0.0f);
  }
  return image;
}

TEST(RenderInkBitmapTest, SizesAndStampsOfSimpleInks) {
  struct Case {
    const char* name;
    Ink ink;
    int pen;
    bool draw_dots;
    int width;
    // Pixels (column, row) expected at 255; all others 0. Empty: not checked.
    std::vector<std::pair<int, int>> ink_pixels;
  };
  const Case cases[] = {
      // The dot is stamped at its normalised position (0, 0) itself: only
      // the mask cell whose offset lands there, which for pen 5 is inside.
      {"dot with draw_dots", InkOf({{{5, 7}}}), 5, true, 6, {{0, 0}}},
      {"dot without draw_dots", InkOf({{{5, 7}}}), 5, false, 6, {}},
      // A pen of 3 is a cross whose corner never lands on the bitmap.
      {"dot with pen 3", InkOf({{{5, 7}}}), 3, true, 4, {}},
      // A vertical line normalises to x = 0 and stays pen + 1 wide.
      {"vertical line", InkOf({{{4, 0}, {4, 10}}}), 3, false, 4, {}},
      // Height 0 and width 10: a hundredth of the width is the unit, so X
      // is 100 and the bitmap 3 + 29 * 100 wide.
      {"horizontal line", InkOf({{{0, 5}, {10, 5}}}), 3, false, 3 + 29 * 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InkFeatureSettings settings;
    settings.set_pen_height(c.pen);
    settings.set_draw_dots(c.draw_dots);
    InkFeatures record = RecordForInk(c.ink);
    ASSERT_TRUE(RenderInkBitmap(c.ink, settings, &record));
    EXPECT_EQ(record.bitmap_scale(), 32 - c.pen);
    EXPECT_EQ(record.bitmap().width(), static_cast<uint32_t>(c.width));
    EXPECT_EQ(record.bitmap().height(), 32u);
    ASSERT_EQ(record.bitmap().pixels().size(), static_cast<size_t>(c.width) * 32);
    if (c.ink.strokes(0).x_size() == 1) {
      std::string expected(c.width * 32, '\0');
      for (const auto& p : c.ink_pixels) expected[p.second * c.width + p.first] = '\xff';
      EXPECT_EQ(record.bitmap().pixels(), expected);
    }
  }
}

TEST(RenderInkBitmapTest, LinesAreStampedAlongBresenhamsPath) {
  // Pen 1 stamps one pixel, shifted up and left by one; positions map to
  // trunc(1 + 10 v) with the ink used as it is.
  InkFeatureSettings settings;
  settings.set_bitmap_height(11);
  settings.set_pen_height(1);
  settings.set_normalize_bitmap_ink(false);
  Ink ink = InkOf({{{0, 0}, {0.5f, 0.2f}}, {{0.1f, 0}, {0.2f, 0}}});
  // Pen-up strokes are not drawn.
  *ink.add_strokes() = StrokeOf({{0, 1}, {0.5f, 1}}, false);
  InkFeatures record = RecordForInk(ink);
  ASSERT_TRUE(RenderInkBitmap(ink, settings, &record));
  const std::vector<std::string> expected = {
      "###...", "..##..", "....##", "......", "......", "......",
      "......", "......", "......", "......", "......",
  };
  EXPECT_THAT(BitmapRows(record.bitmap()), ElementsAreArray(expected));
}

TEST(RenderInkBitmapTest, HostileInksGiveABitmapOrARefusal) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const Ink inks[] = {
      Ink(),
      InkOf({{}, {{1, 1}}, {}}),
      InkOf({{{1, 1}, {1, 1}, {1, 1}}}),
      InkOf({{{1e-30f, 0}, {0, 1e-30f}}}),
      InkOf({{{1e30f, 0}, {0, 1e30f}}, {{-1e30f, 5}}}),
      InkOf({{{0, 0}, {1e6f, 1}}}),
      InkOf({{{kNan, 0}, {1, kInf}}}),
  };
  for (bool normalize : {true, false}) {
    for (const Ink& ink : inks) {
      InkFeatureSettings settings;
      settings.set_normalize_bitmap_ink(normalize);
      settings.set_draw_dots(true);
      settings.add_context_patch_radii(0);
      settings.add_context_patch_radii(2);
      InkFeatures record = RecordForInk(ink);
      if (RenderInkBitmap(ink, settings, &record)) {
        EXPECT_LE(record.bitmap().width(), static_cast<uint32_t>(kMaxImageSide));
        EXPECT_TRUE(ComputeContextFeatures(ink, settings, &record));
      } else {
        EXPECT_FALSE(record.has_bitmap());
        EXPECT_FALSE(ComputeContextFeatures(ink, settings, &record));
      }
    }
  }
}

TEST(ResizeImageAreaTest, MeansOverFootprintsAndCopiesWhenEnlarging) {
  struct Case {
    const char* name;
    int sw, sh;
    std::vector<uint8_t> source;
    int tw, th;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"half rounds away from zero", 2, 1, {10, 21}, 1, 1, {16}},
      {"three to two", 3, 1, {0, 90, 180}, 2, 1, {30, 150}},
      {"columns too", 1, 3, {0, 90, 180}, 1, 2, {30, 150}},
      {"enlarged", 2, 1, {7, 200}, 4, 2, {7, 7, 200, 200, 7, 7, 200, 200}},
      {"two to three", 2, 1, {0, 255}, 3, 1, {0, 128, 255}},
      {"no rows", 3, 0, {}, 2, 2, {0, 0, 0, 0}},
      {"no columns", 0, 3, {}, 1, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> target(c.tw * c.th, 99);
    ResizeImageArea(c.source.data(), c.sw, c.sh, target.data(), c.tw, c.th);
    EXPECT_THAT(target, ElementsAreArray(c.expected));
  }
}

TEST(ScaleImageToFitTest, CentresTheScaledImage) {
  std::vector<uint8_t> pixels(10 * 32);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 1);
  Image out;
  ASSERT_TRUE(ScaleImageToFit(ImageOf(10, 32, pixels), 32, 32, &out));
  ASSERT_EQ(out.width(), 32u);
  ASSERT_EQ(out.height(), 32u);
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) {
      const uint8_t got = out.pixels()[r * 32 + c];
      EXPECT_EQ(got, c < 11 || c >= 21 ? 0 : pixels[r * 10 + c - 11]) << r << "," << c;
    }
  }

  // A wide image is shrunk to the width and centred in height.
  ASSERT_TRUE(ScaleImageToFit(ImageOf(4, 2, std::vector<uint8_t>(8, 255)), 2, 3, &out));
  EXPECT_THAT(BitmapRows(out), ElementsAreArray({"..", "##", ".."}));
  // Without pixels: blank.
  ASSERT_TRUE(ScaleImageToFit(ImageOf(0, 0, {}), 2, 2, &out));
  EXPECT_EQ(out.pixels(), std::string(4, '\0'));
  // Pixel counts that do not match the sizes are refused.
  EXPECT_FALSE(ScaleImageToFit(ImageOf(3, 3, {1, 2}), 2, 2, &out));
  EXPECT_FALSE(ScaleImageToFit(ImageOf(1, 1, {1}), kMaxImageSide + 1, 2, &out));
}

TEST(SobelImageTest, KernelsAndTheBlankImage) {
  FloatImage blank{4, 3, std::vector<float>(12, 0.0f)};
  for (int kernel : {0, 1}) {
    std::vector<float> out;
    SobelImage(blank, kernel, &out);
    EXPECT_THAT(out, ElementsAreArray(std::vector<float>(12, 0.5f)));
  }
  // One lit pixel in the middle of 3x3: each output is the kernel weight
  // that reaches it.
  FloatImage dot = FloatImageOf({"...", ".#.", "..."});
  std::vector<float> out;
  SobelImage(dot, 0, &out);
  SobelImage(dot, 1, &out);
  const std::vector<float> expected = {
      0.5f - 0.125f, 0.5f - 0.25f, 0.5f - 0.125f, 0.5f,  0.5f, 0.5f,  0.625f, 0.75f, 0.625f,
      0.625f,        0.5f,         0.375f,        0.75f, 0.5f, 0.25f, 0.625f, 0.5f,  0.375f,
  };
  EXPECT_THAT(out, ElementsAreArray(expected));
  out.clear();
  SobelImage(dot, 2, &out);
  EXPECT_TRUE(out.empty());
}

TEST(FourDirectionProfileTest, RotationsTurnClockwise) {
  // Grey levels 0 ... 9; each rotation's profile is the bottom profile of
  // the picture turned by hand.
  auto levels = [](const std::vector<std::string>& rows) {
    FloatImage image;
    image.height = static_cast<int>(rows.size());
    image.width = static_cast<int>(rows[0].size());
    for (const std::string& row : rows) {
      for (char c : row) image.pixels.push_back((c - '0') / 9.0f);
    }
    return image;
  };
  const FloatImage image = levels({"9170", "2863", "5049"});
  const FloatImage turned[4] = {
      image,
      levels({"529", "081", "467", "930"}),
      levels({"9405", "3682", "0719"}),
      levels({"039", "764", "180", "925"}),
  };
  for (int rotation = 0; rotation < 4; ++rotation) {
    std::vector<float> got;
    std::vector<float> want;
    FourDirectionProfile(image, rotation, &got);
    FourDirectionProfile(turned[rotation], 0, &want);
    EXPECT_EQ(got, want) << rotation;
    EXPECT_EQ(got.size(), 7u);
  }
  std::vector<float> bottom;
  FourDirectionProfile(image, 0, &bottom);
  // Column 1 of row 0 (level 1) is enclosed up to level 2 from below.
  EXPECT_FLOAT_EQ(bottom[1], (2 - 1) / 9.0f / 3);
}

TEST(FourDirectionProfileTest, RingAndBlank) {
  const FloatImage ring = FloatImageOf({
      "......",
      ".####.",
      ".#..#.",
      ".#..#.",
      ".####.",
      "......",
  });
  for (int rotation = 0; rotation < 4; ++rotation) {
    std::vector<float> out;
    FourDirectionProfile(ring, rotation, &out);
    // Columns 2 and 3 and rows 2 and 3 hold the inside, each 2 of 6 cells
    // enclosed at full level.
    const std::vector<float> third = {0, 0, 1 / 3.0f, 1 / 3.0f, 0, 0};
    std::vector<float> expected = third;
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_THAT(out, ::testing::Pointwise(FloatEq(), expected)) << rotation;

    std::vector<float> blank_out;
    FourDirectionProfile(FloatImage{3, 2, std::vector<float>(6, 0.0f)}, rotation, &blank_out);
    EXPECT_THAT(blank_out, ::testing::AllOf(::testing::SizeIs(5), Each(0.0f)));
  }
}

TEST(FourDirectionProfileTest, LevelsFloodAlongTheRow) {
  // From below, row 0's columns 2 and 3 first take level 1 from the wall
  // under them; the walk from column 1 (level 0.5, through the half-high
  // left edge) lowers them to 0.5 and stops at column 4's full pixel.
  FloatImage image{5, 2, {0.5f, 0, 0, 0, 1, 0.5f, 1, 1, 1, 1}};
  std::vector<float> out;
  FourDirectionProfile(image, 0, &out);
  EXPECT_THAT(
      out, ::testing::Pointwise(FloatEq(), std::vector<float>{0, 0.25f, 0.25f, 0.25f, 0, 0.3f, 0}));
}

TEST(ComputeContextFeaturesTest, PatchesAroundEachPoint) {
  // A vertical line normalises to x = 0, y from 0 to 1; pen 3 on 32 rows.
  const Ink ink = InkOf({{{4, 0}, {4, 10}}});
  InkFeatureSettings settings;
  settings.add_context_patch_radii(0);
  settings.add_context_patch_radii(1);
  settings.set_context_patch_size(2);
  InkFeatures record = RecordForInk(ink);
  ASSERT_TRUE(RenderInkBitmap(ink, settings, &record));
  ASSERT_TRUE(ComputeContextFeatures(ink, settings, &record));
  ASSERT_EQ(record.strokes(0).points_size(), 2);
  const std::string& px = record.bitmap().pixels();
  auto pixel = [&](int x, int y) -> float {
    if (x < 0 || y < 0 || x >= 4 || y >= 32) return 0;
    return static_cast<uint8_t>(px[y * 4 + x]) / 255.0f;
  };
  // Point 0 sits at (0, 0), point 1 at (0, 29): radius 0 copies the pixel
  // into all four cells; radius 1 averages 3x3 into 2x2.
  for (int j = 0; j < 2; ++j) {
    const int cy = j == 0 ? 0 : 29;
    const auto& values = record.strokes(0).points(j).context_values();
    ASSERT_EQ(values.size(), 8);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(values[c], pixel(0, cy)) << j;
  }
  // Point 1's 3x3 patch around (0, 29): the pen column x = 0..2 of the
  // line is inked on rows up to 31 (with the cross's corners empty).
  std::vector<uint8_t> patch(9);
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 3; ++s) {
      patch[r * 3 + s] = static_cast<uint8_t>(std::lround(pixel(s - 1, 28 + r) * 255));
    }
  }
  std::vector<uint8_t> resized(4);
  ResizeImageArea(patch.data(), 3, 3, resized.data(), 2, 2);
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(record.strokes(0).points(1).context_values(4 + c), resized[c] / 255.0f);
  }

  // Quadratic terms follow each radius's pixels.
  settings.set_context_quadratic(true);
  settings.clear_context_patch_radii();
  settings.add_context_patch_radii(0);
  InkFeatures quadratic = RecordForInk(ink);
  ASSERT_TRUE(RenderInkBitmap(ink, settings, &quadratic));
  ASSERT_TRUE(ComputeContextFeatures(ink, settings, &quadratic));
  const auto& values = quadratic.strokes(0).points(1).context_values();
  ASSERT_EQ(values.size(), 4 + 10);
  EXPECT_EQ(values[0], 1.0f);
  for (int i = 4; i < 14; ++i) EXPECT_FLOAT_EQ(values[i], values[0] * values[0]);

  // Settings outside the bounds are refused before anything is appended.
  settings.set_context_patch_size(kMaxContextPatchSize + 1);
  InkFeatures before = quadratic;
  EXPECT_FALSE(ComputeContextFeatures(ink, settings, &quadratic));
  EXPECT_EQ(quadratic.SerializeAsString(), before.SerializeAsString());
  settings.set_context_patch_size(3);
  settings.add_context_patch_radii(-1);
  EXPECT_FALSE(ComputeContextFeatures(ink, settings, &quadratic));
}

// Values printed by tools/handwriting_image_reference.py, a second
// implementation written apart from this one.
TEST(ImageReferenceTest, ResizeMatchesTheReference) {
  struct Case {
    uint32_t seed;
    int sw, sh, tw, th;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {1, 7, 5, 3, 2, {165, 147, 153, 113, 106, 103}},
      {2, 3, 4, 7, 9, {140, 140, 69,  33,  107, 255, 255, 140, 140, 69,  33,  107, 255,
                       255, 121, 121, 164, 186, 199, 225, 225, 114, 114, 196, 237, 230,
                       215, 215, 69,  69,  174, 227, 200, 147, 147, 24,  24,  153, 217,
                       171, 78,  78,  23,  23,  141, 200, 154, 63,  63,  19,  19,  106,
                       149, 106, 19,  19,  19,  19,  106, 149, 106, 19,  19}},
      {3, 5, 5, 4, 4, {116, 157, 121, 120, 136, 98, 86, 106, 99, 58, 101, 175, 179, 133, 167, 127}},
      {4, 6, 3, 6, 7, {25,  102, 251, 127, 47,  144, 25,  102, 251, 127, 47,  144, 95, 133,
                       128, 92,  62,  129, 130, 149, 66,  75,  69,  121, 139, 107, 78, 126,
                       106, 130, 157, 23,  103, 229, 181, 147, 157, 23,  103, 229, 181, 147}},
      {5, 9, 2, 4, 5, {116, 146, 156, 98, 116, 146, 156, 98, 97, 160,
                       147, 118, 78,  174, 138, 137, 78, 174, 138, 137}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> source = testing_inks::PseudoRandomBytes(c.seed, c.sw * c.sh);
    std::vector<uint8_t> target(c.tw * c.th);
    ResizeImageArea(source.data(), c.sw, c.sh, target.data(), c.tw, c.th);
    EXPECT_EQ(target, c.want) << c.seed;
  }
}

TEST(ImageReferenceTest, ProfilesMatchTheReference) {
  Image image;
  image.set_width(6);
  image.set_height(5);
  const std::vector<uint8_t> bytes = testing_inks::PseudoRandomBytes(6, 30);
  image.set_pixels(std::string(bytes.begin(), bytes.end()));
  FloatImage floats;
  ASSERT_TRUE(ImageToFloatImage(image, &floats));
  const std::vector<std::vector<float>> want = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0.0379084988f, 0.0470588244f, 0.0503267994f, 0, 0.0454901986f, 0.0368627474f,
       0.0800000012f, 0, 0, 0},
      {0, 0, 0, 0.0964705929f, 0.0980392203f, 0, 0.0300653614f, 0, 0.0483660139f, 0.0836601357f,
       0},
      {0, 0, 0.0555555597f, 0.033986931f, 0, 0.107450989f, 0, 0, 0, 0, 0},
  };
  for (int rotation = 0; rotation < 4; ++rotation) {
    std::vector<float> out;
    FourDirectionProfile(floats, rotation, &out);
    EXPECT_THAT(out, ::testing::Pointwise(::testing::FloatNear(1e-6f), want[rotation]))
        << rotation;
  }
}

}  // namespace
}  // namespace research_handwriting
