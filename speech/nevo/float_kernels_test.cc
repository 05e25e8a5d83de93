/*
 * Checks the float kernels in their plain and NEON forms, mostly against results recomputed with
 * scalar loops. The parameterized tests run once per Form, with KERNEL choosing the function at
 * run time and SetUp skipping the NEON run where it cannot execute. Operands sit in a Buffer whose
 * border holds a sentinel, so a write beyond a view shows up as a changed element. Where a
 * comparison is exact, the expectation repeats the kernel's own order of additions, lanes
 * included. A separate test runs both forms on the same data and compares them directly.
 */
#include "speech/nevo/float_kernels.h"

#include <float.h>
#include <math.h>

#include <functional>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace nevo {
namespace {

enum class Form { kPlain, kNeon };

// Runs each test once per form; the NEON form only where this build has it
// and the processor runs it.
class FloatKernelsTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    // The macro speaks for the build and the call for the processor, and both must agree. A skip
    // in SetUp also keeps the test body from running.
    if (GetParam() == Form::kNeon && !(NEVO_NEON_KERNELS && HasNeonSupport())) {
      GTEST_SKIP() << "no NEON here";
    }
  }
  bool neon() const { return GetParam() == Form::kNeon; }
};

#if NEVO_NEON_KERNELS
// Both branches name functions, so the expression yields a pointer that the following argument
// list calls. This needs the same signature in both namespaces for each kernel.
#define KERNEL(name) (neon() ? neon::name : plain::name)
#else
// The neon names stay out of this expansion, so the tests build without that namespace.
#define KERNEL(name) plain::name
#endif

// A finite value outside the ranges the tests fill in. NaN would not do, since it differs from
// itself and every untouched element would count as changed.
constexpr float kSentinel = -777.0f;

// A buffer of buffer_rows x buffer_columns floats (row-major) holding a
// rows x columns view at (first_row, first_column); everything outside the
// view holds kSentinel.
struct Buffer {
  // Adds one row above and below the view and pad columns on each side. For 3 rows, 5 columns and
  // pad 2, the buffer is 5 x 9 = 45 floats and the view starts at index 1 * 9 + 2 = 11.
  Buffer(int32_t rows, int32_t columns, int32_t pad = 2)
      : buffer_columns(columns + 2 * pad),
        values(static_cast<size_t>(rows + 2) * (columns + 2 * pad), kSentinel),
        view{values.data(), buffer_columns, rows + 2, pad, 1, columns, rows} {}
  // Indexes values rather than view.data, so a copied Buffer reads and writes its own elements
  // even before its view is redirected.
  float& at(int32_t r, int32_t c) {
    return values[(view.first_row + r) * buffer_columns + view.first_column + c];
  }
  // Draws in row order from the shared generator, so a test's operands are repeatable and
  // successive fills differ. The border keeps its sentinel.
  void Fill(std::mt19937* rng, float low, float high) {
    std::uniform_real_distribution<float> dist(low, high);
    for (int32_t r = 0; r < view.rows; ++r)
      for (int32_t c = 0; c < view.columns; ++c) at(r, c) = dist(*rng);
  }
  // Number of elements outside the view that are no longer kSentinel.
  int OutsideChanged() const {
    int changed = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      // Turns the flat index back into view coordinates, which are negative above or left of the
      // view. In a buffer 9 wide with pad 2, index 10 is row 0, column -1, and so lies outside.
      const int32_t r = static_cast<int32_t>(i) / buffer_columns - view.first_row;
      const int32_t c = static_cast<int32_t>(i) % buffer_columns - view.first_column;
      const bool inside = r >= 0 && r < view.rows && c >= 0 && c < view.columns;
      if (!inside && values[i] != kSentinel) ++changed;
    }
    return changed;
  }
  // Members are initialized in declaration order, and view is built from buffer_columns and
  // values.data(), so it has to stay last.
  int32_t buffer_columns;
  std::vector<float> values;
  // Copying a Buffer copies this pointer too, so the copy's view still refers to the original's
  // floats. Set view.data again before passing a copied view to a kernel.
  MatrixView view;
};

// Column counts that cover views handled by the tail alone, by blocks alone
// and by both.
const int32_t kColumnCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 13};

// Runs each kernel into a separate output and again in place, and expects exact equality, since
// each element takes only one rounded operation or a selection.
TEST_P(FloatKernelsTest, ElementwiseKernelsFollowTheirFormulasInsideTheView) {
  std::mt19937 rng(7);
  for (int32_t columns : kColumnCounts) {
    SCOPED_TRACE(columns);
    Buffer a(3, columns), b(3, columns);
    a.Fill(&rng, -2, 2);
    b.Fill(&rng, -2, 2);
    // The value 0.5 also equals the bound given to MinWithScalar and MaxWithScalar below, so their
    // ties are covered too. Column 0 falls in the tail for up to 3 columns and in a block from 4
    // on.
    a.at(1, 0) = 0.5f;
    b.at(1, 0) = 0.5f;  // equal operands of the maximum
    // All kernels share one two-operand signature here; those with a single input are wrapped and
    // ignore the second operand.
    const struct {
      const char* name;
      std::function<void(const MatrixView&, const MatrixView&, const MatrixView&)> run;
      std::function<float(float, float)> expect;
    } kernels[] = {
        {"AddMatrices", KERNEL(AddMatrices), [](float x, float y) { return x + y; }},
        {"MultiplyElementwise", KERNEL(MultiplyElementwise),
         [](float x, float y) { return x * y; }},
        {"MaxElementwise", KERNEL(MaxElementwise),
         [](float x, float y) { return x <= y ? y : x; }},
        {"OneMinus", [&](const MatrixView& x, const MatrixView&,
                         const MatrixView& out) { KERNEL(OneMinus)(x, out); },
         [](float x, float) { return 1.0f - x; }},
        {"SubtractScalar",
         [&](const MatrixView& x, const MatrixView&, const MatrixView& out) {
           KERNEL(SubtractScalar)(x, 0.25f, out);
         },
         [](float x, float) { return x - 0.25f; }},
        {"MinWithScalar",
         [&](const MatrixView& x, const MatrixView&, const MatrixView& out) {
           KERNEL(MinWithScalar)(x, 0.5f, out);
         },
         [](float x, float) { return x < 0.5f ? x : 0.5f; }},
        {"MaxWithScalar",
         [&](const MatrixView& x, const MatrixView&, const MatrixView& out) {
           KERNEL(MaxWithScalar)(x, 0.5f, out);
         },
         [](float x, float) { return x > 0.5f ? x : 0.5f; }},
    };
    for (const auto& kernel : kernels) {
      SCOPED_TRACE(kernel.name);
      // Pad 1 makes this buffer narrower than the inputs, which use pad 2. With 5 columns the
      // strides are 7 and 9, so a kernel that stepped every view by one stride would fail.
      Buffer c(3, columns, 1);
      kernel.run(a.view, b.view, c.view);
      Buffer in_place = a;
      // Without this the in-place run would overwrite a, from which the expected values are
      // computed.
      in_place.view.data = in_place.values.data();
      kernel.run(in_place.view, b.view, in_place.view);
      for (int32_t r = 0; r < 3; ++r) {
        for (int32_t j = 0; j < columns; ++j) {
          const float expected = kernel.expect(a.at(r, j), b.at(r, j));
          EXPECT_EQ(c.at(r, j), expected) << r << "," << j;
          EXPECT_EQ(in_place.at(r, j), expected) << r << "," << j;
        }
      }
      EXPECT_EQ(c.OutsideChanged(), 0);
      EXPECT_EQ(in_place.OutsideChanged(), 0);
    }
  }
}

// Covers kernels that must leave part of a buffer alone: the border for all of them, and for the
// row scaling also the columns from count on.
TEST_P(FloatKernelsTest, SetZeroCopyAndRowScalingStayInsideTheirColumns) {
  std::mt19937 rng(8);
  for (int32_t columns : kColumnCounts) {
    SCOPED_TRACE(columns);
    Buffer source(2, columns);
    source.Fill(&rng, -1, 1);
    Buffer copy(2, columns, 3);
    KERNEL(CopyMatrix)(source.view, copy.view);
    Buffer scaled(2, columns, 1);
    // The old contents lie between 5 and 6, while a product is at most 3 in size, so a column
    // scaled by mistake cannot pass for an untouched one.
    scaled.Fill(&rng, 5, 6);
    std::vector<float> values(columns);
    for (auto& v : values) v = std::uniform_real_distribution<float>(-3, 3)(rng);
    // For a single column the count is 0, and the kernel must write nothing at all.
    const int32_t count = columns - 1;  // the last column stays as it was
    // Only read through at(), which uses the copied values, so the view still pointing into scaled
    // does no harm here.
    Buffer before = scaled;
    KERNEL(MultiplyRowsByVector)(values.data(), count, source.view, scaled.view);
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t j = 0; j < columns; ++j) {
        EXPECT_EQ(copy.at(r, j), source.at(r, j));
        EXPECT_EQ(scaled.at(r, j),
                  j < count ? source.at(r, j) * values[j] : before.at(r, j));
      }
    }
    EXPECT_EQ(copy.OutsideChanged(), 0);
    EXPECT_EQ(scaled.OutsideChanged(), 0);
    KERNEL(SetZero)(copy.view);
    // The border still holds the sentinel, so a scan that strayed outside the view would return
    // false.
    EXPECT_TRUE(KERNEL(IsAllZero)(copy.view));
    EXPECT_EQ(copy.OutsideChanged(), 0);
  }
}

// Feeds values below, at, inside and above the clamp limits, and expects bit-equal results from
// blocks and tails.
TEST_P(FloatKernelsTest, ActivationsClampTheirArgument) {
  const float inputs[] = {-100, -30, -29.5f, -1, -0.25f, 0, 0.3f, 2, 30, 31, 100};
  const int32_t n = sizeof(inputs) / sizeof(inputs[0]);
  // Widths 1 and 3 use only the tail, 4 only a block, and 5 and 11 both.
  for (int32_t columns : {1, 3, 4, 5, n}) {
    SCOPED_TRACE(columns);
    Buffer in(2, columns), logistic(2, columns), tanh_out(2, columns);
    // Lays the inputs out in sequence across both rows, starting over after the last. With 3
    // columns, row 0 gets -100, -30, -29.5 and row 1 gets -1, -0.25, 0.
    for (int32_t i = 0; i < 2 * columns; ++i) in.at(i / columns, i % columns) = inputs[i % n];
    KERNEL(Logistic)(in.view, logistic.view);
    KERNEL(Tanh)(in.view, tanh_out.view);
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t j = 0; j < columns; ++j) {
        // Clamping first gives expf the same argument as the kernels do, which makes the exact
        // comparison below possible.
        const float x = fmaxf(fminf(in.at(r, j), 30.0f), -30.0f);
        const float e = expf(2.0f * x);
        EXPECT_EQ(logistic.at(r, j), 1.0f / (1.0f + expf(-x))) << in.at(r, j);
        EXPECT_EQ(tanh_out.at(r, j), (e - 1.0f) / (e + 1.0f)) << in.at(r, j);
      }
    }
    EXPECT_EQ(logistic.OutsideChanged(), 0);
    EXPECT_EQ(tanh_out.OutsideChanged(), 0);
  }
  // One full block with no tail: values beyond a limit must give the same result as the limit
  // itself.
  float saturated[] = {100, 30, -100, -30};
  const MatrixView view = RowView(saturated, 4);
  float logistic[4], tanh_out[4];
  KERNEL(Logistic)(view, RowView(logistic, 4));
  KERNEL(Tanh)(view, RowView(tanh_out, 4));
  EXPECT_EQ(logistic[0], logistic[1]);
  EXPECT_EQ(tanh_out[2], tanh_out[3]);
  // At e^60 a float cannot register adding or subtracting 1, so numerator and denominator are
  // equal and the quotient is exactly 1.
  EXPECT_EQ(tanh_out[0], 1.0f);
}

// Pins down the results for views without elements, then which values count as zero.
TEST_P(FloatKernelsTest, ReductionsOfEmptyAndSignedViews) {
  float data[8] = {0};
  // One view has 4 columns and no rows, the other 2 rows and no columns. The data is all zeros, so
  // an extreme that read any element would come out as 0 instead of the starting value.
  for (const MatrixView& empty : {MatrixView{data, 4, 2, 0, 0, 4, 0},
                                  MatrixView{data, 4, 2, 0, 0, 0, 2}}) {
    EXPECT_EQ(KERNEL(SumValues)(empty), 0.0f);
    // The mean of nothing is 0 / 0, which is NaN.
    EXPECT_TRUE(isnan(KERNEL(MeanValue)(empty)));
    EXPECT_EQ(KERNEL(MaxValue)(empty), -FLT_MAX);
    EXPECT_EQ(KERNEL(MinValue)(empty), FLT_MAX);
    EXPECT_TRUE(KERNEL(IsAllZero)(empty));
  }
  for (int32_t columns : kColumnCounts) {
    SCOPED_TRACE(columns);
    Buffer m(3, columns);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t j = 0; j < columns; ++j) m.at(r, j) = -0.0f;
    EXPECT_TRUE(KERNEL(IsAllZero)(m.view));
    // Places one nonzero at every second position in row order, which reaches blocks and tails at
    // the various widths.
    for (int32_t where = 0; where < 3 * columns; where += 2) {
      Buffer one = m;
      one.view.data = one.values.data();
      // Tiny, but still a normal float, so a vector unit that flushes subnormals to zero must
      // still see it as nonzero.
      one.at(where / columns, where % columns) = 1e-30f;
      EXPECT_FALSE(KERNEL(IsAllZero)(one.view)) << where;
      one.at(where / columns, where % columns) = NAN;
      EXPECT_FALSE(KERNEL(IsAllZero)(one.view)) << where;
    }
  }
}

// Sums and extremes, each against the summation order its form promises.
TEST_P(FloatKernelsTest, ReductionsFollowTheirSummationOrder) {
  std::mt19937 rng(9);
  for (int32_t columns : kColumnCounts) {
    SCOPED_TRACE(columns);
    Buffer m(4, columns);
    m.Fill(&rng, -10, 10);
    // The plain form has no blocks, so its lanes stay zero and every element is added one by one
    // in row order. For the NEON form with 5 columns, columns 0 to 3 go through the lanes and
    // column 4 follows afterwards.
    const int32_t blocked = neon() ? columns & ~3 : 0;
    float lanes[4] = {0, 0, 0, 0};
    float low = FLT_MAX, high = -FLT_MAX;
    for (int32_t r = 0; r < 4; ++r) {
      // The lanes run on across all rows and are joined once at the end; joining them per row
      // would round differently.
      for (int32_t j = 0; j < blocked; ++j) lanes[j % 4] += m.at(r, j);
      for (int32_t j = 0; j < columns; ++j) {
        low = fminf(low, m.at(r, j));
        high = fmaxf(high, m.at(r, j));
      }
    }
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t j = blocked; j < columns; ++j) sum += m.at(r, j);
    EXPECT_EQ(KERNEL(SumValues)(m.view), sum);
    // Exact because the mean is expected to divide that same sum by the element count, once.
    EXPECT_EQ(KERNEL(MeanValue)(m.view), sum / (4.0f * columns));
    EXPECT_EQ(KERNEL(MinValue)(m.view), low);
    EXPECT_EQ(KERNEL(MaxValue)(m.view), high);
  }
}

// Recomputes both vector products in the order of additions each form uses, with and without
// accumulation, and checks that strided writes leave the gaps alone.
TEST_P(FloatKernelsTest, MatrixVectorProductsFollowTheirSummationOrder) {
  std::mt19937 rng(10);
  for (int32_t columns : kColumnCounts) {
    SCOPED_TRACE(columns);
    const int32_t rows = 5;
    Buffer m(rows, columns);
    m.Fill(&rng, -1, 1);
    std::vector<float> x(columns), y(rows);
    for (auto& v : x) v = std::uniform_real_distribution<float>(-1, 1)(rng);
    for (auto& v : y) v = std::uniform_real_distribution<float>(-1, 1)(rng);
    const int32_t blocked = neon() ? columns & ~3 : 0;
    for (bool accumulate : {false, true}) {
      // matrix times x, written three floats apart.
      std::vector<float> out(3 * rows, 0.5f);
      // The views of out and x claim a single element; the NEON form takes only their start
      // addresses and gets the lengths from the matrix and the spacing from the last argument.
      KERNEL(MatrixTimesVector)(accumulate, RowView(out.data(), 1),
                                RowView(x.data(), 1), m.view, 3);
      for (int32_t i = 0; i < rows; ++i) {
        float lanes[4] = {0, 0, 0, 0};
        for (int32_t j = 0; j < blocked; ++j) lanes[j % 4] += m.at(i, j) * x[j];
        // Unlike in the reductions, the lanes are joined for each row, since every row yields its
        // own result.
        float s = blocked > 0 ? (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]) : 0.0f;
        for (int32_t j = blocked; j < columns; ++j) s += m.at(i, j) * x[j];
        EXPECT_EQ(out[3 * i], accumulate ? 0.5f + s : s) << i;
        // The floats between two results must keep their 0.5, which shows that the stride is
        // respected.
        EXPECT_EQ(out[3 * i + 1], 0.5f);
      }
      // y times matrix: the plain row-order sum in both forms.
      std::vector<float> out2(2 * columns, 0.5f);
      KERNEL(VectorTimesMatrix)(accumulate, RowView(out2.data(), 1), m.view,
                                ColumnView(y.data(), rows), 2);
      for (int32_t c = 0; c < columns; ++c) {
        float s = 0.0f;
        // No lanes appear here: in the NEON form each lane serves a different column, so a
        // column's terms are still added in row order.
        for (int32_t r = 0; r < rows; ++r) s += y[r] * m.at(r, c);
        EXPECT_EQ(out2[2 * c], accumulate ? 0.5f + s : s) << c;
        EXPECT_EQ(out2[2 * c + 1], 0.5f);
      }
    }
  }
}

// Multiplies the same inputs by the same weights stored row-major and column-major, and compares
// both with a sum in double precision.
TEST_P(FloatKernelsTest, MatrixMultiplyWithEitherWeightLayout) {
  std::mt19937 rng(11);
  const int32_t batch = 3, n_in = 7, n_out = 6;
  Buffer inputs(batch, n_in), weights(n_in, n_out);
  inputs.Fill(&rng, -1, 1);
  weights.Fill(&rng, -1, 1);
  // The same weights column-major, inside a larger buffer: column c of the
  // view starts at (first_column + c) * buffer_rows + first_row.
  const int32_t buffer_rows = n_in + 3;
  std::vector<float> transposed(static_cast<size_t>(buffer_rows) * (n_out + 1), kSentinel);
  for (int32_t r = 0; r < n_in; ++r)
    for (int32_t c = 0; c < n_out; ++c)
      transposed[(1 + c) * buffer_rows + 2 + r] = weights.at(r, c);
  // The width 999 takes no part in the column-major address formula. A kernel that used it as a
  // stride would leave the 70 floats of this buffer.
  const MatrixView transposed_view{transposed.data(), 999, buffer_rows, 1, 2, n_out, n_in};

  for (bool accumulate : {false, true}) {
    Buffer row_major(batch, n_out), column_major(batch, n_out);
    // Column c starts at 0.25 * c. Accumulation must add to that, and the other mode must
    // overwrite it.
    for (Buffer* b : {&row_major, &column_major})
      for (int32_t r = 0; r < batch; ++r)
        for (int32_t c = 0; c < n_out; ++c) b->at(r, c) = 0.25f * c;
    KERNEL(MatrixMultiply)(accumulate, false, weights.view, inputs.view, row_major.view);
    // The second argument tells the kernel that the weights are column-major; the result must
    // match the row-major call.
    KERNEL(MatrixMultiply)(accumulate, true, transposed_view, inputs.view, column_major.view);
    for (int32_t b = 0; b < batch; ++b) {
      for (int32_t c = 0; c < n_out; ++c) {
        double expected = accumulate ? 0.25 * c : 0.0;
        for (int32_t r = 0; r < n_in; ++r)
          expected += static_cast<double>(inputs.at(b, r)) * weights.at(r, c);
        // A tolerance is used because the reference rounds in double and the two layouts may add
        // their terms in different orders.
        EXPECT_NEAR(row_major.at(b, c), expected, 1e-5);
        EXPECT_NEAR(column_major.at(b, c), row_major.at(b, c), 1e-5);
      }
    }
    EXPECT_EQ(row_major.OutsideChanged(), 0);
    EXPECT_EQ(column_major.OutsideChanged(), 0);
  }
}

// Uses operands small enough to work out by hand, so the reported range is clearly that of the
// product and not of the accumulated output.
TEST_P(FloatKernelsTest, RangesDescribeTheProductNotTheSum) {
  float weights[4] = {1, 2, 3, 4};  // 2 x 2
  float inputs[4] = {1, 0, 0, -1};  // identity-like: product rows (1, 2), (-3, -4)
  float outputs[4] = {100, 100, 100, 100};
  ValueRange range{0, 0};
  KERNEL(MatrixMultiplyAccumulateWithRange)(false, DenseView(weights, 2, 2),
                                            DenseView(inputs, 2, 2),
                                            DenseView(outputs, 2, 2), &range);
  // The products are 1, 2, -3 and -4, so the range is -4 to 2, although the outputs are now 101,
  // 102, 97 and 96.
  EXPECT_EQ(range.min, -4.0f);
  EXPECT_EQ(range.max, 2.0f);
  EXPECT_EQ(outputs[0], 101.0f);
  EXPECT_EQ(outputs[3], 96.0f);
  // A null range is allowed: the product is still added, taking outputs[0] from 101 to 102.
  KERNEL(MatrixMultiplyAccumulateWithRange)(false, DenseView(weights, 2, 2),
                                            DenseView(inputs, 2, 2),
                                            DenseView(outputs, 2, 2), nullptr);
  EXPECT_EQ(outputs[0], 102.0f);

  KERNEL(MatrixMultiplyWithRange)(false, DenseView(weights, 2, 2),
                                  DenseView(inputs, 2, 2), DenseView(outputs, 2, 2),
                                  &range);
  // This variant replaces the outputs instead of adding, so the earlier 102 is gone.
  EXPECT_EQ(outputs[0], 1.0f);
  EXPECT_EQ(range.min, -4.0f);
  EXPECT_EQ(range.max, 2.0f);

  float scale[2] = {2, -1};
  float addend[4] = {10, 10, 10, 10};
  float out[4];
  // Scaling the columns by 2 and -1 turns the rows into (2, -2) and (6, -4), hence the range -4 to
  // 6. Adding 10 to each gives 12, 8, 16 and 6, which the range must not reflect.
  KERNEL(MultiplyRowsAndAdd)(scale, 2, DenseView(weights, 2, 2),
                             DenseView(addend, 2, 2), DenseView(out, 2, 2), &range);
  EXPECT_EQ(range.min, -4.0f);
  EXPECT_EQ(range.max, 6.0f);
  EXPECT_EQ(out[0], 12.0f);
  EXPECT_EQ(out[1], 8.0f);
  EXPECT_EQ(out[2], 16.0f);
  EXPECT_EQ(out[3], 6.0f);
}

// Larger random operands: the forms agree exactly wherever the order of
// rounding is the same, and within rounding where the lanes change it.
TEST(FloatKernelFormsTest, PlainAndNeonAgree) {
  if (!(NEVO_NEON_KERNELS && HasNeonSupport())) GTEST_SKIP() << "no NEON here";
#if NEVO_NEON_KERNELS
  std::mt19937 rng(12);
  // 31 and 67 leave a tail of three columns, and 64 is blocks only.
  for (int32_t columns : {31, 64, 67}) {
    Buffer a(9, columns), b(9, columns), plain_out(9, columns), neon_out(9, columns);
    // The range reaches past 30 on both sides, so the activations below meet clamped and unclamped
    // values.
    a.Fill(&rng, -40, 40);
    b.Fill(&rng, -40, 40);
    plain::AddMatrices(a.view, b.view, plain_out.view);
    neon::AddMatrices(a.view, b.view, neon_out.view);
    // Compares whole buffers, borders included, so a stray write in one form also shows as a
    // difference.
    EXPECT_EQ(plain_out.values, neon_out.values);
    plain::Logistic(a.view, plain_out.view);
    neon::Logistic(a.view, neon_out.view);
    EXPECT_EQ(plain_out.values, neon_out.values);
    plain::Tanh(a.view, plain_out.view);
    neon::Tanh(a.view, neon_out.view);
    EXPECT_EQ(plain_out.values, neon_out.values);
    EXPECT_EQ(plain::MaxValue(a.view), neon::MaxValue(a.view));
    EXPECT_EQ(plain::MinValue(a.view), neon::MinValue(a.view));
    // Only the sum gets a tolerance, because the four lanes add the elements in a different order
    // than the plain form.
    EXPECT_NEAR(plain::SumValues(a.view), neon::SumValues(a.view), 1e-2);

    // Eleven output columns make two blocks and a tail of three in the product.
    Buffer weights(columns, 11);
    weights.Fill(&rng, -1, 1);
    Buffer plain_product(9, 11), neon_product(9, 11);
    plain::MatrixMultiply(false, false, weights.view, a.view, plain_product.view);
    neon::MatrixMultiply(false, false, weights.view, a.view, neon_product.view);
    // Exact, since each output column is expected to add its terms in the same order in both
    // forms.
    EXPECT_EQ(plain_product.values, neon_product.values);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Forms, FloatKernelsTest,
                         ::testing::Values(Form::kPlain, Form::kNeon),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           // Gives the instances readable names; gtest requires them to be unique
                           // within the suite.
                           return info.param == Form::kPlain ? "Plain" : "Neon";
                         });

}  // namespace
}  // namespace nevo
