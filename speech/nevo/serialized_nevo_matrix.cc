/*
 * Ties the field ids of a stored weight matrix to the struct's members, for reading and checking.
 */
#include "speech/nevo/serialized_nevo_matrix.h"

namespace nevo {

const speech_data::StructSchema<SerializedNevoMatrix>& SerializedNevoMatrix::Schema() {
  using speech_data::Required;
  using speech_data::Scalar;
  using S = SerializedNevoMatrix;
  // Built on first use and never deleted, so the returned reference stays valid.
  static const speech_data::StructSchema<S>* const schema = [] {
    auto* s = new speech_data::StructSchema<S>("SerializedNevoMatrix");
    s->Add(Scalar(1, "version", &S::version));
    s->Add(Required(Scalar(253, "values_size", &S::values_size)));
    // The length comes from values_size, which therefore has to precede the values in a file.
    s->Add(Required(speech_data::PrimitiveArray(
        2, "values", &S::values, [](const S& m) -> int64_t { return m.values_size; },
        {"values_size"})));
    s->Add(Required(Scalar(3, "storage_type", &S::storage_type)));
    s->Add(Scalar(4, "range_min", &S::range_min));
    s->Add(Scalar(5, "range_max", &S::range_max));
    s->Add(Scalar(6, "layout", &S::layout));
    s->Resolve();
    return s;
  }();
  return *schema;
}

}  // namespace nevo
