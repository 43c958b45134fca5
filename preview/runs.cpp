/*
 * Walks the samples run by run beside the records, two bytes each (level, then length), and stops
 * at the first that differs, so the cut and long-run totals cover only the runs that matched
 * before it.
 */
#include "runs.h"

#include <algorithm>

#include "bit_format.h"

namespace brimlet::preview {

Comparison compare_samples(std::span<const std::uint8_t> samples, std::span<const std::uint8_t> records) {
  Comparison c;
  std::size_t record = 0;
  bool parted = false;
  for_each_run(samples, [&](std::size_t start, std::size_t length) {
    const std::uint8_t value = samples[start];
    const std::size_t kept = std::min<std::size_t>(length, MAX_RUN);
    if (2 * record >= records.size() || records[2 * record] != level_of(value) ||
        records[2 * record + 1] != kept) {
      parted = true;
      return false;
    }
    if (length > MAX_RUN) {
      c.cut += length - MAX_RUN;
      ++c.long_runs;
    }
    ++record;
    return true;
  });
  // Records left over after the last run also count as a difference, at the index just past the
  // matched ones.
  c.matches = !parted && 2 * record == records.size();
  c.first_difference = record;
  return c;
}

}  // namespace brimlet::preview
