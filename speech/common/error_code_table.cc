/*
 * Lists error codes with their namespace, name and description, and registers the whole list while
 * the program loads. The table is a compile-time constant, and the initialiser of g_registered
 * walks it from top to bottom, handing one row at a time to the registry. Each code must be
 * negative and differ from the rest, across namespaces too, or the process ends during load. The
 * order of initialisers between source files isn't fixed, so a load-time initialiser elsewhere
 * that formats one of these codes may still get its decimal number.
 */
#include "speech/common/error_code_table.h"

#include "speech/common/error_code.h"

namespace {

// One row of the table. It holds plain pointers to string literals rather than std::string, so the
// array can be constexpr and is ready before the initialiser below runs.
struct Registration {
  const char* name_space;
  // Need not be unique: INITIALIZATION_ERROR appears under both speech_decoder and parlo, told
  // apart by namespace and code. Nothing compares this text with the constant in the same row, so
  // a rename has to change both.
  const char* name;
  int32_t code;
  // Shown in verbose text and in the registry's fatal messages; an empty string would leave out
  // the parentheses.
  const char* description;
};

// In the order the library registers them at load.
constexpr Registration kRegistrations[] = {
    {"speech_decoder", "INITIALIZATION_ERROR", speech_decoder::INITIALIZATION_ERROR,
     "initialization error"},
    {"speech_decoder", "DECODER_GRAPH_SIZE_EXCEEDED",
     speech_decoder::DECODER_GRAPH_SIZE_EXCEEDED,
     "decoder graph size limit exceeded"},
    {"parlo", "INITIALIZATION_ERROR", parlo::INITIALIZATION_ERROR,
     "Initialization Error"},
    {"parlo", "FILE_READ_ERROR", parlo::FILE_READ_ERROR, "File Read Error"},
    {"parlo", "FILE_WRITE_ERROR", parlo::FILE_WRITE_ERROR, "File Write Error"},
    {"parlo", "BAD_PROTO_FILE", parlo::BAD_PROTO_FILE, "Bad Proto File"},
    {"parlo", "NOT_IMPLEMENTED", parlo::NOT_IMPLEMENTED, "Not implemented"},
    {"parlo", "CREATE_THREAD_FAILED", parlo::CREATE_THREAD_FAILED,
     "Create Thread Failed"},
    {"parlo", "JOIN_THREAD_FAILED", parlo::JOIN_THREAD_FAILED,
     "Join Thread Failed"},
    {"parlo", "THREADPOOL_SCHEDULE_FAILED", parlo::THREADPOOL_SCHEDULE_FAILED,
     "Threadpool Schedule Failed"},
    {"parlo", "THREADPOOL_ALREADY_SHUTDOWN", parlo::THREADPOOL_ALREADY_SHUTDOWN,
     "Threadpool already shutdown"},
    {"parlo", "INTERRUPTED", parlo::INTERRUPTED, "Thread interrupted"},
    {"parlo", "END_OF_STREAM", parlo::END_OF_STREAM, "End of Stream"},
    {"parlo", "STREAM_BROKEN", parlo::STREAM_BROKEN, "Stream Broken"},
    {"parlo", "STREAM_INVALID_NUM_OBJECTS", parlo::STREAM_INVALID_NUM_OBJECTS,
     "Invalid Number of Objects"},
    {"parlo", "STREAM_INVALID_FRAME_INDEX", parlo::STREAM_INVALID_FRAME_INDEX,
     "Invalid Frame Index"},
    {"parlo", "STREAM_INVALID_FRAME_DIMENSION",
     parlo::STREAM_INVALID_FRAME_DIMENSION, "Invalid Frame Dimension"},
    {"parlo", "STREAM_VALUES_DONT_MATCH", parlo::STREAM_VALUES_DONT_MATCH,
     "Values Don't Match"},
    {"parlo", "STREAM_OUT_OF_BOUND_FRAME", parlo::STREAM_OUT_OF_BOUND_FRAME,
     "Out of Bound Frame"},
    {"parlo", "STREAM_NOT_CONNECTABLE", parlo::STREAM_NOT_CONNECTABLE,
     "Stream Not Connectable"},
    {"parlo", "STREAM_NOT_FOUND", parlo::STREAM_NOT_FOUND, "Stream Not Found"},
    {"parlo", "DUPLICATE_STREAM", parlo::DUPLICATE_STREAM, "Duplicate Stream"},
    {"parlo", "BAD_STREAM_NAME", parlo::BAD_STREAM_NAME, "Bad Stream Name"},
    {"parlo", "UNEXPECTED_INPUT", parlo::UNEXPECTED_INPUT, "Unexpected Input"},
    {"parlo", "GENERIC_STREAM_FAILURE", parlo::GENERIC_STREAM_FAILURE,
     "Internal Stream Failure"},
    {"parlo", "STREAM_CANCELED", parlo::STREAM_CANCELED, "Stream Canceled"},
    {"parlo", "PULL_REQUEST", parlo::PULL_REQUEST,
     "ResultGenerator Requesting Pull from CombinedResultStream"},
    {"parlo", "UNREGISTERED_CLASS", parlo::UNREGISTERED_CLASS,
     "Unregistered Class"},
    {"parlo", "INVALID_PARAMETER", parlo::INVALID_PARAMETER,
     "Invalid Parameter"},
    {"parlo", "DUPLICATE_RESOURCE", parlo::DUPLICATE_RESOURCE,
     "Duplicate Resource"},
    {"parlo", "RESOURCE_NOT_DEFINED", parlo::RESOURCE_NOT_DEFINED,
     "Resource Not Defined"},
    {"parlo", "RESOURCE_TYPE_MISMATCH", parlo::RESOURCE_TYPE_MISMATCH,
     "Resource Type Mismatch"},
    {"parlo", "CLASS_TYPE_MISMATCH", parlo::CLASS_TYPE_MISMATCH,
     "Requested Type Does Not Match Actual Type"},
    {"parlo", "BAD_RECO_RESULT", parlo::BAD_RECO_RESULT,
     "Bad data in RecognitionResult"},
    {"parlo", "BAD_HYPOTHESIS0", parlo::BAD_HYPOTHESIS0,
     "Bad data in Hypothesis 0 of RecognitionResult"},
    {"parlo", "BAD_ALTERNATES", parlo::BAD_ALTERNATES,
     "Inconsistent data across alternates in Hypothesis 0"},
    {"parlo", "BAD_ALIGNMENTS", parlo::BAD_ALIGNMENTS,
     "Inconsistent data across alignments in Hypothesis 0"},
    {"parlo", "LOGGING_DISABLED", parlo::LOGGING_DISABLED,
     "Logging not enabled for request."},
    {"speech", "FILE_NOT_FOUND", speech::FILE_NOT_FOUND, "File Not Found Error"},
    {"speech", "MMAP_READ_ERROR", speech::MMAP_READ_ERROR,
     "MMAP File Read Error"},
};

// The lambda is called on the spot, and the bool exists to give that call a place to run at load
// time.
const bool g_registered = [] {
  for (const Registration& r : kRegistrations) {
    // The pointers become std::string arguments here, so a row must not hold a null.
    speech::RegisterErrorCode(r.name_space, r.name, r.code, r.description);
  }
  return true;
}();

}  // namespace
