/*
 * Turns one text command into calls on the keyboard natives and their replies into one line of
 * JSON. A line is parsed and bounded before anything acts on it; touches are then clamped to the
 * keyboard and given the key they hit. The request order, the context version and the ranked
 * suggestions live on between commands: key press, decode and parse requests carry the next order
 * and the latest version, and their replies can move that version on. The field's text is not
 * tracked here but read back from the natives for each state.
 */
#include "tools/playground/engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "proto/keyboard-decoder.pb.h"
#include "tools/typing/eval/natives_adapter.h"
#include "tools/typing/random.h"
#include "util/timing/thread_seconds.h"
#include "util/utf8.h"

namespace playground {

namespace kd = keyboard::decoder;
namespace natives = keyboard::client::velmo5;

namespace {

// As many as the application's strip asks for.
constexpr int kCandidates = 10;

// Each space ends a field, so doubled or trailing spaces make empty fields that later fail the
// count or number checks. An empty line gives one empty field, which is why the caller may read
// fields[0] unchecked.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// A finite decimal number within [low, high], the whole field.
bool Number(const std::string& field, double low, double high, double* value) {
  if (field.empty() || field.size() > 32) return false;
  // strtod alone would also take leading blanks, "inf", "nan" and hexadecimal; this character set
  // shuts them out.
  for (const char c : field) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  char* end = nullptr;
  *value = std::strtod(field.c_str(), &end);
  // "1-2" passes the character check but strtod stops after the 1, so the end test refuses it;
  // "1e999" overflows to infinity and fails isfinite.
  return end == field.c_str() + field.size() && std::isfinite(*value) && *value >= low &&
         *value <= high;
}

// Reads three fields from `at` without checking that they exist, so the caller must have checked
// the field count first.
bool Point(const std::vector<std::string>& fields, size_t at, TracePoint* point) {
  return Number(fields[at], -kMaxCoordinate, kMaxCoordinate, &point->x) &&
         Number(fields[at + 1], -kMaxCoordinate, kMaxCoordinate, &point->y) &&
         Number(fields[at + 2], 0, kMaxTimeMs, &point->time_ms);
}

std::string Error(const std::string& message) {
  return "{\"ok\":false,\"error\":" + JsonString(message) + "}";
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// Changes the natives only; the caller must keep neural_ in step, since that is what the state
// reports.
void SetNeural(bool neural) {
  kd::DecoderExperimentParams experiment;
  experiment.set_use_neural_spatial_model(neural);
  natives::SetDecoderExperimentParams(experiment.SerializeAsString());
}

}  // namespace

// On false the command may be half filled, with its kind and some points set, so it is usable only
// after true.
bool ParseCommand(const std::string& line, Command* command, std::string* error) {
  *command = Command();
  // Checked before the split to bound the work. A full gesture of 2000 points has 2 + 3 x 2000 =
  // 6002 fields, which leaves about 21 bytes for each with its space.
  if (line.size() > kMaxCommandBytes) {
    *error = "command too long";
    return false;
  }
  const std::vector<std::string> fields = Fields(line);
  const std::string& name = fields[0];
  // The count includes the command's name, the message does not: arity(5) for a tap reports "tap
  // takes 4 fields".
  const auto arity = [&](size_t n) {
    if (fields.size() == n) return true;
    *error = name + " takes " + std::to_string(n - 1) + " fields";
    return false;
  };
  if (name == "layout" || name == "reset") {
    command->kind = name == "layout" ? Command::Kind::kLayout : Command::Kind::kReset;
    return arity(1);
  }
  if (name == "spatial") {
    command->kind = Command::Kind::kSpatial;
    if (!arity(2)) return false;
    if (fields[1] != "bikey" && fields[1] != "neural") {
      *error = "spatial takes bikey or neural";
      return false;
    }
    command->neural = fields[1] == "neural";
    return true;
  }
  if (name == "tap") {
    command->kind = Command::Kind::kTap;
    if (!arity(5)) return false;
    if (!Point(fields, 1, &command->tap)) {
      *error = "tap needs a point within the bounds";
      return false;
    }
    if (!Number(fields[4], 0, 1, &command->noise)) {
      *error = "tap needs a noise level from 0 to 1";
      return false;
    }
    return true;
  }
  if (name == "gesture") {
    command->kind = Command::Kind::kGesture;
    double count = 0;
    // The size test must come first, as it makes fields[1] exist. The count is read as a decimal,
    // so "1e3" means 1000 points, while "2.5" fails the floor comparison.
    if (fields.size() < 2 || !Number(fields[1], 2, kMaxGesturePoints, &count) ||
        count != std::floor(count)) {
      *error = "gesture needs a count of 2 to " + std::to_string(kMaxGesturePoints) + " points";
      return false;
    }
    const size_t n = static_cast<size_t>(count);
    // Two points need 2 + 3 x 2 = 8 fields. This must hold before the loop, where Point indexes
    // the fields unchecked.
    if (!arity(2 + 3 * n)) return false;
    command->trace.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // Point i starts at field 2 + 3i, so the second one reads fields 5 to 7. Equal times are
      // accepted; only a step back is refused.
      if (!Point(fields, 2 + 3 * i, &command->trace[i]) ||
          (i > 0 && command->trace[i].time_ms < command->trace[i - 1].time_ms)) {
        *error = "gesture point " + std::to_string(i + 1) + " is out of bounds or order";
        return false;
      }
    }
    return true;
  }
  *error = "unknown command";
  return false;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const char* p = text.data();
  int left = static_cast<int>(text.size());
  while (left > 0) {
    char32 c = 0;
    int length = 0;
    // A bad byte is replaced and skipped alone, so decoding resumes at the very next byte. The
    // length test guarantees that the loop moves on.
    if (!DecodeValidUTF8Codepoint(p, left, &c, &length) || length <= 0) {
      c = 0xFFFD;
      length = 1;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x2028 || c == 0x2029) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      char bytes[4];
      out.append(bytes, EncodeUTF8CodepointOrReplacement(c, bytes));
    }
    p += length;
    left -= length;
  }
  return out + "\"";
}

std::unique_ptr<Engine> Engine::Create(const std::string& model_path,
                                       const kd::KeyboardLayout& layout,
                                       const std::string& language, const std::string& region,
                                       uint64_t seed, std::string* error) {
  // Every touch is given the key it hits: a layout must have one.
  if (typing::KeyTable(layout).keys().empty()) {
    *error = "the layout has no key to type on";
    return nullptr;
  }
  if (!typing::ConfigureNatives(model_path, layout, language, region, "", error)) return nullptr;
  // Whether the switch offers the neural spatial model: the natives do not
  // tell, and quietly keep the bigram-key model when the model has no
  // network. The model's files are mapped, so the second load is cheap.
  struct stat status;
  // A path that stat cannot read counts as a file and goes to the file loader.
  const bool directory = stat(model_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  const std::unique_ptr<kd::fst::FstModel> probe =
      directory ? kd::fst::FstModel::LoadFromDirectory(model_path)
                : kd::fst::FstModel::LoadFromFile(model_path);
  // A probe that fails to load only turns the neural choice off; it does not fail the creation.
  const bool neural = probe != nullptr && probe->neural_spatial_model_data() != nullptr;
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<Engine> engine(new Engine(layout, neural, seed));
  // Starts the natives on an empty field and fetches the first suggestions; the JSON answer is
  // dropped.
  engine->Reset();
  return engine;
}

Engine::Engine(const kd::KeyboardLayout& layout, bool has_neural, uint64_t seed)
    : layout_(layout), keys_(layout), has_neural_(has_neural), seed_(seed) {}

std::string Engine::Handle(const std::string& line) {
  Command command;
  std::string error;
  if (!ParseCommand(line, &command, &error)) return Error(error);
  switch (command.kind) {
    case Command::Kind::kLayout:
      return Layout();
    case Command::Kind::kReset:
      return Reset();
    case Command::Kind::kTap:
      return Tap(command.tap, command.noise);
    case Command::Kind::kGesture:
      return Gesture(command.trace);
    case Command::Kind::kSpatial:
      return Spatial(command.neural);
  }
  return Error("unknown command");
}

std::string Engine::Layout() const {
  std::ostringstream out;
  out << "{\"ok\":true,\"width\":" << Fixed(keys_.width(), 2)
      << ",\"height\":" << Fixed(keys_.height(), 2)
      << ",\"neural\":" << (has_neural_ ? "true" : "false") << ",\"keys\":[";
  bool first = true;
  for (const kd::Key& key : layout_.key()) {
    // Keys without a positive code or an area, and excluded ones, are left out of the drawing.
    if (key.code() <= 0 || key.excluded() || key.width() <= 0 || key.height() <= 0) continue;
    std::string label = key.label();
    if (label.empty()) {
      // A key without a label shows its code as a character: code 97 gives "a".
      char bytes[4];
      label.assign(bytes, EncodeUTF8CodepointOrReplacement(key.code(), bytes));
    }
    out << (first ? "" : ",") << "{\"code\":" << key.code() << ",\"label\":" << JsonString(label)
        << ",\"x\":" << Fixed(key.x(), 2) << ",\"y\":" << Fixed(key.y(), 2)
        << ",\"width\":" << Fixed(key.width(), 2) << ",\"height\":" << Fixed(key.height(), 2)
        << "}";
    // Cleared only after a key is written, so skipped keys at the start leave no stray comma.
    first = false;
  }
  out << "]}";
  return out.str();
}

// Call it once for each request, in sending order: every call uses up a number, and the version is
// the one known at that moment.
kd::DecoderRequestMetadata Engine::NextMetadata() {
  kd::DecoderRequestMetadata metadata;
  metadata.set_request_order(++order_);
  metadata.set_decoder_context_version(version_);
  return metadata;
}

template <typename Diff>
void Engine::Apply(const Diff& diff) {
  // Zero or less is taken as no version given, and the old one stays.
  if (diff.input_context_version() > 0) version_ = diff.input_context_version();
  // Without a suggestion diff the earlier strip is kept, not emptied.
  if (!diff.has_suggestion_diff()) return;
  // What a space commits first, as the evaluation's natives row ranks.
  suggestions_.clear();
  // Two passes put autocorrections first and keep the decoder's order within each group: A, B
  // (autocorrection), C becomes B, A, C.
  for (const bool autocorrection : {true, false}) {
    for (const auto& candidate : diff.suggestion_diff().candidates()) {
      if (candidate.is_autocorrection() != autocorrection) continue;
      const std::string shown = typing::ShownText(candidate.text());
      if (!shown.empty()) suggestions_.push_back(shown);
    }
  }
}

void Engine::Decode(const kd::TouchData* touch) {
  kd::KeyboardDecoderRequest request;
  if (touch != nullptr) *request.mutable_touch_data() = *touch;
  request.set_num_candidates(kCandidates);
  *request.mutable_metadata() = NextMetadata();
  // The reply is a temporary that lasts until this statement ends, so Apply must copy what it
  // keeps.
  Apply(natives::Decode(request.SerializeAsString()).client_diff());
}

namespace {

// Processor and wall milliseconds of the natives' calls on this thread.
class Stopwatch {
 public:
  // Timing starts at construction and reading does not stop it. Work done on other threads shows
  // in the wall time but not in the processor time.
  Stopwatch() : cpu_(ThreadSeconds()), wall_(std::chrono::steady_clock::now()) {}
  double cpu_ms() const { return (ThreadSeconds() - cpu_) * 1e3; }
  double wall_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_)
        .count();
  }

 private:
  const double cpu_;
  const std::chrono::steady_clock::time_point wall_;
};

}  // namespace

std::string Engine::Reset() {
  const Stopwatch watch;
  kd::ParseInputContextRequest parse;
  parse.set_text_before_cursor("");
  *parse.mutable_metadata() = NextMetadata();
  const int32_t version = natives::ParseInputContext(parse.SerializeAsString())
                              .input_context_version();
  if (version > 0) version_ = version;
  // Needed because Apply keeps the old strip when the decode below brings no suggestion diff. The
  // order and tap counters run on across a reset.
  suggestions_.clear();
  // The strip of an empty field: the next words at a sentence's start.
  Decode(nullptr);
  return State(watch.cpu_ms(), watch.wall_ms(), "");
}

std::string Engine::Tap(const TracePoint& tap, double noise) {
  // Clamping first means a tap beyond the edge aims at a place on the keyboard.
  double x = keys_.ClampX(tap.x);
  double y = keys_.ClampY(tap.y);
  if (noise > 0) {
    // The simulator's tap noise: a Gaussian of `noise` sizes of the key
    // aimed at, one engine per tap.
    const typing::KeyRect& aimed = keys_.keys()[keys_.HitTest(x, y)];
    // The tap's number picks the draw, so the same seed and sequence of noisy taps repeat the same
    // offsets. Taps without noise do not advance the count.
    typing::Random random(seed_, ++taps_);
    const double gx = random.Gaussian();
    const double gy = random.Gaussian();
    // With noise 0.5, gx 1 and a key 40 wide, the tap moves 20 to the right, then is clamped
    // again.
    x = keys_.ClampX(x + noise * gx * aimed.width);
    y = keys_.ClampY(y + noise * gy * aimed.height);
  }
  // Tested anew because the noise may have carried the tap onto a neighbouring key.
  const typing::KeyRect& hit = keys_.keys()[keys_.HitTest(x, y)];
  kd::KeyPressRequest press;
  kd::TouchPoint* point = press.mutable_touch_data()->add_touch_points();
  point->set_action(kd::DOWN);
  point->set_pointer_id(0);
  point->set_x(static_cast<float>(x));
  point->set_y(static_cast<float>(y));
  // The parser's limit of one day, 86,400,000 ms, fits in 32 bits.
  point->set_time(static_cast<int32_t>(tap.time_ms));
  point->set_key_code(hit.code);
  *press.mutable_metadata() = NextMetadata();
  const Stopwatch watch;
  // The key press goes first: Apply takes its new version, which the decode that follows then
  // sends.
  Apply(natives::OnKeyPress(press.SerializeAsString()).client_diff());
  Decode(nullptr);
  // Read before State, whose own call to the natives must not count.
  const double cpu_ms = watch.cpu_ms(), wall_ms = watch.wall_ms();
  return State(cpu_ms, wall_ms,
               ",\"hit\":{\"code\":" + std::to_string(hit.code) + ",\"x\":" + Fixed(x, 2) +
                   ",\"y\":" + Fixed(y, 2) + "}");
}

std::string Engine::Gesture(const std::vector<TracePoint>& trace) {
  kd::TouchData touch;
  touch.set_is_gesture(true);
  // Relies on the parser's minimum of two points; an empty trace has no front.
  const double start = trace.front().time_ms;
  for (size_t i = 0; i < trace.size(); ++i) {
    const double x = keys_.ClampX(trace[i].x), y = keys_.ClampY(trace[i].y);
    kd::TouchPoint* point = touch.add_touch_points();
    point->set_action(i == 0 ? kd::DOWN : i + 1 == trace.size() ? kd::UP : kd::MOVE);
    point->set_pointer_id(0);
    point->set_x(static_cast<float>(x));
    point->set_y(static_cast<float>(y));
    // Times count from the first point: 5000 and 5016 become 0 and 16.
    point->set_time(static_cast<int32_t>(trace[i].time_ms - start));
    point->set_key_code(keys_.keys()[keys_.HitTest(x, y)].code);
  }
  const Stopwatch watch;
  Decode(&touch);
  const double cpu_ms = watch.cpu_ms(), wall_ms = watch.wall_ms();
  return State(cpu_ms, wall_ms, "");
}

std::string Engine::Spatial(bool neural) {
  if (neural && !has_neural_) return Error("this model has no neural spatial model");
  SetNeural(neural);
  // Set before the reset so that the state it returns names the new model.
  neural_ = neural;
  // The field is started afresh: the decoders were made again.
  return Reset();
}

std::string Engine::State(double cpu_ms, double wall_ms, const std::string& hit_fields) {
  const kd::GetInputContextResponse stored =
      natives::GetInputContext(kd::GetInputContextRequest().SerializeAsString());
  std::string field, composing;
  // Each span overwrites `composing`, so only the last one decides: an open word followed by a
  // separator leaves it empty.
  for (const kd::TextSpan& span : stored.input_context().spans()) {
    field += span.text();
    // The word being typed: the last span, not yet committed.
    composing = span.commit_id() == 0 && !span.is_separator() ? span.text() : "";
  }
  std::string out = "{\"ok\":true,\"field\":" + JsonString(field) +
                    ",\"composing\":" + JsonString(typing::ShownText(composing)) +
                    ",\"next_words\":" + (typing::ShownText(composing).empty() ? "true" : "false") +
                    ",\"candidates\":[";
  for (size_t i = 0; i < suggestions_.size(); ++i) {
    out += (i ? "," : "") + JsonString(suggestions_[i]);
  }
  // `hit_fields` is pasted in before the closing brace, so it must be empty or begin with a comma.
  out += "],\"cpu_ms\":" + Fixed(cpu_ms, 3) + ",\"wall_ms\":" + Fixed(wall_ms, 3) +
         ",\"spatial\":\"" + (neural_ ? "neural" : "bikey") + "\"" + hit_fields + "}";
  return out;
}

}  // namespace playground
