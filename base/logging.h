// Stream logging and fatal checks.
//
//   LOG(INFO) << "loaded " << n << " entries";    // also WARNING, ERROR, FATAL
//   VLOG(2) << "detail";                           // only when VlogLevel() >= 2
//   CHECK(p != nullptr) << "context";
//   CHECK_LT(i, size);                             // also EQ, NE, LE, GT, GE
//   Foo* foo = CHECK_NOTNULL(MaybeFoo());
//
// A statement's message becomes one line "file:line text\n" in the Android
// log (tag "native") and on standard error. A FATAL message or a failed check
// writes its line and aborts the process.
//
// OpenFst's <fst/log.h> defines a global LogMessage class and macros of the
// same names. This header includes it first and then replaces its macros, so
// that our code and OpenFst's inline code in the same translation unit both
// compile against (and log through) the macros below, whichever of the two
// headers a file includes first. Targets that link `base` also get this header
// force-included, so OpenFst code parsed before any explicit include uses the
// same macros (see README.md, "Logging and OpenFst").

#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <fst/log.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log_severity.h"

namespace base {

// Process-wide verbosity; VLOG(n) statements are written (as INFO) only when
// it is at least n. Nothing in the system raises it from 0.
int32_t VlogLevel();
void SetVlogLevel(int32_t level);

// Text of a failed comparison, or null when the comparison held. A non-null
// string is handed to the fatal message; the process then ends, so it is
// never freed.
struct CheckOpString {
  CheckOpString(std::string* str) : str_(str) {}  // NOLINT: implicit by design
  explicit operator bool() const { return str_ != nullptr; }
  std::string* str_;
};

// One log statement. Built on the caller's stack; its destructor writes the
// collected text (Flush) and aborts when the severity is FATAL.
class LogMessage {
 public:
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, LogSeverity severity);
  // Severity FATAL; the text starts with "Check failed: " + result + " ".
  LogMessage(const char* file, int line, const CheckOpString& result);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  // Writes the message to the Android log and to standard error; a FATAL
  // message adds the entry "terminating.\n". Later calls write nothing.
  void Flush();

  LogSeverity severity() const { return severity_; }

 private:
  const std::string file_;
  const char* const basename_;  // points into file_
  const int32_t line_;
  const LogSeverity severity_;
  std::ostringstream stream_;
  bool flushed_ = false;
};

// A FATAL LogMessage whose end never returns.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  LogMessageFatal(const char* file, int line, const CheckOpString& result);
  [[noreturn]] ~LogMessageFatal();
};

// Turns a streamed log statement into a void expression, so that a check can
// stand on either side of a conditional operator.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

// Writes one operand of a failed comparison: chars quoted (or by code when
// not printable), null pointers as "nullptr", enums by their value.
void WriteCheckOpChar(std::ostream* os, char c);
void WriteCheckOpNullptr(std::ostream* os);

namespace logging_internal {

template <typename T, typename = void>
struct IsStreamable : std::false_type {};
template <typename T>
struct IsStreamable<T, std::void_t<decltype(std::declval<std::ostream&>()
                                            << std::declval<const T&>())>>
    : std::true_type {};

}  // namespace logging_internal

template <typename T>
void MakeCheckOpValueString(std::ostream* os, const T& v) {
  if constexpr (std::is_pointer_v<T>) {
    if (v == nullptr) {
      WriteCheckOpNullptr(os);
    } else {
      (*os) << v;
    }
  } else if constexpr (std::is_enum_v<T> &&
                       !logging_internal::IsStreamable<T>::value) {
    (*os) << static_cast<std::underlying_type_t<T>>(v);
  } else {
    (*os) << v;
  }
}
inline void MakeCheckOpValueString(std::ostream* os, char v) {
  WriteCheckOpChar(os, v);
}
inline void MakeCheckOpValueString(std::ostream* os, signed char v) {
  WriteCheckOpChar(os, static_cast<char>(v));
}
inline void MakeCheckOpValueString(std::ostream* os, unsigned char v) {
  WriteCheckOpChar(os, static_cast<char>(v));
}
inline void MakeCheckOpValueString(std::ostream* os, std::nullptr_t) {
  WriteCheckOpNullptr(os);
}

// Builds "text (a vs. b)" for a failed comparison.
class CheckOpMessageBuilder {
 public:
  // Starts the text with exprtext + " (".
  explicit CheckOpMessageBuilder(const char* exprtext);
  ~CheckOpMessageBuilder();
  CheckOpMessageBuilder(const CheckOpMessageBuilder&) = delete;
  CheckOpMessageBuilder& operator=(const CheckOpMessageBuilder&) = delete;

  // Where the first value goes.
  std::ostream* stream() { return stream_; }
  // Writes " vs. " and returns where the second value goes.
  std::ostream* BeginSecondValue();
  // Writes ")" and returns the whole text as a new heap string.
  std::string* Finish();

 private:
  std::ostringstream* stream_;
};

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2,
                               const char* exprtext) {
  CheckOpMessageBuilder builder(exprtext);
  MakeCheckOpValueString(builder.stream(), v1);
  MakeCheckOpValueString(builder.BeginSecondValue(), v2);
  return builder.Finish();
}

// The common instances are compiled once, in logging.cc.
extern template std::string* MakeCheckOpString<int, int>(const int&,
                                                         const int&,
                                                         const char*);
extern template std::string* MakeCheckOpString<int64_t, int>(const int64_t&,
                                                             const int&,
                                                             const char*);
extern template std::string* MakeCheckOpString<int, int64_t>(const int&,
                                                             const int64_t&,
                                                             const char*);
extern template std::string* MakeCheckOpString<std::string, std::string>(
    const std::string&, const std::string&, const char*);

namespace logging_internal {

template <typename T>
constexpr bool kIsCheckInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <typename T1, typename T2>
constexpr bool kMixedSignIntegers =
    kIsCheckInteger<T1> && kIsCheckInteger<T2> &&
    std::is_signed_v<T1> != std::is_signed_v<T2>;

// Compares a signed and an unsigned integer by their values (-1 < 0u), where
// the built-in operators would convert -1 to a huge unsigned number. Returns
// <0, 0 or >0.
template <typename T1, typename T2>
constexpr int CompareMixedSign(T1 a, T2 b) {
  if constexpr (std::is_signed_v<T1>) {
    if (a < 0) return -1;
  } else {
    if (b < 0) return 1;
  }
  const uintmax_t ua = static_cast<uintmax_t>(a);
  const uintmax_t ub = static_cast<uintmax_t>(b);
  return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

}  // namespace logging_internal

// One comparison function per operator: null when `v1 op v2` holds, else the
// text of the failure. Integers of mixed signedness compare by value (so
// CHECK_LT(-1, v.size()) holds). The (int, int) overloads let enumerators and
// literals compare without naming their types.
#define NL_DEFINE_CHECK_OP_IMPL(name, op)                                    \
  template <typename T1, typename T2>                                        \
  inline std::string* name##Impl(const T1& v1, const T2& v2,                 \
                                 const char* exprtext) {                     \
    bool holds;                                                              \
    if constexpr (logging_internal::kMixedSignIntegers<T1, T2>) {            \
      holds = logging_internal::CompareMixedSign(v1, v2) op 0;               \
    } else {                                                                 \
      holds = (v1 op v2);                                                    \
    }                                                                        \
    if (__builtin_expect(holds, 1)) return nullptr;                          \
    return MakeCheckOpString(v1, v2, exprtext);                              \
  }                                                                          \
  inline std::string* name##Impl(int v1, int v2, const char* exprtext) {     \
    return name##Impl<int, int>(v1, v2, exprtext);                           \
  }

NL_DEFINE_CHECK_OP_IMPL(Check_EQ, ==)
NL_DEFINE_CHECK_OP_IMPL(Check_NE, !=)
NL_DEFINE_CHECK_OP_IMPL(Check_LE, <=)
NL_DEFINE_CHECK_OP_IMPL(Check_LT, <)
NL_DEFINE_CHECK_OP_IMPL(Check_GE, >=)
NL_DEFINE_CHECK_OP_IMPL(Check_GT, >)
#undef NL_DEFINE_CHECK_OP_IMPL

// Returns `t` when it is not null; otherwise a fatal "Check failed: " + names
// + " ". CHECK_NOTNULL passes names as "'expr' Must be non NULL".
template <typename T>
T CheckNotNull(const char* file, int line, const char* names, T&& t) {
  if (__builtin_expect(t == nullptr, 0)) {
    LogMessageFatal(file, line, CheckOpString(new std::string(names)));
  }
  return std::forward<T>(t);
}

}  // namespace base

// Replace OpenFst's macros (see the top of this file). Its DCHECKs, which
// expand to assert(), are replaced too so that ours can stream.
#undef LOG
#undef VLOG
#undef CHECK
#undef CHECK_EQ
#undef CHECK_NE
#undef CHECK_LE
#undef CHECK_LT
#undef CHECK_GE
#undef CHECK_GT
#undef DCHECK
#undef DCHECK_EQ
#undef DCHECK_NE
#undef DCHECK_LE
#undef DCHECK_LT
#undef DCHECK_GE
#undef DCHECK_GT

#define NL_LOG_INFO ::base::LogMessage(__FILE__, __LINE__, ::base::INFO)
#define NL_LOG_WARNING ::base::LogMessage(__FILE__, __LINE__, ::base::WARNING)
#define NL_LOG_ERROR ::base::LogMessage(__FILE__, __LINE__, ::base::ERROR)
#define NL_LOG_FATAL ::base::LogMessageFatal(__FILE__, __LINE__)

// An expression of type std::ostream&, so that OpenFst's
// `cond ? LOG(FATAL) : LOG(ERROR)` keeps compiling.
#define LOG(severity) NL_LOG_##severity.stream()

#define VLOG(level)                                         \
  !(::base::VlogLevel() >= (level))                         \
      ? (void)0                                             \
      : ::base::LogMessageVoidify() & LOG(INFO)

#define CHECK(condition)                                    \
  __builtin_expect(!!(condition), 1)                        \
      ? (void)0                                             \
      : ::base::LogMessageVoidify() &                       \
            LOG(FATAL) << "Check failed: " #condition " "

#define NL_CHECK_OP(name, op, val1, val2)                                  \
  while (::base::CheckOpString nl_check_op_result =                        \
             ::base::Check##name##Impl((val1), (val2),                     \
                                       #val1 " " #op " " #val2))           \
  ::base::LogMessageFatal(__FILE__, __LINE__, nl_check_op_result).stream()

#define CHECK_EQ(val1, val2) NL_CHECK_OP(_EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) NL_CHECK_OP(_NE, !=, val1, val2)
#define CHECK_LE(val1, val2) NL_CHECK_OP(_LE, <=, val1, val2)
#define CHECK_LT(val1, val2) NL_CHECK_OP(_LT, <, val1, val2)
#define CHECK_GE(val1, val2) NL_CHECK_OP(_GE, >=, val1, val2)
#define CHECK_GT(val1, val2) NL_CHECK_OP(_GT, >, val1, val2)

#define CHECK_NOTNULL(val) \
  ::base::CheckNotNull(__FILE__, __LINE__, "'" #val "' Must be non NULL", (val))

// Debug checks: as the checks above in debug builds; in NDEBUG builds the
// operands are neither evaluated nor compiled, as with OpenFst's assert().
#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#else
#define NL_DCHECK_NOP \
  true ? (void)0 : ::base::LogMessageVoidify() & LOG(INFO)
#define DCHECK(condition) NL_DCHECK_NOP
#define DCHECK_EQ(val1, val2) NL_DCHECK_NOP
#define DCHECK_NE(val1, val2) NL_DCHECK_NOP
#define DCHECK_LE(val1, val2) NL_DCHECK_NOP
#define DCHECK_LT(val1, val2) NL_DCHECK_NOP
#define DCHECK_GE(val1, val2) NL_DCHECK_NOP
#define DCHECK_GT(val1, val2) NL_DCHECK_NOP
#endif

#endif  // BASE_LOGGING_H_
