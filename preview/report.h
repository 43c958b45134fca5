// The lines brimlet-preview writes on standard error about each stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bit_stream.h"
#include "recording_format.h"

namespace brimlet::preview {

namespace fs = std::filesystem;

// A count of sample periods at `rate` as seconds with two decimals: "2.31 s".
std::string seconds(std::uint64_t samples, int rate);

// What is known of the time recorded: the samples brimlet took from the recording and what
// its long runs lost, known only when the stream is what brimlet makes of the recording.
struct Recorded {
  std::uint64_t samples;
  std::uint64_t cut;
  std::size_t long_runs;
};

// "SONG.BIT: 4,210 runs, 2.31 s of 2.74 s recorded (0.43 s cut from 12 long runs), 11,025 Hz",
// or, without a recording to measure against, how many records may stand for longer runs; then
// why the rate is what it is (rate_reason), when there is a reason to give.
std::string stats_line(const std::string& name, const StreamSummary& stream,
                       const std::optional<Recorded>& recorded, int rate,
                       const std::string& why_rate = "");

// Why the rate found beside the stream is the recording's byte rate, not its sample rate; empty
// when the two are the same (8-bit mono).
std::string rate_reason(const fs::path& recording, const RecordingFormat& format);

// One line on what a recording brimlet was not made for did to the stream, and the
// brimlet-prepare command that makes a suitable one beside it under a new name; empty when the
// recording is as brimlet expects.
std::string format_warning(const std::string& name, const fs::path& recording,
                           const RecordingFormat& format);

// The warning for a recording beside the stream `name` that cannot be read as a WAV file, and
// why (the reader's words).
std::string unreadable_warning(const std::string& name, const fs::path& recording,
                               const std::string& why);

// The command line that makes a recording brimlet is made for from `recording`, beside it as
// NAME-prepared.wav: never over the original.
std::string remake_command(const fs::path& recording);

}  // namespace brimlet::preview
