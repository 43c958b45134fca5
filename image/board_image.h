// The board image: a prebuilt player image with its parameter block and stream filled in, as
// brimlet-image and the page write it. Pure: bytes in, bytes out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board_table.h"
#include "failure.h"
#include "timer.h"

namespace brimlet::image {

// What the board's file is: "uf2" for the Pico's player, "hex" for an AVR's.
std::string image_kind(const companion::Board& board);

// The name of the board's file for the stream `stream` (a name or a path): its ending, the part
// of its last name from the last dot, replaced by the board's: SONG.BIT gives SONG.uf2 or
// SONG.hex; a name without a dot gains the ending.
std::string image_file_name(const std::string& stream, const companion::Board& board);

// The prebuilt image's file name for the board, as the packages install it: "uno.hex", "pico.uf2".
std::string prebuilt_name(const companion::Board& board);

struct BoardImage {
  std::vector<std::uint8_t> file;  // the .hex or .uf2, whole
  TimerValues timer;               // what the block was given
  std::size_t room = 0;            // the largest stream the image had room for
};

// The prebuilt image `prebuilt` (the board's .hex or .uf2) with the block set for `rate` and
// `stream` after it. A failure, in words that follow "NAME: ", when the rate is one the player
// cannot keep, the stream is not one the strict reader takes (with the offset), the stream is
// larger than the room (both sizes), or the prebuilt image is not one of the board's player.
companion::Outcome<BoardImage> write_board_image(const companion::Board& board,
                                                 std::span<const std::uint8_t> prebuilt,
                                                 std::span<const std::uint8_t> stream, std::uint64_t rate);

}  // namespace brimlet::image

namespace brimlet::image {

// The two lines of what to do with the board's file `file`: how it reaches the board (dragged
// onto the Pico's drive; the avrdude line of an AVR board, as its guide gives it).
std::string flash_instructions(const companion::Board& board, const std::string& file);

}  // namespace brimlet::image
