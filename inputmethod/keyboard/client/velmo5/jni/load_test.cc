// Loads a library linked exactly like libvelmodecoder and asks it what its
// load-time initialisers registered, before any JNI call.

#include <dlfcn.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

TEST(VelmodecoderLoadTest, RegistrationsExistBeforeInitialisation) {
  // Never closed: what it registered points into it.
  void* library = dlopen(VELMODECODER_LOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Findings = const char* (*)();
  auto findings = reinterpret_cast<Findings>(dlsym(library, "VelmodecoderLoadFindings"));
  ASSERT_NE(findings, nullptr) << dlerror();
  const std::string text = findings();
  EXPECT_EQ(text,
            "error codes speech_decoder: ok\n"
            "error codes parlo: ok\n"
            "error codes speech: ok\n"
            "backtrace 0: ok\n"
            "backtrace 1: ok\n"
            "prospective backtrace 8: ok\n"
            "backtrace 5: ok\n"
            "backtrace 4: ok\n"
            "backtrace 8: ok\n"
            "compact_olabel_lookahead: ok\n"
            "lexicon FST types: ok\n"
            "compact LM FST types: ok\n"
            "half-float limits: ok\n"
            "vector FST of standard lattice arcs: ok\n"
            "vector FST of log lattice arcs: ok\n"
            "keyboard_fst_decoder_params: ok\n"
            "fst_search_params: ok\n"
            "rescoring_lm_params: ok\n"
            "params and loggable: ok\n"
            "alignment: ok\n"
            "handwriting beam scorer: ok\n"
            "handwriting recognizers: ok\n"
            "handwriting ink: ok\n"
            "handwriting lattice: ok\n"
            "mutex spin count: ok\n"
            "spin lock spin count: ok\n"
            "conjunct table: ok\n"
            "touch expansion map: ok\n");
  // The library's initialiser was not called and is exported.
  EXPECT_NE(dlsym(library, "Java_com_quorrel_android_keyboard_client_velmo5_JniUtil_init"),
            nullptr);
}

}  // namespace
