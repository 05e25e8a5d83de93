// MicroData field kinds of the layer configurations' weight matrices: an
// array of stored matrices whose count comes from an earlier field, and an
// optional single matrix (one 0 byte when absent). Each may occur only once
// in a struct.

#ifndef SPEECH_NEVO_MATRIX_FIELDS_H_
#define SPEECH_NEVO_MATRIX_FIELDS_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "speech/micro/data/struct_schema.h"
#include "speech/nevo/config_matrix.h"

namespace nevo {

// A size-expression factor that is the owner's field Member.
template <typename T, auto Member>
int64_t FieldDimension(const speech_data::DataStruct& owner) {
  // The downcast is unchecked, so this may only be evaluated for an owner that really is a T.
  return static_cast<const T&>(owner).*Member;
}

// The factor for a side whose length is always 1, whatever the owner holds.
inline int64_t UnitDimension(const speech_data::DataStruct&) { return 1; }

// Logs a matrix field whose values no longer fit its size expression.
bool MatrixMatchesSize(const ConfigMatrix& matrix, const char* name);

// Builds the field as a set of closures over the member pointer and the size functions. They
// capture by value because they outlive this call, but name is kept as a bare pointer, so its text
// must live as long as the field.
template <typename T>
speech_data::Field<T> MatrixArray(
    uint8_t id, const char* name, std::vector<ConfigMatrix> T::*member,
    typename speech_data::NotDeduced<speech_data::CountExpression<T>>::type count,
    ConfigMatrix::Dimension rows, ConfigMatrix::Dimension cols,
    std::vector<const char*> deps) {
  speech_data::Field<T> field;
  field.id = id;
  field.name = name;
  field.deps = std::move(deps);
  field.once = true;
  field.reset = [member](T* s, T* fresh) { s->*member = std::move(fresh->*member); };
  field.read = [=](T* s, speech_data::InputStream* stream) {
    // The count is computed from the struct being filled, so the fields it depends on must already
    // be read. It is checked before the old matrices are cleared.
    const int64_t n = count(*s);
    if (!speech_data::CheckedCount(n, name)) return false;
    std::vector<ConfigMatrix>& matrices = s->*member;
    matrices.clear();
    // Grows by one matrix per successful load, so a large count in front of a short stream stops
    // at the first failure instead of allocating everything up front.
    for (int64_t i = 0; i < n; ++i) {
      matrices.emplace_back();
      if (!matrices.back().Load(s, rows, cols, stream)) return false;
    }
    return true;
  };
  field.check = [member, count, name](const T& s) {
    const std::vector<ConfigMatrix>& matrices = s.*member;
    // The count is compared first, then each matrix; an empty array with count 0 passes.
    if (!speech_data::ArrayMatchesCount(matrices.size(), count(s), name)) return false;
    for (const ConfigMatrix& matrix : matrices) {
      if (!MatrixMatchesSize(matrix, name)) return false;
    }
    return true;
  };
  field.allocate = [=](T* s) {
    const int64_t n = count(*s);
    if (!speech_data::CheckedCount(n, name)) return false;
    std::vector<ConfigMatrix>& matrices = s->*member;
    matrices.clear();
    matrices.resize(static_cast<size_t>(n));
    // Ties each new matrix to the owner and its size functions without reading any data.
    for (ConfigMatrix& matrix : matrices) matrix.Bind(s, rows, cols);
    return true;
  };
  return field;
}

// Like MatrixArray, but for a single matrix whose absence is represented by a null pointer.
template <typename T>
speech_data::Field<T> OptionalMatrix(uint8_t id, const char* name,
                                     std::unique_ptr<ConfigMatrix> T::*member,
                                     ConfigMatrix::Dimension rows,
                                     ConfigMatrix::Dimension cols,
                                     std::vector<const char*> deps) {
  speech_data::Field<T> field;
  field.id = id;
  field.name = name;
  field.deps = std::move(deps);
  field.once = true;
  field.reset = [member](T* s, T* fresh) { s->*member = std::move(fresh->*member); };
  field.read = [=](T* s, speech_data::InputStream* stream) {
    std::unique_ptr<ConfigMatrix>& matrix = s->*member;
    // Peek leaves the byte in the stream. A 0 means absent and is then consumed, so that the next
    // field starts at the right place; any other byte is left for Load. A present matrix therefore
    // cannot begin with a 0 byte.
    if (stream->Peek() == 0) {
      uint8_t none;
      matrix.reset();
      return stream->Read(&none, 1);
    }
    if (matrix == nullptr) matrix = std::make_unique<ConfigMatrix>();
    return matrix->Load(s, rows, cols, stream);
  };
  field.check = [member, name](const T& s) {
    const std::unique_ptr<ConfigMatrix>& matrix = s.*member;
    // An absent matrix is valid and skips the size check.
    return matrix == nullptr || MatrixMatchesSize(*matrix, name);
  };
  field.allocate = [=](T* s) {
    std::unique_ptr<ConfigMatrix>& matrix = s->*member;
    // Always creates a matrix, replacing an earlier one; after allocation the optional field
    // counts as present.
    matrix = std::make_unique<ConfigMatrix>();
    matrix->Bind(s, rows, cols);
    return true;
  };
  return field;
}

}  // namespace nevo

#endif  // SPEECH_NEVO_MATRIX_FIELDS_H_
