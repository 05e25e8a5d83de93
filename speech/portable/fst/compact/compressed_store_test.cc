/*
 * Tests CompressedStore by building it from small transducers, writing it to bytes, reading those
 * back and comparing the two. Some tests go through the whole CompactFst, with its FST header;
 * others write the bare store, so they must supply a header holding the counts and start state
 * that the store's bytes lack. Randomly generated transducers supply most of the data, and the
 * seeds are fixed so that failures repeat. The later tests damage the bytes or the header, and
 * expect either a refusal with a given message or a store whose offsets and next states stay in
 * range.
 */
#include "speech/portable/fst/compact/compressed_store.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fst/compact-fst.h>
#include <fst/equal.h>
#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace speech {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using ::testing::HasSubstr;
using Compactor = UnweightedUnsignedCompactor<StdArc>;
using Store = CompressedStore<UnweightedUnsignedElement, uint32_t>;
using CompressedFst =
    fst::CompactFst<StdArc, UnweightedCompressedCompactor<StdArc>>;

// A lexicon-like unweighted transducer: a tree of letter arcs with word
// outputs, epsilons, final states, large labels and a few cycles.
StdVectorFst Lexicon(int num_states, uint32_t seed) {
  std::mt19937 rng(seed);
  StdVectorFst fst;
  for (int s = 0; s < num_states; ++s) fst.AddState();
  fst.SetStart(0);
  for (int s = 1; s < num_states; ++s) {
    // Since s starts at 1, the modulus is never zero and the source is an earlier state, so every
    // state can be reached from state 0.
    const int from = static_cast<int>(rng() % s);
    // About one label in ten lies in 0xFFFA to 0xFFFE, the top of the accepted range. 0xFFFF must
    // not occur here, because the compactor refuses it on an arc.
    const int ilabel = rng() % 10 == 0 ? 0xFFFE - static_cast<int>(rng() % 5)
                                       : static_cast<int>(rng() % 60);
    // Output labels go up to 199999, more than 16 bits hold, so a store that narrowed them like
    // input labels would fail the comparisons.
    const int olabel = rng() % 4 == 0 ? static_cast<int>(rng() % 200000) : 0;
    fst.AddArc(from, StdArc(ilabel, olabel, StdArc::Weight::One(), s));
    if (rng() % 5 == 0) fst.SetFinal(s, StdArc::Weight::One());
    // The target may be any state, including s itself or an earlier one, which is where the cycles
    // come from.
    if (rng() % 50 == 0) {
      fst.AddArc(s, StdArc(0, 0, StdArc::Weight::One(), rng() % num_states));
    }
  }
  return fst;
}

// The store's own Write ignores its options, so align reaches the store's reader only as the
// IS_ALIGNED flag of the FST header.
std::string Written(const CompressedFst& fst, bool align = false) {
  std::ostringstream out;
  fst::FstWriteOptions opts("mem");
  opts.align = align;
  EXPECT_TRUE(fst.Write(out, opts));
  return out.str();
}

std::unique_ptr<CompressedFst> ReadFst(const std::string& bytes) {
  std::istringstream in(bytes);
  return std::unique_ptr<CompressedFst>(
      CompressedFst::Read(in, fst::FstReadOptions("mem")));
}

// Supplies what ReadBody takes from the FST header instead of the store's bytes: both counts, the
// start state and the alignment flag, which is clear here.
fst::FstHeader Header(const Store& store) {
  fst::FstHeader hdr;
  hdr.SetNumStates(store.NumStates());
  hdr.SetNumArcs(store.NumArcs());
  hdr.SetStart(store.Start());
  hdr.SetFlags(0);
  return hdr;
}

// The bytes begin at the store itself with no FST header before them, so the byte positions used
// in the tests count from the magic number or, without a prefix, from max_value.
std::string StoreBytes(const Store& store) {
  std::ostringstream out;
  EXPECT_TRUE(store.Write(out, fst::FstWriteOptions()));
  return out.str();
}

// Returns null when the store is refused. The name "mem" becomes opts.source, which ends some of
// the error messages that BadFilesAreRefused looks for.
std::unique_ptr<Store> ReadStore(const std::string& bytes,
                                 const fst::FstHeader& hdr) {
  std::istringstream in(bytes);
  return std::unique_ptr<Store>(
      Store::Read(in, fst::FstReadOptions("mem"), hdr, Compactor()));
}

// The sizes are asserted first so that the loops never index one store beyond its end. A failed
// ASSERT leaves only this function, and the calling test goes on.
void ExpectSameElements(const Store& a, const Store& b) {
  ASSERT_EQ(a.NumStates(), b.NumStates());
  ASSERT_EQ(a.NumCompacts(), b.NumCompacts());
  // The bound is inclusive because States(NumStates()) is the end of the last state's elements.
  for (size_t s = 0; s <= a.NumStates(); ++s) {
    ASSERT_EQ(a.States(s), b.States(s)) << s;
  }
  for (size_t i = 0; i < a.NumCompacts(); ++i) {
    const UnweightedUnsignedElement x = a.Compacts(i), y = b.Compacts(i);
    ASSERT_EQ(x.ilabel, y.ilabel) << i;
    ASSERT_EQ(x.olabel, y.olabel) << i;
    ASSERT_EQ(x.nextstate, y.nextstate) << i;
    ASSERT_EQ(x.flag, y.flag) << i;
  }
}

TEST(CompressedStoreTest, CompactFstMatchesTheSourceBeforeAndAfterAFile) {
  // With one state Lexicon adds no arc and no final weight, so that store has two offsets, both 0,
  // and no elements.
  for (int num_states : {1, 2, 50, 3000}) {
    SCOPED_TRACE("states " + std::to_string(num_states));
    const StdVectorFst source = Lexicon(num_states, num_states);
    const CompressedFst compact(source);
    EXPECT_EQ(compact.Type(),
              "compact_unweighted-unsigned_monotone_shrunk_store");
    ASSERT_FALSE(compact.Properties(fst::kError, false));
    EXPECT_TRUE(fst::Equal(compact, source));
    for (bool align : {false, true}) {
      const std::unique_ptr<CompressedFst> read =
          ReadFst(Written(compact, align));
      ASSERT_NE(read, nullptr);
      EXPECT_TRUE(fst::Equal(*read, source));
    }
  }
  // No states at all.
  const CompressedFst empty{StdVectorFst()};
  // A store without states holds no offsets at all, which CheckConsistency accepts as a special
  // case with an element count of 0. The start state of -1 also has to pass the header check.
  const std::unique_ptr<CompressedFst> read = ReadFst(Written(empty));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Start(), fst::kNoStateId);
  EXPECT_EQ(read->NumStates(), 0);
}

TEST(CompressedStoreTest, MappedFromAFile) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/lexicon.fst";
  const StdVectorFst source = Lexicon(2000, 3);
  ASSERT_TRUE(CompressedFst(source).Write(path));
  fst::FstReadOptions opts(path);
  // MAP mode makes ReadBody ask for regions mapped from the file named by opts.source, so the
  // options must carry the real path and not just a label.
  opts.mode = fst::FstReadOptions::MAP;
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<CompressedFst> read(CompressedFst::Read(in, opts));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(fst::Equal(*read, source));
  // A copy made for another thread reads the same arcs.
  std::unique_ptr<CompressedFst> copy(read->Copy(true));
  // Destroying the original first shows that the copy keeps the data it reads alive by itself.
  read.reset();
  EXPECT_TRUE(fst::Equal(*copy, source));
}

TEST(CompressedStoreTest, FilesWithoutPrefixHaveMaxValueFirst) {
  // A final element makes max_value at least 0xFFFF.
  StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.AddArc(0, StdArc(3, 9, StdArc::Weight::One(), 1));
  Store store(fst, Compactor());
  // The largest of 3, 9 and next state 1 is 9, stored as a little-endian int64. The explicit
  // length of 8 keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(StoreBytes(store).substr(0, 8), std::string("\x09\0\0\0\0\0\0\0", 8));
  fst.SetFinal(1, StdArc::Weight::One());
  store = Store(fst, Compactor());
  const std::string bytes = StoreBytes(store);
  int64_t max_value;
  std::memcpy(&max_value, bytes.data(), 8);
  // The final element's input label 0xFFFF outweighs 3, 9 and 1, while fields of UINT32_MAX are
  // left out of the maximum.
  EXPECT_EQ(max_value, 0xFFFF);
  // The first four bytes are now 0xFFFF and not the magic number, so ReadBody steps back and reads
  // them again as the start of max_value.
  const std::unique_ptr<Store> read = ReadStore(bytes, Header(store));
  ASSERT_NE(read, nullptr);
  ExpectSameElements(store, *read);
}

// Lets labels through that the system's compactor refuses, and marks arcs
// with an odd input label as weighted, to build the stores this system only
// reads.
struct FlaggingCompactor : Compactor {
  Element Compact(StateId s, const StdArc& arc) const {
    Element e = Compactor::Compact(s, arc);
    // Final elements come in as an arc labelled kNoLabel and stay unflagged. One flagged element
    // is enough for Build to switch the whole store to the weighted layout.
    if (arc.ilabel != fst::kNoLabel && arc.ilabel % 2 == 1) e.flag = 1;
    return e;
  }
  bool Compatible(const fst::Fst<StdArc>&) const { return true; }
};
struct PermissiveCompactor : Compactor {
  // Build stops with a fatal error when this returns false, so accepting everything is what lets
  // an output label of -1 reach the stored arrays.
  bool Compatible(const fst::Fst<StdArc>&) const { return true; }
};

TEST(CompressedStoreTest, MinusOneLabelsAndStatesSurvive) {
  StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.AddArc(0, StdArc(4, -1, StdArc::Weight::One(), 1));
  // This arc leads to no state. CheckConsistency must let such a next state pass while refusing
  // any other value at or above the state count.
  fst.AddArc(0, StdArc(5, 7, StdArc::Weight::One(), fst::kNoStateId));
  fst.SetFinal(1, StdArc::Weight::One());
  Store store;
  store.Build(fst, PermissiveCompactor(), 2, 0.0f);
  const std::unique_ptr<Store> read = ReadStore(StoreBytes(store), Header(store));
  ASSERT_NE(read, nullptr);
  for (const Store* s : {&store, read.get()}) {
    // The final element sets max_value to 0xFFFF, so -1 is stored as 0x10000 and, being above the
    // maximum, reads back as UINT32_MAX.
    EXPECT_EQ(s->Compacts(0).olabel, UINT32_MAX);
    EXPECT_EQ(s->Compacts(0).nextstate, 1u);
    EXPECT_EQ(s->Compacts(1).olabel, 7u);
    EXPECT_EQ(s->Compacts(1).nextstate, UINT32_MAX);
    EXPECT_EQ(s->Compacts(2).ilabel, 0xFFFF);
    const StdArc arc = Compactor().Expand(0, s->Compacts(0));
    EXPECT_EQ(arc.olabel, -1);
  }
}

TEST(CompressedStoreTest, ThresholdsAndWeightedElementsAreRead) {
  const StdVectorFst source = Lexicon(500, 8);
  const Store plain(source, Compactor());
  // For 500 states there are 501 offsets: 0.3 keeps round(150.3) = 150 of them uncompressed, and
  // 1.0 keeps all 501 and every element, leaving the compressed arrays empty.
  for (float fraction : {0.0f, 0.3f, 1.0f}) {
    for (bool weighted : {false, true}) {
      SCOPED_TRACE("fraction " + std::to_string(fraction) +
                   (weighted ? " weighted" : ""));
      Store store;
      if (weighted) {
        store.Build(source, FlaggingCompactor(), 3, fraction);
      } else {
        store.Build(source, Compactor(), 3, fraction);
      }
      EXPECT_EQ(store.Weighted(), weighted);
      const std::string bytes = StoreBytes(store);
      uint32_t magic;
      std::memcpy(&magic, bytes.data(), 4);
      // Without a prefix these four bytes are the low half of max_value, which stays below 200000
      // for this source and so cannot equal the magic number.
      EXPECT_EQ(magic == Store::kMagic, weighted || fraction > 0);
      const std::unique_ptr<Store> read = ReadStore(bytes, Header(store));
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->Weighted(), weighted);
      ExpectSameElements(store, *read);
      // The flag never reaches an arc.
      for (size_t i = 0; i < read->NumCompacts(); ++i) {
        // Expand drops the flag, so even the weighted stores must yield the same arcs as the plain
        // one built without flags or thresholds.
        const StdArc a = Compactor().Expand(0, read->Compacts(i));
        const StdArc b = Compactor().Expand(0, plain.Compacts(i));
        ASSERT_EQ(a.ilabel, b.ilabel);
        ASSERT_EQ(a.olabel, b.olabel);
        ASSERT_EQ(a.nextstate, b.nextstate);
      }
    }
  }
}

TEST(CompressedStoreTest, BadFilesAreRefused) {
  const Store store(Lexicon(300, 4), Compactor());
  const fst::FstHeader hdr = Header(store);
  const std::string good = StoreBytes(store);
  // Passes if any captured entry contains the message, since one refusal may log several lines,
  // such as a specific cause followed by a general one.
  auto expect_refused = [&](const std::string& bytes, const fst::FstHeader& h,
                            const char* message) {
    platform::LogCapture log;
    EXPECT_EQ(ReadStore(bytes, h), nullptr) << message;
    bool found = false;
    for (const auto& entry : log.entries()) {
      found = found || entry.text.find(message) != std::string::npos;
    }
    EXPECT_TRUE(found) << message;
  };
  std::string version2;
  const uint32_t magic = Store::kMagic, two = 2;
  version2.append(reinterpret_cast<const char*>(&magic), 4);
  version2.append(reinterpret_cast<const char*>(&two), 4);
  expect_refused(version2, hdr, "Invalid file version. Expected: 3 actual: 2");
  expect_refused(version2.substr(0, 4), hdr,
                 "Read: Failed to read the file version.");
  expect_refused("", hdr, "Read: Failed to read the magic number");
  // This store has no prefix, so ten bytes hold the 8-byte max_value and only half of the 4-byte
  // last state.
  expect_refused(good.substr(0, 10), hdr, "Read: Failed to read the last state");
  // Sixteen bytes hold exactly max_value, last state and last state arc (8 + 4 + 4), so the
  // offsets are the first part missing.
  expect_refused(good.substr(0, 16), hdr,
                 "Read: Failed to read compressed states.");
  // The header must agree with the stored offsets.
  fst::FstHeader more_states = hdr;
  // The file holds 301 offsets for 300 states, but a header claiming 301 states calls for 302.
  more_states.SetNumStates(hdr.NumStates() + 1);
  expect_refused(good, more_states,
                 "CompressedStore::Read: Inconsistent data: mem");
  fst::FstHeader bad_start = hdr;
  // States are numbered from 0, so a start equal to the state count is the first one out of range.
  bad_start.SetStart(hdr.NumStates());
  expect_refused(good, bad_start, "CompressedStore::Read: Bad FST header: mem");
  // Every truncation is refused.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(ReadStore(good.substr(0, length), hdr), nullptr) << length;
  }
  // The weighted flag (after magic, version and two zero thresholds) is a
  // byte that must be 0 or 1.
  Store weighted;
  weighted.Build(Lexicon(300, 4), FlaggingCompactor(), 2, 0.0f);
  std::string flag2 = StoreBytes(weighted);
  // The header of the unweighted store fits here because both come from the same source and so
  // share counts and start state. Reading the undamaged bytes first shows that the later refusal
  // is due to the changed byte alone.
  ASSERT_NE(ReadStore(flag2, hdr), nullptr);
  ASSERT_EQ(flag2[16], 1);
  flag2[16] = 2;
  expect_refused(flag2, hdr, "Read: Failed to read if the store is weighted.");
}

TEST(CompressedStoreTest, AcceptedDamagedStoresNameOnlyTheirStates) {
  // Whatever a flipped bit does, a store that is read back has offsets
  // inside its elements and next states that are states (or none), so a
  // walk along its arcs never leaves it.
  const StdVectorFst source = Lexicon(20, 3);
  // At 0 all offsets and elements are compressed; at 1 they lie in the file as plain integers and
  // structs, so a flipped bit changes one field directly.
  for (float fraction : {0.0f, 1.0f}) {
    Store store;
    store.Build(source, Compactor(), 2, fraction);
    const fst::FstHeader hdr = Header(store);
    const std::string good = StoreBytes(store);
    int accepted = 0;
    for (size_t at = 0; at < good.size(); ++at) {
      // Bit 0 shifts a byte's value by one, a small error that may stay plausible, and bit 7
      // shifts it by 128 or, in a signed field's top byte, flips the sign.
      for (int bit : {0, 7}) {
        std::string broken = good;
        broken[at] = static_cast<char>(broken[at] ^ (1 << bit));
        platform::LogCapture log;
        const std::unique_ptr<Store> read = ReadStore(broken, hdr);
        if (read == nullptr) continue;
        ++accepted;
        for (size_t s = 0; s < read->NumStates(); ++s) {
          ASSERT_LE(read->States(s), read->States(s + 1)) << at;
        }
        ASSERT_LE(read->States(read->NumStates()), read->NumCompacts()) << at;
        for (size_t i = 0; i < read->NumCompacts(); ++i) {
          const uint32_t next = read->Compacts(i).nextstate;
          // With uncompressed elements max_value says nothing about their next states, so
          // CheckConsistency has to look at each element to keep this promise.
          ASSERT_TRUE(next == UINT32_MAX || next < read->NumStates())
              << "byte " << at << " bit " << bit << " element " << i;
        }
      }
    }
    // Refused copies skip the checks above, so without this count the test would pass even if
    // every damaged store were refused.
    EXPECT_GT(accepted, 0) << fraction;
  }
}

TEST(CompressedStoreTest, CompactorCompatibility) {
  // A weight of 0.0f is One in the tropical semiring, so each case below departs from an
  // acceptable transducer in a single respect.
  auto single_arc = [](int ilabel, int olabel, float weight) {
    StdVectorFst fst;
    fst.AddState();
    fst.AddState();
    fst.SetStart(0);
    fst.SetFinal(1, StdArc::Weight::One());
    fst.AddArc(0, StdArc(ilabel, olabel, weight, 1));
    return fst;
  };
  EXPECT_TRUE(Compactor().Compatible(single_arc(0xFFFE, 0, 0.0f)));
  // 0xFFFF is the input label that marks a final element, so an arc carrying it could not be told
  // apart from one.
  EXPECT_FALSE(Compactor().Compatible(single_arc(0xFFFF, 0, 0.0f)));
  EXPECT_FALSE(Compactor().Compatible(single_arc(-2, 0, 0.0f)));
  EXPECT_FALSE(Compactor().Compatible(single_arc(1, -1, 0.0f)));
  EXPECT_FALSE(Compactor().Compatible(single_arc(1, 1, 0.5f)));
  StdVectorFst weighted_final = single_arc(1, 1, 0.0f);
  weighted_final.SetFinal(1, 2.0f);
  EXPECT_FALSE(Compactor().Compatible(weighted_final));
  EXPECT_EQ(Compactor::Type(), "unweighted-unsigned");
  EXPECT_EQ(Store::Type(), "monotone_shrunk_store");
  // Building from an incompatible FST ends the process through FSTERROR, so the construction has
  // to run inside the death test's child process.
  EXPECT_DEATH(Store(single_arc(0xFFFF, 0, 0.0f), Compactor()),
               "CompressedStore: failed to construct compact data");
}

}  // namespace
}  // namespace speech
