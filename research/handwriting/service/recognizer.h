// Named recognizers answering recognition requests, and the two process-wide
// registries that map a class name to its factory and an alias to a class
// name. Both recognizers register at library load; nothing in the library
// looks them up.

#ifndef RESEARCH_HANDWRITING_SERVICE_RECOGNIZER_H_
#define RESEARCH_HANDWRITING_SERVICE_RECOGNIZER_H_

#include <string>
#include <vector>

#include "base/callback.h"
#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_recognizer_spec_proto.pb.h"
#include "research/handwriting/proto/portable_service_proto.pb.h"
#include "util/registration/registerer.h"

namespace research_handwriting {

class AbstractRecognizer {
 public:
  virtual ~AbstractRecognizer() = default;
  // False when the recognizer cannot be set up from its RecognizerSpec.
  virtual bool Init(const RecognizerSpec& spec) = 0;
  virtual void Recognize(const RecognitionRequest& request, RecognitionResponse* response) = 0;
  // The same with room for debugging output, which no recognizer fills.
  virtual void Recognize(const RecognitionRequest& request, RecognitionResponse* response,
                         DebugInfo* debug_info);
  // One response per list of segment indices. The default logs that it is
  // not implemented and leaves the responses empty.
  virtual void RecognizeBatch(const RecognitionRequest& request,
                              const std::vector<std::vector<int>>& segment_indices,
                              std::vector<RecognitionResponse>* responses);
  virtual void RecognizeInk(const Ink& ink, RecognitionResponse* response);
  virtual void SetCustomCharacterRestriction(const std::string& key,
                                             const std::string& definition);
  virtual std::string name() const = 0;
};

// Answers every request with one result: the empty text at cost 0.
class EmptyStringRecognizer : public AbstractRecognizer {
 public:
  bool Init(const RecognizerSpec&) override { return true; }
  using AbstractRecognizer::Recognize;
  // With request field 23, every result gets one external segment covering
  // the whole request ink (no range for an ink without strokes).
  void Recognize(const RecognitionRequest& request, RecognitionResponse* response) override;
  std::string name() const override { return "EmptyStringRecognizer"; }
};

using RecognizerRegistry = registration::ObjectRegistry<AbstractRecognizer>;
using RecognizerAliasRegistry = registration::AliasRegistry<AbstractRecognizer>;

// Registers a class (with its alias, when not empty) for the life of the
// process; the entries are removed at exit. Static instances are the
// registrations.
class RecognizerRegistration {
 public:
  RecognizerRegistration(const std::string& name, const std::string& alias,
                         AbstractRecognizer* (*factory)(), const std::string& filename);
  ~RecognizerRegistration();
  RecognizerRegistration(const RecognizerRegistration&) = delete;
  RecognizerRegistration& operator=(const RecognizerRegistration&) = delete;

 private:
  const std::string name_;
  const std::string alias_;
};

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_SERVICE_RECOGNIZER_H_
