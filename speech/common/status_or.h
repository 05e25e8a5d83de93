// StatusOr<T>: what an operation gives back, or the Status that says why it
// gives nothing.
//
//   StatusOr<std::unique_ptr<Model>> model = Build(inputs);
//   if (!model.ok()) return model.status();
//   Use(*model.value());
//
// It holds exactly one of the two: made from a value it is ok() and its
// status() is success; made from a Status, that Status must be an error
// (code below 0), which is fatal to break. Reading the value of one that is
// not ok() is fatal too.

#ifndef SPEECH_COMMON_STATUS_OR_H_
#define SPEECH_COMMON_STATUS_OR_H_

#include <optional>
#include <utility>

#include "base/logging.h"
#include "speech/common/status.h"

namespace speech {

template <typename T>
class StatusOr {
 public:
  // Implicit, so that an operation returns either a value or a Status.
  StatusOr(const T& value) : value_(value) {}       // NOLINT
  StatusOr(T&& value) : value_(std::move(value)) {}  // NOLINT
  StatusOr(Status status) : status_(std::move(status)) {  // NOLINT
    CHECK_LT(status_.code(), 0) << "StatusOr made from a success";
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  const T& value() const& {
    CHECK(ok()) << "StatusOr value read after an error";
    return *value_;
  }
  T& value() & {
    CHECK(ok()) << "StatusOr value read after an error";
    return *value_;
  }
  T&& value() && {
    CHECK(ok()) << "StatusOr value read after an error";
    return std::move(*value_);
  }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace speech

#endif  // SPEECH_COMMON_STATUS_OR_H_
