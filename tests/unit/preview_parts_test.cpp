// brimlet-preview's measure of the time recorded, from memory: a recording's samples against the
// records of a stream, as the preview and the page both take it.
#include "runs.h"

#include <gtest/gtest.h>

#include "bit_format.h"
#include "bytes.h"
#include "recording_sink.h"

namespace brimlet::preview {
namespace {

using test::Bytes;

Bytes run(std::uint8_t value, std::size_t length) { return Bytes(length, value); }

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// brimlet's records for `samples`, without the end marker.
Bytes records_of_samples(const Bytes& samples) {
  Bytes block(4096);
  test::Recorder sink;
  EXPECT_TRUE(encode(samples, block, sink));
  sink.bytes.resize(sink.bytes.size() - 2);
  return sink.bytes;
}

TEST(CompareSamples, MeasuresWhatTheRecordsCutAndFindsWhereAStreamParts) {
  // Runs of values, not of levels: 0x80 and 0x01 are both high but two records. The first run
  // outlasts its record by 45 samples, the last by 1.
  const Bytes samples = joined({run(0x80, 300), run(0x01, 2), run(0x00, 1), run(0x7F, 256)});
  const Bytes records = records_of_samples(samples);
  ASSERT_EQ(records.size(), 8u);

  Bytes longer_run = records;
  longer_run[3] = 3;
  Bytes other_level = records;
  other_level[4] = ONE;
  Bytes extra = records;
  extra.insert(extra.end(), {ZERO, 1});
  const Bytes short_of_one(records.begin(), records.end() - 2);
  const struct {
    const char* what;
    Bytes samples;
    Bytes records;
    bool matches;
    std::size_t first_difference;
    std::uint64_t cut;
    std::size_t long_runs;
  } rows[] = {
      {"what brimlet makes", samples, records, true, 4, 46, 2},
      {"a run's length differs", samples, longer_run, false, 1, 45, 1},
      {"a run's level differs", samples, other_level, false, 2, 45, 1},
      {"a record more than the runs", samples, extra, false, 4, 46, 2},
      {"a run without its record", samples, short_of_one, false, 3, 45, 1},
      {"nothing recorded, nothing streamed", {}, {}, true, 0, 0, 0},
      {"nothing recorded, a record streamed", {}, Bytes{ONE, 1}, false, 0, 0, 0},
      {"exactly the longest record", run(0x00, MAX_RUN), Bytes{ZERO, MAX_RUN}, true, 1, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Comparison c = compare_samples(row.samples, row.records);
    EXPECT_EQ(c.matches, row.matches);
    EXPECT_EQ(c.first_difference, row.first_difference);
    EXPECT_EQ(c.cut, row.cut);
    EXPECT_EQ(c.long_runs, row.long_runs);
  }
}

}  // namespace
}  // namespace brimlet::preview
