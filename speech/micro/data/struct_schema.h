// Table-driven reader of MicroData structs.
//
// A struct is one byte field_count followed by that many fields, each a byte
// field id and its value, in any order. All values are little-endian:
//   scalar            its bytes (bool and uint8 one byte, a bool true when
//                     non-zero);
//   primitive array   count elements, where count is an expression over
//                     fields read earlier; count 0 is the id alone, otherwise
//                     0-15 padding bytes first so that the first element
//                     starts at a multiple of 16 from the stream's origin;
//   struct array      count structs back to back (count 0: the id alone).
// Every struct is described once by a StructSchema: its fields with their
// ids, the fields each one needs to have been read before it, what an absent
// field means, and how its value is read. The schema also checks, after the
// last field, that every array holds exactly the element count that its
// count expression gives on the final field values, so that later code may
// index arrays by the struct's counts.
//
// Every failure is written to the Android log at error priority under the
// tag "MicroData" and makes the read return false; a failure inside a nested
// struct or array logs one line at each level on the way out.

#ifndef SPEECH_MICRO_DATA_STRUCT_SCHEMA_H_
#define SPEECH_MICRO_DATA_STRUCT_SCHEMA_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "speech/micro/data/aligned_array.h"
#include "speech/micro/data/data_struct.h"
#include "speech/micro/data/input_stream.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "MicroData values are copied byte for byte");

namespace speech_data {

// One line at error priority under the tag "MicroData".
void MicroDataError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads count elements of element_size bytes after the alignment padding into
// a new 16-byte-aligned buffer (*out; null for count 0). The buffer grows
// with the bytes that actually arrive, so a corrupt count cannot make the
// reader allocate much more than the stream holds.
bool ReadPrimitiveArray(InputStream* stream, uint64_t count, size_t element_size,
                        void** out);

template <typename E>
bool ReadPrimitiveArray(InputStream* stream, uint64_t count, AlignedArray<E>* out) {
  void* data = nullptr;
  if (!ReadPrimitiveArray(stream, count, sizeof(E), &data)) return false;
  out->Adopt(static_cast<E*>(data), static_cast<size_t>(count));
  return true;
}

// Structs by value, read one after another. The array grows as elements
// arrive, never ahead of the stream.
template <typename E>
bool ReadStructArray(InputStream* stream, uint64_t count, std::vector<E>* out) {
  out->clear();
  for (uint64_t i = 0; i < count; ++i) {
    out->emplace_back();
    if (!out->back().Read(stream)) {
      MicroDataError("Failed to read element %zu of a struct array", static_cast<size_t>(i));
      return false;
    }
  }
  return true;
}

// Owned structs, each made and read in turn.
template <typename E>
bool ReadStructPointerArray(InputStream* stream, uint64_t count,
                            std::vector<std::unique_ptr<E>>* out) {
  out->clear();
  for (uint64_t i = 0; i < count; ++i) {
    out->push_back(std::make_unique<E>());
    if (!out->back()->Read(stream)) {
      MicroDataError("Failed to read element %zu of a struct array", static_cast<size_t>(i));
      return false;
    }
  }
  return true;
}

// Element count of an array field over the struct's current fields, in 64
// bits so that products of 32-bit counts cannot overflow. A negative count is
// invalid input.
template <typename T>
using CountExpression = int64_t (*)(const T&);

// Keeps a parameter out of template argument deduction, so that a lambda can
// be passed where a CountExpression of the struct deduced elsewhere is due.
template <typename X>
struct NotDeduced {
  using type = X;
};

template <typename T>
struct Field {
  enum class Missing {
    kDefault,        // an absent field keeps its constructed value
    kRequired,       // "%s has not been set yet."
    kRequiredUnion,  // "Not implemented yet"
  };

  uint8_t id = 0;
  const char* name = "";
  // Fields that must have been read before this one, checked in this order.
  std::vector<const char*> deps;
  Missing missing = Missing::kDefault;
  // A field that may occur only once in a struct (matrices).
  bool once = false;
  // Whether read writes its own failure line instead of "Failed to read %s".
  bool logs_own_failure = false;
  // Moves the constructed value from a new struct into the struct.
  std::function<void(T*, T*)> reset;
  std::function<bool(T*, InputStream*)> read;
  // Checked after the last field whether the field was seen or not; logs its
  // own failure. May be empty.
  std::function<bool(const T&)> check;
  // Replaces the field's contents with storage for its count expression on
  // the current fields; logs its own failure. Empty for fields without an
  // allocation operation.
  std::function<bool(T*)> allocate;
};

template <typename T>
Field<T> Required(Field<T> field) {
  field.missing = Field<T>::Missing::kRequired;
  return field;
}

template <typename V>
bool ReadScalar(InputStream* stream, V* value) {
  static_assert(std::is_trivially_copyable<V>::value, "scalar fields are plain values");
  if constexpr (std::is_same<V, bool>::value) {
    uint8_t byte;
    if (!stream->Read(&byte, 1)) return false;
    *value = byte != 0;
    return true;
  } else {
    unsigned char bytes[sizeof(V)];
    if (!stream->Read(bytes, sizeof(V))) return false;
    memcpy(value, bytes, sizeof(V));
    return true;
  }
}

template <typename T, typename V>
Field<T> Scalar(uint8_t id, const char* name, V T::*member) {
  Field<T> field;
  field.id = id;
  field.name = name;
  field.reset = [member](T* s, T* fresh) { s->*member = fresh->*member; };
  field.read = [member](T* s, InputStream* stream) {
    return ReadScalar(stream, &(s->*member));
  };
  return field;
}

// Shared by the array kinds: the count of field name, or a logged failure.
bool CheckedCount(int64_t count, const char* name);
// After the last field: an array of size elements against its count.
bool ArrayMatchesCount(size_t size, int64_t count, const char* name);

template <typename T, typename E>
Field<T> PrimitiveArray(uint8_t id, const char* name, AlignedArray<E> T::*member,
                        typename NotDeduced<CountExpression<T>>::type count, std::vector<const char*> deps) {
  Field<T> field;
  field.id = id;
  field.name = name;
  field.deps = std::move(deps);
  field.reset = [member](T* s, T* fresh) { s->*member = std::move(fresh->*member); };
  field.read = [member, count, name](T* s, InputStream* stream) {
    const int64_t n = count(*s);
    if (!CheckedCount(n, name)) return false;
    (s->*member).Reset();
    return ReadPrimitiveArray(stream, static_cast<uint64_t>(n), &(s->*member));
  };
  field.check = [member, count, name](const T& s) {
    return ArrayMatchesCount((s.*member).size(), count(s), name);
  };
  field.allocate = [member, count, name](T* s) {
    const int64_t n = count(*s);
    if (n >= 0 && static_cast<uint64_t>(n) <= SIZE_MAX &&
        (s->*member).Allocate(static_cast<size_t>(n))) {
      return true;
    }
    MicroDataError("Failed to alloc %s", name);
    return false;
  };
  return field;
}

template <typename T, typename E>
Field<T> StructArray(uint8_t id, const char* name, std::vector<E> T::*member,
                     typename NotDeduced<CountExpression<T>>::type count, std::vector<const char*> deps) {
  Field<T> field;
  field.id = id;
  field.name = name;
  field.deps = std::move(deps);
  field.reset = [member](T* s, T* fresh) { s->*member = std::move(fresh->*member); };
  field.read = [member, count, name](T* s, InputStream* stream) {
    const int64_t n = count(*s);
    return CheckedCount(n, name) &&
           ReadStructArray(stream, static_cast<uint64_t>(n), &(s->*member));
  };
  field.check = [member, count, name](const T& s) {
    return ArrayMatchesCount((s.*member).size(), count(s), name);
  };
  return field;
}

template <typename T, typename E>
Field<T> StructPointerArray(uint8_t id, const char* name,
                            std::vector<std::unique_ptr<E>> T::*member,
                            typename NotDeduced<CountExpression<T>>::type count, std::vector<const char*> deps) {
  Field<T> field;
  field.id = id;
  field.name = name;
  field.deps = std::move(deps);
  field.reset = [member](T* s, T* fresh) { s->*member = std::move(fresh->*member); };
  field.read = [member, count, name](T* s, InputStream* stream) {
    const int64_t n = count(*s);
    return CheckedCount(n, name) &&
           ReadStructPointerArray(stream, static_cast<uint64_t>(n), &(s->*member));
  };
  field.check = [member, count, name](const T& s) {
    return ArrayMatchesCount((s.*member).size(), count(s), name);
  };
  return field;
}

template <typename T>
class StructSchema {
 public:
  // struct_name is the struct's name without its namespace, as the log lines
  // show it. prepare, when given, sets the fields whose read default differs
  // from their constructed value before the fields are read.
  explicit StructSchema(const char* struct_name, void (*prepare)(T*) = nullptr)
      : name_(struct_name), prepare_(prepare) {
    for (int16_t& index : by_id_) index = -1;
  }

  // Fields in declaration order, which is also the order in which absent
  // required fields are reported.
  void Add(Field<T> field) {
    CHECK_LT(by_id_[field.id], 0) << name_ << " field id " << int{field.id};
    by_id_[field.id] = static_cast<int16_t>(fields_.size());
    fields_.push_back(std::move(field));
  }

  // Binds dependencies to fields; call after the last Add.
  void Resolve() {
    deps_.clear();
    for (const Field<T>& field : fields_) {
      std::vector<int> indices;
      for (const char* dep : field.deps) indices.push_back(IndexOf(dep));
      deps_.push_back(std::move(indices));
    }
  }

  const char* name() const { return name_; }

  bool Read(T* s, InputStream* stream) const {
    CHECK_EQ(deps_.size(), fields_.size());
    {
      T fresh;
      for (const Field<T>& field : fields_) field.reset(s, &fresh);
    }
    if (prepare_ != nullptr) prepare_(s);

    uint8_t field_count;
    if (!stream->Read(&field_count, 1)) {
      MicroDataError("Failed to read field_count for %s", name_);
      return false;
    }
    std::bitset<256> seen;
    for (int i = 0; i < field_count; ++i) {
      uint8_t id;
      if (!stream->Read(&id, 1)) {
        MicroDataError("Failed to read field_id for %s", name_);
        return false;
      }
      const int index = by_id_[id];
      if (index < 0) {
        MicroDataError("Unknown field id %d in %s\n", id, name_);
        return false;
      }
      const Field<T>& field = fields_[index];
      for (const int dep : deps_[index]) {
        if (!seen[dep]) {
          MicroDataError("%s has not been set yet, but is a dependency for %s.",
                         fields_[dep].name, field.name);
          return false;
        }
      }
      if (field.once && seen[index]) {
        MicroDataError("%s occurs more than once in %s", field.name, name_);
        return false;
      }
      if (!field.read(s, stream)) {
        if (!field.logs_own_failure) MicroDataError("Failed to read %s", field.name);
        return false;
      }
      seen[index] = true;
    }

    for (size_t index = 0; index < fields_.size(); ++index) {
      const Field<T>& field = fields_[index];
      if (!seen[index] && field.missing == Field<T>::Missing::kRequired) {
        MicroDataError("%s has not been set yet.", field.name);
        return false;
      }
      if (!seen[index] && field.missing == Field<T>::Missing::kRequiredUnion) {
        MicroDataError("Not implemented yet");
        return false;
      }
      if (field.check && !field.check(*s)) return false;
    }
    return true;
  }

  // The allocation operation of the named field. A field without one is a
  // programming error.
  bool Allocate(T* s, const char* field_name) const {
    const Field<T>& field = fields_[IndexOf(field_name)];
    CHECK(field.allocate) << name_ << "." << field_name << " has no allocation";
    return field.allocate(s);
  }

 private:
  int IndexOf(const char* field_name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (strcmp(fields_[i].name, field_name) == 0) return static_cast<int>(i);
    }
    LOG(FATAL) << name_ << " has no field " << field_name;
    return -1;
  }

  const char* const name_;
  void (*const prepare_)(T*);
  std::vector<Field<T>> fields_;
  std::vector<std::vector<int>> deps_;
  int16_t by_id_[256];
};

// Gives a struct its Read through its schema, T::Schema(), and the write
// that this system never performs.
template <typename T>
class SchemaStruct : public DataStruct {
 public:
  bool Read(InputStream* stream) override {
    return T::Schema().Read(static_cast<T*>(this), stream);
  }
  bool Write(OutputStream*) override { return false; }
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_STRUCT_SCHEMA_H_
