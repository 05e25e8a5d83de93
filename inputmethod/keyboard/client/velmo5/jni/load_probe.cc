// Linked into a library exactly like libvelmodecoder, this reports, without
// any JNI call, what the library's load-time initialisers registered.

#include <set>
#include <string>
#include <vector>

#include <fst/register.h>
#include <google/protobuf/descriptor.h>

#include "base/mutex_internal.h"
#include "base/spinlock.h"
#include "base/sysinfo.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"
#include "research/handwriting/proto/portable_hwr_beam_scorer_proto.pb.h"
#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/service/recognizer.h"
#include "research/ocr/proto/portable_lattice.pb.h"
#include "speech/common/error_code.h"
#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/lattice_weight.h"
#include "speech/decoder2/rescoring/rescoring.h"
#include "speech/decoder2/rescoring_reachability.h"
#include "speech/portable/fst/compact/half_float.h"

namespace {

// Builds a text report with one line per check, ending in "ok" or "missing".
// VelmodecoderLoadFindings runs the checks in a fixed order on its first call and hands out the
// same text afterwards. Most checks look something up in a process-wide registry, such as error
// codes, message descriptors, FST readers, backtrace factories or recognizers; others parse a few
// prepared bytes and see whether an extension was recognized, or compare constants and tables. A
// failed check only changes its own line, and the later ones still run.
void Check(std::string* findings, const std::string& what, bool ok) {
  *findings += what + (ok ? ": ok\n" : ": missing\n");
}

bool ErrorCode(int32_t code, const std::string& name) {
  // The whole name is compared, so a code registered under a different name counts as missing too.
  return speech::ErrorCodeToString(code) == name;
}

bool MessageType(const char* name) {
  // The generated pool knows the message types whose generated code is linked in. The name must be
  // the full one, package included.
  return google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name) !=
         nullptr;
}

bool Extension(const char* extended, int number, const std::string& name) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* type = pool->FindMessageTypeByName(extended);
  // The lookup by number needs the extended type's descriptor, so an absent type ends the check
  // here.
  if (type == nullptr) return false;
  const auto* extension = pool->FindExtensionByNumber(type, number);
  // The number finds the extension and the name confirms it, so another extension that took the
  // same number does not pass.
  return extension != nullptr && extension->full_name() == name;
}

template <typename Arc>
bool VectorFst() {
  // OpenFst keeps one register per arc type: a "vector" reader for one arc says nothing about
  // another.
  return ::fst::FstRegister<Arc>::GetRegister()->GetReader("vector") != nullptr;
}

template <typename Arc>
bool FstType(const char* type) {
  return ::fst::FstRegister<Arc>::GetRegister()->GetReader(type) != nullptr;
}

// The prospective factory needs all three of its arguments; none is used
// before a search starts.
bool ProspectiveBacktraceMade() {
  // The stubs override the interfaces with do-nothing answers, just so that real objects can be
  // passed to the factory.
  struct NoMapper : speech_decoder::FstTupleStateMapper {
    bool IsActive() const override { return false; }
    int32_t MapLabel(int32_t) const override { return 0; }
  } mapper;
  struct NoIntervals : speech_decoder::RescoringIntervalSourceInterface {
    void IntervalsOf(int32_t, std::vector<int32_t>*) const override {}
  } source;
  speech_decoder::RescoringReachability reachability({}, {}, &source);
  speech_decoder::RescoringComponents components;
  return speech_decoder::NewRegisteredProspectiveBacktrace(8, &components, &reachability,
                                                          &mapper) != nullptr;
}

bool LexiconFstTypes() {
  // One finding covers all five names. The loop ends at the first one without a reader, so the
  // report does not tell which it was.
  for (const char* type :
       {"compact_const_compact_olabel_lookahead", "compact_const_olabel_lookahead",
        "low_order_2122_const_compact_olabel_lookahead",
        "unweighted_monotone_shrunk_compressed_olabel_lookahead",
        "unweighted_monotone_shrunk_const_olabel_lookahead"}) {
    if (!FstType<::fst::StdArc>(type)) return false;
  }
  return true;
}

// A stroke carrying the stroke-properties extension parses into it only
// when the extension was registered.
bool StrokeExtension() {
  // The explicit length 8 is five tag bytes, one length byte and two bytes of payload. If the
  // extension were not registered, the record would still parse, as an unknown field, so a
  // successful parse proves nothing and the contents are examined below.
  research_handwriting::Stroke stroke;
  // Field 146881370, length-delimited, holding uint32_field_1 = 3.
  if (!stroke.ParseFromString(std::string("\xd2\xb5\xa7\xb0\x04\x02\x08\x03", 8))) return false;
  return stroke.HasExtension(research_handwriting::StrokeProperties::stroke_properties) &&
         stroke.GetExtension(research_handwriting::StrokeProperties::stroke_properties)
                 .uint32_field_1() == 3;
}

// A registered extension is parsed and written back before the unknown
// record 1001 that preceded it; an unregistered one would stay unknown and
// keep its place after it. The bytes hold record 1001 (varint 1), then the
// extension record with one field 1.
template <typename Message>
bool ExtensionComesFirst(const std::string& extension_record) {
  // The input is unknown + extension. A registered extension gives extension + unknown on output,
  // because unknown fields are written last; with both records unknown the input order comes back
  // and the comparison fails.
  const std::string unknown("\xc8\x3e\x01", 3);
  Message message;
  if (!message.ParseFromString(unknown + extension_record)) return false;
  // The comparison is byte for byte, so extension_record must be encoded just as the serializer
  // writes it. Callers give its length explicitly, since a record may contain zero bytes that
  // would cut a C string short.
  return message.SerializeAsString() == extension_record + unknown;
}

}  // namespace

// C linkage and default visibility let a loader find this function by its plain name. The returned
// text belongs to the library and must not be freed.
extern "C" __attribute__((visibility("default"))) const char* VelmodecoderLoadFindings() {
  // A function-local static is initialised once, even with several threads calling. The string is
  // never deleted, so the returned pointer also stays valid while static objects are destroyed at
  // exit.
  static const std::string* const findings = [] {
    auto* text = new std::string;
    // Two codes stand in for each group; both have to match for the line to say ok.
    Check(text, "error codes speech_decoder",
          ErrorCode(-77001, "speech_decoder::INITIALIZATION_ERROR") &&
              ErrorCode(-77002, "speech_decoder::DECODER_GRAPH_SIZE_EXCEEDED"));
    Check(text, "error codes parlo",
          ErrorCode(-73501, "parlo::INITIALIZATION_ERROR") &&
              ErrorCode(-73570, "parlo::LOGGING_DISABLED"));
    Check(text, "error codes speech",
          ErrorCode(-76001, "speech::FILE_NOT_FOUND") &&
              ErrorCode(-76002, "speech::MMAP_READ_ERROR"));
    // These lines test only that a factory exists for the number and returns an object; no search
    // is run with it.
    Check(text, "backtrace 0", speech_decoder::NewRegisteredBacktrace(0, nullptr) != nullptr);
    Check(text, "backtrace 1", speech_decoder::NewRegisteredBacktrace(1, nullptr) != nullptr);
    Check(text, "prospective backtrace 8", ProspectiveBacktraceMade());
    Check(text, "backtrace 5", speech_decoder::NewRegisteredBacktrace(5, nullptr) != nullptr);
    Check(text, "backtrace 4", speech_decoder::NewRegisteredBacktrace(4, nullptr) != nullptr);
    Check(text, "backtrace 8", speech_decoder::NewRegisteredBacktrace(8, nullptr) != nullptr);
    // The same type name has to be registered twice, once per arc type, as the registers are
    // separate.
    Check(text, "compact_olabel_lookahead",
          FstType<::fst::StdArc>("compact_olabel_lookahead") &&
              FstType<::fst::LogArc>("compact_olabel_lookahead"));
    Check(text, "lexicon FST types", LexiconFstTypes());
    Check(text, "compact LM FST types",
          FstType<::fst::StdArc>("compact_composed_lexicon_lm") &&
              FstType<::fst::StdArc>("compact_lm"));
    // Exact comparison of floats is right here, because all three values are exact in binary:
    // 2^-24, 2^-14 and 65536 - 32 = 65504, the limits of the IEEE half format.
    Check(text, "half-float limits",
          nlp_fst::kHalfMinSubnormal == 0x1p-24f && nlp_fst::kHalfMinNormal == 0x1p-14f &&
              nlp_fst::kHalfMax == 65504.0f);
    // The lattice arcs are types of their own, so each needs its own registration of the vector
    // FST.
    Check(text, "vector FST of standard lattice arcs", VectorFst<nlp_fst::StdLatticeArc>());
    Check(text, "vector FST of log lattice arcs", VectorFst<nlp_fst::LogLatticeArc>());
    Check(text, "keyboard_fst_decoder_params",
          MessageType("speech_decoder.keyboard.KeyboardFstDecoderParams") &&
              Extension("speech_decoder.FstSearchParams", 108502173,
                        "speech_decoder.keyboard.KeyboardFstDecoderParams.id"));
    Check(text, "fst_search_params",
          MessageType("speech_decoder.FstSearchParams") &&
              Extension("parlo.Params", 45171580, "speech_decoder.FstSearchParams.id"));
    // The extension is declared in the scope of WeightCombinationParams, not of the message
    // checked beside it, so this line depends on both.
    Check(text, "rescoring_lm_params",
          MessageType("speech_decoder.RescoringLmParams") &&
              Extension("parlo.Params", 89883577, "speech_decoder.WeightCombinationParams.id"));
    Check(text, "params and loggable", MessageType("parlo.Params") && MessageType("parlo.Loggable"));
    Check(text, "alignment", MessageType("AlignmentProto"));
    // Field 144316152 holding bytes "a".
    Check(text, "handwriting beam scorer",
          ExtensionComesFirst<research_handwriting::HwrProdLMBeamScorerSpec>(
              std::string("\xc2\xef\xc2\xa6\x04\x03\x0a\x01\x61", 9)));
    // Exactly the two recognizers and their aliases: without the whole
    // archive their registrations would not be linked.
    std::set<std::string> names, aliases;
    // Collecting into sets makes the order of registration irrelevant.
    research_handwriting::RecognizerRegistry::Get()->ForEach(
        [&names](const std::string& name, const auto&) { names.insert(name); });
    research_handwriting::RecognizerAliasRegistry::Get()->ForEach(
        [&aliases](const std::string& alias, const auto&) { aliases.insert(alias); });
    // The sets must be equal, so one recognizer too many is reported as missing just like one too
    // few.
    Check(text, "handwriting recognizers",
          names == std::set<std::string>{"EmptyStringRecognizer", "SmallLogLinRecognizer"} &&
              aliases == std::set<std::string>{"empty_string", "smallloglin"});
    Check(text, "handwriting ink", StrokeExtension());
    // Field 47009800 holding the double 1.0.
    Check(text, "handwriting lattice",
          ExtensionComesFirst<scrivo::lattice::Edge>(std::string(
              "\xc2\x80\xaa\xb3\x01\x09\x09\x00\x00\x00\x00\x00\x00\xf0\x3f", 15)));
    // With one CPU the holder of a lock cannot run while another thread spins, so no spinning is
    // expected: 1 CPU gives 0 and 0, 4 CPUs give 1500 for the mutex and 1000 for the spin lock.
    const bool multi = base::NumCPUs() > 1;
    Check(text, "mutex spin count",
          base::mutex_internal::MutexSpinLimit() == (multi ? 1500 : 0));
    Check(text, "spin lock spin count",
          base::spinlock_internal::AdaptiveSpinCount() == (multi ? 1000 : 0));
    // One key must yield the full conjunct, here three UTF-8 sequences of three bytes each.
    Check(text, "conjunct table",
          keyboard::decoder::runtime5::ConjunctText(0xF001) ==
              "\xe0\xa4\x9c\xe0\xa5\x8d\xe0\xa4\x9e");
    Check(text, "touch expansion map", keyboard::decoder::TouchExpansionMapIsFilled());
    return text;
  }();
  return findings->c_str();
}
