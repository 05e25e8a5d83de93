// A weight matrix as a network file stores it.

#ifndef SPEECH_NEVO_SERIALIZED_NEVO_MATRIX_H_
#define SPEECH_NEVO_SERIALIZED_NEVO_MATRIX_H_

#include <cstdint>

#include "speech/micro/data/aligned_array.h"
#include "speech/micro/data/struct_schema.h"

namespace nevo {

// Fields (id): version (1, must be 0), values_size (253, required),
// values (2, values_size bytes, required), storage_type (3, required),
// range_min (4), range_max (5), layout (6).
struct SerializedNevoMatrix : speech_data::SchemaStruct<SerializedNevoMatrix> {
  int16_t version = 0;
  uint32_t values_size = 0;
  speech_data::AlignedArray<uint8_t> values;
  uint32_t storage_type = 0;
  float range_min = 0.0f;
  float range_max = 0.0f;
  int32_t layout = 0;

  static const speech_data::StructSchema<SerializedNevoMatrix>& Schema();
};

}  // namespace nevo

#endif  // SPEECH_NEVO_SERIALIZED_NEVO_MATRIX_H_
