/*
 * Runs the keyboard decoder in a Java server process and speaks to it over a socket pair. A
 * request is an opcode byte and length-prefixed fields; an answer is a string count and
 * length-prefixed strings. Each request's answer is read before the next is sent, so the two sides
 * stay in step. Create() starts the server and sends 'C' with the setup; then Start() sends 'S'
 * with the field's text, and Update() sends 'G' for a gesture or 'T' for new taps, plus 'F' to
 * read the field back after a space. Create() returns its errors, while later failures end the
 * process.
 */
#include "tools/typing/eval/jvm_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/write_all.h"
#include "tools/typing/eval/natives_adapter.h"

// POSIX leaves this declaration to the program. Create() copies the list to give the server its
// own LD_PRELOAD.
extern char** environ;

namespace typing {

namespace kd = keyboard::decoder;

namespace {

// A decode of the largest preset takes milliseconds; the server's first
// answer waits for the JVM's start and the model's load.
constexpr int kAnswerTimeoutMs = 120000;

// Loops because a stream socket may deliver a message in pieces. The timeout covers each wait, not
// the whole message, so every piece restarts it. False on a timeout, an error or the peer's end of
// stream; a size of 0 succeeds without reading.
bool ReceiveAll(int fd, char* data, size_t size) {
  while (size > 0) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kAnswerTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Big-endian, four bytes: 300 is sent as 0, 0, 1, 44.
void PutLength(uint32_t length, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(length >> shift));
}

bool ReadLength(int fd, uint32_t* length) {
  // Unsigned, so that a byte of 128 or more is not sign-extended when the length is put together.
  unsigned char bytes[4];
  if (!ReceiveAll(fd, reinterpret_cast<char*>(bytes), 4)) return false;
  *length = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  return true;
}

}  // namespace

// Without the build's macros every string stays empty, and the empty `java` makes Create() refuse
// with an error.
JvmCommand BuildJvmCommand() {
  JvmCommand command;
#ifdef NL_EVAL_JAVA
  command.java = NL_EVAL_JAVA;
  command.signal_chaining_library = NL_EVAL_JSIG;
  command.class_path = NL_EVAL_CLASS_PATH;
  command.library_dir = NL_EVAL_LIBRARY_DIR;
#endif
  return command;
}

std::unique_ptr<JvmKeyboardDecoder> JvmKeyboardDecoder::Create(
    const JvmCommand& command, const std::string& crash_dir, const std::string& model_path,
    const kd::KeyboardLayout& layout, const std::string& language, const std::string& region,
    std::string* error) {
  if (command.java.empty()) {
    *error = "this typing_eval was built without a JVM for the jni row";
    return nullptr;
  }
  // An existing folder is fine, but parent folders are not made.
  if (mkdir(crash_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + crash_dir + ": " + std::strerror(errno);
    return nullptr;
  }
  int ends[2];
  // Close-on-exec matters: the server keeps only the copy dup2 puts on its descriptor 0, which
  // lacks the flag. If it also inherited our end, closing the socket here would never give it an
  // end of input.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls.
  const std::vector<std::string> args = {command.java,
                                         "-Djava.library.path=" + command.library_dir,
                                         "-cp",
                                         command.class_path,
                                         "typing.JniTypingServer",
                                         crash_dir};
  // These pointers, like those in envp, refer to strings held by the locals above, which must stay
  // alive and unchanged until the exec.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string preload = "LD_PRELOAD=" + command.signal_chaining_library;
  std::vector<char*> envp;
  for (char** variable = environ; *variable; ++variable) {
    // An inherited LD_PRELOAD is dropped, so the server preloads the chaining library or, when
    // none is set, nothing.
    if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) envp.push_back(*variable);
  }
  if (!command.signal_chaining_library.empty()) envp.push_back(const_cast<char*>(preload.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  if (pid == 0) {
    // Requests and answers travel both ways over the socket the server has
    // as its standard input. Its standard output is not theirs: the JVM
    // prints its own warnings there, so it joins the standard error it
    // shares with typing_eval.
    if (dup2(ends[1], 0) < 0 || dup2(2, 1) < 0) _exit(127);
    // execve does not search PATH, so `java` must be a path to the program.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With our copy of the server's end closed, a server that dies shows up as end of stream instead
  // of a full timeout.
  close(ends[1]);
  std::unique_ptr<JvmKeyboardDecoder> decoder(new JvmKeyboardDecoder);
  // From here the destructor owns the process and the socket, so the early returns below also stop
  // the server.
  decoder->pid_ = pid;
  decoder->socket_ = ends[0];
  std::vector<std::string> answer;
  // TryCall rather than Call, so that a failed start reaches the caller as an error. The last
  // field joins language and region, "en" and "US" to "en-US", or is the language alone when the
  // region is empty.
  if (!decoder->TryCall('C',
                        {layout.SerializeAsString(),
                         EvalLanguageParams(language, region).SerializeAsString(), model_path,
                         region.empty() ? language : language + "-" + region},
                        &answer, error)) {
    *error = "the JVM of the jni row (" + command.java + "): " + *error;
    return nullptr;
  }
  // An empty answer means success; otherwise the first string is the server's error.
  if (!answer.empty()) {
    *error = answer[0];
    return nullptr;
  }
  return decoder;
}

JvmKeyboardDecoder::~JvmKeyboardDecoder() {
  if (socket_ >= 0) close(socket_);  // the server reads the end of its input
  if (pid_ <= 0) return;
  int status = 0;
  // Up to 1000 checks 10 ms apart give the server about 10 s to end by itself; after that it is
  // killed and reaped, so no zombie is left.
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

// 'S' with the field "hi" goes out as S, 0, 0, 0, 2, h, i. The fields are not counted in the
// request, so each opcode has to imply how many follow. On failure `answer` may hold the strings
// read so far.
bool JvmKeyboardDecoder::TryCall(char opcode, const std::vector<std::string>& fields,
                                 std::vector<std::string>* answer, std::string* error) {
  std::string request(1, opcode);
  for (const std::string& field : fields) {
    PutLength(static_cast<uint32_t>(field.size()), &request);
    request += field;
  }
  answer->clear();
  uint32_t count = 0;
  if (!base::SendAll(socket_, request.data(), request.size()) || !ReadLength(socket_, &count)) {
    *error = "the server did not answer (it ended or took over " +
             std::to_string(kAnswerTimeoutMs / 1000) + " s; its errors are above)";
    return false;
  }
  // An answer is a candidate list: anything long is a broken stream.
  constexpr uint32_t kMaxStrings = 1000, kMaxBytes = 1 << 20;
  // Checked before any string is read, as is each size before its allocation, so a garbled length
  // cannot ask for a huge buffer.
  if (count > kMaxStrings) {
    *error = "the server answered " + std::to_string(count) + " strings";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!ReadLength(socket_, &size) || size > kMaxBytes) {
      *error = "the server's answer broke off";
      return false;
    }
    std::string text(size, '\0');
    if (!ReceiveAll(socket_, text.data(), size)) {
      *error = "the server's answer broke off";
      return false;
    }
    answer->push_back(std::move(text));
  }
  return true;
}

std::vector<std::string> JvmKeyboardDecoder::Call(char opcode,
                                                  const std::vector<std::string>& fields) {
  std::vector<std::string> answer;
  std::string error;
  if (!TryCall(opcode, fields, &answer, &error)) {
    std::fprintf(stderr, "typing_eval: jni row: %s\n", error.c_str());
    std::exit(1);
  }
  // Every string passes through ShownText here. Update() fetches the field's text through TryCall
  // and so gets it unconverted.
  for (std::string& text : answer) text = ShownText(text);
  return answer;
}

// Resetting presses_ makes the next Update() send its DOWN points from the first. before_space_
// can keep its old value, as it is read only after a space has set it again.
void JvmKeyboardDecoder::Start(const WordContext& context) {
  field_ = FieldText(context);
  Call('S', {field_});
  presses_ = 0;
  answer_.clear();
  space_last_ = false;
}

std::vector<std::string> JvmKeyboardDecoder::Update(const kd::TouchData& so_far) {
  if (so_far.is_gesture()) return answer_ = Call('G', {so_far.SerializeAsString()});
  // The new taps' key presses, then one decode request, as the natives row.
  kd::TouchData downs;
  int seen = 0;
  for (const kd::TouchPoint& point : so_far.touch_points()) {
    // `seen` counts DOWN points only. With presses_ at 2 and three DOWN points so far, the first
    // two are skipped and the third is sent.
    if (point.action() == kd::DOWN && ++seen > presses_) {
      *downs.add_touch_points() = point;
      space_last_ = point.key_code() == ' ';
      // Saved before the request below replaces answer_, because the space commit needs the answer
      // that stood before the space.
      if (space_last_) before_space_ = answer_;
    }
  }
  presses_ = seen;
  answer_ = Call('T', {downs.SerializeAsString()});
  if (!space_last_) return answer_;
  std::vector<std::string> field;
  std::string error;
  // `error` stays empty when the call worked but did not return exactly one string, which is how
  // the message below tells the cases apart.
  if (!TryCall('F', {}, &field, &error) || field.size() != 1) {
    std::fprintf(stderr, "typing_eval: jni row: %s\n",
                 error.empty() ? "the field's text came without one string" : error.c_str());
    std::exit(1);
  }
  // The result is returned but not stored: answer_ keeps the server's own answer for the next
  // call.
  return AnswerAfterSpaceCommit(field_, field[0], before_space_, answer_);
}

// An empty touch list sends no key press, so the server decodes on the context alone.
std::vector<std::string> JvmKeyboardDecoder::Predict(const WordContext& context) {
  Start(context);
  return Call('T', {kd::TouchData().SerializeAsString()});
}

}  // namespace typing
