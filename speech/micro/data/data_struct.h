// Base of every struct stored in the MicroData encoding.

#ifndef SPEECH_MICRO_DATA_DATA_STRUCT_H_
#define SPEECH_MICRO_DATA_DATA_STRUCT_H_

#include "speech/micro/data/input_stream.h"
#include "speech/micro/data/output_stream.h"

namespace speech_data {

class DataStruct {
 public:
  virtual ~DataStruct() = default;

  // Reads one struct into the object, replacing its fields. Failures are
  // logged under the tag "MicroData"; a struct whose read failed is left
  // partly filled and must only be destroyed.
  virtual bool Read(InputStream* stream) = 0;

  // The format is read-only here: every struct returns false, writing
  // nothing.
  virtual bool Write(OutputStream* stream) = 0;
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_DATA_STRUCT_H_
