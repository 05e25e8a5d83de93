// Helpers for tests that check messages against hand-written wire bytes.

#ifndef PROTO_WIRE_TESTING_H_
#define PROTO_WIRE_TESTING_H_

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include <google/protobuf/message_lite.h>

namespace wire_testing {

// "08 96 01" -> the three bytes. Blanks are ignored.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (pending < 0) {
      pending = digit;
    } else {
      out.push_back(static_cast<char>(pending * 16 + digit));
      pending = -1;
    }
  }
  return out;
}

// The bytes as lower-case hex pairs separated by single spaces.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// One row of a wire table: `input` parses, the fields read as `check`
// says, and the message serializes to `output`.
struct WireCase {
  std::string name;
  std::function<std::unique_ptr<google::protobuf::MessageLite>()> make;
  std::string input;
  std::string output;
  std::function<void(const google::protobuf::MessageLite&)> check;
};

// Test names show the row's name rather than its bytes.
inline void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

template <typename T>
WireCase Row(std::string name, std::string input, std::string output,
             std::function<void(const T&)> check) {
  return {std::move(name), [] { return std::make_unique<T>(); },
          std::move(input), std::move(output),
          [check](const google::protobuf::MessageLite& m) {
            check(static_cast<const T&>(m));
          }};
}

}  // namespace wire_testing

#endif  // PROTO_WIRE_TESTING_H_
