/*
 * Checks the neural bundles by building their bytes by hand or with Write and reading them back.
 * Small helpers make a network, symbol tables and little integers and floats as bytes; ModelData()
 * joins them into the core that the spatial and character bundles wrap. The tests cover round
 * trips in the middle of other data, cut and altered input, and oversized lengths. Writing needs
 * the process-wide network writer, which the fixture installs and removes around each of its
 * tests.
 */
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"
#include "inputmethod/keyboard/lm/neural/neural-model-data.h"
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "platform/host_log.h"
#include "speech/nevo/test_networks.h"
#include "tools/micro_data/network_config_writer.h"

namespace keyboard {
namespace lm {
namespace neural {
namespace {

using speech_data::MicroDataWriter;

// A version-1 fully connected network of 3 inputs and 2 outputs; the loader
// brings it to version 2.
std::string NetworkBytes() {
  return nevo::testdata::Network(1, {{nevo::CONFIG_DNN, [](MicroDataWriter* w) {
                                        w->Scalar<int32_t>(1, 3);
                                        w->Scalar<int32_t>(2, 2);
                                        w->Scalar<uint32_t>(7, nevo::TYPE_FLOAT);
                                        w->Array<float>(4, {1, 2, 3, 4, 5, 6});
                                        w->Array<float>(5, {0.5f, -0.5f});
                                      }}});
}

std::string SymbolBytes(const std::string& name, const std::vector<std::string>& symbols) {
  ::fst::SymbolTable table(name);
  // AddSymbol without a key numbers the symbols from 0 upwards, so "x", "y", "t" get 0, 1, 2; the
  // lookup of "t" in ReadsNetworkAndTables relies on it.
  for (const std::string& symbol : symbols) table.AddSymbol(symbol);
  std::ostringstream out;
  table.Write(out);
  return out.str();
}

// The order is the one NeuralModelData::Read expects, with nothing between the parts.
std::string ModelDataBytes() {
  return NetworkBytes() + SymbolBytes("in", {"x", "y", "t"}) +
         SymbolBytes("out", {"<epsilon>", "a"});
}

// Null when the bytes do not read; the bundle constructors would then end the process.
std::unique_ptr<NeuralModelData> ModelData() {
  std::istringstream in(ModelDataBytes());
  return NeuralModelData::Read(in, "test");
}

// These copy the host's own bytes, so they match the bundles' little-endian form on a
// little-endian host.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string F32s(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), 4 * values.size());
}

// Gives the network as bytes, so that two whole configurations can be compared with one EXPECT_EQ.
std::string NetworkOf(const NeuralModelData& data) {
  std::string bytes;
  EXPECT_TRUE(nevo_tools::NetworkConfigBytes(data.nn_config(), 0, &bytes));
  return bytes;
}

std::string TableOf(const ::fst::SymbolTable& table) {
  std::ostringstream out;
  table.Write(out);
  return out.str();
}

bool Logged(const platform::LogCapture& log, const std::string& text) {
  for (const auto& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Tools install the network writer; the library never does.
class WriterInstalled : public ::testing::Test {
 protected:
  WriterInstalled() { SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig); }
  // The writer is shared by the whole process; removing it keeps one test's setting from reaching
  // the next.
  ~WriterInstalled() override { SetNetworkConfigWriter(nullptr); }
};

using NeuralModelDataTest = WriterInstalled;

TEST_F(NeuralModelDataTest, ReadsNetworkAndTables) {
  std::unique_ptr<NeuralModelData> data = ModelData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->nn_config().version, 2);  // upgraded
  EXPECT_EQ(data->input_syms().Find("t"), 2);
  EXPECT_EQ(data->output_syms().Name(), "out");
}

TEST_F(NeuralModelDataTest, FailuresGiveNullWithTheirMessages) {
  const std::string network = NetworkBytes();
  const std::string in_syms = SymbolBytes("in", {"x"});
  const std::string out_syms = SymbolBytes("out", {"a"});
  // Each case breaks one part after sound earlier ones: a network short of its last byte, an input
  // table absent or cut to 10 bytes, an output table absent or replaced by four stray bytes. The
  // message shows which part Read had reached.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {network.substr(0, network.size() - 1), "Failed to load NEVO character-level LM from stream"},
      {network, "Failed to load input symbol table from stream"},
      {network + in_syms.substr(0, 10), "Failed to load input symbol table from stream"},
      {network + in_syms, "Failed to load output symbol table from stream"},
      {network + in_syms + "\x01\x02\x03\x04", "Failed to load output symbol table from stream"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so a message logged by an earlier one cannot satisfy the
    // check.
    platform::LogCapture log;
    std::istringstream in(c.bytes);
    EXPECT_EQ(NeuralModelData::Read(in, "test"), nullptr) << c.message;
    EXPECT_TRUE(Logged(log, c.message)) << c.message;
  }
}

TEST(NeuralModelDataDeathTest, PartsMustBeThere) {
  // Only the network is null, so its check is the one that fires. The pattern is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(NeuralModelData(nullptr, std::make_unique<::fst::SymbolTable>(),
                               std::make_unique<::fst::SymbolTable>()),
               "'nn_config_.get\\(\\)' Must be non NULL");
}

using NeuralSpatialModelDataTest = WriterInstalled;

std::unique_ptr<NeuralSpatialModelData> SpatialBundle() {
  auto keys = std::make_unique<::fst::SymbolTable>("keys");
  // The keys leave a gap (0, 10, 11), so a table that came back numbered by position would differ
  // from this one.
  keys->AddSymbol("<epsilon>", 0);
  keys->AddSymbol("sil", 10);
  keys->AddSymbol("a", 11);
  auto statistics = std::make_unique<spatial_model::InputStatisticsProto>();
  // Epsilon is left unset here, which the round trip test has to allow for.
  statistics->set_count(4);
  statistics->add_sums(1);
  statistics->add_sums(2);
  statistics->add_sums_of_squares(3);
  statistics->add_sums_of_squares(4);
  auto options = std::make_unique<spatial_model::NeuralSpatialModelOptions>();
  options->set_model_name("test");
  options->set_tap_scale(0.25f);
  return std::make_unique<NeuralSpatialModelData>(ModelData(), std::move(keys),
                                                  std::move(statistics), std::move(options));
}

TEST_F(NeuralSpatialModelDataTest, RoundTripInsideOtherData) {
  std::unique_ptr<NeuralSpatialModelData> bundle = SpatialBundle();
  std::stringstream file;
  file << "before:";
  ASSERT_TRUE(bundle->Write(file));
  const std::streamoff end = file.tellp();
  file << "after";

  // "before:" is 7 bytes long, so the bundle starts at offset 7.
  file.seekg(7);
  std::unique_ptr<NeuralSpatialModelData> read = NeuralSpatialModelData::Read(file, "file");
  ASSERT_NE(read, nullptr);
  // Read must stop exactly where "after" begins: a bundle has no end mark, and data behind it
  // belongs to someone else.
  EXPECT_EQ(file.tellg(), end);
  EXPECT_EQ(NetworkOf(read->model_data()), NetworkOf(bundle->model_data()));
  EXPECT_EQ(TableOf(read->model_data().input_syms()), TableOf(bundle->model_data().input_syms()));
  EXPECT_EQ(TableOf(read->model_data().output_syms()),
            TableOf(bundle->model_data().output_syms()));
  EXPECT_EQ(TableOf(read->key_symbols()), TableOf(bundle->key_symbols()));
  // The statistics come back with epsilon marked present.
  spatial_model::InputStatisticsProto expected = bundle->input_statistics();
  // Sets the field to the value it already reads as: only its presence changes, and the serialized
  // bytes would differ without it.
  expected.set_epsilon(expected.epsilon());
  EXPECT_EQ(read->input_statistics().SerializeAsString(), expected.SerializeAsString());
  EXPECT_EQ(read->options().SerializeAsString(), bundle->options().SerializeAsString());
}

TEST_F(NeuralSpatialModelDataTest, DamagedKeyTableOrItemsGiveNull) {
  std::ostringstream out;
  ASSERT_TRUE(SpatialBundle()->Write(out));
  const std::string bytes = out.str();
  // The key table follows the model data directly. The offset holds as long as the written model
  // data is as long as ModelDataBytes(), although the network was upgraded in between.
  const size_t keys_at = ModelDataBytes().size();
  std::string damaged = bytes;
  damaged[keys_at] ^= 0x55;  // the key table's magic number
  std::istringstream in(damaged);
  EXPECT_EQ(NeuralSpatialModelData::Read(in, "file"), nullptr);

  // A statistics length of 2^31 with 100 bytes after it.
  const std::string head = bytes.substr(0, keys_at) + TableOf(SpatialBundle()->key_symbols());
  // The head ends after the key table, so the next four bytes are taken as the statistics length.
  std::istringstream huge(head + U32(0x80000000u) + std::string(100, '\0'));
  EXPECT_EQ(NeuralSpatialModelData::Read(huge, "file"), nullptr);
}

TEST_F(NeuralSpatialModelDataTest, AnyPrefixOrDamageIsRefusedOrRead) {
  std::ostringstream out;
  ASSERT_TRUE(SpatialBundle()->Write(out));
  const std::string bytes = out.str();
  platform::LogCapture quiet;
  // Each shorter prefix must fail, down to the empty stream: the options come last and their
  // length prefix gives away missing bytes.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::istringstream in(bytes.substr(0, n));
    EXPECT_EQ(NeuralSpatialModelData::Read(in, "file"), nullptr) << n;
  }
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 random(23);
  for (int i = 0; i < 300; ++i) {
    std::string damaged = bytes;
    damaged[random() % damaged.size()] = static_cast<char>(random());
    std::istringstream in(damaged);
    // The result is not checked, since a changed byte may fall inside a plain value and still give
    // a readable bundle.
    NeuralSpatialModelData::Read(in, "file");  // null or a bundle
  }
}

using NeuralCharPredictionModelDataTest = WriterInstalled;

TEST_F(NeuralCharPredictionModelDataTest, ThresholdTables) {
  // In "repeated", C3 A9 is U+00E9, and the literal is split because the escape would otherwise
  // take the next "a" as a hex digit. Its three characters meet three thresholds, so nothing is
  // logged, yet two entries remain: the second "a" and its 0.3 are dropped. In "invalid UTF-8", C3
  // lacks its continuation byte and becomes U+FFFD alone, leaving "z" to be decoded.
  const struct {
    std::string name;
    std::string text;
    std::vector<float> thresholds;
    std::vector<std::pair<int32_t, float>> expected;
    bool mismatch;
  } cases[] = {
      {"abc", "abc", {0.1f, 0.2f, 0.3f}, {{'a', 0.1f}, {'b', 0.2f}, {'c', 0.3f}}, false},
      {"fewer thresholds", "abc", {0.1f, 0.2f}, {{'a', 0.1f}, {'b', 0.2f}}, true},
      {"more thresholds", "ab", {0.1f, 0.2f, 0.3f}, {{'a', 0.1f}, {'b', 0.2f}}, true},
      {"repeated", "a\xC3\xA9" "a", {0.1f, 0.2f, 0.3f}, {{'a', 0.1f}, {0xE9, 0.2f}}, false},
      {"invalid UTF-8", "\xC3z", {0.1f, 0.2f}, {{0xFFFD, 0.1f}, {'z', 0.2f}}, false},
      {"empty", "", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    // The first length counts bytes and the second counts floats: "repeated" has 4 bytes of text
    // but 3 thresholds.
    std::istringstream in(ModelDataBytes() + U32(c.text.size()) + c.text +
                          U64(c.thresholds.size()) + F32s(c.thresholds));
    std::unique_ptr<NeuralCharPredictionModelData> bundle =
        NeuralCharPredictionModelData::Read(in, "test");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->thresholds().size(), c.expected.size());
    // With the sizes equal, finding each expected entry means there are no others.
    for (const auto& [code_point, threshold] : c.expected) {
      ASSERT_EQ(bundle->thresholds().count(code_point), 1u) << code_point;
      EXPECT_EQ(bundle->thresholds().at(code_point), threshold);
    }
    EXPECT_EQ(Logged(log, "Mismatching number of symbols and thresholds."), c.mismatch);
    EXPECT_EQ(bundle->thresholds().max_load_factor(), 1.0f);
  }
}

TEST_F(NeuralCharPredictionModelDataTest, RoundTripAndDamage) {
  NeuralCharPredictionModelData::Thresholds thresholds;
  // The three code points take 3, 1 and 4 bytes in UTF-8, so a slip between byte and character
  // positions would pair them wrongly.
  thresholds[0x4E2D] = 0.5f;
  thresholds['q'] = -1.0f;
  thresholds[0x1F600] = 2.0f;
  // The map is passed as a copy, because the original is compared with what was read.
  NeuralCharPredictionModelData bundle(ModelData(), thresholds);
  std::stringstream file;
  file << "0123456789";
  ASSERT_TRUE(bundle.Write(file));
  const std::streamoff end = file.tellp();
  file << "rest";
  file.seekg(10);
  std::unique_ptr<NeuralCharPredictionModelData> read =
      NeuralCharPredictionModelData::Read(file, "file");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(file.tellg(), end);
  EXPECT_EQ(read->thresholds(), thresholds);
  EXPECT_EQ(NetworkOf(read->model_data()), NetworkOf(bundle.model_data()));

  // Cuts out the bundle alone, without the ten digits before it and "rest" after it.
  const std::string bytes = file.str().substr(10, static_cast<size_t>(end) - 10);
  platform::LogCapture quiet;
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::istringstream in(bytes.substr(0, n));
    EXPECT_EQ(NeuralCharPredictionModelData::Read(in, "file"), nullptr) << n;
  }
  std::mt19937 random(29);
  for (int i = 0; i < 300; ++i) {
    std::string damaged = bytes;
    damaged[random() % damaged.size()] = static_cast<char>(random());
    std::istringstream in(damaged);
    NeuralCharPredictionModelData::Read(in, "file");
  }
  // A threshold count of 2^61 after the text.
  std::istringstream huge(ModelDataBytes() + U32(1) + "a" + U64(uint64_t{1} << 61) +
                          std::string(100, '\0'));
  EXPECT_EQ(NeuralCharPredictionModelData::Read(huge, "file"), nullptr);
}

TEST(NeuralBundleWriteTest, WithoutANetworkWriterNothingIsWritten) {
  // Set here and not left to the order of tests. Building the bundles below only reads networks,
  // which needs no writer.
  SetNetworkConfigWriter(nullptr);
  std::unique_ptr<NeuralSpatialModelData> spatial = SpatialBundle();
  NeuralCharPredictionModelData character(ModelData(), {{'a', 1.0f}});
  std::ostringstream out;
  EXPECT_FALSE(spatial->model_data().Write(out));
  EXPECT_FALSE(spatial->Write(out));
  EXPECT_FALSE(character.Write(out));
  // All three calls share one stream, so a single stray byte from one of them would show.
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace neural
}  // namespace lm
}  // namespace keyboard
