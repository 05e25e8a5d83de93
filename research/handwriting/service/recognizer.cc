/*
 * Supplies the fallbacks of the recognizer interface, a recognizer that answers with empty text,
 * and the object that enters a recognizer into the registries. The optional operations of the base
 * class log and leave the response alone, so a subclass overrides just those it supports. A static
 * registration object adds its factory and alias while the library loads and takes them out again
 * when it is destroyed.
 */
#include "research/handwriting/service/recognizer.h"

#include "base/logging.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {

// Forwards to the virtual two-argument overload, so the subclass's implementation runs. The debug
// argument is ignored and may be null.
void AbstractRecognizer::Recognize(const RecognitionRequest& request,
                                   RecognitionResponse* response, DebugInfo*) {
  Recognize(request, response);
}

void AbstractRecognizer::RecognizeBatch(const RecognitionRequest&,
                                        const std::vector<std::vector<int>>&,
                                        std::vector<RecognitionResponse>*) {
  LOG(ERROR) << "RecognizeBatch not implemented.";
}

void AbstractRecognizer::RecognizeInk(const Ink&, RecognitionResponse*) {
  LOG(ERROR) << "RecognizeInk not implemented.";
}

void AbstractRecognizer::SetCustomCharacterRestriction(const std::string&, const std::string&) {
  LOG(WARNING) << "SetCustomCharacterRestriction is not supported for this recognizer";
}

void EmptyStringRecognizer::Recognize(const RecognitionRequest& request,
                                      RecognitionResponse* response) {
  // Appends to the response without clearing it. Results already present are kept, and the loop
  // below gives them a segmentation too.
  RecognitionResult* added = response->add_results();
  added->set_label("");
  added->set_cost(0);
  if (!request.external_segmentation()) return;
  const Ink& ink = request.ink();
  for (RecognitionResult& result : *response->mutable_results()) {
    ExternalSegmentation* segmentation = result.mutable_external_segmentation();
    segmentation->Clear();
    ExternalSegment* segment = segmentation->add_segments();
    segment->set_label(result.label());
    // Without strokes the last stroke index would be -1, so the segment keeps its label and gets
    // no range.
    if (ink.strokes_size() == 0) continue;
    ExternalInkRange* range = segment->add_ranges();
    range->set_start_stroke(0);
    range->set_start_point(0);
    range->set_end_stroke(ink.strokes_size() - 1);
    // Both ends are inclusive. Strokes of 5 and 7 points give end stroke 1 and end point 6.
    range->set_end_point(PointCount(ink.strokes(ink.strokes_size() - 1)) - 1);
  }
}

RecognizerRegistration::RecognizerRegistration(const std::string& name, const std::string& alias,
                                               AbstractRecognizer* (*factory)(),
                                               const std::string& filename)
    : name_(name), alias_(alias) {
  RecognizerRegistry::Register(name, NewPermanentCallback(factory), filename);
  if (!alias.empty()) RecognizerAliasRegistry::Register(alias, name, filename);
}

RecognizerRegistration::~RecognizerRegistration() {
  RecognizerRegistry::Unregister(name_);
  RecognizerAliasRegistry::Unregister(alias_);
}

}  // namespace research_handwriting

namespace research_handwriting {
namespace {

AbstractRecognizer* NewEmptyStringRecognizer() { return new EmptyStringRecognizer(); }

// Constructed during static initialization. The path string identifies the defining file:
// registering the same name with another path is fatal.
const RecognizerRegistration empty_string_registration(
    "EmptyStringRecognizer", "empty_string", &NewEmptyStringRecognizer,
    "research/handwriting/service/recognizer");

}  // namespace
}  // namespace research_handwriting
