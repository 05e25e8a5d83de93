// The typing playground's decoder side: the keyboard decoder library's
// natives, set up and driven as the application drives them (the
// evaluation's natives row, natives_adapter.h), answering one command line
// with one JSON line. The playground's web server (server.py) is the only
// writer of these lines; it builds them from numbers it has checked, so no
// text from the page ever reaches the decoder as a command, a path or typed
// text: the page sends coordinates and the decoder makes the words.
//
// Commands, fields separated by single spaces:
//   layout                     the keys to draw
//   reset                      an empty field
//   tap X Y T S                a tap at (X, Y) at T ms, moved by the typing
//                              simulator's noise of level S (key sizes; 0: none)
//   gesture N X1 Y1 T1 ... XN YN TN
//                              a trace of N points, times in ms, not
//                              decreasing
//   spatial bikey|neural       the spatial model the decoder scores with
//
// Every answer is one line of JSON: {"ok":false,"error":"..."} for a line
// that is not a command (the error names the field, never echoes it), else
// "ok":true and, after taps, traces, resets and switches, the state the
// application would show: the field's text, the suggestion strip (what a
// space commits first), whether the strip holds next words (nothing
// composed), the key hit and the point after the noise, the processor and
// wall milliseconds the natives took on this thread, and the spatial model.

#ifndef TOOLS_PLAYGROUND_ENGINE_H_
#define TOOLS_PLAYGROUND_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "tools/typing/key_table.h"

namespace playground {

// Bounds of a command line: a trace of a few seconds has a few hundred
// points.
inline constexpr int kMaxGesturePoints = 2000;
inline constexpr size_t kMaxCommandBytes = 128 * 1024;
// Coordinates beyond this are refused rather than clamped: no keyboard is
// that large, so such a number is a fault of the sender.
inline constexpr double kMaxCoordinate = 100000;
inline constexpr double kMaxTimeMs = 24.0 * 3600 * 1000;

struct TracePoint {
  double x = 0;
  double y = 0;
  double time_ms = 0;
};

struct Command {
  enum class Kind { kLayout, kReset, kTap, kGesture, kSpatial };
  Kind kind = Kind::kLayout;
  TracePoint tap;
  double noise = 0;
  std::vector<TracePoint> trace;
  bool neural = false;
};

// False with `error` set for anything but one well-formed command within the
// bounds above.
bool ParseCommand(const std::string& line, Command* command, std::string* error);

// A JSON string literal of UTF-8 text; bytes that are not UTF-8 become
// U+FFFD, so the line stays JSON whatever the decoder returns.
std::string JsonString(const std::string& text);

class Engine {
 public:
  // Loads the model (a packed model file or decoder-ready directory) into
  // the process-wide natives for `language`/`region` ("en", "US") over the
  // layout, scoring with the bigram-key model; the neural spatial model can
  // be switched to when the model carries one. `seed` seeds the taps' noise.
  // Null with `error` set when the natives refuse the model. One engine per
  // process: the natives keep one registry.
  static std::unique_ptr<Engine> Create(const std::string& model_path,
                                        const keyboard::decoder::KeyboardLayout& layout,
                                        const std::string& language, const std::string& region,
                                        uint64_t seed, std::string* error);

  bool has_neural_spatial_model() const { return has_neural_; }

  // One command line in, one JSON line out (no newline).
  std::string Handle(const std::string& line);

 private:
  Engine(const keyboard::decoder::KeyboardLayout& layout, bool has_neural, uint64_t seed);

  std::string Layout() const;
  std::string Reset();
  std::string Tap(const TracePoint& tap, double noise);
  std::string Gesture(const std::vector<TracePoint>& trace);
  std::string Spatial(bool neural);
  // The state after a change, with the time its natives calls took.
  std::string State(double cpu_ms, double wall_ms, const std::string& hit_fields);

  keyboard::decoder::DecoderRequestMetadata NextMetadata();
  template <typename Diff>
  void Apply(const Diff& diff);
  // Sends a decode request without touch data, or with `touch` when given.
  void Decode(const keyboard::decoder::TouchData* touch);

  const keyboard::decoder::KeyboardLayout layout_;
  const typing::KeyTable keys_;
  const bool has_neural_;
  const uint64_t seed_;
  uint64_t taps_ = 0;
  bool neural_ = false;
  int64_t order_ = 0;
  int32_t version_ = 0;
  std::vector<std::string> suggestions_;
};

}  // namespace playground

#endif  // TOOLS_PLAYGROUND_ENGINE_H_
