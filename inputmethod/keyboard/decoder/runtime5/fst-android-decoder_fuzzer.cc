// Request bytes through the per-language decoder over the decoder-ready
// en-tiny model: as touch data (decoded as taps or a trace), as typed text
// (decoded as synthetic taps, any byte sequence) and as a keyboard layout
// (set, then a few taps decoded on it). Nothing may abort or hang.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"
#include "proto/default_android_decoder_params.h"
#include "tools/models/model_paths.h"

namespace {

using keyboard::decoder::CandidateList;
using keyboard::decoder::FstDecoderResultInterface;
using keyboard::decoder::KeyboardLayout;
using keyboard::decoder::TouchData;
using keyboard::decoder::runtime5::FstAndroidDecoder;

// The layout is parsed once, on the first call, and the object is not freed, so no destructor of
// it runs at exit. The decoder starts on it, and the layout branch below puts it back.
const KeyboardLayout& FuzzLayout() {
  static const KeyboardLayout* const layout = [] {
    auto* made = new KeyboardLayout;
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    made->ParseFromString(std::string(std::istreambuf_iterator<char>(in), {}));
    return made;
  }();
  return *layout;
}

// One decoder serves all inputs, since loading a model for each would be slow. Its search state
// therefore carries over from one input to the next. The layout is set here because decoding is
// refused without one.
FstAndroidDecoder& FuzzDecoder() {
  static FstAndroidDecoder* const decoder = [] {
    auto* made = new FstAndroidDecoder(keyboard::decoder::android::DefaultAndroidDecoderParams(),
                                       "en-US", false, keyboard::decoder::DecoderExperimentParams(),
                                       keyboard::decoder::runtime5::CreateFstKeyboardDecoder);
    made->LoadLanguageModel(nl_models::DecoderModelDir("en-tiny"));
    made->SetKeyboardLayout(FuzzLayout());
    return made;
  }();
  return *decoder;
}

// Reads a result the way a caller would, so that building candidates is exercised too and not just
// the search. A decode may leave the result null, and then there is nothing to read.
void Candidates(FstDecoderResultInterface* result) {
  if (result == nullptr) return;
  CandidateList list;
  result->AddCandidates(5, 20, 0, &list);
  list.Finalize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FstAndroidDecoder& decoder = FuzzDecoder();
  // The first byte picks the branch and the rest is the payload: a first byte of 7 gives 7 % 3 =
  // 1, typed text. An input of one byte leaves an empty payload.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<FstDecoderResultInterface> result;
  switch (data[0] % 3) {
    case 0: {
      TouchData touch;
      if (!touch.ParseFromString(bytes)) return 0;
      decoder.Decode(touch, "<S>", true, &result);
      break;
    }
    case 1:
      // The cut at 48 bytes bounds the work of one input. It counts bytes, so it may split a
      // multibyte character.
      decoder.DecodeText(bytes.substr(0, 48), "<S> the", true, &result);
      break;
    default: {
      KeyboardLayout layout;
      if (!layout.ParseFromString(bytes)) return 0;
      decoder.SetKeyboardLayout(layout);
      decoder.DecodeText("the", "<S>", true, &result);
      Candidates(result.get());
      result.reset();
      // The decoder outlives this input, so the shared layout must come back before returning.
      // Otherwise later inputs would be decoded on this one's keys and a finding would depend on
      // the inputs before it.
      decoder.SetKeyboardLayout(FuzzLayout());
      return 0;
    }
  }
  Candidates(result.get());
  return 0;
}
