/*
 * Checks the half-precision conversions and the arc compactor, from single bit patterns up to a
 * whole FST written to disk. The conversion tests also support the later ones: the compatibility
 * table turns expanded weights back into halves to compare stored bits, which works because that
 * step is lossless. Single arcs then go through Compatible, Compact and Expand at the edges of the
 * fields, where the all-ones value is kept for "no label" and "no state".
 */
#include "speech/portable/fst/compact/low_order_compactor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <fst/compact-fst.h>
#include <fst/equal.h>
#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/host_log.h"
#include "speech/portable/fst/compact/half_float.h"

namespace nlp_fst {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using ::testing::HasSubstr;
using Compactor = LowOrderCompactor<StdArc>;
using LowOrderFst = fst::CompactArcFst<StdArc, Compactor>;

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

float Float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof(f));
  return f;
}

TEST(HalfFloatTest, EveryHalfRoundTrips) {
  // The counter is wider than 16 bits so that it can reach 0x10000 and end the loop; a uint16_t
  // would wrap to 0 after 0xFFFF.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const float f = HalfToFloat(static_cast<uint16_t>(h));
    ASSERT_EQ(FloatToHalf(f), h) << std::hex << h;
    // NaN payloads and signs survive; every other half is its exact value.
    const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
    ASSERT_EQ(std::isnan(f), nan) << std::hex << h;
    if (!nan && (h & 0x7C00) != 0x7C00) {
      const int exponent = (h >> 10) & 0x1F;
      // A zero exponent field means a subnormal, mantissa times 2^-24. Otherwise the implicit
      // leading bit is added: 0x3C00 has exponent 15 and mantissa 0, so it is 0x400 * 2^-10 = 1.0.
      const double magnitude =
          exponent == 0 ? std::ldexp(h & 0x3FF, -24)
                        : std::ldexp(0x400 | (h & 0x3FF), exponent - 25);
      // -0.0 compares equal to 0.0, so for h = 0x8000 the sign is checked by the round trip, not
      // by this line.
      ASSERT_EQ(f, (h & 0x8000) ? -magnitude : magnitude) << std::hex << h;
    }
  }
}

TEST(HalfFloatTest, TruncationBoundaries) {
  const float below_two = std::nextafter(2.0f, 0.0f);
  // Expected halves come from dropping the bits a half cannot hold, not from rounding: 65535 stays
  // at 0x7BFF (65504), and infinity starts at 65536. A NaN whose top ten mantissa bits are zero
  // must not become 0x7C00, which is infinity, so 0x7F800001 is expected as 0x7E00.
  const struct {
    const char* what;
    float value;
    uint16_t half;
  } kCases[] = {
      {"between two halves, truncated down", 1.0f + 0.0009765f, 0x3C00},
      {"just below the next half", std::nextafter(1.0009766f, 0.0f), 0x3C00},
      {"exactly the next half", 1.0009765625f, 0x3C01},
      {"below two", below_two, 0x3FFF},
      {"negative, truncated toward zero", -1.0009f, 0xBC00},
      {"smallest normal half", std::ldexp(1.0f, -14), 0x0400},
      {"largest subnormal half, exponent -15",
       std::nextafter(std::ldexp(1.0f, -14), 0.0f), 0x03FF},
      {"smallest subnormal half", std::ldexp(1.0f, -24), 0x0001},
      {"below the smallest subnormal", std::nextafter(std::ldexp(1.0f, -24),
                                                      0.0f), 0x0000},
      {"negative below the smallest subnormal", -std::ldexp(1.0f, -25),
       0x8000},
      {"shift of 31", std::ldexp(1.0f, -45), 0x0000},
      {"shift reaching 32", std::ldexp(1.0f, -46), 0x0000},
      {"smallest normal float", std::numeric_limits<float>::min(), 0x0000},
      {"float subnormal", std::numeric_limits<float>::denorm_min(), 0x0000},
      {"negative float subnormal", -std::numeric_limits<float>::denorm_min(),
       0x8000},
      {"negative zero", -0.0f, 0x8000},
      {"largest half", 65504.0f, 0x7BFF},
      {"above the largest half, exponent 15", 65535.0f, 0x7BFF},
      {"exponent 16", 65536.0f, 0x7C00},
      {"70000", 70000.0f, 0x7C00},
      {"float max", std::numeric_limits<float>::max(), 0x7C00},
      {"negative exponent above 15", -1e10f, 0xFC00},
      {"infinity", std::numeric_limits<float>::infinity(), 0x7C00},
      {"negative infinity", -std::numeric_limits<float>::infinity(), 0xFC00},
      {"NaN with a top payload", Float(0x7FC12345), 0x7E09},
      {"NaN with its payload only in the dropped bits", Float(0x7F800001),
       0x7E00},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FloatToHalf(c.value), c.half)
        << c.what << " (" << std::hex << Bits(c.value) << ")";
  }
}

TEST(HalfFloatTest, Constants) {
  InitHalfFloatConstants();
  EXPECT_EQ(kHalfMinSubnormal, std::ldexp(1.0f, -24));
  EXPECT_EQ(kHalfMinNormal, std::ldexp(1.0f, -14));
  EXPECT_EQ(kHalfMax, 65504.0f);
}

// A two-state FST with one arc (and a final state) to test one arc.
StdVectorFst OneArc(int ilabel, int olabel, float weight, int nextstate = 1) {
  StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(1, 0.5f);
  fst.AddArc(0, StdArc(ilabel, olabel, weight, nextstate));
  return fst;
}

// Output label 254 and input label 0xFFFE are the largest that fit, since 0xFF and 0xFFFF stand
// for kNoLabel. A weight outside the range of a half is logged but stays compatible: 1e-8 is below
// 2^-24 and is stored as 0, and 70000 is stored as infinity.
TEST(LowOrderCompactorTest, CompatibilityTable) {
  const struct {
    const char* what;
    int ilabel, olabel;
    float weight;
    int nextstate;
    bool compatible;
    const char* log;        // expected logged text, or "" for none
    uint16_t stored_weight;  // half bits stored when compatible
  } kCases[] = {
      {"output label 254", 1, 254, 1.0f, 1, true, "", 0x3C00},
      {"output label 255", 1, 255, 1.0f, 1, false,
       "Incompatible output label 255 on arc from state 0 to state 1", 0},
      {"output label -1", 1, -1, 1.0f, 1, false,
       "Incompatible output label -1 on arc from state 0 to state 1", 0},
      {"input label 0xFFFE", 0xFFFE, 3, 1.0f, 1, true, "", 0x3C00},
      {"input label 0xFFFF", 0xFFFF, 3, 1.0f, 1, false,
       "Incompatible input label 65535 on arc from state 0 to state 1", 0},
      {"next state 0xFFFF", 1, 3, 1.0f, 0xFFFF, false,
       "Incompatible target state id on arc from state 0 to state 65535", 0},
      {"weight 1e-8", 1, 3, 1e-8f, 1, true, "Problematic weight 1e-08", 0},
      {"weight 70000", 1, 3, 70000.0f, 1, true, "Problematic weight 70000",
       0x7C00},
      {"weight 0", 1, 3, 0.0f, 1, true, "", 0},
      {"weight infinity", 1, 3, std::numeric_limits<float>::infinity(), 1,
       true, "", 0x7C00},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StdVectorFst fst = OneArc(c.ilabel, c.olabel, c.weight);
    if (c.nextstate != 1) {
      // A target that does not exist: Compatible tests ids, not the graph.
      fst.DeleteArcs(0);
      fst.AddArc(0, StdArc(c.ilabel, c.olabel, c.weight, c.nextstate));
    }
    platform::LogCapture capture;
    EXPECT_EQ(Compactor().Compatible(fst), c.compatible);
    // The log is gathered before the compact FST is built, so messages from that construction do
    // not count.
    std::string logged;
    for (const auto& e : capture.entries()) logged += e.text + "\n";
    if (*c.log) {
      EXPECT_THAT(logged, HasSubstr(c.log));
    } else {
      EXPECT_EQ(logged, "");
    }
    if (!c.compatible || c.nextstate != 1) continue;
    LowOrderFst compact(fst);
    // Construction reports failure through kError, not through a return value; false asks for the
    // stored property bits without computing others.
    ASSERT_FALSE(compact.Properties(fst::kError, false));
    fst::ArcIterator<LowOrderFst> aiter(compact, 0);
    const StdArc& arc = aiter.Value();
    EXPECT_EQ(FloatToHalf(arc.weight.Value()), c.stored_weight);
    EXPECT_EQ(arc.ilabel, c.ilabel);
    EXPECT_EQ(arc.olabel, c.olabel);
    EXPECT_EQ(arc.nextstate, 1);
  }
}

TEST(LowOrderCompactorTest, TypeAndElement) {
  EXPECT_EQ(Compactor::Type(), "low_order_2122");
  // CompactArcFst adds the prefix to the compactor's name. The FST type goes into the file header
  // and is matched on reading, so a changed name would stop existing files from loading.
  EXPECT_EQ(LowOrderFst().Type(), "compact_low_order_2122");
  EXPECT_EQ(sizeof(Compactor::Element), 8u);
  // The values have distinct bytes so that a swapped field or byte shows up. In little-endian
  // order come the weight 2.0 as 0x4000, the input label, the output label, a byte that must be
  // zero, and the next state.
  const Compactor::Element e =
      Compactor().Compact(0, StdArc(0x1234, 0x56, 2.0f, 0x789A));
  unsigned char bytes[8];
  std::memcpy(bytes, &e, sizeof(bytes));
  const unsigned char kExpected[8] = {0x00, 0x40, 0x34, 0x12,
                                      0x56, 0x00, 0x9A, 0x78};
  EXPECT_EQ(std::memcmp(bytes, kExpected, 8), 0);
  // CompactArcFst passes a final weight as an arc with no labels and no target. Each -1 becomes
  // the all-ones value of its field, and Expand must give back -1, not 65535 or 255.
  const Compactor::Element final_element = Compactor().Compact(
      3, StdArc(fst::kNoLabel, fst::kNoLabel, 0.5f, fst::kNoStateId));
  EXPECT_EQ(final_element.ilabel, 0xFFFF);
  EXPECT_EQ(final_element.olabel, 0xFF);
  EXPECT_EQ(final_element.nextstate, 0xFFFF);
  EXPECT_EQ(final_element.weight, 0x3800);
  const StdArc expanded = Compactor().Expand(3, final_element);
  EXPECT_EQ(expanded.ilabel, fst::kNoLabel);
  EXPECT_EQ(expanded.olabel, fst::kNoLabel);
  EXPECT_EQ(expanded.nextstate, fst::kNoStateId);
  EXPECT_EQ(expanded.weight.Value(), 0.5f);
}

// A lexicon-sized FST with half-exact weights survives compaction and a
// write/read in both modes unchanged.
TEST(LowOrderCompactorTest, RoundTripThroughFile) {
  StdVectorFst fst;
  const int kStates = 3000;
  for (int s = 0; s < kStates; ++s) fst.AddState();
  fst.SetStart(0);
  // Builds a tree where state s hangs from (s - 1) / 3: states 1 to 3 from 0, 4 to 6 from 1.
  // Output labels stay at or below 253 and weights are multiples of 0.25 up to 2, so the fields
  // fit and no weight is truncated.
  for (int s = 1; s < kStates; ++s) {
    fst.AddArc((s - 1) / 3, StdArc(s % 40 + 1, s % 7 == 0 ? s % 254 : 0,
                                   (s % 9) * 0.25f, s));
    if (s % 5 == 0) fst.SetFinal(s, (s % 3) * 0.5f);
  }
  LowOrderFst compact(fst);
  ASSERT_TRUE(fst::Equal(fst, compact));
  const platform::TempDir scratch;
  const std::string path = scratch.path() + "/low_order.fst";
  {
    // The inner scope closes the stream, so the file is complete before it is opened again.
    std::ofstream out(path, std::ios::binary);
    fst::FstWriteOptions opts(path);
    opts.align = true;  // so MAP mode maps rather than reads
    ASSERT_TRUE(compact.Write(out, opts));
  }
  for (const auto mode :
       {fst::FstReadOptions::READ, fst::FstReadOptions::MAP}) {
    // The path is given as the source because mapping opens the file by name instead of using the
    // stream.
    fst::FstReadOptions opts(path);
    opts.mode = mode;
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<LowOrderFst> read(LowOrderFst::Read(in, opts));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(fst::Equal(fst, *read));
  }
}

// Compact enforces its ranges with fatal checks instead of returning an error, so an FST has to
// pass Compatible first. The patterns are regular expressions, hence the escaped parentheses.
TEST(LowOrderCompactorDeathTest, CompactRangeChecks) {
  const Compactor compactor;
  EXPECT_DEATH(compactor.Compact(0, StdArc(0xFFFF, 1, 0.0f, 1)),
               "Check failed: internal::Unsigned<CompactILabel>::IsInRange"
               "\\(arc.ilabel\\) ");
  EXPECT_DEATH(compactor.Compact(0, StdArc(1, 255, 0.0f, 1)),
               "Check failed: internal::Unsigned<CompactOLabel>::IsInRange"
               "\\(arc.olabel\\) ");
  EXPECT_DEATH(compactor.Compact(0, StdArc(1, 1, 0.0f, 0xFFFF)),
               "Check failed: internal::Unsigned<CompactStateId>::IsInRange"
               "\\(arc.nextstate\\) ");
  // An input label of kNoLabel marks a final weight, so the other two fields must be empty as
  // well; this case breaks the output label and the next one the target.
  EXPECT_DEATH(compactor.Compact(0, StdArc(fst::kNoLabel, 1, 0.0f,
                                           fst::kNoStateId)),
               "kNoLabel == arc.olabel");
  EXPECT_DEATH(compactor.Compact(0, StdArc(fst::kNoLabel, fst::kNoLabel, 0.0f,
                                           2)),
               "kNoStateId == arc.nextstate");
}

}  // namespace
}  // namespace nlp_fst
