// Wire behaviour of the stored records (blacklist file, dynamic language
// model overlays), the adaptation learner's evaluation records and the
// metrics the application fetches, checked against hand-written bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/blacklist.pb.h"
#include "proto/decoder-evaluation.pb.h"
#include "proto/dynamic-lm.pb.h"
#include "proto/metrics.pb.h"
#include "proto/wire_testing.h"

namespace keyboard {
namespace decoder {
namespace {

using ::google::protobuf::MessageLite;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

namespace dlm = ::keyboard::decoder::lm::dynamic;
namespace metrics = ::keyboard::decoder::metrics;

// Pins the byte-level format of lite protobuf messages. Most cases are table rows holding hex
// input, expected hex output and a check on the parsed message, all run by one parameterized test
// that parses, checks, serialises and compares. Output differs from input where the writer
// normalises: fields in number order, packed elements written one by one, unknown fields last. The
// remaining tests build messages through setters or feed malformed bytes that must be refused.
// Tests share no message objects.
std::vector<WireCase> RecordCases() {
  return {
      // Blacklist file content.
      Row<BlacklistData>("BlacklistEmpty", "", "",
                         [](const BlacklistData& m) {
                           // Presence is tracked apart from the value: an absent checksum writes
                           // no bytes, while one set to 0 would write five.
                           EXPECT_FALSE(m.has_checksum());
                           EXPECT_EQ(m.blacklist_record_size(), 0);
                           EXPECT_EQ(m.greylist_record_size(), 0);
                         }),
      Row<BlacklistData>("BlacklistChecksumOnly", "0d 78 56 34 12", "0d 78 56 34 12",
                         [](const BlacklistData& m) {
                           // Tag 0d is field 1 as a fixed 32-bit value, stored low byte first, so
                           // 78 56 34 12 reads as 0x12345678.
                           EXPECT_EQ(m.checksum(), 0x12345678u);
                         }),
      Row<BlacklistData>("BlacklistChecksumHighBit", "0d 01 00 00 80", "0d 01 00 00 80",
                         [](const BlacklistData& m) {
                           // The top bit must survive as part of an unsigned number, not turn into
                           // a sign.
                           EXPECT_EQ(m.checksum(), 0x80000001u);
                         }),
      Row<BlacklistData>("BlacklistNegativeTimestamp",
                         "12 0e 0a 01 61 10 ff ff ff ff ff ff ff ff ff 01",
                         "12 0e 0a 01 61 10 ff ff ff ff ff ff ff ff ff 01",
                         [](const BlacklistData& m) {
                           // The size is asserted because the next line indexes element 0. An
                           // assertion inside a lambda leaves only the lambda, so the output
                           // comparison in the test body still runs.
                           ASSERT_EQ(m.blacklist_record_size(), 1);
                           // A negative varint is sign-extended to 64 bits and takes ten bytes,
                           // nine ff and a final 01. With the tag and the three bytes of the word,
                           // that makes the record length 0e, or 14.
                           EXPECT_EQ(m.blacklist_record(0).timestamp(), -1);
                         }),
      // Duplicates stay separate elements; the lists keep their order and
      // are written in field-number order.
      Row<BlacklistData>(
          "BlacklistOrderAndDuplicates",
          "1a 08 0a 01 63 15 00 00 c0 3f 12 05 0a 01 61 10 01 12 05 0a 01 62 10 02"
          " 12 05 0a 01 61 10 03 0d 01 02 03 04",
          "0d 01 02 03 04 12 05 0a 01 61 10 01 12 05 0a 01 62 10 02 12 05 0a 01 61 10 03"
          " 1a 08 0a 01 63 15 00 00 c0 3f",
          [](const BlacklistData& m) {
            // The input has the greylist entry first and the checksum last; the parser takes
            // fields in whatever order they arrive.
            ASSERT_EQ(m.blacklist_record_size(), 3);
            EXPECT_EQ(m.blacklist_record(0).word(), "a");
            EXPECT_EQ(m.blacklist_record(0).timestamp(), 1);
            EXPECT_EQ(m.blacklist_record(1).word(), "b");
            EXPECT_EQ(m.blacklist_record(2).word(), "a");
            EXPECT_EQ(m.blacklist_record(2).timestamp(), 3);
            ASSERT_EQ(m.greylist_record_size(), 1);
            EXPECT_EQ(m.greylist_record(0).word(), "c");
            // The bytes 00 00 c0 3f are 0x3FC00000, which is 1.5.
            EXPECT_FLOAT_EQ(m.greylist_record(0).weight(), 1.5f);
          }),
      Row<BlacklistData>("BlacklistUnknownInsideRecord", "12 05 0a 01 61 48 07",
                         "12 05 0a 01 61 48 07",
                         [](const BlacklistData& m) {
                           // Tag 48 is field 9, unknown to the record. The nested record itself
                           // holds on to it, so it comes back inside the same five-byte length and
                           // not at the outer level.
                           ASSERT_EQ(m.blacklist_record_size(), 1);
                           EXPECT_FALSE(m.blacklist_record(0).has_timestamp());
                         }),

      // Dynamic language model overlays.
      Row<dlm::MutableLexiconMetadata>("LexiconEmpty", "", "",
                                       [](const dlm::MutableLexiconMetadata& m) {
                                         EXPECT_EQ(m.term_size(), 0);
                                         EXPECT_EQ(m.freed_id_size(), 0);
                                         EXPECT_EQ(m.removed_term_size(), 0);
                                       }),
      Row<dlm::MutableLexiconMetadata>(
          "LexiconAllFields", "0a 06 08 04 12 02 68 69 10 05 1a 01 78",
          "0a 06 08 04 12 02 68 69 10 05 1a 01 78",
          [](const dlm::MutableLexiconMetadata& m) {
            ASSERT_EQ(m.term_size(), 1);
            // The first six-byte element holds both id and text: 08 04 is the id, 12 02 68 69 the
            // text.
            EXPECT_EQ(m.term(0).id(), 4);
            EXPECT_EQ(m.term(0).text(), "hi");
            EXPECT_THAT(m.freed_id(), ElementsAre(5));
            EXPECT_THAT(m.removed_term(), ElementsAre("x"));
          }),
      Row<dlm::MutableLexiconMetadata>("LexiconPackedFreedIds", "12 02 05 06", "10 05 10 06",
                                       [](const dlm::MutableLexiconMetadata& m) {
                                         // One length-delimited block carries both ids on input.
                                         // The parser accepts either form, but the field is
                                         // written unpacked, with a tag for each element.
                                         EXPECT_THAT(m.freed_id(), ElementsAre(5, 6));
                                       }),
      Row<dlm::MutableTrieNode>("TrieNodeWithChild", "08 04 10 02 18 03 22 02 08 05",
                                "08 04 10 02 18 03 22 02 08 05",
                                [](const dlm::MutableTrieNode& m) {
                                  EXPECT_EQ(m.term_id(), 4u);
                                  EXPECT_EQ(m.count(), 2u);
                                  EXPECT_EQ(m.day(), 3u);
                                  // Field 4 holds another node of the same type, so a trie is a
                                  // nesting of length-prefixed blocks.
                                  ASSERT_EQ(m.child_size(), 1);
                                  EXPECT_EQ(m.child(0).term_id(), 5u);
                                }),
      Row<dlm::MutableTrieNode>("TrieNodeFullWidthCount", "10 ff ff ff ff 0f",
                                "10 ff ff ff ff 0f",
                                [](const dlm::MutableTrieNode& m) {
                                  // Four bytes carry 7 bits each and 0f adds the last 4, filling
                                  // all 32 bits.
                                  EXPECT_EQ(m.count(), 0xFFFFFFFFu);
                                }),
      Row<dlm::MutableNgramTrieMetadata>(
          "NgramTrieAllFields",
          "0a 08 08 07 12 04 22 02 08 05 12 06 08 01 10 02 18 03 18 09",
          "0a 08 08 07 12 04 22 02 08 05 12 06 08 01 10 02 18 03 18 09",
          [](const dlm::MutableNgramTrieMetadata& m) {
            ASSERT_EQ(m.added_ngram_size(), 1);
            EXPECT_EQ(m.added_ngram(0).node_id(), 7u);
            // The subtree's bytes contain only a child, so its own term_id is absent and reads as
            // the default 0.
            EXPECT_EQ(m.added_ngram(0).subtree().term_id(), 0u);
            ASSERT_EQ(m.added_ngram(0).subtree().child_size(), 1);
            EXPECT_EQ(m.added_ngram(0).subtree().child(0).term_id(), 5u);
            ASSERT_EQ(m.updated_ngram_size(), 1);
            EXPECT_EQ(m.updated_ngram(0).node_id(), 1u);
            EXPECT_EQ(m.updated_ngram(0).count(), 2u);
            EXPECT_EQ(m.updated_ngram(0).day(), 3u);
            EXPECT_THAT(m.deleted_node_id(), ElementsAre(9u));
          }),
      Row<dlm::MutableNgramTrieMetadata>(
          "NgramTriePackedDeletedIds", "1a 04 01 02 96 01", "18 01 18 02 18 96 01",
          [](const dlm::MutableNgramTrieMetadata& m) {
            // The id 150 needs two varint bytes, 96 01 (22 + 1 * 128), which is why three ids have
            // a packed length of 4.
            EXPECT_THAT(m.deleted_node_id(), ElementsAre(1u, 2u, 150u));
          }),
      // Packed and unpacked elements of one field mix and keep their order.
      Row<dlm::MutableNgramTrieMetadata>(
          "NgramTrieMixedDeletedIds", "18 04 1a 02 05 06 18 07", "18 04 18 05 18 06 18 07",
          [](const dlm::MutableNgramTrieMetadata& m) {
            // 18 04 adds 4, the packed block adds 5 and 6, and 18 07 adds 7, all to one list.
            EXPECT_THAT(m.deleted_node_id(), ElementsAre(4u, 5u, 6u, 7u));
          }),

      // Metrics.
      Row<metrics::MetricsInfo>(
          "MetricsInfoEventsInOrder",
          "1a 05 08 ba 01 10 11 22 09 08 bb 01 10 80 e4 97 d0 12 22 05 08 c3 01 10 0c",
          "1a 05 08 ba 01 10 11 22 09 08 bb 01 10 80 e4 97 d0 12 22 05 08 c3 01 10 0c",
          [](const metrics::MetricsInfo& m) {
            ASSERT_EQ(m.integer_histogram_event_size(), 1);
            // The metric number is the varint ba 01, 58 + 128 = 186; the value 11 in hex is 17.
            EXPECT_EQ(m.integer_histogram_event(0).metric(), metrics::DYNAMIC_LM_ERROR);
            EXPECT_EQ(m.integer_histogram_event(0).value(), 17);
            ASSERT_EQ(m.long_histogram_event_size(), 2);
            EXPECT_EQ(m.long_histogram_event(0).metric(), metrics::DYNAMIC_LM_SAVE_TIME);
            // Does not fit in 32 bits, so this fails if the value is cut anywhere between parsing
            // and the accessor. It takes five varint bytes, 80 e4 97 d0 12.
            EXPECT_EQ(m.long_histogram_event(0).value(), INT64_C(5000000000));
            EXPECT_EQ(m.long_histogram_event(1).metric(), metrics::DYNAMIC_LM_FLUSH_TIME);
            EXPECT_EQ(m.long_histogram_event(1).value(), 12);
          }),
      Row<metrics::MetricsInfo>(
          "MetricsInfoCounterAndBoolean", "0a 03 08 ba 01 12 05 08 bb 01 10 01",
          "0a 03 08 ba 01 12 05 08 bb 01 10 01",
          [](const metrics::MetricsInfo& m) {
            ASSERT_EQ(m.counter_event_size(), 1);
            EXPECT_EQ(m.counter_event(0).metric(), metrics::DYNAMIC_LM_ERROR);
            ASSERT_EQ(m.boolean_histogram_event_size(), 1);
            EXPECT_TRUE(m.boolean_histogram_event(0).value());
          }),
      // A metric outside the enumeration is kept as an unknown field, which
      // is written after the known ones.
      Row<metrics::IntegerHistogramEvent>("MetricOutsideTheEnumeration", "08 e7 07 10 01",
                                          "10 01 08 e7 07",
                                          [](const metrics::IntegerHistogramEvent& m) {
                                            // e7 07 is 999, which a proto2 enumeration without
                                            // that value refuses to store. The field counts as
                                            // absent and its getter returns the default, while the
                                            // raw bytes move behind 10 01 on output.
                                            EXPECT_FALSE(m.has_metric());
                                            EXPECT_EQ(m.metric(), metrics::METRIC_UNKNOWN);
                                            EXPECT_EQ(m.value(), 1);
                                          }),
      Row<metrics::CounterEvent>("MetricZeroPresent", "08 00", "08 00",
                                 [](const metrics::CounterEvent& m) {
                                   // An explicit zero is present and is written back; an unset
                                   // metric would produce no bytes.
                                   EXPECT_TRUE(m.has_metric());
                                 }),

      // Evaluation records.
      Row<SpanInfo>("SpanInfoAllFields", "08 2a 10 05 18 01 20 01 28 02",
                    "08 2a 10 05 18 01 20 01 28 02",
                    [](const SpanInfo& m) {
                      EXPECT_EQ(m.span_id(), 42);
                      EXPECT_EQ(m.span_type(), AUTOCORRECTED_WORD);
                      EXPECT_TRUE(m.has_prior_span());
                      EXPECT_EQ(m.prior_span_type(), TYPED_WORD);
                      EXPECT_EQ(m.decoder_id(), 2);
                    }),
      Row<SpanInfo>("SpanInfoSpanTypeBeyondRange", "10 10", "10 10",
                    [](const SpanInfo& m) {
                      // The value 16 lies one past the last accepted one, 15, tested in the next
                      // row. As the only content, the unknown field comes back byte for byte.
                      EXPECT_FALSE(m.has_span_type());
                      EXPECT_EQ(m.span_type(), SPAN_TYPE_UNSPECIFIED);
                    }),
      Row<SpanInfo>("SpanInfoLastSpanType", "10 0f", "10 0f",
                    [](const SpanInfo& m) { EXPECT_EQ(m.span_type(), SPAN_SYLLABLE); }),
      Row<CandidateEvaluation>("CandidateTypeBeyondRange", "08 0b", "08 0b",
                               [](const CandidateEvaluation& m) {
                                 // 0b is 11, one past SPLIT_WORD at 10, so these two rows fix the
                                 // upper edge of the enumeration.
                                 EXPECT_FALSE(m.has_candidate_type());
                               }),
      Row<CandidateEvaluation>("CandidateLastType", "08 0a", "08 0a",
                               [](const CandidateEvaluation& m) {
                                 EXPECT_EQ(m.candidate_type(), SPLIT_WORD);
                               }),
      // Mask 0b101 names LM ids 0 and 2; the third score is carried along.
      Row<CandidateEvaluation>(
          "CandidateScoresBeyondTheMask",
          "08 01 10 01 18 01 20 01 28 03 35 00 00 c0 3f 3d 00 00 80 3e 40 05"
          " 4d 00 00 c0 3f 4d 00 00 80 3e 4d 00 00 00 c0 50 02",
          "08 01 10 01 18 01 20 01 28 03 35 00 00 c0 3f 3d 00 00 80 3e 40 05"
          " 4d 00 00 c0 3f 4d 00 00 80 3e 4d 00 00 00 c0 50 02",
          [](const CandidateEvaluation& m) {
            EXPECT_EQ(m.candidate_type(), LITERAL);
            EXPECT_TRUE(m.is_autocorrection());
            EXPECT_TRUE(m.qualifies_for_autocorrection());
            EXPECT_TRUE(m.matches_final_text());
            EXPECT_EQ(m.length(), 3);
            EXPECT_FLOAT_EQ(m.score(), 1.5f);
            EXPECT_FLOAT_EQ(m.secondary_score(), 0.25f);
            EXPECT_EQ(m.lm_mask(), 0b101);
            // Each score has its own 4d tag. Parsing does not tie the number of scores to the bits
            // in the mask, so a reader that pairs them must do so itself.
            EXPECT_THAT(m.lm_scores(), ElementsAre(FloatEq(1.5f), FloatEq(0.25f), FloatEq(-2.0f)));
            EXPECT_EQ(m.decoder_id(), 2);
          }),
      Row<CandidateEvaluation>("CandidatePackedScores", "4a 08 00 00 c0 3f 00 00 80 3e",
                               "4d 00 00 c0 3f 4d 00 00 80 3e",
                               [](const CandidateEvaluation& m) {
                                 // Eight packed bytes are two four-byte floats; the output repeats
                                 // the 4d tag before each.
                                 EXPECT_THAT(m.lm_scores(),
                                             ElementsAre(FloatEq(1.5f), FloatEq(0.25f)));
                               }),
      // Numbers 3 and 4 are not part of the message: kept as unknown.
      Row<FinalSpanInfo>("FinalSpanInfoWithUnusedNumbers", "08 03 10 01 18 01 28 01 30 0e",
                         "08 03 10 01 28 01 30 0e 18 01",
                         [](const FinalSpanInfo& m) {
                           // Here 18 01 is field 3. It sits between known fields on input but
                           // follows field 6 on output, since unknown fields are written last.
                           EXPECT_EQ(m.length(), 3);
                           EXPECT_TRUE(m.shares_text_with_final());
                           EXPECT_EQ(m.decoder_id(), 1);
                           EXPECT_EQ(m.span_type(), DICTATED);
                         }),
      Row<SpanEvaluation>(
          "SpanEvaluationNested",
          "0a 02 08 01 12 02 08 01 1a 02 08 05 1a 02 08 03 22 02 08 02 2a 04 08 01 10 02",
          "0a 02 08 01 12 02 08 01 1a 02 08 05 1a 02 08 03 22 02 08 02 2a 04 08 01 10 02",
          [](const SpanEvaluation& m) {
            EXPECT_EQ(m.span_info().span_id(), 1);
            EXPECT_EQ(m.applied_candidate().candidate_type(), LITERAL);
            ASSERT_EQ(m.candidates_size(), 2);
            // Type 5 precedes type 3 because repeated messages keep the order of arrival and are
            // not sorted by value.
            EXPECT_EQ(m.candidates(0).candidate_type(), LETTERS_AND_DIGITS);
            EXPECT_EQ(m.candidates(1).candidate_type(), EMOJI);
            EXPECT_EQ(m.final_span_info().length(), 2);
            EXPECT_EQ(m.position().history_depth(), 1);
            EXPECT_EQ(m.position().prior_depth(), 2);
          }),
  };
}

// Carries one table row as its parameter and adds no state of its own.
class RecordsWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(RecordsWireTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<MessageLite> message = c.make();
  // Stops here on failure, because the check and the output comparison mean nothing on a partly
  // filled message.
  ASSERT_TRUE(message->ParseFromString(Bytes(c.input)));
  // The row's check gets the message through its base class; it matches because make() of the same
  // row created it.
  c.check(*message);
  // Both sides pass through Hex, so a mismatch prints as readable bytes and both have the same
  // spacing.
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes(c.output)));
}

// The row name becomes the test name, so it must be unique and hold only letters, digits and
// underscores. The Messages prefix keeps these cases in a suite separate from the plain TESTs of
// the same name.
INSTANTIATE_TEST_SUITE_P(Messages, RecordsWireTest, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return info.param.name; });

TEST(RecordsWireTest, BlacklistChecksumAndTimestampForms) {
  BlacklistData data;
  data.set_checksum(0);
  // Setting 0 marks the field present, so the tag and all four bytes are written.
  EXPECT_EQ(Hex(data.SerializeAsString()), "0d 00 00 00 00");
  data.set_checksum(0xA1B2C3D4u);
  EXPECT_EQ(Hex(data.SerializeAsString()), "0d d4 c3 b2 a1");

  BlacklistRecord record;
  record.set_timestamp(-5);
  // -5 as 64 bits ends in fb: the low seven bits are 7b, plus the continuation bit. The tenth byte
  // holds the one remaining bit.
  EXPECT_EQ(Hex(record.SerializeAsString()), "10 fb ff ff ff ff ff ff ff ff 01");
  BlacklistRecord back;
  ASSERT_TRUE(back.ParseFromString(record.SerializeAsString()));
  EXPECT_EQ(back.timestamp(), -5);

  GreylistRecord grey;
  grey.set_weight(0.5f);
  EXPECT_EQ(Hex(grey.SerializeAsString()), "15 00 00 00 3f");
}

// Covers the writer from setters alone. Changing one of these fields to packed would alter the
// bytes, though parsers would go on reading both forms.
TEST(RecordsWireTest, BuiltMessagesWriteRepeatedScalarsUnpacked) {
  dlm::MutableLexiconMetadata lexicon;
  lexicon.add_freed_id(5);
  lexicon.add_freed_id(300);
  // 300 is written as ac 02, that is 44 + 2 * 128.
  EXPECT_EQ(Hex(lexicon.SerializeAsString()), "10 05 10 ac 02");

  dlm::MutableNgramTrieMetadata trie;
  trie.add_deleted_node_id(1);
  trie.add_deleted_node_id(2);
  EXPECT_EQ(Hex(trie.SerializeAsString()), "18 01 18 02");

  CandidateEvaluation candidate;
  candidate.add_lm_scores(1.0f);
  candidate.add_lm_scores(2.0f);
  EXPECT_EQ(Hex(candidate.SerializeAsString()), "4d 00 00 80 3f 4d 00 00 00 40");

  metrics::MetricsInfo info;
  // The returned element belongs to info and is filled in place; it must not be deleted.
  auto* event = info.add_long_histogram_event();
  event->set_metric(metrics::DYNAMIC_LM_FLUSH_TIME);
  event->set_value(12);
  EXPECT_EQ(Hex(info.SerializeAsString()), "22 05 08 c3 01 10 0c");
}

// "term(count,day)[children]" for a whole subtree, in child order.
std::string Render(const dlm::MutableTrieNode& node) {
  // Goes depth first, and a leaf gets no brackets: "5(1,65535)". Unset numbers read as 0, so the
  // text cannot tell an absent field from an explicit zero.
  std::string out = std::to_string(node.term_id()) + "(" + std::to_string(node.count()) +
                    "," + std::to_string(node.day()) + ")";
  if (node.child_size() > 0) {
    out += "[";
    for (int i = 0; i < node.child_size(); ++i) {
      if (i > 0) out += " ";
      out += Render(node.child(i));
    }
    out += "]";
  }
  return out;
}

// Returns the new node so that the caller can hang children below it. The parent owns it, and the
// pointer stays valid when more siblings are added.
dlm::MutableTrieNode* AddChild(dlm::MutableTrieNode* parent, uint32_t term_id, uint32_t count,
                               uint32_t day) {
  dlm::MutableTrieNode* child = parent->add_child();
  child->set_term_id(term_id);
  child->set_count(count);
  child->set_day(day);
  return child;
}

TEST(RecordsWireTest, ThreeLevelTrieNodeRoundTrips) {
  dlm::MutableTrieNode root;
  root.set_term_id(0);
  root.set_count(0);
  root.set_day(0);
  // Siblings deliberately out of numeric order: the order is the writer's.
  dlm::MutableTrieNode* a = AddChild(&root, 9, 4, 19000);
  AddChild(&root, 5, 1, 65535);
  dlm::MutableTrieNode* c = AddChild(a, 7, 3, 18999);
  AddChild(a, 6, 1, 1);
  AddChild(c, 12, 2, 18000);
  AddChild(c, 11, 0xFFFFFFFFu, 0);
  const std::string expected =
      "0(0,0)[9(4,19000)[7(3,18999)[12(2,18000) 11(4294967295,0)] 6(1,1)] 5(1,65535)]";
  // Confirms the tree as built, so that a later mismatch must come from copying or from the wire.
  ASSERT_EQ(Render(root), expected);

  dlm::AddedNgram added;
  added.set_node_id(42);
  *added.mutable_subtree() = root;
  // The subtree was assigned by value, so added holds its own deep copy of root.
  const std::string bytes = added.SerializeAsString();

  dlm::AddedNgram back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.node_id(), 42u);
  EXPECT_EQ(Render(back.subtree()), expected);
  // Comparing bytes also catches what Render cannot see, such as the root's explicit zeros being
  // dropped.
  EXPECT_EQ(Hex(back.SerializeAsString()), Hex(bytes));
}

TEST(RecordsWireTest, MalformedInputFailsToParse) {
  struct Case {
    const char* name;
    // A factory for each row, since the rows parse into different message types; each derived
    // pointer converts to the MessageLite one.
    std::function<std::unique_ptr<MessageLite>()> make;
    const char* hex;
  };
  // Each row breaks one rule: a fixed value or varint that ends early, a length greater than the
  // bytes left, a varint over ten bytes, five packed bytes for four-byte floats, a tag with field
  // number 0, and a group start (0b) with no matching end.
  const Case cases[] = {
      {"TruncatedChecksum", [] { return std::make_unique<BlacklistData>(); }, "0d 78 56 34"},
      {"TruncatedTimestamp", [] { return std::make_unique<BlacklistRecord>(); },
       "10 ff ff ff"},
      {"RecordLongerThanInput", [] { return std::make_unique<BlacklistData>(); },
       "12 05 0a 01 61"},
      {"VarintOfElevenBytes", [] { return std::make_unique<BlacklistRecord>(); },
       "10 ff ff ff ff ff ff ff ff ff ff 01"},
      {"PackedScoresNotMultipleOfFour",
       [] { return std::make_unique<CandidateEvaluation>(); }, "4a 05 00 00 c0 3f 00"},
      {"PackedIdsTruncated", [] { return std::make_unique<dlm::MutableNgramTrieMetadata>(); },
       "1a 03 01 96"},
      {"FieldNumberZero", [] { return std::make_unique<metrics::MetricsInfo>(); }, "00 01"},
      {"UnterminatedGroup", [] { return std::make_unique<dlm::MutableTrieNode>(); },
       "0b 08 01"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MessageLite> message = c.make();
    // A non-fatal check, so one accepted input does not hide the rows after it; the name tells
    // which row failed.
    EXPECT_FALSE(message->ParseFromString(Bytes(c.hex))) << c.name;
  }
}

TEST(RecordsWireTest, DeepTrieNodeNestingIsRejectedNotOverflowed) {
  // 200 nested children: beyond the parser's recursion limit (100), so the
  // parse fails instead of recursing without bound.
  std::string bytes;
  // Builds from the inside out: each round wraps what exists as the child of a new node. The first
  // gives 22 00, the second 22 02 22 00.
  for (int i = 0; i < 200; ++i) {
    std::string wrapped = "\x22";  // field 4, length-delimited
    size_t length = bytes.size();
    // Writes the length as a varint, low seven bits first. The body runs at least once, so length
    // 0 still gets its byte; 128 becomes 80 01.
    do {
      uint8_t b = length & 0x7F;
      length >>= 7;
      if (length != 0) b |= 0x80;
      wrapped.push_back(static_cast<char>(b));
    } while (length != 0);
    bytes = wrapped + bytes;
  }
  dlm::MutableTrieNode node;
  // The lengths all match their contents, so depth is the only reason for the refusal.
  EXPECT_FALSE(node.ParseFromString(bytes));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
