/*
 * Builds Status values and prints them with the names from the error code registry. Messages and
 * nested results sit behind shared pointers to const data, so copying a Status copies pointers,
 * not strings.
 */
#include "speech/common/status.h"

#include "speech/common/error_code.h"

namespace speech {

// std::string must not be built from a null pointer. A Status made from a code alone therefore has
// an empty payload and prints the no-message text, unlike a default one, which has no payload.
Status::Status(int32_t code, const char* message)
    : code_(code),
      error_(std::make_shared<const internal::ErrorData>(
          message == nullptr ? std::string() : std::string(message))) {}

Status::Status(int32_t code, const std::string& message)
    : code_(code),
      error_(std::make_shared<const internal::ErrorData>(message)) {}

// The nested Status is copied to the heap, so the caller's own may go away.
Status::Status(int32_t code, const std::string& message,
               const Status& sub_result)
    : code_(code),
      error_(std::make_shared<const internal::ErrorData>(message)),
      sub_result_(std::make_shared<const Status>(sub_result)) {}

const std::string& Status::message() const {
  // Never deleted, so the returned reference stays valid during exit.
  static const std::string* const kEmpty = new std::string();
  return error_ == nullptr ? *kEmpty : error_->message;
}

void Status::PrintTo(std::ostream* os, bool verbose) const {
  // A loop rather than recursion: a long chain of nested results must not
  // exhaust the stack.
  for (const Status* s = this; s != nullptr; s = s->sub_result()) {
    if (s != this) *os << "With Sub-Res:\n";
    *os << "*** " << (s->code_ < 0 ? "Error" : "Success") << " status "
        << (verbose ? ErrorCodeToVerboseString(s->code_)
                    : ErrorCodeToString(s->code_));
    if (s->error_ != nullptr) {
      *os << ": "
          << (s->error_->message.empty() ? std::string("<no msg>")
                                         : s->error_->message);
    }
    *os << " ***\n";
  }
}

std::ostream& operator<<(std::ostream& os, const Status& status) {
  status.PrintTo(&os, false);
  return os;
}

}  // namespace speech
