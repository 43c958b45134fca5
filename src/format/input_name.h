// Which files brimlet takes as its inputs: those whose names end in ".wav", in any case. Every
// place that picks inputs by name (the two platforms' folder searches, brimlet-preview's search
// for the recording beside a stream, the page) asks here, so they never disagree.
#pragma once

#include <string_view>

namespace brimlet {

// A name as bytes (UTF-8 where it is text). Only the ASCII letters fold, so no byte of a
// multi-byte character can pass for one of "wav".
bool is_input_name(std::string_view name);

// A name in UTF-16, as Windows gives it; only the ASCII letters fold here too.
bool is_input_name(std::u16string_view name);

}  // namespace brimlet
