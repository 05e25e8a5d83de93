// A view of a float matrix inside a row-major buffer that someone else owns
// (a layer's output, its scratch, a weight matrix, an input source).

#ifndef SPEECH_NEVO_MATRIX_VIEW_H_
#define SPEECH_NEVO_MATRIX_VIEW_H_

#include <stdint.h>

namespace nevo {

// Element (r, c) is data[(first_row + r) * buffer_columns + first_column + c].
// buffer_rows is the column stride of a column-major (transposed) weight
// matrix, whose element (r, c) is
// data[(first_column + c) * buffer_rows + first_row + r]; only the product
// with transposed weights reads it. The view never owns data, and nothing
// checks that it lies inside the buffer: that is the builder's duty.
struct MatrixView {
  float* data;
  int32_t buffer_columns;
  int32_t buffer_rows;
  int32_t first_column;
  int32_t first_row;
  int32_t columns;
  int32_t rows;
};

// A minimum and a maximum, in that order.
struct ValueRange {
  float min;
  float max;
};

// The first element of the view (row-major reading).
inline float* ViewStart(const MatrixView& view) {
  return view.data + view.first_column + view.buffer_columns * view.first_row;
}

// A dense buffer of `rows` rows of `columns` floats.
inline MatrixView DenseView(float* data, int32_t rows, int32_t columns) {
  return MatrixView{data, columns, rows, 0, 0, columns, rows};
}

// One row of n floats as a 1 x n view.
inline MatrixView RowView(float* start, int32_t n) {
  return MatrixView{start, n, 1, 0, 0, n, 1};
}

// n contiguous floats as an n x 1 view.
inline MatrixView ColumnView(float* start, int32_t n) {
  return MatrixView{start, 1, n, 0, 0, 1, n};
}

}  // namespace nevo

#endif  // SPEECH_NEVO_MATRIX_VIEW_H_
