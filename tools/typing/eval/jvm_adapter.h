// The keyboard decoder through a real JVM as a word decoder of the harness:
// the row "jni". A JVM cannot live in typing_eval's own process (it links
// the runtime statically, and the library loaded into the JVM would register
// the same full protobuf schemas a second time, which protobuf refuses), so
// the JVM runs the Java driver of the natives as a process of its own
// (javatests' typing.JniTypingServer) and the adapter speaks to it over a
// socket: the DOWN points of new taps, which the driver sends as key
// presses followed by one decode request; a gesture whole; the field's text
// at a word's start (next words are a decode request with no new tap). The driver is the one the JVM tests and
// the demo type through, the language, layout and runtime settings are the
// natives row's, so the two rows answer alike and differ in time by the
// JVM's byte-array copies, its protobuf code and the socket's round trip.
//
// The server's process ends with the adapter.

#ifndef TOOLS_TYPING_EVAL_JVM_ADAPTER_H_
#define TOOLS_TYPING_EVAL_JVM_ADAPTER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "proto/keyboard.pb.h"
#include "tools/typing/eval/word_decoder.h"

namespace typing {

// What starts the server: the JVM, the library its natives preload so that
// the decoder's crash handlers chain behind the JVM's, the class path and
// the folder holding libvelmodecoder.
struct JvmCommand {
  std::string java;
  std::string signal_chaining_library;
  std::string class_path;
  std::string library_dir;
};

// The host build's JVM and folders (set when typing_eval is built).
JvmCommand BuildJvmCommand();

class JvmKeyboardDecoder : public WordDecoderInterface {
 public:
  // As NativesKeyboardDecoder::Create, the natives run by the server that
  // `command` starts; its crash reports go to `crash_dir` (made if missing).
  // Null with `error` set when the server cannot start or refuses the model.
  static std::unique_ptr<JvmKeyboardDecoder> Create(
      const JvmCommand& command, const std::string& crash_dir, const std::string& model_path,
      const keyboard::decoder::KeyboardLayout& layout, const std::string& language,
      const std::string& region, std::string* error);
  ~JvmKeyboardDecoder() override;

  std::string name() const override { return "jni"; }
  bool works_on_calling_thread() const override { return false; }
  bool decodes_gestures() const override { return true; }
  bool uses_context() const override { return true; }
  bool incremental() const override { return true; }
  bool predicts() const override { return true; }

  void Start(const WordContext& context) override;
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  std::vector<std::string> Predict(const WordContext& context) override;

 private:
  JvmKeyboardDecoder() = default;

  // Sends a request and reads its answer. The server gone or answering
  // nonsense ends typing_eval: a row that went on empty would report
  // figures the decoder never produced.
  std::vector<std::string> Call(char opcode, const std::vector<std::string>& fields);
  bool TryCall(char opcode, const std::vector<std::string>& fields,
               std::vector<std::string>* answer, std::string* error);

  pid_t pid_ = -1;
  int socket_ = -1;
  // DOWN points of the current word already sent.
  int presses_ = 0;
  // As the natives row: the field's text before the word, the last answer,
  // and whether the last tap was the space bar with the answer before it.
  std::string field_;
  std::vector<std::string> answer_;
  bool space_last_ = false;
  std::vector<std::string> before_space_;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_JVM_ADAPTER_H_
