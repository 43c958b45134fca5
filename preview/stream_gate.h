// How brimlet-preview reads a stream it cannot yet see whole: byte by byte as they arrive, it
// tells when no more can make the input a stream (a record no stream holds, a byte after the end
// marker), so that the read stops there and an endless input (/dev/zero) is never held. The
// verdict and its words stay the format's own reader's (read_stream), given what was held. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brimlet::preview {

class StreamGate {
 public:
  // Holds `chunk` after what came before; false once the input cannot be a stream, when no
  // more need be read.
  bool take(std::span<const std::uint8_t> chunk);
  // What was held: the whole input, or as much of it as shows its fault.
  const std::vector<std::uint8_t>& held() const { return held_; }
  // Whether the read stopped at bytes after the end marker: how many there are is then unknown,
  // and the reader's count is only of those held.
  bool stopped_after_end() const { return ended_ && held_.size() > checked_; }

 private:
  std::vector<std::uint8_t> held_;
  std::size_t checked_ = 0;  // records before this offset are well formed
  bool ended_ = false;       // the end marker is at checked_ - 2
};

}  // namespace brimlet::preview
