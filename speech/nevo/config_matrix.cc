/*
 * Implements a matrix whose expected size comes from its owner's fields through two bound
 * functions. Load binds first, reads the stored form, then checks version, storage type and size
 * before it takes over range and layout. Allocate instead makes room for values to be filled in
 * later. The owner is kept as a pointer, so it must outlive the matrix's use of it.
 */
#include "speech/nevo/config_matrix.h"

#include "base/logging.h"
#include "speech/micro/data/struct_schema.h"
#include "speech/nevo/serialized_nevo_matrix.h"

namespace nevo {

size_t StorageTypeSize(int32_t storage_type) {
  switch (storage_type) {
    case 0:
      return 4;
    case 1:
      return 1;
    default:
      return 0;
  }
}

int64_t ConfigMatrix::Rows() const { return rows_ == nullptr ? 0 : rows_(*owner_); }

int64_t ConfigMatrix::Cols() const { return cols_ == nullptr ? 0 : cols_(*owner_); }

bool ConfigMatrix::MatchesSize() const {
  const size_t element = StorageTypeSize(storage_type);
  const int64_t count = Count();
  // The remainder check matters: 13 bytes of floats would otherwise pass for 3 elements. The count
  // is known not to be negative before the unsigned cast.
  return element != 0 && count >= 0 && values_.size() % element == 0 &&
         static_cast<uint64_t>(values_.size() / element) == static_cast<uint64_t>(count);
}

void ConfigMatrix::Bind(const speech_data::DataStruct* owner, Dimension rows,
                        Dimension cols) {
  owner_ = owner;
  rows_ = rows;
  cols_ = cols;
}

bool ConfigMatrix::Load(const speech_data::DataStruct* owner, Dimension rows,
                        Dimension cols, speech_data::InputStream* stream) {
  if (values_.data() != nullptr) {
    speech_data::MicroDataError("A matrix that holds values cannot be loaded again");
    return false;
  }
  Bind(owner, rows, cols);
  SerializedNevoMatrix stored;
  if (!stored.Read(stream)) return false;
  if (stored.version != 0) {
    LOG(INFO) << "Unknown version SerializedNevoMatrix version " << stored.version;
    return false;
  }
  // Set before the size check, because MatchesSize reads the element size from it.
  storage_type = static_cast<int32_t>(stored.storage_type);
  if (StorageTypeSize(storage_type) == 0) {
    LOG(ERROR) << "Unknown storage type " << stored.storage_type;
    return false;
  }
  values_ = std::move(stored.values);
  if (!MatchesSize()) {
    LOG(INFO) << "Loaded matrix does not match size expression";
    // Leaves the matrix empty, so a later Load is not refused for holding values.
    values_.Reset();
    return false;
  }
  range_min = stored.range_min;
  range_max = stored.range_max;
  layout = stored.layout;
  return true;
}

void ConfigMatrix::Allocate() {
  const size_t element = StorageTypeSize(storage_type);
  CHECK_NE(element, 0u) << "Unknown storage type " << storage_type;
  const int64_t count = Count();
  CHECK_GE(count, 0);
  values_.Reset();
  if (count == 0) return;
  // Keeps the byte size in the next line from wrapping to a small number.
  CHECK_LE(static_cast<uint64_t>(count), SIZE_MAX / element);
  values_.Allocate(static_cast<size_t>(count) * element);
  const void* values = values_.data();
  CHECK(values != nullptr);
}

}  // namespace nevo
