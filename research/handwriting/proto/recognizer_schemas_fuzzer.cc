// Bytes of a recognizer bundle file, or of any message the recognizer
// schemas carry: the first byte picks the message. Whatever parses must
// write itself back in a form that parses again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "i18n/input/engine/gesture/proto/config_portable_proto.pb.h"
#include "i18n/input/engine/hmm/proto/data_portable_proto.pb.h"
#include "i18n/input/engine/hmm/proto/setting_portable_proto.pb.h"
#include "research/handwriting/proto/portable_hwr_beam_scorer_proto.pb.h"
#include "research/handwriting/proto/portable_ondevice_spec_proto.pb.h"
#include "research/handwriting/proto/portable_recognizer_bundle_proto.pb.h"
#include "research/handwriting/proto/portable_recognizer_spec_proto.pb.h"
#include "research/ocr/proto/portable_decoder_options.pb.h"
#include "research/ocr/proto/portable_lattice.pb.h"

namespace {

// Feeds arbitrary bytes to one of ten message types and aborts when a message that parsed does not
// survive being written and parsed again. The factory reduces the selector byte modulo ten, so 2
// and 12 both give RecognizerSpecs. It is called twice with the same byte, so that both parses
// work on the same type.
std::unique_ptr<google::protobuf::MessageLite> NewSchemaMessage(uint8_t kind) {
  switch (kind % 10) {
    case 0: return std::make_unique<research_handwriting::SingleCharacterRecognizerBundle>();
    case 1: return std::make_unique<research_handwriting::RecognizerBundle>();
    case 2: return std::make_unique<research_handwriting::RecognizerSpecs>();
    case 3: return std::make_unique<research_handwriting::HandwritingRecognizerSpecs>();
    case 4: return std::make_unique<research_handwriting::BeamScorerSpec>();
    case 5: return std::make_unique<scrivo::DecoderOptionsList>();
    case 6: return std::make_unique<scrivo::lattice::Lattice>();
    case 7: return std::make_unique<i18n_input::engine::hmm::proto::SettingScheme>();
    case 8: return std::make_unique<i18n_input::engine::hmm::proto::DataScheme>();
    default: return std::make_unique<i18n_input::engine::gesture::proto::Config>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<google::protobuf::MessageLite> message = NewSchemaMessage(data[0]);
  // Input that does not parse is skipped, not reported. The partial calls let messages with
  // missing required fields through, and a lone selector byte leaves an empty payload, which
  // parses to an empty message.
  if (!message->ParsePartialFromArray(data + 1, static_cast<int>(size - 1))) return 0;
  message->IsInitialized();
  // This first output is the reference, not the input, because the input may hold fields out of
  // order or packed values that are written back differently.
  const std::string written = message->SerializePartialAsString();
  std::unique_ptr<google::protobuf::MessageLite> again = NewSchemaMessage(data[0]);
  // Both aborts are findings: output that cannot be read, or a second write that differs from the
  // first.
  if (!again->ParsePartialFromString(written)) abort();
  if (again->SerializePartialAsString() != written) abort();
  return 0;
}
