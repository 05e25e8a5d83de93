// A weight matrix inside a layer configuration. Its size is not stored with
// it: it is computed from the owning configuration's current fields (the
// matrix field's size expression), so a matrix always agrees with its
// configuration.
//
// Storage types: 0 float32 elements, 1 uint8 elements standing for floats
// over [range_min, range_max]. Layouts of an R x C matrix: 0 row-major
// (element (r, c) at r * C + c), 1 transposed (at c * R + r).

#ifndef SPEECH_NEVO_CONFIG_MATRIX_H_
#define SPEECH_NEVO_CONFIG_MATRIX_H_

#include <cstddef>
#include <cstdint>

#include "speech/micro/data/aligned_array.h"
#include "speech/micro/data/data_struct.h"
#include "speech/micro/data/input_stream.h"

namespace nevo {

// Bytes per element: 4 for storage type 0, 1 for 1, and 0 for any other
// (invalid) value.
size_t StorageTypeSize(int32_t storage_type);

class ConfigMatrix {
 public:
  // One factor of a size expression, computed from the owner's fields.
  using Dimension = int64_t (*)(const speech_data::DataStruct& owner);

  // Zero range, layout 0, storage type 0, no values, no owner and a size of
  // 0 x 0.
  ConfigMatrix() = default;
  ConfigMatrix(ConfigMatrix&&) = default;
  ConfigMatrix& operator=(ConfigMatrix&&) = default;

  float range_min = 0.0f;
  float range_max = 0.0f;
  int32_t layout = 0;
  int32_t storage_type = 0;

  // Count() elements of the storage type, 16-byte aligned; null when empty.
  const void* values() const { return values_.data(); }
  void* mutable_values() { return values_.data(); }
  size_t values_size() const { return values_.size(); }

  int64_t Rows() const;
  int64_t Cols() const;
  int64_t Count() const { return Rows() * Cols(); }

  // Whether the values hold exactly Count() elements of a known storage type.
  bool MatchesSize() const;

  // Binds the matrix to its owner and size expression.
  void Bind(const speech_data::DataStruct* owner, Dimension rows, Dimension cols);

  // Binds the matrix and reads one SerializedNevoMatrix into it. False, after
  // a log line, for a matrix that already holds values, an unreadable
  // struct, a version other than 0, an unknown storage type, or a byte count
  // other than the size expression's.
  bool Load(const speech_data::DataStruct* owner, Dimension rows, Dimension cols,
            speech_data::InputStream* stream);

  // Replaces the values with an uninitialised buffer of Count() elements of
  // the storage type (none for 0). The storage type must be valid; a failed
  // allocation is fatal.
  void Allocate();

 private:
  speech_data::AlignedArray<uint8_t> values_;
  const speech_data::DataStruct* owner_ = nullptr;
  Dimension rows_ = nullptr;
  Dimension cols_ = nullptr;
};

}  // namespace nevo

#endif  // SPEECH_NEVO_CONFIG_MATRIX_H_
