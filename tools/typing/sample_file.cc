/*
 * Stores simulated samples as a stream of length-delimited protobuf messages, one header followed
 * by the samples, and reads them back. Reading loads the whole file, parses the header and its
 * embedded layout, then checks each sample against the header and against itself before keeping
 * it. Writing serializes to memory and replaces the target through a temporary file. The
 * conversion functions map between the simulator's structs and the messages, and the check on
 * reading uses one of them to replay a sample's edits.
 */
#include "tools/typing/sample_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "util/unilib.h"

namespace typing {

namespace {

// The limit also keeps a file's size within int, which ParseSampleFile casts to for the protobuf
// stream.
constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

bool ValidUtf8(const std::string& text) {
  return UniLib::IsStructurallyValid(text.data(), static_cast<int>(text.size()));
}

// Reports the first rule a sample breaks in `why`, which is left alone on success. The order
// matters: edit kinds and positions are checked before the edits are replayed.
bool CheckSample(const SampleFileHeader& header, const Sample& sample, std::string* why) {
  // With 3 typists in the header, a tap sample may carry 0 to 2; a sample without a typist passes
  // whatever the count.
  if (sample.has_typist() &&
      (sample.kind() != samples::TAPS || sample.typist() < 0 ||
       sample.typist() >= header.typists())) {
    *why = "typist outside the header's population, or not typing taps";
    return false;
  }
  if (sample.target().empty() || !ValidUtf8(sample.target())) {
    *why = "target is empty or not UTF-8";
    return false;
  }
  for (const std::string& word : sample.context()) {
    if (!ValidUtf8(word)) {
      *why = "context word is not UTF-8";
      return false;
    }
  }
  // Unlike the target, the literal may be empty.
  if (!ValidUtf8(sample.literal())) {
    *why = "literal is not UTF-8";
    return false;
  }
  // Parsed only to prove that it can be; TouchDataOf parses it again for the caller and has no way
  // to report a failure.
  keyboard::decoder::TouchData touch_data;
  if (!touch_data.ParseFromString(sample.touch_data())) {
    *why = "touch data does not parse";
    return false;
  }
  // Starting at -1 admits position 0. Positions must strictly increase, so no two edits share one:
  // with 3 intended keys, 0 then 2 passes, while 2 then 2, or 3, fails.
  int previous = -1;
  for (const auto& edit : sample.edits()) {
    if (edit.kind() < samples::TRANSPOSITION || edit.kind() > samples::APOSTROPHE_DROPPED) {
      *why = "edit of unknown kind";
      return false;
    }
    if (edit.position() <= previous || edit.position() >= sample.intended_keys_size()) {
      *why = "edit position out of order or outside the intended keys";
      return false;
    }
    previous = edit.position();
  }
  // Only taps are replayed; a gesture's edits get no more than the kind and position checks above.
  if (sample.kind() == samples::TAPS) {
    const std::vector<int> intended(sample.intended_keys().begin(), sample.intended_keys().end());
    const std::vector<int> typed(sample.typed_keys().begin(), sample.typed_keys().end());
    if (ApplyEdits(intended, EditsOf(sample)) != typed) {
      *why = "edits do not turn the intended keys into the typed keys";
      return false;
    }
  }
  return true;
}

}  // namespace

// Discards what `file` held. On failure it keeps the parts read before the error, so callers
// should use it only when this returns true.
bool ParseSampleFile(StringPiece bytes, SampleFile* file, std::string* error) {
  *file = SampleFile();
  google::protobuf::io::ArrayInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  google::protobuf::io::CodedInputStream coded(&input);
  // Set when the input ends exactly before a message, which tells a finished stream from one cut
  // off inside a message.
  bool clean_eof = false;
  if (!google::protobuf::util::ParseDelimitedFromCodedStream(&file->header, &coded, &clean_eof)) {
    *error = clean_eof ? "empty sample file" : "header does not parse";
    return false;
  }
  if (file->header.format_version() != kSampleFileFormatVersion) {
    *error = "unknown format version " + std::to_string(file->header.format_version());
    return false;
  }
  if (!file->layout.ParseFromString(file->header.layout())) {
    *error = "header's layout does not parse";
    return false;
  }
  for (;;) {
    // A fresh message for each turn, because the delimited parse merges into the message it is
    // given.
    Sample sample;
    if (!google::protobuf::util::ParseDelimitedFromCodedStream(&sample, &coded, &clean_eof)) {
      // The only successful way out; a header with no samples after it is valid.
      if (clean_eof) return true;
      *error = "sample " + std::to_string(file->samples.size()) + " does not parse";
      return false;
    }
    std::string why;
    // The number in the message is the sample's zero-based place in the file, as all earlier ones
    // have been kept.
    if (!CheckSample(file->header, sample, &why)) {
      *error = "sample " + std::to_string(file->samples.size()) + ": " + why;
      return false;
    }
    file->samples.push_back(std::move(sample));
  }
}

bool ReadSampleFile(const std::string& path, SampleFile* file, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  // A failed seek or tell gives -1, which the size check rejects before it can become a huge
  // allocation.
  const int64_t size = in.tellg();
  if (size < 0 || size > kMaxFileBytes) {
    *error = path + ": not a readable file of at most 1 GiB";
    return false;
  }
  in.seekg(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  // A short read fails too, so a file that shrank since it was measured is refused. An empty file
  // gets past here and is reported by ParseSampleFile.
  if (!in.read(&bytes[0], size)) {
    *error = "cannot read " + path;
    return false;
  }
  if (!ParseSampleFile(bytes, file, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

void SerializeSampleFile(const SampleFileHeader& header, const std::vector<Sample>& samples,
                         std::string* bytes) {
  bytes->clear();
  google::protobuf::io::StringOutputStream output(bytes);
  {
    // The coded stream returns its unused buffer space when destroyed, so `bytes` has its final
    // length only once this scope closes.
    google::protobuf::io::CodedOutputStream coded(&output);
    google::protobuf::util::SerializeDelimitedToCodedStream(header, &coded);
    for (const Sample& sample : samples) {
      google::protobuf::util::SerializeDelimitedToCodedStream(sample, &coded);
    }
  }
}

bool WriteSampleFile(const std::string& path, const SampleFileHeader& header,
                     const std::vector<Sample>& samples, std::string* error) {
  std::string bytes;
  SerializeSampleFile(header, samples, &bytes);
  // Kept beside the target so that the rename stays within one directory; `path` is not touched
  // until the new contents are fully written.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the state is tested afterwards to catch an error that shows
    // up only then, such as a full disk.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      *error = "cannot write " + temporary;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    *error = "cannot rename " + temporary + " to " + path;
    return false;
  }
  return true;
}

// Leaves the header's typist count unset. A caller whose samples carry typists must set it, or
// CheckSample turns them down on reading.
SampleFileHeader MakeHeader(const keyboard::decoder::KeyboardLayout& layout,
                            const NoiseSettings& settings, uint64_t seed) {
  SampleFileHeader header;
  header.set_format_version(kSampleFileFormatVersion);
  // Embedded as serialized bytes, which ParseSampleFile unpacks into the file's layout.
  header.set_layout(layout.SerializeAsString());
  header.set_seed(seed);
  samples::NoiseSettings* noise = header.mutable_noise();
  noise->set_noise(settings.noise);
  noise->set_offset_x(settings.offset_x);
  noise->set_offset_y(settings.offset_y);
  noise->set_human_errors(settings.human_errors);
  noise->set_transposition_rate(settings.transposition_rate);
  noise->set_omission_rate(settings.omission_rate);
  noise->set_extra_tap_rate(settings.extra_tap_rate);
  noise->set_doubled_tap_rate(settings.doubled_tap_rate);
  noise->set_apostrophe_drop_rate(settings.apostrophe_drop_rate);
  noise->set_gesture_noise(settings.gesture_noise);
  return header;
}

// Fills in neither context words nor a typist, which the simulated word is not asked for here; a
// caller that has them adds them to the result.
Sample ToSample(const SimulatedWord& word) {
  Sample sample;
  sample.set_id(word.sample_id);
  sample.set_target(word.target);
  sample.set_kind(word.kind == InputKind::kTaps ? samples::TAPS : samples::GESTURE);
  sample.set_noise(word.noise);
  for (int code : word.intended_keys) sample.add_intended_keys(code);
  for (int code : word.typed_keys) sample.add_typed_keys(code);
  sample.set_literal(word.literal);
  for (const Edit& edit : word.edits) {
    samples::Edit* out = sample.add_edits();
    // Cast by value, here and back in EditsOf, so the two enums must keep the same numbering.
    out->set_kind(static_cast<samples::EditKind>(edit.kind));
    out->set_position(edit.position);
    out->set_key_code(edit.key_code);
  }
  sample.set_touch_data(word.touch_data.SerializeAsString());
  return sample;
}

// Expects touch data that parses, as in samples that ToSample made or CheckSample passed.
keyboard::decoder::TouchData TouchDataOf(const Sample& sample) {
  keyboard::decoder::TouchData touch_data;
  touch_data.ParseFromString(sample.touch_data());
  return touch_data;
}

std::vector<Edit> EditsOf(const Sample& sample) {
  std::vector<Edit> edits;
  for (const auto& edit : sample.edits()) {
    edits.push_back({static_cast<EditKind>(edit.kind()), edit.position(), edit.key_code()});
  }
  return edits;
}

}  // namespace typing
