/*
 * Feeds hand-written byte streams to read_stream, whose result holds either a StreamSummary or a
 * StreamFault, and checks the counts of the one and the offset and wording of the other. The last
 * test goes the other way: it encodes samples, compares the bytes with the test oracle's, then
 * reads them back. Because the tables pin the reader down by itself, a mistake shared by encoder
 * and reader cannot hide in that round trip.
 */
#include "bit_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bytes.h"
#include "stream_oracle.h"

namespace brimlet {
namespace {

using test::Bytes;

// Well-formed streams and what they sum to; the records are the stream less its end marker.
TEST(BitStream, SumsUpAWellFormedStream) {
  // In the third row 255 + 255 + 1 makes 511 samples, and both records of length 255 count as
  // capped; a length of 254 does not.
  const struct {
    const char* what;
    Bytes stream;
    StreamSummary summary;
  } rows[] = {
      {"no records", {0xFF, 0xFF}, {0, 0, 0}},
      {"one of each level", {0x00, 0x02, 0x80, 0x01, 0xFF, 0xFF}, {2, 3, 0}},
      {"the longest record, twice", {0x80, 0xFF, 0x00, 0xFF, 0x80, 0x01, 0xFF, 0xFF}, {3, 511, 2}},
      {"a record one short of the longest", {0x80, 0xFE, 0xFF, 0xFF}, {1, 254, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto read = read_stream(row.stream);
    // The message is evaluated only on failure, so std::get does not throw when a summary is held.
    ASSERT_TRUE(std::holds_alternative<StreamSummary>(read)) << std::get<StreamFault>(read).what;
    const StreamSummary& got = std::get<StreamSummary>(read);
    EXPECT_EQ(got.runs, row.summary.runs);
    EXPECT_EQ(got.samples, row.summary.samples);
    EXPECT_EQ(got.capped_runs, row.summary.capped_runs);
    EXPECT_EQ(Bytes(records_of(row.stream, got).begin(), records_of(row.stream, got).end()),
              Bytes(row.stream.begin(), row.stream.end() - 2));
  }
}

// Each fault is named, with the bytes it saw in hexadecimal, at the first byte that shows it.
TEST(BitStream, NamesTheFirstFaultAndWhereItIs) {
  // A complete end marker outranks odd length: FF FF 00 reports the trailing byte at 2. A zero run
  // points at its length byte, 3, not at its record's start, 2.
  const struct {
    Bytes stream;
    std::size_t offset;
    const char* what;
  } rows[] = {
      {{}, 0, "empty file, not even the end marker FF FF"},
      {{0x80}, 0, "odd length: half a record at the end of the file"},
      {{0x00, 0x02, 0x80}, 2, "odd length: half a record at the end of the file"},
      {{0x00, 0x02, 0xFF}, 2, "odd length: half a record at the end of the file"},
      {{0x00, 0x02, 0x80, 0x01}, 4, "no end marker FF FF: the file ends after 2 records"},
      {{0x00, 0x02}, 2, "no end marker FF FF: the file ends after 1 record"},
      {{0x00, 0x02, 0xFF, 0x00}, 3, "end marker FF 00, FF FF expected"},
      {{0xFF, 0xAB, 0xFF, 0xFF}, 1, "end marker FF AB, FF FF expected"},
      {{0x00, 0x02, 0x01, 0x05, 0xFF, 0xFF}, 2, "level byte 0x01, 0x00 or 0x80 expected"},
      {{0x7F, 0x05, 0xFF, 0xFF}, 0, "level byte 0x7F, 0x00 or 0x80 expected"},
      {{0x81, 0x05, 0xFF, 0xFF}, 0, "level byte 0x81, 0x00 or 0x80 expected"},
      {{0xC0, 0x05, 0xFF, 0xFF}, 0, "level byte 0xC0, 0x00 or 0x80 expected"},
      {{0x00, 0x02, 0x80, 0x00, 0xFF, 0xFF}, 3, "run of length 0"},
      {{0x00, 0x02, 0xFF, 0xFF, 0x00, 0x01}, 4, "2 bytes after the end marker"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 2, "2 bytes after the end marker"},
      {{0xFF, 0xFF, 0x00}, 2, "1 byte after the end marker"},
  };
  for (const auto& row : rows) {
    const auto read = read_stream(row.stream);
    ASSERT_TRUE(std::holds_alternative<StreamFault>(read)) << row.what;
    EXPECT_EQ(std::get<StreamFault>(read).offset, row.offset) << row.what;
    EXPECT_EQ(std::get<StreamFault>(read).what, row.what);
  }
}

// What the format module encodes into memory is the stream the format defines, and reads back
// whole: the longest runs cut, a change of value inside a level a new record.
TEST(BitStream, EncodesToTheStreamTheFormatDefines) {
  // The 300 equal samples give one record of 255, the other 45 dropped. Four more follow (80, 00
  // twice, 7F, 81 twice): neighbours of one level stay separate records.
  Bytes long_and_short(300, 0xC0);
  for (int v : {0x80, 0x00, 0x00, 0x7F, 0x81, 0x81}) long_and_short.push_back(static_cast<std::uint8_t>(v));
  Bytes alternating;
  // Makes 66,667 runs: 33,334 single 0x10 samples with 33,333 pairs of 0x80 between them.
  for (int k = 0; k < 100000; ++k) alternating.push_back(k % 3 == 0 ? 0x10 : 0x80);
  const Bytes cases[] = {{}, {0x80}, long_and_short, alternating};
  for (const Bytes& samples : cases) {
    const Bytes stream = stream_of(samples);
    EXPECT_EQ(stream, test::stream_of(samples)) << samples.size() << " samples";
    const auto read = read_stream(stream);
    ASSERT_TRUE(std::holds_alternative<StreamSummary>(read)) << samples.size() << " samples";
    EXPECT_EQ(std::get<StreamSummary>(read).runs, test::runs_of(samples).size());
  }
}

}  // namespace
}  // namespace brimlet
