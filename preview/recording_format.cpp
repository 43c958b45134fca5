/*
 * Fills in a format's encoding name and frame size from a subtype code.
 */
#include "recording_format.h"

namespace brimlet::preview {

void set_encoding(RecordingFormat& format, std::uint32_t subtype) {
  const companion::Encoding encoding = companion::encoding_of(subtype);
  format.encoding = encoding.name;
  // Samples of 2 bytes in 2 channels make 4; an unknown 0 stays 0.
  format.frame_bytes = encoding.sample_bytes * format.channels;
}

}  // namespace brimlet::preview
