/*
 * Loads the parts of a keyboard decoding model, checks them, and writes them back as one packed
 * file. Parts come either from separate files, through Create and LoadFromDirectory, or from a
 * packed file, through LoadFromFile. A packed file is a header with a part mask, the marked parts
 * back to back, and a trailer holding its own offset. No part offsets are stored, so LoadFromFile
 * and Write must handle the parts in the same order. Phrases, derived symbols and the LM
 * accumulator are not packed: they are made again after the parts they depend on are in place.
 */
#include "inputmethod/keyboard/decoder/fst/fst-model.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/decompress.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/lm-accumulator.h"
#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "speech/portable/fst/checked_symbol_table.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "util/stream_read.h"

namespace keyboard {
namespace decoder {
namespace fst {
namespace {

using ModelFst = FstModel::Fst;

// Bits of the part mask, in the order the parts follow the header.
constexpr uint64_t kPredictionsPart = uint64_t{1} << 10;
// A bit's number says nothing about where its part lies: bit 10 above is read before bit 0. The
// numbers are stored in the files, so giving a bit a new meaning would misread packed files
// already written.
constexpr uint64_t kLexiconPart = uint64_t{1} << 0;
constexpr uint64_t kLmPart = uint64_t{1} << 1;
constexpr uint64_t kLiteralsPart = uint64_t{1} << 2;
constexpr uint64_t kResultTransformPart = uint64_t{1} << 3;
constexpr uint64_t kKeySymbolsPart = uint64_t{1} << 4;
constexpr uint64_t kWordSymbolsPart = uint64_t{1} << 5;
constexpr uint64_t kNeuralSpatialPart = uint64_t{1} << 7;
constexpr uint64_t kWordFilterPart = uint64_t{1} << 8;
constexpr uint64_t kNeuralCharPart = uint64_t{1} << 9;
constexpr uint64_t kPrefixSearchPart = uint64_t{1} << 11;
constexpr uint64_t kWeightDiscounterPart = uint64_t{1} << 12;

// Reads magic, version and part mask; false (logged) unless the magic and
// version are those of a packed model file.
bool ReadPackedHeader(std::istream* strm, uint64_t* content) {
  CHECK(strm != nullptr);
  CHECK(content != nullptr);
  // Both start at zero so that the error below logs defined values even when the file is too short
  // to fill them.
  int32_t magic = 0;
  int32_t version = 0;
  ReadValue(*strm, &magic);
  ReadValue(*strm, &version);
  // One test of the stream covers both reads, since a failed first read leaves the stream failed
  // for the second.
  if (!*strm || magic != FstModel::kPackedMagic ||
      version != FstModel::kPackedVersion) {
    LOG(ERROR) << "invalid file: id=" << magic << " version=" << version;
    return false;
  }
  *content = 0;
  return ReadValue(*strm, content);
}

// F_OK asks only whether the path exists. An optional file that exists but cannot be read
// therefore still counts as given, and Create then treats its failed load as an error.
bool Accessible(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Gives -1 when the stream has already failed, which is why callers clear the stream first or test
// for a negative offset.
int64_t Position(std::istream& stream) {
  return static_cast<int64_t>(stream.tellg());
}

// OpenFst maps an FST's arrays only where the writer aligned them; asked to
// map an unaligned FST it reads it anyway, with a warning per array on every
// load. So mapping is asked for only when the FST's header (at the stream's
// position, which is left where it was) says it is aligned. Bytes that are
// no FST keep the reader's own error, logged once. The header is read by the
// model reader's bounded reader: these are a model file's bytes, not yet
// checked.
::fst::FstReadOptions::FileReadMode ReadModeAt(std::istream* stream, const std::string& source) {
  // MAP here is not a promise that mapping works; it just sends bytes that are no FST straight on
  // to the reader, which rejects them.
  if (!::fst::IsFstHeader(*stream, source)) return ::fst::FstReadOptions::MAP;
  ::fst::FstHeader header;
  const std::streampos position = stream->tellg();
  const bool read = speech::ReadFstHeader(*stream, &header);
  // A header cut short leaves the fail bit set, and seekg does nothing on a failed stream. Without
  // the clear, the position would not be restored for the model reader.
  stream->clear();
  stream->seekg(position);
  return read && (header.GetFlags() & ::fst::FstHeader::IS_ALIGNED) != 0
             ? ::fst::FstReadOptions::MAP
             : ::fst::FstReadOptions::READ;
}

// An empty path means the part was not asked for and gives null without a log line; a path that
// fails gives null with one. Create relies on the path to tell the two cases apart.
std::unique_ptr<ModelFst> ReadFstFile(const std::string& path) {
  if (path.empty()) return nullptr;
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  std::unique_ptr<ModelFst> fst;
  if (stream.is_open()) {
    ::fst::FstReadOptions options(path);
    options.mode = ReadModeAt(&stream, path);
    fst = speech::ReadModelFst(stream, options);
  }
  if (fst == nullptr) {
    // Without the clear, a failed read would make the logged offset -1 instead of the place where
    // reading stopped.
    stream.clear();
    LOG(ERROR) << "Can't read from file " << path << " offset "
               << Position(stream);
  }
  return fst;
}

// Failure gives null and the caller logs it, because only the caller knows what the table was for.
// The leading :: matters: plain fst inside this namespace is keyboard::decoder::fst, not OpenFst.
std::unique_ptr<::fst::SymbolTable> ReadTextSymbols(const std::string& path) {
  if (path.empty()) return nullptr;
  return std::unique_ptr<::fst::SymbolTable>(::fst::SymbolTable::ReadText(path));
}

// The whole file, parsed into `message`; a file that cannot be read or
// parsed is logged and leaves what was parsed.
void ReadMessageFile(const std::string& path, const char* what,
                     google::protobuf::MessageLite* message) {
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  std::ostringstream bytes;
  // An empty file inserts nothing and sets the fail bit of `bytes`, not of `stream`. That bit is
  // not tested, so an empty file goes to the parser as an empty message.
  if (stream.is_open()) bytes << stream.rdbuf();
  if (!stream.is_open() || stream.bad() ||
      !message->ParseFromString(bytes.str())) {
    LOG(ERROR) << "Cannot read or parse " << what << " from: " << path;
  }
}

// Model data that the decoder treats as an invariant, checked once at load
// so that a damaged model is refused rather than aborting every start.
// Each message names the file the part came from.
bool DecodableParts(const FstModel& model, const std::string& lm_source,
                    const std::string& literals_source,
                    const std::string& keys_source) {
  const ModelFst* lm = model.lm_fst();
  // A missing LM passes here. Create has already refused a model without one, while LoadFromFile
  // accepts a packed file whose mask does not list it.
  if (lm != nullptr) {
    // Passing false asks for the stored property bits without computing any, so the test does not
    // walk the FST.
    if (lm->Properties(::fst::kExpanded, false) == 0) {
      LOG(ERROR) << "LM FST is not expanded in " << lm_source;
      return false;
    }
    bool found_epsilon = false;
    // The start state is tested first so that FindBackoffState is not called with kNoStateId.
    if (lm->Start() == ::fst::kNoStateId ||
        FindBackoffState(*lm, lm->Start(), &found_epsilon) < 0) {
      LOG(ERROR) << "LM FST has no unigram state in " << lm_source;
      return false;
    }
  }
  const ModelFst* literals = model.literals_fst();
  if (literals != nullptr && literals->Properties(::fst::kExpanded, false) == 0) {
    LOG(ERROR) << "Literals FST is not expanded in " << literals_source;
    return false;
  }
  const ::fst::SymbolTable* keys = model.key_symbols();
  if (keys != nullptr) {
    if (keys->Find(bikey::kSilenceSymbol) == ::fst::kNoSymbol) {
      LOG(ERROR) << "Key symbols without \"" << bikey::kSilenceSymbol
                 << "\" in " << keys_source;
      return false;
    }
    // AvailableKey is one past the highest key in use. If kMaxKeySymbols were 100, a highest key
    // of 99 would give 100 and pass, and a highest key of 100 would give 101 and be refused.
    if (keys->AvailableKey() > bikey::kMaxKeySymbols) {
      LOG(ERROR) << "Key symbols up to " << keys->AvailableKey()
                 << " exceed the key pair labels in " << keys_source;
      return false;
    }
  }
  return true;
}

// A length-prefixed message of a packed file: the count may not reach
// beyond `limit`, the position of the trailer.
bool ReadPackedMessage(std::istream* stream, int64_t limit,
                       const std::string& source,
                       google::protobuf::MessageLite* message) {
  int32_t size = 0;
  if (!ReadValue(*stream, &size)) return false;
  std::string bytes;
  // A count of zero, which is what an empty message is written as, reads no further bytes and
  // parses the empty string.
  if (size > 0) {
    const int64_t position = Position(*stream);
    // The bound is tested before any bytes are read, so a damaged count cannot ask for more than
    // the file holds. With limit 992 and position 900, a size of 92 passes and 93 is refused.
    // Subtracting from the limit, rather than adding size to position, also cannot overflow when
    // the limit is INT64_MAX.
    if (position < 0 || size > limit - position) {
      LOG(ERROR) << "Part of " << size << " bytes at offset " << position
                 << " runs past the end of " << source;
      return false;
    }
    if (!ReadStreamBytes(stream, static_cast<uint64_t>(size), &bytes)) {
      return false;
    }
  }
  return message->ParseFromString(bytes);
}

// Writes the layout ReadPackedMessage expects: an int32 byte count, then the bytes. It returns no
// status, so the caller has to test the stream afterwards.
void WritePackedMessage(std::ostream* stream,
                        const google::protobuf::MessageLite& message) {
  const std::string bytes = message.SerializeAsString();
  WriteValue(*stream, static_cast<int32_t>(bytes.size()));
  stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// For path "model.bin" and content version 7 this gives "model.bin.7.lm.acc". With the version in
// the name, a model replaced by another version at the same path does not pick up the old cache
// file.
std::string AccumulatorPathBeside(const std::string& path,
                                  const FstModelParams& params) {
  return path + "." + std::to_string(params.content_version()) + ".lm.acc";
}

}  // namespace

// The result depends on the order of the labels as well as their values, and starts from their
// count. An empty vector hashes to 0; {5} starts at 1 and gives 1000003 ^ 5 = 1000006.
size_t PhraseHash::operator()(const std::vector<int32_t>& labels) const {
  size_t hash = labels.size();
  for (const int32_t label : labels) {
    // The multiplication binds tighter than the xor. The cast keeps a negative label from being
    // sign-extended into the upper half of a 64-bit hash.
    hash = hash * 1000003u ^ static_cast<uint32_t>(label);
  }
  return hash;
}

FstModel::FstModel() = default;

// Never reports failure itself: a part that cannot be read is logged and left null for Create to
// judge. The order matters, since the accumulator is compared with the LM and the derived symbols
// and phrases need the params.
FstModel::FstModel(const std::string& lexicon_path, const std::string& lm_path,
                   const std::string& lm_accumulator_path,
                   const std::string& literals_path,
                   const std::string& key_symbols_path,
                   const std::string& word_symbols_path,
                   bool word_symbols_compact,
                   const std::string& result_transform_path,
                   const std::string& params_path,
                   const std::string& word_filter_path,
                   const std::string& predictor_path,
                   const std::string& prefix_search_table_path,
                   const std::string& weight_discounter_path) {
  lexicon_fst_ = ReadFstFile(lexicon_path);
  lm_fst_ = ReadFstFile(lm_path);
  literals_fst_ = ReadFstFile(literals_path);
  result_transform_fst_ = ReadFstFile(result_transform_path);

  key_symbols_ = ReadTextSymbols(key_symbols_path);
  if (key_symbols_ == nullptr && !key_symbols_path.empty()) {
    LOG(ERROR) << "Can't read SymbolTable from file " << key_symbols_path;
  }
  if (!word_symbols_path.empty()) {
    if (word_symbols_compact) {
      word_symbols_ = CompactSymbolTable::Read(word_symbols_path);
    } else {
      word_symbols_ = ReadTextSymbols(word_symbols_path);
    }
    if (word_symbols_ == nullptr) {
      LOG(ERROR) << "Can't read "
                 << (word_symbols_compact ? "CompactSymbolTable" : "SymbolTable")
                 << " from file " << word_symbols_path;
    }
  }

  if (!lm_accumulator_path.empty()) {
    lm_accumulator_data_ = ReadLmAccumulatorFile(lm_accumulator_path);
    // A cache built for another LM would be read beyond its end.
    if (lm_accumulator_data_ != nullptr && lm_fst_ != nullptr &&
        !LmAccumulatorFitsFst(*lm_accumulator_data_, *lm_fst_)) {
      LOG(ERROR) << "LM accumulator " << lm_accumulator_path
                 << " does not fit the LM";
      // Dropping the data makes Create refuse the model, because a path was given but no part is
      // left.
      lm_accumulator_data_.reset();
    }
  }

  if (!params_path.empty()) {
    // Params that fail to parse are logged and then used as far as they were parsed; Create does
    // not test for this. UpgradeParams has to follow the read, as it fills in only what the file
    // left unset.
    ReadMessageFile(params_path, "model params", &params_);
    UpgradeParams();
  }
  if (!predictor_path.empty()) {
    ReadMessageFile(predictor_path, "predictor data", &precomputed_predictions_);
  }
  if (!prefix_search_table_path.empty()) {
    prefix_search_table_ = PrefixSearchTable::Create(prefix_search_table_path);
  }
  if (!weight_discounter_path.empty()) {
    std::ifstream stream(weight_discounter_path, std::ios::in | std::ios::binary);
    if (stream.is_open()) {
      ::fst::FstReadOptions options(weight_discounter_path);
      options.mode = ::fst::FstReadOptions::MAP;
      weight_discounter_ = WeightDiscounter::Read(stream, options);
    }
    if (weight_discounter_ == nullptr) {
      // The same clear as in ReadFstFile, so that the offset can still be told after a failed
      // read.
      stream.clear();
      LOG(ERROR) << "Can't read from file " << weight_discounter_path
                 << " offset " << Position(stream);
    }
  }
  if (!word_filter_path.empty()) {
    const std::unique_ptr<::fst::SymbolTable> words =
        ReadTextSymbols(word_filter_path);
    if (words != nullptr) {
      // Here the filter is built from a text word list, whereas a packed file holds the built
      // filter and WordFilter::Read takes it as it is.
      word_filter_ = WordFilter::Build(*words);
    } else {
      LOG(ERROR) << "Can't read SymbolTable from file " << word_filter_path;
    }
  }
  BuildDerivedSymbols();
  BuildPhrases();
}

FstModel::~FstModel() = default;

std::unique_ptr<FstModel> FstModel::Create(
    const std::string& lexicon_path, const std::string& lm_path,
    const std::string& lm_accumulator_path, const std::string& literals_path,
    const std::string& key_symbols_path, const std::string& word_symbols_path,
    bool word_symbols_compact, const std::string& result_transform_path,
    const std::string& params_path, const std::string& word_filter_path,
    const std::string& predictor_path,
    const std::string& prefix_search_table_path,
    const std::string& weight_discounter_path) {
  std::unique_ptr<FstModel> model(new FstModel(
      lexicon_path, lm_path, lm_accumulator_path, literals_path,
      key_symbols_path, word_symbols_path, word_symbols_compact,
      result_transform_path, params_path, word_filter_path, predictor_path,
      prefix_search_table_path, weight_discounter_path));
  // True when the part was not asked for or was loaded; false only for a path whose part is
  // missing.
  const auto given = [](const std::string& path, const void* part) {
    return path.empty() || part != nullptr;
  };
  // Lexicon, LM and both symbol tables are required even if their paths are empty. The other parts
  // listed may be absent but not broken. Params and predictor data are not tested, so their
  // failures are only logged.
  if (model->lexicon_fst_ == nullptr || model->lm_fst_ == nullptr ||
      model->key_symbols_ == nullptr || model->word_symbols_ == nullptr ||
      !given(lm_accumulator_path, model->lm_accumulator_data_.get()) ||
      !given(literals_path, model->literals_fst_.get()) ||
      !given(result_transform_path, model->result_transform_fst_.get()) ||
      !given(word_filter_path, model->word_filter_.get()) ||
      !given(prefix_search_table_path, model->prefix_search_table_.get()) ||
      !given(weight_discounter_path, model->weight_discounter_.get())) {
    return nullptr;
  }
  if (!DecodableParts(*model, lm_path, literals_path, key_symbols_path)) {
    return nullptr;
  }
  return model;
}

std::unique_ptr<FstModel> FstModel::LoadFromDirectory(const std::string& dir) {
  const auto path = [&dir](const char* name) { return dir + "/" + name; };
  // An absent file becomes an empty path, which Create takes as not asked for. Required files
  // below use path() instead, so that a missing one is logged and refused.
  const auto optional = [&path](const char* name) {
    const std::string file = path(name);
    return Accessible(file) ? file : std::string();
  };
  // When both word tables are present, lm.csym wins and lm.sym is not opened.
  const bool compact = Accessible(path("lm.csym"));
  std::unique_ptr<FstModel> model = Create(
      path("lexicon.fst"), path("lm.fst"), optional("lm.acc"),
      optional("literals.fst"), path("keys.sym"),
      compact ? path("lm.csym") : path("lm.sym"), compact,
      optional("result_transform.fst"), optional("params.pb"),
      optional("word_prefix_filter.sym"), optional("predictor.pb"),
      optional("emoji_prefix_search_table.bin"), optional("lm.wd"));
  // Null here means lm.acc was absent, since Create refuses one that is present but does not load
  // or fit. The LM has passed DecodableParts by this point.
  if (model != nullptr && model->lm_accumulator_data_ == nullptr) {
    model->set_lm_accumulator_data(CreateLmAccumulator(path("lm.acc"), *model));
  }
  return model;
}

std::unique_ptr<FstModel> FstModel::LoadFromFile(const std::string& path) {
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    LOG(ERROR) << "cannot open " << path;
    return nullptr;
  }
  uint64_t parts = 0;
  if (!ReadPackedHeader(&stream, &parts)) return nullptr;
  // The trailer ends the file: no part may reach into it.
  const int64_t left = StreamBytesLeft(&stream);
  // The trailer is an int64, hence the 8. With the stream at 16 and 984 bytes left, the limit is
  // 16 + 984 - 8 = 992. If the bytes left cannot be told, the limit is no bound at all and short
  // reads have to catch a bad count.
  const int64_t limit = left < 0 ? INT64_MAX : Position(stream) + left - 8;

  std::unique_ptr<FstModel> model(new FstModel());
  if ((parts & kParamsPart) != 0) {
    if (!ReadPackedMessage(&stream, limit, path, &model->params_)) return nullptr;
    // Must come before the accumulator path and the derived symbols are made below, as both read
    // params_.
    model->UpgradeParams();
    model->BuildPhrases();
  }
  if ((parts & kPredictionsPart) != 0 &&
      !ReadPackedMessage(&stream, limit, path, &model->precomputed_predictions_)) {
    return nullptr;
  }
  const auto read_fst = [&stream, &path](uint64_t bit, uint64_t parts,
                                         std::unique_ptr<ModelFst>* fst) {
    if ((parts & bit) == 0) return true;
    // Taken before the read, so the log names where the FST begins rather than where reading gave
    // up.
    const int64_t position = Position(stream);
    ::fst::FstReadOptions options(path);
    options.mode = ReadModeAt(&stream, path);
    *fst = speech::ReadModelFst(stream, options);
    if (*fst == nullptr) {
      LOG(ERROR) << "Can't read from file " << path << " offset " << position;
      return false;
    }
    return true;
  };
  // The || chain runs left to right and stops at the first failure. That order is the file's
  // layout: swapping two operands would read one part's bytes as another's.
  if (!read_fst(kLexiconPart, parts, &model->lexicon_fst_) ||
      !read_fst(kLmPart, parts, &model->lm_fst_) ||
      !read_fst(kLiteralsPart, parts, &model->literals_fst_) ||
      !read_fst(kResultTransformPart, parts, &model->result_transform_fst_)) {
    return nullptr;
  }
  // Each reader below logs its own failure.
  const auto fails = [&parts](uint64_t bit, const std::function<bool()>& read) {
    return (parts & bit) != 0 && !read();
  };
  if (fails(kKeySymbolsPart, [&] {
        const int64_t position = Position(stream);
        model->key_symbols_ = speech::ReadCheckedSymbolTable(&stream, path);
        if (model->key_symbols_ == nullptr) {
          LOG(ERROR) << "Can't read SymbolTable from file " << path << " offset "
                     << position;
        }
        return model->key_symbols_ != nullptr;
      }) ||
      fails(kWordSymbolsPart, [&] {
        // Word symbols are always in compact form in a packed file; Write converts any other table
        // first.
        model->word_symbols_ = CompactSymbolTable::Read(stream, path);
        return model->word_symbols_ != nullptr;
      }) ||
      fails(kNeuralSpatialPart, [&] {
        model->neural_spatial_model_data_ =
            NeuralSpatialModelData::Read(stream, path);
        return model->neural_spatial_model_data_ != nullptr;
      }) ||
      fails(kWordFilterPart, [&] {
        model->word_filter_ = WordFilter::Read(stream, /*memory_map=*/true, path);
        return model->word_filter_ != nullptr;
      }) ||
      fails(kNeuralCharPart, [&] {
        model->neural_char_model_data_ =
            NeuralCharPredictionModelData::Read(stream, path);
        return model->neural_char_model_data_ != nullptr;
      }) ||
      fails(kPrefixSearchPart, [&] {
        model->prefix_search_table_ = PrefixSearchTable::Read(stream);
        return model->prefix_search_table_ != nullptr;
      }) ||
      fails(kWeightDiscounterPart, [&] {
        const int64_t position = Position(stream);
        ::fst::FstReadOptions options(path);
        options.mode = ::fst::FstReadOptions::MAP;
        model->weight_discounter_ = WeightDiscounter::Read(stream, options);
        if (model->weight_discounter_ == nullptr) {
          LOG(ERROR) << "Can't read from file " << path << " offset " << position;
        }
        return model->weight_discounter_ != nullptr;
      })) {
    return nullptr;
  }

  // A reader may succeed and still leave the end or fail bit set; uncleared, it would spoil both
  // the position and the trailer read.
  stream.clear();
  const int64_t position = Position(stream);
  int64_t trailer = -1;
  // The trailer must equal the offset at which it starts. If a reader took too few or too many
  // bytes, or the mask has a bit no reader here handles, the stream stands elsewhere and the value
  // found there should not match.
  if (!ReadValue(stream, &trailer) || trailer != position) {
    LOG(ERROR) << "File contains more data than LoadFromFile read from stream"
               << ", file size is " << trailer
               << " but final stream read was at " << position;
    return nullptr;
  }
  if (!DecodableParts(*model, path, path, path)) return nullptr;
  // The accumulator is made only after DecodableParts has accepted the LM it is computed from.
  model->set_lm_accumulator_data(CreateLmAccumulator(
      AccumulatorPathBeside(path, model->params_), *model));
  model->BuildDerivedSymbols();
  return model;
}

bool FstModel::Write(const std::string& path) const {
  // These two are messages held by value, so they are always marked and written, even when empty.
  // The other bits are set only for parts that are present.
  uint64_t parts = kParamsPart | kPredictionsPart;
  const auto mark = [&parts](uint64_t bit, const void* part) {
    if (part != nullptr) parts |= bit;
  };
  mark(kLexiconPart, lexicon_fst_.get());
  mark(kLmPart, lm_fst_.get());
  mark(kLiteralsPart, literals_fst_.get());
  mark(kResultTransformPart, result_transform_fst_.get());
  mark(kKeySymbolsPart, key_symbols_.get());
  mark(kWordSymbolsPart, word_symbols_.get());
  mark(kNeuralSpatialPart, neural_spatial_model_data_.get());
  mark(kWordFilterPart, word_filter_.get());
  mark(kNeuralCharPart, neural_char_model_data_.get());
  mark(kPrefixSearchPart, prefix_search_table_.get());
  mark(kWeightDiscounterPart, weight_discounter_.get());

  return WriteFileAtomically(path, [&](std::ostream* stream) {
    WriteValue(*stream, kPackedMagic);
    WriteValue(*stream, kPackedVersion);
    WriteValue(*stream, parts);
    WritePackedMessage(stream, params_);
    WritePackedMessage(stream, precomputed_predictions_);
    // The header and message writes above return nothing, so their failures are picked up here
    // before the larger parts are written.
    if (!stream->good()) return false;
    ::fst::FstWriteOptions options(path, /*write_header=*/true,
                                   /*write_isymbols=*/false,
                                   /*write_osymbols=*/false,
                                   /*align=*/true);
    // With align set, OpenFst pads the arrays and flags the header as aligned, which is the flag
    // ReadModeAt looks for to choose mapping. Symbol tables attached to the FSTs are left out; the
    // model's own tables follow as separate parts.
    for (const ModelFst* fst : {lexicon_fst_.get(), lm_fst_.get(),
                                literals_fst_.get(),
                                result_transform_fst_.get()}) {
      if (fst != nullptr && !fst->Write(*stream, options)) return false;
    }
    if (key_symbols_ != nullptr && !key_symbols_->Write(*stream)) return false;
    if (word_symbols_ != nullptr) {
      // A table read from text is a plain SymbolTable and is converted through a temporary,
      // because LoadFromFile reads only the compact form. The model's own table is left unchanged.
      const auto* compact =
          dynamic_cast<const CompactSymbolTable*>(word_symbols_.get());
      if (compact != nullptr) {
        if (!compact->Write(*stream)) return false;
      } else if (!CompactSymbolTable(*word_symbols_).Write(*stream)) {
        return false;
      }
    }
    if (neural_spatial_model_data_ != nullptr &&
        !neural_spatial_model_data_->Write(*stream)) {
      return false;
    }
    if (word_filter_ != nullptr && !word_filter_->Write(*stream)) return false;
    if (neural_char_model_data_ != nullptr &&
        !neural_char_model_data_->Write(*stream)) {
      return false;
    }
    if (prefix_search_table_ != nullptr &&
        !prefix_search_table_->Write(*stream)) {
      return false;
    }
    if (weight_discounter_ != nullptr &&
        !weight_discounter_->Write(*stream, options)) {
      return false;
    }
    // A trailer that cannot be known would make the file unreadable.
    const int64_t position = static_cast<int64_t>(stream->tellp());
    // The offset is taken before the trailer is written, so the trailer records its own start:
    // parts ending at 992 give the value 992 in a file of 1000 bytes.
    if (position < 0 || !stream->good()) return false;
    WriteValue(*stream, position);
    return stream->good();
  });
}

bool FstModel::DecompressFile(const std::string& path) {
  bool decoded = false;
  if (DecompressXzFileInPlace(path, &decoded)) return true;
  // `decoded` tells which half failed: still false, the data could not be decompressed; true, the
  // result could not take the place of the original file.
  if (!decoded) {
    LOG(ERROR) << "Failed to decompress file " << path;
  } else {
    LOG(ERROR) << "Failed to move uncompressed file back to " << path;
  }
  return false;
}

// Reads only the header and params, not the rest of the model. Returns -1 if they cannot be read;
// a file whose params lack a version of their own falls back to the one in its louds_lm_params.
int32_t FstModel::ReadContentVersion(const std::string& path) {
  FstModelParams params;
  if (!ReadPackedParams(path, &params)) return -1;
  if (params.has_content_version()) return params.content_version();
  return params.louds_lm_params().content_version();
}

// Works without touching the other parts because the params come straight after the header. The
// params are returned as stored, without the changes UpgradeParams makes on a full load.
bool FstModel::ReadPackedParams(const std::string& path, FstModelParams* params) {
  CHECK(params != nullptr);
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    LOG(ERROR) << "cannot open " << path;
    return false;
  }
  uint64_t parts = 0;
  if (!ReadPackedHeader(&stream, &parts)) return false;
  if ((parts & kParamsPart) == 0) return false;
  int32_t size = 0;
  if (!ReadValue(stream, &size)) return false;
  std::string bytes;
  if (size > 0 && !ReadStreamBytes(&stream, static_cast<uint64_t>(size), &bytes)) return false;
  return params->ParseFromString(bytes);
}

std::shared_ptr<::fst::FastLogAccumulatorData> FstModel::CreateLmAccumulator(
    const std::string& path, const FstModel& model) {
  // The full qualification is needed: inside the class, the bare name would find this two-argument
  // member and hide the free function.
  return ::keyboard::decoder::CreateLmAccumulator(path, model.lm_fst(),
                                                  model.params());
}

// Can be run again without further effect, which matters because Write stores the upgraded params
// and the next load upgrades them once more.
void FstModel::UpgradeParams() {
  if (!params_.has_autocorrection_penalty()) {
    const float penalty = params_.bikey_model_params().autocorrection_penalty();
    if (penalty > 0) {
      // A bikey penalty of 3 with no top-level one becomes 1.5 in both places. Setting the
      // top-level field also makes the outer test fail next time, so the value is not halved
      // again. A penalty of zero or less changes nothing.
      params_.set_autocorrection_penalty(static_cast<double>(penalty) * 0.5);
      params_.mutable_bikey_model_params()->set_autocorrection_penalty(
          penalty * 0.5f);
    }
  }
  // The defaults go in only when the list is empty; a model that lists even one character keeps
  // its list as it is.
  if (params_.oov_optional_characters_size() == 0) {
    params_.add_oov_optional_characters("'");
    params_.add_oov_optional_characters("-");
  }
}

// Builds a new set from params_ each time, so it must run after the params are read. Params
// without phrases give an empty set, not a null pointer.
void FstModel::BuildPhrases() {
  phrases_ = std::make_unique<PhraseSet>();
  for (const Phrase& phrase : params_.phrase()) {
    phrases_->emplace(phrase.label().begin(), phrase.label().end());
  }
}

// Must run once params_ and both symbol tables are final. The setters below do not call it, so
// tables replaced through them leave the derived symbols as they were.
void FstModel::BuildDerivedSymbols() {
  if (params_.lm_type() == BISE_SUBWORD && word_symbols_ != nullptr) {
    bise_symbols_ = std::make_unique<BiseSymbols>(*word_symbols_, params_);
  }
  if (key_symbols_ != nullptr && word_symbols_ != nullptr) {
    literal_symbols_ =
        std::make_unique<LiteralSymbols>(*key_symbols_, *word_symbols_);
  }
}

// Like the other unique_ptr setters here, this takes ownership and destroys the part held before.
// Passing null removes the part, and Write then leaves its bit out of the mask.
void FstModel::set_lexicon_fst(std::unique_ptr<Fst> fst) {
  lexicon_fst_ = std::move(fst);
}
void FstModel::set_lm_fst(std::unique_ptr<Fst> fst) { lm_fst_ = std::move(fst); }
void FstModel::set_literals_fst(std::unique_ptr<Fst> fst) {
  literals_fst_ = std::move(fst);
}
void FstModel::set_result_transform_fst(std::unique_ptr<Fst> fst) {
  result_transform_fst_ = std::move(fst);
}
void FstModel::set_key_symbols(std::unique_ptr<::fst::SymbolTable> symbols) {
  key_symbols_ = std::move(symbols);
}
void FstModel::set_word_symbols(std::unique_ptr<::fst::SymbolTable> symbols) {
  word_symbols_ = std::move(symbols);
}
void FstModel::set_word_filter(std::unique_ptr<WordFilter> filter) {
  word_filter_ = std::move(filter);
}
// Unlike the constructor, this does not compare the data with the LM, so the caller must pass data
// that fits lm_fst_.
void FstModel::set_lm_accumulator_data(
    std::shared_ptr<::fst::FastLogAccumulatorData> data) {
  lm_accumulator_data_ = std::move(data);
}
void FstModel::set_weight_discounter(
    std::unique_ptr<WeightDiscounter> discounter) {
  weight_discounter_ = std::move(discounter);
}
void FstModel::set_bise_symbols(std::unique_ptr<BiseSymbols> symbols) {
  bise_symbols_ = std::move(symbols);
}
// The constructor has no path for either neural part, so a model loaded from separate files gets
// them only through these setters.
void FstModel::set_neural_spatial_model_data(
    std::unique_ptr<NeuralSpatialModelData> data) {
  neural_spatial_model_data_ = std::move(data);
}
void FstModel::set_neural_char_model_data(
    std::unique_ptr<NeuralCharPredictionModelData> data) {
  neural_char_model_data_ = std::move(data);
}
void FstModel::set_precomputed_predictions(
    const PrecomputedPredictionsData& predictions) {
  precomputed_predictions_ = predictions;
}
void FstModel::set_prefix_search_table(std::unique_ptr<PrefixSearchTable> table) {
  prefix_search_table_ = std::move(table);
}
// Stores the params exactly as given: UpgradeParams is not run, and phrases_ and the derived
// symbols stay as built from the earlier params.
void FstModel::set_params(const FstModelParams& params) { params_ = params; }

}  // namespace fst
}  // namespace decoder
}  // namespace keyboard
