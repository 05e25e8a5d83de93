/*
 * Checks the mutable lexicon from its first id to its refusal of damaged blocks. Most tests add or
 * remove words, write the lexicon to a string through Block, read it back through Read and compare
 * the live words as the id-to-word map that Words returns. The damage tests start from a sound
 * block and change bytes, lengths or whole parts, adding a matching checksum where the checks
 * behind the checksum are to be reached. Recorded statuses outlive a single call, so a test that
 * compares them first empties the list with TakeLmStatuses.
 */
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"
#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "platform/host_log.h"
#include "proto/dynamic-lm.pb.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AlignedBuffer;
using testing::Logged;
using testing::TakeLmStatuses;
using testing::WriteToString;

// Keeps a read lexicon together with the bytes it points into. Members are destroyed in reverse
// order of declaration, so the lexicon goes before its buffer; with the two swapped it would
// outlive the bytes it maps. The buffer is held by pointer, so moving this struct leaves the
// AlignedBuffer object where it is.
struct ReadLexicon {
  std::unique_ptr<AlignedBuffer> buffer;
  std::unique_ptr<MutableLexicon> lexicon;
  // Does not check for null, so a block that may be refused has to be tested through `lexicon`
  // first.
  MutableLexicon* operator->() { return lexicon.get(); }
};

// Reads a block and completes it with InitializeAfterRead. A refused block comes back as a null
// lexicon without failing the test, so the damage tests can use this too; an accepted one must
// have been consumed to its last byte.
ReadLexicon Read(const std::string& block) {
  ReadLexicon read;
  read.buffer = std::make_unique<AlignedBuffer>(block);
  size_t position = 0;
  read.lexicon =
      MutableLexicon::ReadBlock(read.buffer->data(), read.buffer->size(), &position);
  if (read.lexicon != nullptr) {
    EXPECT_EQ(position, block.size());
    EXPECT_TRUE(read.lexicon->InitializeAfterRead(13000));
  }
  return read;
}

std::string Block(MutableLexicon* lexicon, bool compact) {
  return WriteToString([&](FILE* file) { return lexicon->Write(file, compact); });
}

std::map<int, std::string> Words(MutableLexiconInterface* lexicon) {
  std::map<int, std::string> words;
  // Starting from 3 makes the first word's id at least 4, and a repeated id fails the comparison
  // below instead of silently overwriting its map entry.
  int previous = 3;
  for (auto it = lexicon->CreateIterator(); !it->Done(); it->Next()) {
    const auto [id, word] = it->Value();
    EXPECT_GT(id, previous);  // increasing ids
    previous = id;
    words[id] = word;
  }
  return words;
}

TEST(MutableLexiconTest, IdsAreHandedOutAndReusedLastInFirstOut) {
  MutableLexicon lexicon;
  EXPECT_EQ(lexicon.NumTerms(), 0);
  EXPECT_EQ(lexicon.MaxTermId(), 3);
  EXPECT_TRUE(lexicon.CreateIterator()->Done());
  // The four reserved words answer with their fixed ids 0 to 3 and are not counted as terms, so
  // the first real word still gets 4.
  EXPECT_EQ(lexicon.AddTerm("<S>"), 0);
  EXPECT_EQ(lexicon.AddTerm("</S>"), 1);
  EXPECT_EQ(lexicon.AddTerm("<UNK>"), 2);
  EXPECT_EQ(lexicon.AddTerm("<NONE>"), 3);
  EXPECT_EQ(lexicon.GetTerm(3), "<NONE>");
  EXPECT_EQ(lexicon.NumTerms(), 0);

  EXPECT_EQ(lexicon.AddTerm("one"), 4);
  EXPECT_EQ(lexicon.AddTerm("two"), 5);
  EXPECT_EQ(lexicon.AddTerm("one"), 4);
  EXPECT_EQ(lexicon.AddTerm("three"), 6);
  // Freeing 4 and then 6 leaves 6 on top of the free ids. Below, "four" therefore takes 6, "five"
  // takes 4, and "six" finds none left and gets the new id 7.
  EXPECT_EQ(lexicon.RemoveTerm("one"), 4);
  EXPECT_EQ(lexicon.RemoveTerm("three"), 6);
  // The word is already gone, so the answer is the id of "<UNK>", 2, and no id is freed a second
  // time.
  EXPECT_EQ(lexicon.RemoveTerm("one"), 2);
  EXPECT_EQ(lexicon.GetTermId("one"), 2);
  EXPECT_EQ(lexicon.GetTerm(4), "<UNK>");
  EXPECT_EQ(lexicon.NumTerms(), 1);
  EXPECT_EQ(lexicon.AddTerm("four"), 6);
  EXPECT_EQ(lexicon.AddTerm("five"), 4);
  EXPECT_EQ(lexicon.AddTerm("six"), 7);
  EXPECT_EQ(Words(&lexicon), (std::map<int, std::string>{
                                 {4, "five"}, {5, "two"}, {6, "four"}, {7, "six"}}));
  // Ids outside the 16-bit range of terms, on either side, are answered like an unknown one.
  EXPECT_EQ(lexicon.GetTerm(-1), "<UNK>");
  EXPECT_EQ(lexicon.GetTerm(65535), "<UNK>");
}

TEST(MutableLexiconTest, RefusedWords) {
  MutableLexicon lexicon;
  // Drops statuses recorded before this test, so that the list compared below holds only its own.
  TakeLmStatuses();
  // Exactly kMaxWordBytes bytes are still accepted; the first refused word is one byte longer.
  EXPECT_EQ(lexicon.AddTerm(std::string(400, 'a')), 4);
  // One word for each reason: too long, empty, a byte that never occurs in UTF-8, and a two-byte
  // UTF-8 sequence cut after its first byte.
  const std::string refused[] = {std::string(401, 'a'), "", "ab\xFF", "\xC3"};
  for (const std::string& word : refused) {
    EXPECT_EQ(lexicon.AddTerm(word), 2) << word.size();
  }
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(25, 25, 25, 25));
  EXPECT_EQ(lexicon.NumTerms(), 1);
}

TEST(MutableLexiconTest, TheLastIdIs65534) {
  MutableLexicon lexicon;
  // Fills the whole id range, 65531 words. The assertion stops at the first wrong id instead of
  // reporting thousands of failures.
  for (int id = 4; id <= 65534; ++id) {
    ASSERT_EQ(lexicon.AddTerm("w" + std::to_string(id)), id);
  }
  // With no new id and no freed one left, a word is refused with 2. Freeing one id makes room
  // again, and the next word gets exactly that id.
  EXPECT_EQ(lexicon.AddTerm("another"), 2);
  EXPECT_EQ(lexicon.RemoveTerm("w100"), 100);
  EXPECT_EQ(lexicon.AddTerm("another"), 100);
  // Through a compacting write every word keeps its id.
  ReadLexicon read = Read(Block(&lexicon, true));
  ASSERT_NE(read.lexicon, nullptr);
  EXPECT_EQ(read->MaxTermId(), 65534);
  EXPECT_EQ(read->GetTermId("another"), 100);
  EXPECT_EQ(read->GetTerm(65534), "w65534");
  // After the read the range is still full: there are no gaps, and the next id would be past
  // 65534.
  EXPECT_EQ(read->AddTerm("more"), 2);
}

TEST(MutableLexiconTest, WritesAndReadsKeepEveryId) {
  MutableLexicon source;
  // The words get the ids 4 to 8 in this order.
  for (const char* word : {"alpha", "beta", "gamma", "delta", "epsilon"}) {
    source.AddTerm(word);
  }
  ReadLexicon stored = Read(Block(&source, true));
  ASSERT_NE(stored.lexicon, nullptr);
  EXPECT_EQ(stored->num_static_terms(), 5u);
  EXPECT_EQ(stored->num_added_terms(), 0u);

  // A trie word removed and added again gets the id freed last: its own.
  EXPECT_EQ(stored->RemoveTerm("beta"), 5);
  EXPECT_EQ(stored->GetTermId("beta"), 2);
  EXPECT_EQ(stored->AddTerm("beta"), 5);
  EXPECT_EQ(stored->RemoveTerm("gamma"), 6);
  EXPECT_EQ(stored->AddTerm("zeta"), 6);
  EXPECT_EQ(stored->RemoveTerm("delta"), 7);
  EXPECT_EQ(stored->AddTerm("eta"), 7);
  EXPECT_EQ(stored->RemoveTerm("eta"), 7);
  const std::map<int, std::string> expected = {
      {4, "alpha"}, {5, "beta"}, {6, "zeta"}, {8, "epsilon"}};
  EXPECT_EQ(Words(stored.lexicon.get()), expected);

  // Both ways of writing must give the same words and ids; they differ only in whether the changes
  // stay in the overlay or are built into a new trie.
  for (bool compact : {false, true}) {
    ReadLexicon read = Read(Block(stored.lexicon.get(), compact));
    ASSERT_NE(read.lexicon, nullptr) << compact;
    EXPECT_EQ(Words(read.lexicon.get()), expected) << compact;
    EXPECT_EQ(read->GetTermId("gamma"), 2) << compact;
    EXPECT_EQ(read->GetTermId("delta"), 2) << compact;
    EXPECT_EQ(read->GetTermId("eta"), 2) << compact;
    EXPECT_EQ(read->MaxTermId(), 8) << compact;
    EXPECT_EQ(read->NumTerms(), 4) << compact;
    // Without compaction the overlay keeps five entries, one for each word touched since the trie
    // was built: "beta" and "zeta" are live, while "gamma", "delta" and "eta" are kept as removed.
    // Compaction leaves nothing for the overlay to hold.
    EXPECT_EQ(read->num_added_terms(), compact ? 0u : 5u) << compact;
    // The free ids are the gaps, the largest reused first.
    EXPECT_EQ(read->AddTerm("x"), 7) << compact;
    // The single gap, 7, is used up by "x", so "y" gets the next new id after 8.
    EXPECT_EQ(read->AddTerm("y"), 9) << compact;
  }

  // A compacting write leaves the object as it was and writes no metadata.
  const std::string compact = Block(stored.lexicon.get(), true);
  EXPECT_EQ(stored->num_added_terms(), 5u);
  AlignedBuffer buffer(compact);
  // The body starts after the 32 bytes of the block's frame.
  BlockBodyReader reader(buffer.data() + 32, buffer.size() - 32);
  uint64_t length = 0;
  // Steps over the trie and the two tables, so that the next length read is that of the metadata.
  for (int part = 0; part < 3; ++part) {
    ASSERT_TRUE(reader.TakeUint64(&length));
    ASSERT_NE(reader.TakePadded(length), nullptr);
  }
  ASSERT_TRUE(reader.TakeUint64(&length));
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(reader.AtEnd());
}

TEST(MutableLexiconTest, BuildFromAnotherLexicon) {
  MutableLexicon source;
  for (const char* word : {"a", "b", "c", "d"}) source.AddTerm(word);
  // Frees 5, so the source holds the ids 4, 6 and 7. The built trie must keep that gap instead of
  // numbering its three words afresh.
  source.RemoveTerm("b");
  std::unique_ptr<MutableLexicon> built = MutableLexicon::BuildFrom(&source);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->num_static_terms(), 3u);
  ReadLexicon read = Read(Block(built.get(), false));
  ASSERT_NE(read.lexicon, nullptr);
  EXPECT_EQ(Words(read.lexicon.get()),
            (std::map<int, std::string>{{4, "a"}, {6, "c"}, {7, "d"}}));
  // The gap at 5 is found again after the write and read, before any id above 7 is handed out.
  EXPECT_EQ(read->AddTerm("e"), 5);
}

TEST(MutableLexiconDeathTest, NoCharacterTrie) {
  MutableLexicon lexicon;
  std::vector<int64_t> children;
  // Each death test runs its statement in a child process, so one lexicon serves all four calls.
  EXPECT_DEATH(lexicon.GetChildren(0, &children), "GetChildren Not supported");
  EXPECT_DEATH(lexicon.NodeIdToTerm(0), "NodeIdToTerm Not supported");
  EXPECT_DEATH(lexicon.GetRootNodeId(), "GetRootNodeId Not supported");
  EXPECT_DEATH(lexicon.NodeIdToTermId(0), "NodeIdToTermId Not supported");
}

// A block with something in every part. The trie holds "red" 4, "green" 5 and "blue" 6; "green" is
// then removed and "cyan" takes over 5, while "pink" gets 7 and is removed again. Three words stay
// live, and the write without compaction puts these changes into the metadata.
std::string SmallBlock() {
  MutableLexicon lexicon;
  for (const char* word : {"red", "green", "blue"}) lexicon.AddTerm(word);
  ReadLexicon stored = Read(Block(&lexicon, true));
  stored->RemoveTerm("green");
  stored->AddTerm("cyan");
  stored->AddTerm("pink");
  stored->RemoveTerm("pink");
  return Block(stored.lexicon.get(), false);
}

TEST(MutableLexiconTest, DamagedBlocksAreRefused) {
  const std::string good = SmallBlock();
  ReadLexicon reference = Read(good);
  ASSERT_NE(reference.lexicon, nullptr);
  const std::map<int, std::string> expected = Words(reference.lexicon.get());
  ASSERT_EQ(expected.size(), 3u);
  // Statuses are taken per read: the metrics manager holds at most 1000
  // events between takes, fewer than a block has bytes.
  TakeLmStatuses();
  for (size_t i = 0; i < good.size(); ++i) {
    std::string damaged = good;
    // The mask is not zero, so the byte is certain to change.
    damaged[i] ^= 0x41;
    platform::LogCapture log;
    ReadLexicon read = Read(damaged);
    // Bytes 8 to 15 and 24 to 31 are the second halves of the header's two 16-byte units. They
    // carry no value and the reader ignores them, so the block must still read in full.
    if ((i >= 8 && i < 16) || (i >= 24 && i < 32)) {
      ASSERT_NE(read.lexicon, nullptr) << i;
      EXPECT_EQ(Words(read.lexicon.get()), expected) << i;
      EXPECT_THAT(TakeLmStatuses(), IsEmpty()) << i;
    } else {
      // A changed checksum or body byte gives a mismatch. A changed size can also claim more bytes
      // than the buffer has, which is why the other message is accepted from byte 16 on.
      ASSERT_EQ(read.lexicon, nullptr) << i;
      EXPECT_TRUE(Logged(log, "Cannot read lexicon, checksums do not match") ||
                  (i >= 16 && Logged(log, "Cannot read lexicon, buffer too small")))
          << i;
      EXPECT_THAT(TakeLmStatuses(), ElementsAre(kStatusLexiconBlock)) << i;
    }
  }
  // Every shorter prefix, the empty one included, must be refused for its size.
  for (size_t size = 0; size < good.size(); ++size) {
    platform::LogCapture log;
    EXPECT_EQ(Read(good.substr(0, size)).lexicon, nullptr) << size;
    EXPECT_TRUE(Logged(log, "Cannot read lexicon, buffer too small")) << size;
    EXPECT_THAT(TakeLmStatuses(), ElementsAre(kStatusLexiconBlock)) << size;
  }
}

TEST(MutableLexiconTest, HandMadeBodiesAreRefused) {
  // The parts of a sound block, to be put together with damaged ones.
  const std::string good = SmallBlock();
  AlignedBuffer buffer(good);
  BlockBodyReader reader(buffer.data() + 32, buffer.size() - 32);
  std::vector<std::string> parts;
  for (int part = 0; part < 4; ++part) {
    uint64_t length = 0;
    reader.TakeUint64(&length);
    const uint8_t* bytes = reader.TakePadded(length);
    parts.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  // Frames the given parts with a matching checksum, so that a refusal comes from the checks on
  // the parts themselves.
  auto block = [&](const std::vector<std::string>& body_parts) {
    BlockBodyWriter body;
    for (const std::string& part : body_parts) body.AppendLengthPrefixed(part);
    return WriteToString([&](FILE* file) {
      return WriteBlock(file, body.body(), {"checksum", "size", "body"});
    });
  };
  // Frames a body as it stands, for bodies whose length fields do not agree with what follows
  // them.
  auto raw = [](const std::string& body) {
    return WriteToString([&](FILE* file) {
      return WriteBlock(file, body, {"checksum", "size", "body"});
    });
  };
  decoder::lm::dynamic::MutableLexiconMetadata low_id;
  auto* term = low_id.add_term();
  // One below the first id a word can have, 4.
  term->set_id(3);
  term->set_text("x");
  decoder::lm::dynamic::MutableLexiconMetadata high_id;
  // One above the last id a word can have, 65534.
  high_id.add_freed_id(65535);
  // A table of 65536 entries names ids no lexicon hands out.
  louds::MarisaIntVector long_table(2);
  for (int i = 0; i < 65536; ++i) long_table.PushBack(-1);
  std::string long_table_bytes;
  {
    std::ostringstream stream;
    louds::Writer writer(&stream);
    long_table.Write(&writer);
    long_table_bytes = stream.str();
  }
  BlockBodyWriter past_the_end;
  // Claims 1000 bytes more than the trie part has.
  past_the_end.AppendUint64(parts[0].size() + 1000);
  past_the_end.AppendPadded(parts[0]);
  BlockBodyWriter above_32_bits;
  // The low 32 bits are the trie's true size, so a reader that cut the length to 32 bits would
  // accept this block.
  above_32_bits.AppendUint64(uint64_t{1} << 32 | parts[0].size());
  above_32_bits.AppendPadded(parts[0]);
  BlockBodyWriter table_above_32_bits;
  table_above_32_bits.AppendLengthPrefixed(parts[0]);
  // The low 32 bits are zero, so a length cut to 32 bits would be reported as a zero size, not as
  // a buffer that is too small.
  table_above_32_bits.AppendUint64(uint64_t{1} << 33);

  struct Case {
    const char* what;
    std::string block;
    const char* message;
    int status;
  };
  const Case cases[] = {
      {"trie size zero", block({"", parts[1], parts[2], parts[3]}),
       "Cannot read lexicon trie, size is zero.", kStatusLexiconTrie},
      {"trie past the end", raw(past_the_end.body()),
       "Cannot read lexicon trie, buffer too small.", kStatusLexiconTrie},
      {"trie above 32 bits", raw(above_32_bits.body()),
       "Cannot read lexicon trie, buffer too small.", kStatusLexiconTrie},
      {"not a trie", block({std::string(64, 'x'), parts[1], parts[2], parts[3]}),
       "Cannot read lexicon trie", kStatusLexiconTrie},
      {"no body", raw(""), "Cannot read lexicon trie, buffer too small.", kStatusLexiconTrie},
      {"table size zero", block({parts[0], "", parts[2], parts[3]}),
       "Cannot read lookup table, size is zero.", kStatusLexiconTable},
      {"table above 32 bits", raw(table_above_32_bits.body()),
       "Cannot read lookup table, buffer too small.", kStatusLexiconTable},
      {"table too long", block({parts[0], parts[1], long_table_bytes, parts[3]}),
       "Cannot read lookup table", kStatusLexiconTable},
      {"no table", block({parts[0], parts[1]}), "Cannot read lookup table, buffer too small.",
       kStatusLexiconTable},
      {"metadata not a message", block({parts[0], parts[1], parts[2], "\xFF\xFF"}),
       "Error parsing lexicon proto.", kStatusLexiconMetadata},
      {"metadata term id 3",
       block({parts[0], parts[1], parts[2], low_id.SerializeAsString()}),
       "Invalid lexicon proto: termid 3", kStatusLexiconMetadata},
      {"metadata freed id 65535",
       block({parts[0], parts[1], parts[2], high_id.SerializeAsString()}),
       "Invalid lexicon proto: freed termid 65535", kStatusLexiconMetadata},
      {"no metadata", block({parts[0], parts[1], parts[2]}),
       "Cannot read lexicon proto, buffer too small.", kStatusLexiconMetadata},
      {"a part too many", block({parts[0], parts[1], parts[2], parts[3], "x"}),
       "Cannot read lexicon, buffer not fully read", kStatusLexiconBlock},
  };
  for (const Case& c : cases) {
    // Empties the list before each case; the comparison below then shows that the case recorded
    // exactly one status.
    TakeLmStatuses();
    platform::LogCapture log;
    EXPECT_EQ(Read(c.block).lexicon, nullptr) << c.what;
    EXPECT_TRUE(Logged(log, c.message)) << c.what;
    EXPECT_THAT(TakeLmStatuses(), ElementsAre(c.status)) << c.what;
  }

  // Tables that name keys the trie lacks answer "<UNK>", with status 24.
  louds::MarisaIntVector wild(2);
  // Id 7 points at key 500 while the trie has three keys. The metadata part is empty, so no
  // overlay entry can answer for id 7 and the lookup has to go through this table. The block still
  // reads; the disagreement shows only at the lookup.
  for (int i = 0; i < 8; ++i) wild.PushBack(i == 7 ? 500 : -1);
  std::ostringstream stream;
  louds::Writer writer(&stream);
  wild.Write(&writer);
  ReadLexicon read = Read(block({parts[0], stream.str(), parts[2], ""}));
  ASSERT_NE(read.lexicon, nullptr);
  TakeLmStatuses();
  EXPECT_EQ(read->GetTerm(7), "<UNK>");
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(kStatusTrieAndTableDisagree));
}

TEST(MutableLexiconTest, DamagedTrieBehindAMatchingChecksumIsRefused) {
  MutableLexicon lexicon;
  for (const char* word : {"red", "green", "blue", "yellow", "violet"}) lexicon.AddTerm(word);
  const std::string block = Block(&lexicon, true);
  int refused = 0;
  // The trie part starts after the frame and its 16-byte length unit.
  for (size_t i = kBlockHeaderSize + 16; i < block.size(); ++i) {
    // Changes the lowest and the highest bit of each byte in turn, through the trie and the parts
    // behind it.
    for (uint8_t flip : {0x01, 0x80}) {
      std::string damaged = block;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      // The checksum is computed anew over the damaged bytes; without that, every change would
      // stop at the checksum.
      const std::string framed = testing::FramedWithChecksum(
          reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
      AlignedBuffer buffer(framed);
      size_t position = 0;
      // Calls ReadBlock directly because Read expects InitializeAfterRead to succeed, while a
      // failure there counts as a refusal here.
      std::unique_ptr<MutableLexicon> read =
          MutableLexicon::ReadBlock(buffer.data(), buffer.size(), &position);
      if (read == nullptr || !read->InitializeAfterRead(13000)) {
        ++refused;
        continue;
      }
      // Accepted bytes answer every lookup without reading wild.
      for (const char* word : {"red", "blue", "violet", "x"}) read->GetTermId(word);
      for (int id = 0; id < 12; ++id) read->GetTerm(id);
    }
  }
  // Guards against a run in which no damage is noticed at all.
  EXPECT_GT(refused, 0);
  // Clears the statuses of the many refusals, so that they do not reach a later test.
  TakeLmStatuses();
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
