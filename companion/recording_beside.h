// The recording a BIT stream was converted from: the *.wav beside it whose output name is the
// stream's name, as brimlet-preview compares with and brimlet-image takes the rate of.
#pragma once

#include <filesystem>
#include <optional>

namespace brimlet::companion {

// The regular file in the stream's folder whose name ends in ".wav" in any case and whose
// output name is the stream's file name. Where two qualify (names differing in case), the later
// in directory order: brimlet converts in that order, so its output is the one that stayed.
std::optional<std::filesystem::path> find_recording(const std::filesystem::path& stream);

}  // namespace brimlet::companion
