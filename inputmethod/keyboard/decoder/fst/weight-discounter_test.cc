/*
 * Checks a trie of words whose one-byte codes, multiplied by a scale, are summed as a discount
 * over a word's prefixes. The tests build a small sample, query it directly and through a
 * step-by-step cursor, then serialize it and require the same answers after reading it back from
 * memory, a file and a stream without positions. These paths share one set of expectations, so a
 * change to the sample means a change to that set. The last test damages the serialized image and
 * expects null.
 */
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::unique_ptr<WeightDiscounter> Make(
    float scale, const std::vector<std::pair<std::string, unsigned char>>& codes) {
  std::vector<std::pair<std::vector<unsigned char>, unsigned char>> entries;
  for (const auto& [word, code] : codes) {
    // Keys are bytes, not chars: the lead byte of the sample's four-byte character has to be
    // stored as 0xF0 whatever the sign of char.
    entries.emplace_back(std::vector<unsigned char>(word.begin(), word.end()), code);
  }
  auto trie = std::make_unique<WeightDiscounter::Trie>();
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed build is recorded
  // and execution goes on.
  EXPECT_TRUE(trie->Build(entries));
  return std::make_unique<WeightDiscounter>(scale, std::move(trie));
}

std::string Image(const WeightDiscounter& discounter) {
  std::ostringstream stream;
  EXPECT_TRUE(discounter.Write(stream, ::fst::FstWriteOptions()));
  return stream.str();
}

std::unique_ptr<WeightDiscounter> ReadDiscounter(const std::string& image) {
  std::istringstream stream(image);
  return WeightDiscounter::Read(stream, ::fst::FstReadOptions("image"));
}

void ExpectDiscounts(const WeightDiscounter& discounter) {
  EXPECT_EQ(discounter.GetDiscount(""), 0.0f);       // the root is not counted
  EXPECT_EQ(discounter.GetDiscount("zz"), 0.0f);     // no terminal prefix
  EXPECT_EQ(discounter.GetDiscount("ac"), 0.0f);     // "a" is only a path
  EXPECT_EQ(discounter.GetDiscount("ab"), 1.0f);     // code 2
  EXPECT_EQ(discounter.GetDiscount("abq"), 1.0f);    // left the trie after "ab"
  EXPECT_EQ(discounter.GetDiscount("abcd"), 3.5f);   // 1 + 2.5
  EXPECT_EQ(discounter.GetDiscount("x"), kInfinity);      // code 254
  EXPECT_EQ(discounter.GetDiscount("xabcd"), kInfinity);  // whatever follows
  EXPECT_EQ(discounter.GetDiscount("\xF0\x9F\x98\x80"), 12.5f);
}

// At scale 0.5 code 2 gives 1.0, code 5 gives 2.5 and code 25 gives 12.5, while 254 is expected as
// infinity and not as 127. "xab" lies behind "x" to show that a finite code cannot bring an
// infinite sum back.
std::unique_ptr<WeightDiscounter> SampleDiscounter() {
  return Make(0.5f, {{"", 9}, {"ab", 2}, {"abcd", 5}, {"x", 254}, {"xab", 7},
                     {"\xF0\x9F\x98\x80", 25}});
}

TEST(WeightDiscounterTest, SumsTheWeightsOfTerminalPrefixes) {
  auto discounter = SampleDiscounter();
  ExpectDiscounts(*discounter);

  DiscountCursor cursor(discounter.get());
  // 9 * 0.5: the cursor reports the root's weight although GetDiscount leaves it out.
  EXPECT_EQ(cursor.Weight(), 4.5f);  // the empty word's code
  EXPECT_TRUE(cursor.Advance('a'));
  EXPECT_EQ(cursor.Weight(), 0.0f);
  EXPECT_TRUE(cursor.Advance('b'));
  EXPECT_EQ(cursor.Weight(), 1.0f);
  EXPECT_FALSE(cursor.Advance('z'));
  // 'c' would continue "ab" towards "abcd", so its refusal shows that the failed 'z' ended the
  // cursor instead of leaving it at "ab".
  EXPECT_FALSE(cursor.Advance('c'));  // dead stays dead
  EXPECT_EQ(cursor.Weight(), 0.0f);

  DiscountCursor none(nullptr);
  EXPECT_FALSE(none.Advance('a'));
  EXPECT_EQ(none.Weight(), 0.0f);

  // Minus infinity or NaN poisons the sum.
  auto negative = Make(-kInfinity, {{"a", 1}});
  EXPECT_TRUE(std::isnan(negative->GetDiscount("a")));
}

TEST(WeightDiscounterTest, ImageRoundTrip) {
  auto discounter = SampleDiscounter();
  const std::string image = Image(*discounter);
  // The image opens with 12 bytes: the version, the scale's float bits and the byte count of the
  // region that fills the rest.
  int32_t header[3];
  std::memcpy(header, image.data(), sizeof(header));
  EXPECT_EQ(header[0], 1);
  float scale;
  std::memcpy(&scale, &header[1], sizeof(scale));
  EXPECT_EQ(scale, 0.5f);
  EXPECT_EQ(static_cast<size_t>(header[2]), image.size() - 12);

  auto read = ReadDiscounter(image);
  ASSERT_NE(read, nullptr);
  ExpectDiscounts(*read);
  EXPECT_EQ(Image(*read), image);

  // From files, mapped: once behind 4 bytes so that the region lies on a
  // 16-byte boundary, once where it cannot be mapped and is read instead.
  for (const std::string& prefix : {std::string(4, 'p'), std::string()}) {
    const platform::TempDir scratch;
    const std::string path = scratch.path() + "/discounter.wd";
    {
      std::ofstream file(path, std::ios::binary);
      file << prefix << image;
    }
    std::ifstream file(path, std::ios::binary);
    // Read starts at the current position. With the prefix the region begins at 4 + 12 = 16,
    // without it at 12, which is no multiple of 16.
    file.seekg(prefix.size());
    ::fst::FstReadOptions options(path);
    options.mode = ::fst::FstReadOptions::MAP;
    auto mapped = WeightDiscounter::Read(file, options);
    ASSERT_NE(mapped, nullptr);
    ExpectDiscounts(*mapped);
  }

  const platform::TempDir scratch;
  const std::string path = scratch.path() + "/lm.wd";
  ASSERT_TRUE(discounter->Write(path));
  std::ifstream file(path, std::ios::binary);
  std::stringstream copy;
  copy << file.rdbuf();
  EXPECT_EQ(copy.str(), image);
  EXPECT_FALSE(std::ifstream(path + ".tmp").is_open());
}

// A stream that cannot tell its position, as a pipe.
class PipeBuffer : public std::stringbuf {
 public:
  explicit PipeBuffer(const std::string& bytes) : std::stringbuf(bytes) {}

 protected:
  // tellg() goes through this call and so returns -1, while plain reading still works.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(off_type(-1));
  }
};

TEST(WeightDiscounterTest, ReadsStreamsThatCannotSeek) {
  const std::string image = Image(*SampleDiscounter());
  PipeBuffer pipe(image);
  std::istream stream(&pipe);
  auto read = WeightDiscounter::Read(stream, ::fst::FstReadOptions("pipe"));
  ASSERT_NE(read, nullptr);
  ExpectDiscounts(*read);

  std::string huge = image;
  // The size field at byte 8 now claims almost 2 GiB, far more than the stream holds; Read has to
  // return null when the bytes run out.
  const int32_t size = 0x7FFFFFF0;
  std::memcpy(&huge[8], &size, sizeof(size));
  PipeBuffer short_pipe(huge);
  std::istream short_stream(&short_pipe);
  EXPECT_EQ(WeightDiscounter::Read(short_stream, ::fst::FstReadOptions("pipe")),
            nullptr);
}

TEST(WeightDiscounterTest, RefusesBadImages) {
  const std::string image = Image(*SampleDiscounter());
  platform::LogCapture log;
  std::string version2 = image;
  version2[0] = 2;
  EXPECT_EQ(ReadDiscounter(version2), nullptr);
  EXPECT_THAT(log.entries(),
              ElementsAre(::testing::Field(&platform::LogEntry::text,
                                           HasSubstr("Invalid file version: 2"))));
  // ElementsAre with one matcher demands exactly one entry, so the first message must be gone
  // before the next check.
  log.Clear();

  std::string huge = image;
  const int32_t size = 0x7FFFFFF0;
  std::memcpy(&huge[8], &size, sizeof(size));
  EXPECT_EQ(ReadDiscounter(huge), nullptr);
  EXPECT_THAT(log.entries(),
              ElementsAre(::testing::Field(
                  &platform::LogEntry::text,
                  HasSubstr("WeightDiscounter::Read: Read failed: image"))));

  // Cuts the image at every shorter length, from an empty stream through a partial header to a
  // region lacking its last byte.
  for (size_t length = 0; length < image.size(); ++length) {
    EXPECT_EQ(ReadDiscounter(image.substr(0, length)), nullptr) << length;
  }
  // A region that is no trie.
  std::string broken = image;
  // Byte 12 is the first of the region. The header stays valid, so the refusal has to come from
  // checking the region itself.
  broken[12] ^= 0x40;
  EXPECT_EQ(ReadDiscounter(broken), nullptr);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
