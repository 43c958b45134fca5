// What the players' tests need of the machine beyond prerequisites.h (AVR_TOOLCHAIN, SOX,
// PREVIEW), each named once and found out once per test program:
//
//   SKIP_UNLESS(toolchain_of(b));
//   SKIP_UNLESS(ARDUINO);
#pragma once

#include "prerequisites.h"

namespace brimlet::player_test {

struct Board;

// The Pico's player can be built: arm-none-eabi's compiler and tools, and cc for its UF2 writer.
extern const test::Prerequisite ARM_TOOLCHAIN;
// The AVR chips can be simulated: avr_pin_trace was built, against libsimavr.
extern const test::Prerequisite SIMAVR;
// The Pico can be emulated: node, and rp2040js installed into this build by its set-up test.
extern const test::Prerequisite RP2040JS;
// bit2sketch can run: od and awk.
extern const test::Prerequisite BIT2SKETCH;
// As root, unshare (util-linux), which gives a build a mount namespace of its own; met by anyone
// else, who needs none.
extern const test::Prerequisite UNSHARE_AS_ROOT;
// A sketch can be built with the Arduino library: arduino-builder and the Arduino AVR core, with
// BIT2SKETCH and UNSHARE_AS_ROOT (as root the build keeps /dev/null in a namespace of its own).
extern const test::Prerequisite ARDUINO;

// What building the board's player needs: AVR_TOOLCHAIN or ARM_TOOLCHAIN.
const test::Prerequisite& toolchain_of(const Board& b);
// What running it in the board's simulator needs: SIMAVR or RP2040JS.
const test::Prerequisite& simulator_of(const Board& b);

}  // namespace brimlet::player_test
