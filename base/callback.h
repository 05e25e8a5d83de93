// Callbacks that produce a value: ResultCallback<R> is the interface, and
// NewPermanentCallback wraps a plain function without arguments in one that
// may run any number of times. Each callback carries a CallbackRunGuard,
// whose marker identifies a live callback.

#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include "base/callback_run_guard.h"

template <typename R>
class ResultCallback {
 public:
  ResultCallback() = default;
  ResultCallback(const ResultCallback&) = delete;
  ResultCallback& operator=(const ResultCallback&) = delete;
  virtual ~ResultCallback() = default;

  virtual R Run() = 0;

  const base::CallbackRunGuard& run_guard() const { return run_guard_; }

 private:
  base::CallbackRunGuard run_guard_;
};

namespace base {
namespace callback_internal {

// A function without arguments as a callback. With `del` true the callback
// deletes itself after its one run; with false it may run any number of
// times and its owner deletes it.
template <bool del, typename R>
class FunctionResultCallback_0_0 : public ResultCallback<R> {
 public:
  using Function = R (*)();

  explicit FunctionResultCallback_0_0(Function function) : function_(function) {}

  R Run() override {
    if (!del) return function_();
    R result = function_();
    delete this;
    return result;
  }

 private:
  Function function_;
};

}  // namespace callback_internal
}  // namespace base

template <typename R>
ResultCallback<R>* NewPermanentCallback(R (*function)()) {
  return new base::callback_internal::FunctionResultCallback_0_0<false, R>(function);
}

#endif  // BASE_CALLBACK_H_
