/*
 * Checks records two bytes at a time as chunks arrive; an odd last byte waits in held_ for the
 * next call.
 */
#include "stream_gate.h"

#include "bit_format.h"

namespace brimlet::preview {

bool StreamGate::take(std::span<const std::uint8_t> chunk) {
  held_.insert(held_.end(), chunk.begin(), chunk.end());
  for (; !ended_ && checked_ + 2 <= held_.size(); checked_ += 2) {
    const std::uint8_t level = held_[checked_], length = held_[checked_ + 1];
    if (level == FEND && length == FEND) {
      // The loop's step still runs, leaving checked_ just past the marker.
      ended_ = true;
    } else if ((level != ZERO && level != ONE) || length == 0) {
      return false;
    }
  }
  return !(ended_ && held_.size() > checked_);
}

}  // namespace brimlet::preview
