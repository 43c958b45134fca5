// Samples of one input: its 44-byte header skipped unread, then up to 40 MiB of raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bit_format.h"
#include "file_record.h"

namespace brimlet {

// The one sample buffer of the run, and how many of its bytes the last read filled.
extern std::uint8_t BUF[MAX_SAMPLES];
extern std::int32_t BR;

// Once before the first input: lets the kernel back BUF with huge pages.
void reserve_sample_buffer();

// Reads the samples of `input` into BUF and sets BR. A file shorter than its header is
// "Read past end of file".
IoCode read_samples(FileRecord& input);

// The samples of the last read.
inline std::span<const std::uint8_t> samples() {
  return {BUF, static_cast<std::size_t>(BR)};
}

}  // namespace brimlet
