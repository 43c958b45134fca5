// The recording a BIT stream came from: the *.wav beside it whose output name is the stream's
// name, its format as a WAV reader sees it, and what brimlet took from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "bit_format.h"

namespace brimlet::preview {

namespace fs = std::filesystem;

// The regular file in the stream's folder whose name ends in ".wav" in any case and whose
// output name is the stream's file name. Where two qualify (names differing in case), the later
// in directory order: brimlet converts in that order, so its output is the one that stayed.
std::optional<fs::path> find_recording(const fs::path& stream);

struct RecordingFormat {
  int rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;
  std::uint64_t data_offset = 0;  // where the samples start in the file
  std::uint64_t file_size = 0;
  int frame_bytes = 0;            // bytes a frame holds, all channels; 0 when unknown
  bool unsigned_8bit = false;     // the one sample format brimlet is made for
  std::string encoding;           // the reader's name for it, e.g. "Signed 16 bit PCM"

  bool as_brimlet_expects() const {
    return unsigned_8bit && channels == 1 && data_offset == HEADER_SIZE;
  }
  // Bytes a second: the rate at which brimlet's samples (every byte) were recorded, so the rate
  // that keeps the recording's length, and the one its player is built for.
  int byte_rate() const {
    if (frame_bytes > 0) return rate * frame_bytes;
    if (frames == 0) return rate;
    return static_cast<int>((taken() * static_cast<std::uint64_t>(rate) + frames / 2) / frames);
  }
  // The bytes brimlet took from it as samples.
  std::uint64_t taken() const {
    const std::uint64_t after = file_size > HEADER_SIZE ? file_size - HEADER_SIZE : 0;
    return after < MAX_SAMPLES ? after : MAX_SAMPLES;
  }
};

// Reads the header with libsndfile. Returns nothing and sets `error` when it is not a
// recording the reader understands.
std::optional<RecordingFormat> read_format(const fs::path& recording, std::string& error);

// The recording's samples set against the stream's records, run by run.
struct Comparison {
  bool matches = false;
  std::size_t first_difference = 0;  // index of the first record that differs, when not
  std::uint64_t cut = 0;             // samples beyond the longest length, over all runs
  std::size_t long_runs = 0;         // runs longer than the longest length
};

// Whether `records` (a checked stream without its end marker) are what brimlet makes of the
// recording as it is now. Returns nothing and sets `error` when the file cannot be read.
std::optional<Comparison> compare_with_stream(const fs::path& recording,
                                              std::span<const std::uint8_t> records,
                                              std::string& error);

}  // namespace brimlet::preview
