// Exactly-once initialisation of lazy singletons and registries.
//
//   base::OnceControl g_once;             // static storage: starts at 0
//   base::CallOnce(&g_once, InitTable);   // from any thread
//
// Every caller returns after the function has finished. A function must not
// call CallOnce on its own control word.

#ifndef BASE_CALL_ONCE_H_
#define BASE_CALL_ONCE_H_

#include <atomic>
#include <cstdint>

namespace base {

// The control word: 0 not run, kOnceRunning, kOnceWaiter (running and
// another thread waits), kOnceDone.
using OnceControl = std::atomic<uint32_t>;

constexpr uint32_t kOnceInit = 0;
constexpr uint32_t kOnceRunning = 0x65C2937B;
constexpr uint32_t kOnceWaiter = 0x05A308D2;
constexpr uint32_t kOnceDone = 0x3F2D8AB0;

namespace once_internal {
void CallOnceSlow(OnceControl* control, void (*function)(void*), void* arg);
}  // namespace once_internal

inline void CallOnceWithArg(OnceControl* control, void (*function)(void*),
                            void* arg) {
  if (control->load(std::memory_order_acquire) != kOnceDone) {
    once_internal::CallOnceSlow(control, function, arg);
  }
}

// `function` is anything callable without arguments: a function, a function
// pointer or a lambda (captures allowed).
template <typename Function>
inline void CallOnce(OnceControl* control, Function&& function) {
  if (control->load(std::memory_order_acquire) != kOnceDone) {
    auto call = [&function] { function(); };
    once_internal::CallOnceSlow(
        control, [](void* c) { (*static_cast<decltype(call)*>(c))(); }, &call);
  }
}

}  // namespace base

#endif  // BASE_CALL_ONCE_H_
