// The runs of equal values in a recording's samples, as brimlet records them, set against the
// records of a stream. Pure, so that brimlet-preview and the page measure the time recorded alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimlet::preview {

// Calls `visit(start, length)` for each run of equal values in `samples`, first to last, while it
// returns true.
template <typename Visit>
void for_each_run(std::span<const std::uint8_t> samples, Visit&& visit) {
  for (std::size_t start = 0; start < samples.size();) {
    std::size_t end = start + 1;
    while (end < samples.size() && samples[end] == samples[start]) ++end;
    if (!visit(start, end - start)) return;
    start = end;
  }
}

// The recording's samples set against the stream's records, run by run.
struct Comparison {
  bool matches = false;
  std::size_t first_difference = 0;  // index of the first record that differs, when not
  std::uint64_t cut = 0;             // samples beyond the longest length, over all runs
  std::size_t long_runs = 0;         // runs longer than the longest length
};

// Whether `records` (a checked stream without its end marker) are what brimlet makes of
// `samples` (what it takes of a recording: the bytes after the header, up to the most it takes).
Comparison compare_samples(std::span<const std::uint8_t> samples, std::span<const std::uint8_t> records);

}  // namespace brimlet::preview
