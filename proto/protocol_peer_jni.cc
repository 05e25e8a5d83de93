// Test-only JNI peer of keyboard.decoder.ProtocolPeer (javatests): lets the
// JVM tests hand messages to the generated C++ code and back, the way the
// decoder's natives exchange them.

#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "proto/keyboard-decoder.pb.h"
#include "tools/keyboard_messages/sample_requests.h"

namespace {

using keyboard::decoder::KeyboardDecoderRequest;

// Hands decoder requests between Java and the C++ message class: one entry point builds a sample
// request, one parses and rewrites the bytes it gets, and one renders them as text. Data crosses
// the JNI boundary as copied byte arrays, so no Java memory stays pinned and calls share no state.
// The two that take bytes go through ParseRequest first, and bytes that fail there come back to
// Java as null.
jbyteArray ToJavaBytes(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;  // OutOfMemoryError is pending.
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// False when the bytes are not a well-formed request.
bool ParseRequest(JNIEnv* env, jbyteArray bytes,
                  KeyboardDecoderRequest* request) {
  if (bytes == nullptr) return false;
  const jsize length = env->GetArrayLength(bytes);
  std::string buffer(static_cast<size_t>(length), '\0');
  // With an empty array &buffer[0] is the string's terminator and nothing is copied over it.
  env->GetByteArrayRegion(bytes, 0, length,
                          reinterpret_cast<jbyte*>(&buffer[0]));
  return request->ParseFromString(buffer);
}

// Gives the bit pattern in decimal, so a comparison is exact and free of float formatting: 1.5f is
// 0x3FC00000, printed as 1069547520.
std::string FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

// What the C++ side read, in the form ProtocolPeerTest expects.
std::string Describe(const KeyboardDecoderRequest& request) {
  const auto& points = request.touch_data().touch_points();
  const auto& context = request.input_context();
  std::string out = "candidates=" + std::to_string(request.num_candidates());
  out += " gesture=" + std::to_string(request.touch_data().is_gesture());
  out += " points=" + std::to_string(points.size());
  if (!points.empty()) {
    // Only the first and last points are printed; a single point appears twice.
    for (const auto* point : {&points[0], &points[points.size() - 1]}) {
      out += " [action=" + std::to_string(point->action());
      out += " x=" + FloatBits(point->x()) + " y=" + FloatBits(point->y());
      out += " time=" + std::to_string(point->time());
      out += " key=" + std::to_string(point->key_code()) + "]";
    }
  }
  // The count includes unspecified spans, which the loop skips, so it can exceed the number
  // listed.
  out += " spans=" + std::to_string(context.spans_size());
  for (const auto& span : context.spans()) {
    if (span.type() != keyboard::decoder::SPAN_TYPE_UNSPECIFIED) {
      out += " " + std::to_string(span.type()) + ":" + span.text();
    }
  }
  out += " composing=" + std::to_string(context.start_of_composing_span_index()) +
         ".." + std::to_string(context.end_of_composing_span_index());
  out += " revertible=" + std::to_string(context.revertible_span_index());
  out += " order=" + std::to_string(request.metadata().request_order());
  out += " version=" + std::to_string(request.metadata().decoder_context_version());
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL
Java_keyboard_decoder_ProtocolPeer_sampleGestureDecodeRequest(
    JNIEnv* env, jclass, jint points, jint spans) {
  // Too small a request is refused with null and no pending exception.
  if (points < 2 || spans < 1) return nullptr;
  return ToJavaBytes(env, keyboard_messages::MakeGestureDecodeRequest(points, spans)
                              .SerializeAsString());
}

JNIEXPORT jbyteArray JNICALL
Java_keyboard_decoder_ProtocolPeer_reserializeDecodeRequest(
    JNIEnv* env, jclass, jbyteArray bytes) {
  KeyboardDecoderRequest request;
  if (!ParseRequest(env, bytes, &request)) return nullptr;
  // Written from the parsed message, so the bytes may differ from the input, for example in field
  // order.
  return ToJavaBytes(env, request.SerializeAsString());
}

JNIEXPORT jstring JNICALL Java_keyboard_decoder_ProtocolPeer_describeDecodeRequest(
    JNIEnv* env, jclass, jbyteArray bytes) {
  KeyboardDecoderRequest request;
  if (!ParseRequest(env, bytes, &request)) return nullptr;
  // Texts here are ASCII, so modified UTF-8 equals UTF-8.
  return env->NewStringUTF(Describe(request).c_str());
}

}  // extern "C"
