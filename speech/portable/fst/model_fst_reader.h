// The one way model files' FSTs are read: by the type name in their header,
// from a fixed list of types, with the header and its counts checked before
// any of OpenFst's readers sees the bytes.

#ifndef SPEECH_PORTABLE_FST_MODEL_FST_READER_H_
#define SPEECH_PORTABLE_FST_MODEL_FST_READER_H_

#include <istream>
#include <memory>
#include <string>

#include <fst/fst.h>

namespace speech {

// Whether `type` is an FST type that model files may hold.
bool IsModelFstType(const std::string& type);

// An FST header from `strm`, with both type names bounded: OpenFst's own
// header reader takes a type name's length from the bytes and grows the name
// a byte at a time up to it, so four damaged bytes make it loop and allocate
// up to two gigabytes. False, the stream's position then unspecified, when
// the header is malformed; nothing beyond the header is read.
bool ReadFstHeader(std::istream& strm, fst::FstHeader* hdr);

// The FST of standard arcs in the file at `path`, read (READ) or mapped
// (MAP). Null, with one error logged, when the file cannot be opened, its
// header is malformed, its arc type is not the standard arc, its FST type is
// not a model FST type (nothing is looked up or loaded by that name), its
// counts exceed what the file holds, the type's reader refuses it, or a
// mapped FST would reach past the end of the file.
std::unique_ptr<fst::Fst<fst::StdArc>> ReadModelFst(
    const std::string& path,
    fst::FstReadOptions::FileReadMode mode = fst::FstReadOptions::READ);

// The same from a stream positioned at an FST header; `opts.source` names
// it in messages and is the file mapped in MAP mode.
std::unique_ptr<fst::Fst<fst::StdArc>> ReadModelFst(
    std::istream& strm, const fst::FstReadOptions& opts);

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_MODEL_FST_READER_H_
