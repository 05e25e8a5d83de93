#include "tools/typing/eval/natives_adapter.h"

#include <ostream>

#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"

namespace typing {

namespace kd = keyboard::decoder;
namespace natives = keyboard::client::velmo5;

namespace {

// As many as the in-process row reads.
constexpr int kNativesCandidates = 10;

// Where RecordNativesExchanges sends the exchanges; null records nothing.
std::ostream* exchanges = nullptr;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

void Record(const char* native, const std::string& request, const std::string& response) {
  if (exchanges == nullptr) return;
  *exchanges << native << '\t' << Hex(request) << '\t' << Hex(response) << '\n';
}

// Calls a native that answers with a message, recording both sides' bytes
// as the JNI bridge would pass them.
template <typename Response>
Response Exchange(const char* native, Response (*call)(const std::string&),
                  const std::string& request) {
  Response response = call(request);
  Record(native, request, response.SerializeAsString());
  return response;
}

bool LoadModel(const kd::LanguageModelDescriptor& descriptor) {
  const std::string request = descriptor.SerializeAsString();
  const bool loaded = natives::LoadLanguageModel(request);
  Record("LoadLanguageModel", request, loaded ? "\x01" : "\x00");
  return loaded;
}

// A native without an answer.
void Send(const char* native, void (*call)(const std::string&), const std::string& request) {
  call(request);
  Record(native, request, "");
}

// Drops whatever the natives hold (after a failed Create: what it
// registered), so that they hold no decoder and no model: the main model
// cannot be unloaded on its own.
void ReleaseNatives() {
  natives::InstallNewDecoders();
  natives::InstallNewDynamicLmWrapper();
}

}  // namespace

void RecordNativesExchanges(std::ostream* out) { exchanges = out; }

std::string ShownText(const std::string& text) {
  const std::string shown = kd::runtime5::span_utils::RemoveZeroWidthSpaces(text);
  const size_t first = shown.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}

kd::KeyboardLanguageParams EvalLanguageParams(const std::string& language,
                                              const std::string& region) {
  // The application sends its language's character lists; those of the
  // runtime's tests stand for them, the space a character of its own, so
  // that the field's words are spans apart from the word typed after them.
  // The apostrophe and the hyphen join words in the languages evaluated
  // ("don't", "geht's", "well-known": the vocabularies hold such words), so
  // a tap on them stays in the word rather than ending it, and they are
  // letters of the language, so that a word holding one is still a word to
  // decode ("father'" is on its way to "father's").
  kd::KeyboardLanguageParams params = kd::runtime5::TestLanguageParams(language);
  std::string standalone;
  for (const char c : params.standalone_characters()) {
    if (c != '\'' && c != '-') standalone += c;
  }
  params.set_standalone_characters(standalone + " ");
  params.set_language_letters(params.language_letters() + "'-");
  if (!region.empty()) params.set_region(region);
  return params;
}

bool ConfigureNatives(const std::string& model_path, const kd::KeyboardLayout& layout,
                      const std::string& language, const std::string& region,
                      const std::string& user_lm_path, std::string* error) {
  // A row starts from natives that hold nothing of an earlier one.
  ReleaseNatives();
  kd::KeyboardDecoderParams params;
  *params.add_language_params() = EvalLanguageParams(language, region);
  const std::string create = params.SerializeAsString();
  natives::CreateOrResetDecoder(create);
  Record("CreateOrResetDecoder", create, "");
  Send("SetKeyboardLayout", natives::SetKeyboardLayout, layout.SerializeAsString());
  // Learning off: every sample is decoded by the same models, whatever the
  // samples before it committed.
  kd::KeyboardRuntimeParams runtime;
  runtime.set_track_input_context(true);
  runtime.set_max_context_length(200);
  runtime.set_max_history_depth(20);
  runtime.set_learning_enabled(false);
  runtime.set_enable_autocorrection(true);
  // As a keyboard showing next words in an empty composing region does.
  runtime.set_enable_next_word_prediction(true);
  Send("SetRuntimeParams", natives::SetRuntimeParams, runtime.SerializeAsString());
  kd::LanguageModelDescriptor descriptor;
  descriptor.set_type(kd::MAIN);
  descriptor.set_locale(region.empty() ? language : language + "-" + region);
  descriptor.set_file_path(model_path);
  if (!LoadModel(descriptor)) {
    *error = "the natives cannot load " + model_path;
    ReleaseNatives();
    return false;
  }
  if (!user_lm_path.empty()) {
    descriptor.set_type(kd::USER_HISTORY);
    descriptor.set_file_path(user_lm_path);
    if (!LoadModel(descriptor)) {
      *error = "the natives cannot load " + user_lm_path;
      ReleaseNatives();
      return false;
    }
  }
  return true;
}

std::unique_ptr<NativesKeyboardDecoder> NativesKeyboardDecoder::Create(
    const std::string& model_path, const kd::KeyboardLayout& layout, const std::string& language,
    const std::string& region, std::string* error, const std::string& user_lm_path) {
  if (!ConfigureNatives(model_path, layout, language, region, user_lm_path, error)) {
    return nullptr;
  }
  std::unique_ptr<NativesKeyboardDecoder> decoder(new NativesKeyboardDecoder);
  for (const kd::Key& key : layout.key()) {
    if (key.code() != ' ') continue;
    decoder->space_x_ = key.x();
    decoder->space_y_ = key.y();
  }
  if (!user_lm_path.empty()) decoder->name_ = "natives+user";
  return decoder;
}

std::string FieldText(const WordContext& context) {
  std::string text;
  for (const std::string& word : context.words) {
    // Sentence markers of the held-out text are not typed.
    if (word == "<s>" || word == "</s>") continue;
    text += word + " ";
  }
  return text;
}

kd::DecoderRequestMetadata NativesKeyboardDecoder::NextMetadata() {
  kd::DecoderRequestMetadata metadata;
  metadata.set_request_order(++order_);
  metadata.set_decoder_context_version(version_);
  return metadata;
}

void NativesKeyboardDecoder::Track(int32_t version) {
  if (version > 0) version_ = version;
}

void NativesKeyboardDecoder::Apply(const kd::ClientDiff& diff) {
  Track(diff.input_context_version());
  // A diff carries the suggestions only when they changed.
  if (!diff.has_suggestion_diff()) return;
  // The candidate autocorrection would apply is what a space commits: it
  // ranks first, the strip's others after it in their order (the strip may
  // show the typed text first).
  suggestions_.clear();
  for (const bool autocorrection : {true, false}) {
    for (const auto& candidate : diff.suggestion_diff().candidates()) {
      if (candidate.is_autocorrection() == autocorrection) {
        suggestions_.push_back(ShownText(candidate.text()));
      }
    }
  }
}

void NativesKeyboardDecoder::Start(const WordContext& context) {
  kd::ParseInputContextRequest parse;
  parse.set_text_before_cursor(FieldText(context));
  *parse.mutable_metadata() = NextMetadata();
  Track(Exchange("ParseInputContext", natives::ParseInputContext, parse.SerializeAsString())
            .input_context_version());
  field_ = parse.text_before_cursor();
  presses_ = 0;
  space_last_ = false;
  // A new field starts with an empty strip: a word whose decodes bring no
  // suggestions must not answer with the previous word's.
  suggestions_.clear();
}

std::string NativesKeyboardDecoder::WholeField() {
  const kd::GetInputContextResponse stored =
      Exchange("GetInputContext", natives::GetInputContext,
               kd::GetInputContextRequest().SerializeAsString());
  std::string text;
  for (const kd::TextSpan& span : stored.input_context().spans()) text += span.text();
  return text;
}

std::vector<std::string> AnswerAfterSpaceCommit(const std::string& field_at_start,
                                                const std::string& field,
                                                const std::vector<std::string>& before_space,
                                                const std::vector<std::string>& suggestions) {
  if (field.compare(0, field_at_start.size(), field_at_start) != 0) return suggestions;
  const std::string typed = ShownText(field.substr(field_at_start.size()));
  if (typed.empty()) return suggestions;
  std::vector<std::string> texts = {typed};
  for (const std::string& text : before_space) {
    if (text != typed) texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> NativesKeyboardDecoder::Update(const kd::TouchData& so_far) {
  kd::KeyboardDecoderRequest request;
  if (so_far.is_gesture()) {
    *request.mutable_touch_data() = so_far;
  } else {
    int downs = 0;
    for (const kd::TouchPoint& point : so_far.touch_points()) {
      if (point.action() != kd::DOWN || ++downs <= presses_) continue;
      space_last_ = point.key_code() == ' ';
      if (space_last_) before_space_ = suggestions_;
      kd::KeyPressRequest press;
      *press.mutable_touch_data()->add_touch_points() = point;
      *press.mutable_metadata() = NextMetadata();
      Apply(Exchange("OnKeyPress", natives::OnKeyPress, press.SerializeAsString()).client_diff());
    }
    presses_ = downs;
  }
  request.set_num_candidates(kNativesCandidates);
  *request.mutable_metadata() = NextMetadata();
  Apply(Exchange("Decode", natives::Decode, request.SerializeAsString()).client_diff());
  if (!so_far.is_gesture() && space_last_) {
    return AnswerAfterSpaceCommit(field_, WholeField(), before_space_, suggestions_);
  }
  return suggestions_;
}

void NativesKeyboardDecoder::PressSpace() {
  kd::KeyPressRequest press;
  kd::TouchPoint* point = press.mutable_touch_data()->add_touch_points();
  point->set_action(kd::DOWN);
  point->set_key_code(' ');
  point->set_x(space_x_);
  point->set_y(space_y_);
  *press.mutable_metadata() = NextMetadata();
  Apply(Exchange("OnKeyPress", natives::OnKeyPress, press.SerializeAsString()).client_diff());
  kd::KeyboardDecoderRequest request;
  request.set_num_candidates(kNativesCandidates);
  *request.mutable_metadata() = NextMetadata();
  Apply(Exchange("Decode", natives::Decode, request.SerializeAsString()).client_diff());
  // The next word's taps start a new count.
  presses_ = 0;
  space_last_ = false;
  field_ = WholeField();
}

std::vector<std::string> NativesKeyboardDecoder::Predict(const WordContext& context) {
  Start(context);
  kd::KeyboardDecoderRequest request;
  request.set_num_candidates(kNativesCandidates);
  *request.mutable_metadata() = NextMetadata();
  Apply(Exchange("Decode", natives::Decode, request.SerializeAsString()).client_diff());
  return suggestions_;
}

}  // namespace typing
