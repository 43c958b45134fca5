// The rendering of records into samples against the plainest reading of the format: each record's
// level held for its length. However the samples are asked for, in pieces of any size, from any
// sample period on, after any skip, they are the same samples, and nothing is written past what
// the records play.
//
// Input: byte 0 seeds the sizes of the pieces and the places to start from; the rest is taken two
// bytes to a record, the level from the low bit of the first and a length of 1 to 255 from the
// second.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "bit_format.h"
#include "stream_render.h"

namespace {

[[noreturn]] void fail() { std::abort(); }
void require(bool holds) {
  if (!holds) fail();
}

using Samples = std::vector<std::int16_t>;

// A small generator, so that the pieces follow from the input alone.
struct Pick {
  std::uint32_t state;
  std::size_t below(std::size_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// Records at most, so that one input stays quick to check.
constexpr std::size_t MOST_RECORDS = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Pick pick{data[0] * 2654435761u};
  std::vector<std::uint8_t> records;
  Samples expected;
  for (std::size_t k = 1; k + 1 < size && records.size() < 2 * MOST_RECORDS; k += 2) {
    const std::uint8_t level = (data[k] & 1) != 0 ? brimlet::ONE : brimlet::ZERO;
    const auto length = static_cast<std::uint8_t>(1 + data[k + 1] % brimlet::MAX_RUN);
    records.push_back(level);
    records.push_back(length);
    expected.insert(expected.end(), length,
                    level == brimlet::ONE ? brimlet::HIGH_SAMPLE : brimlet::LOW_SAMPLE);
  }
  require(brimlet::played_length(records) == expected.size());

  // In pieces of any size, each going on where the last stopped; the end is met once.
  brimlet::RecordPlayer player(records);
  Samples pieces;
  for (;;) {
    Samples piece(1 + pick.below(600), 0x5A5A);
    const std::size_t got = player.render(piece);
    require(got <= piece.size());
    for (std::size_t k = got; k < piece.size(); ++k) require(piece[k] == 0x5A5A);
    if (got == 0) break;
    pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  require(pieces == expected);
  Samples after(8);
  require(player.render(after) == 0);

  // From any sample period on, through render_records and through skips alike; past the end,
  // nothing.
  for (int round = 0; round < 4; ++round) {
    const std::size_t from = pick.below(expected.size() + 8);
    Samples out(1 + pick.below(expected.size() + 8));
    const std::size_t start = std::min(from, expected.size());
    const std::size_t want = std::min(out.size(), expected.size() - start);
    require(brimlet::render_records(records, from, out) == want);
    const auto begin = expected.begin() + static_cast<std::ptrdiff_t>(start);
    require(std::equal(begin, begin + static_cast<std::ptrdiff_t>(want), out.begin()));

    // Skips in two steps land where one skip does.
    brimlet::RecordPlayer skipping(records);
    const std::size_t first = pick.below(from + 1);
    skipping.skip(first);
    skipping.skip(from - first);
    Samples again(out.size());
    require(skipping.render(again) == want);
    require(std::equal(begin, begin + static_cast<std::ptrdiff_t>(want), again.begin()));
  }
  return 0;
}
