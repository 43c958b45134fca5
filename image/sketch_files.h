// The two files a sketch needs to play a stream with the BrimletPlayer library: NAME.S, the
// stream as assembler data (avr-gcc refuses a C array of more than 32,767 bytes; the assembler
// has no such limit, so a stream as large as the board's flash is one piece), and NAME.h, which
// declares it. brimlet-image --sketch, bit2sketch (a wrapper over it) and the page write them
// from here, so all three give the same bytes. Pure: bytes in, bytes out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace brimlet::image {

struct SketchFiles {
  std::string name;    // the files' stem, in lower case: NAME.h, NAME.S
  std::string symbol;  // what the sketch plays: player.play(SYMBOL)
  std::vector<std::uint8_t> header, assembly;
};

// The files for the stream `stream`, read from the file `stream_file` (a name or a path, for the
// files' first lines), named `name`, or the file's stem when `name` is empty: lower-cased, each
// byte but a-z, 0-9 and _ made _, and the symbol upper-cased, with a _ before a leading digit.
// A failure when that leaves no name.
companion::Outcome<SketchFiles> sketch_files(std::string_view stream_file, std::span<const std::uint8_t> stream,
                                             std::string_view name);

}  // namespace brimlet::image
