// The recording a BIT stream came from: the *.wav beside it whose output name is the stream's
// name, its format as libsndfile sees it, and what brimlet took from it, read from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "failure.h"
#include "recording_beside.h"
#include "recording_format.h"
#include "runs.h"

namespace brimlet::preview {

namespace fs = std::filesystem;

// The recording beside the stream (companion/recording_beside.h).
using companion::find_recording;

// Reads the header with libsndfile. A failure, in the reader's words, when it is not a recording
// the reader understands.
companion::Outcome<RecordingFormat> read_format(const fs::path& recording);

// Whether `records` (a checked stream without its end marker) are what brimlet makes of the
// recording as it is now. A failure when the file cannot be read.
companion::Outcome<Comparison> compare_with_stream(const fs::path& recording,
                                                   std::span<const std::uint8_t> records);

}  // namespace brimlet::preview
