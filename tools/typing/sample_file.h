// Reading and writing the typing evaluation's sample file (typing_samples.proto):
// one SampleFileHeader and then the Samples, each length-delimited.
//
// The reader takes bytes from outside: it checks everything the harness
// relies on and answers false with a message naming the first fault (never a
// crash): every record parses, the header's format version is 1 and its
// layout parses, each sample's touch data parses, its target and context
// are valid UTF-8, its edits lie inside its intended keys in increasing
// positions with known kinds, for taps the edits applied to the intended
// keys give the typed keys, and a typist's index lies inside the header's
// population.

#ifndef TOOLS_TYPING_SAMPLE_FILE_H_
#define TOOLS_TYPING_SAMPLE_FILE_H_

#include <string>
#include <vector>

#include "proto/keyboard.pb.h"
#include "proto/touch-points.pb.h"
#include "tools/typing/simulator.h"
#include "tools/typing/typing_samples.pb.h"
#include "util/stringpiece.h"

namespace typing {

constexpr int kSampleFileFormatVersion = 1;

using samples::Sample;
using samples::SampleFileHeader;

struct SampleFile {
  SampleFileHeader header;
  keyboard::decoder::KeyboardLayout layout;  // parsed from header.layout()
  std::vector<Sample> samples;
};

bool ParseSampleFile(StringPiece bytes, SampleFile* file, std::string* error);
bool ReadSampleFile(const std::string& path, SampleFile* file, std::string* error);

void SerializeSampleFile(const SampleFileHeader& header, const std::vector<Sample>& samples,
                         std::string* bytes);
// Writes path + ".tmp", then renames it over path.
bool WriteSampleFile(const std::string& path, const SampleFileHeader& header,
                     const std::vector<Sample>& samples, std::string* error);

// The header of a run of `simulator` (its layout, seed and settings).
SampleFileHeader MakeHeader(const keyboard::decoder::KeyboardLayout& layout,
                            const NoiseSettings& settings, uint64_t seed);
// The sample's fields from a simulated word (the context fields are left to
// the caller).
Sample ToSample(const SimulatedWord& word);
// The sample's touch data, parsed (the reader has checked that it parses).
keyboard::decoder::TouchData TouchDataOf(const Sample& sample);
// The edits of a sample in the simulator's form.
std::vector<Edit> EditsOf(const Sample& sample);

}  // namespace typing

#endif  // TOOLS_TYPING_SAMPLE_FILE_H_
