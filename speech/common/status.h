// Status: the result of the search decoder's and the inference engine's
// operations.
//
//   Status s = Open(path);
//   if (s.code() < 0) LOG(ERROR) << s;   // "*** Error status speech::... ***"
//
// A code of 0 is success, a negative code an error registered with a
// namespace, a name and a description (speech/common/error_code.h); the
// printed form uses them. A failure may carry a message and a nested Status
// that explains it further. Copies share the message and the nested Status,
// which never change after construction, so a Status may be copied and read
// from any thread.

#ifndef SPEECH_COMMON_STATUS_H_
#define SPEECH_COMMON_STATUS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace speech {

namespace internal {

// The payload shared by the copies of one Status.
struct ErrorData {
  explicit ErrorData(std::string m) : message(std::move(m)) {}
  const std::string message;  // may be empty
};

}  // namespace internal

class Status {
 public:
  // Success (code 0) without a payload.
  Status() = default;
  // A payload with `message`; a null message is an empty one.
  explicit Status(int32_t code, const char* message = nullptr);
  Status(int32_t code, const std::string& message);
  // As above, explained further by `sub_result`, which prints after it.
  Status(int32_t code, const std::string& message, const Status& sub_result);

  int32_t code() const { return code_; }
  // The payload's message; empty without a payload.
  const std::string& message() const;
  // The nested Status, or null.
  const Status* sub_result() const { return sub_result_.get(); }

  // Writes "*** Error status <code text>: <message> ***\n" ("Success" for a
  // code of 0 or above, "<no msg>" for an empty message, no ": ..." without
  // a payload), then "With Sub-Res:\n" and the nested Status, recursively.
  // Verbose adds each code's description.
  void PrintTo(std::ostream* os, bool verbose) const;

 private:
  int32_t code_ = 0;
  std::shared_ptr<const internal::ErrorData> error_;
  std::shared_ptr<const Status> sub_result_;
};

// Status::PrintTo, not verbose.
std::ostream& operator<<(std::ostream& os, const Status& status);

}  // namespace speech

#endif  // SPEECH_COMMON_STATUS_H_
