/*
 * Checks whether this machine can build and simulate the players, or build sketches, so that a
 * test can be skipped with a reason. Each check is a lambda that returns an empty string when the
 * need is met and otherwise a message naming what is missing. ARDUINO builds on two of the other
 * checks, and two functions pick the check that fits a board's player.
 */
#include "player_prerequisites.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "player_support.h"

namespace brimlet::player_test {

const test::Prerequisite ARM_TOOLCHAIN("ARM_TOOLCHAIN", []() -> std::string {
  // The loop stops at the first tool not found, so with both make and cc absent the message names
  // only make.
  for (const char* tool : {"make", "arm-none-eabi-gcc", "arm-none-eabi-objcopy", "arm-none-eabi-size", "cc"}) {
    if (!test::have_program(tool))
      return std::string(tool) +
             " is not installed, which builds the Pico's player or its UF2 writer (Debian's gcc-arm-none-eabi, "
             "binutils-arm-none-eabi, libnewlib-arm-none-eabi and gcc: tools/prerequisites install players)";
  }
  return "";
});

const test::Prerequisite SIMAVR("SIMAVR", []() -> std::string {
  // This path is fixed at configure time, so installing simavr later changes nothing until the
  // build is configured again.
  if (!std::string(BRIMLET_AVR_PIN_TRACE).empty()) return "";
  return "libsimavr was not found when this build was configured, so the simulator harness avr_pin_trace "
         "was not built (Debian's simavr and libsimavr-dev: tools/prerequisites install avr, then configure "
         "again)";
});

const test::Prerequisite RP2040JS("RP2040JS", []() -> std::string {
  if (std::string(BRIMLET_NODE).empty())
    return "node was not found when this build was configured; it runs the rp2040js emulator (Debian's nodejs "
           "and npm: tools/prerequisites install players, then configure again)";
  // Looked up at run time, unlike node's path, because the set-up test can install the package
  // after configuring.
  if (!fs::exists(fs::path(BRIMLET_RP2040JS) / "package.json"))
    return std::string("rp2040js is not installed in ") + BRIMLET_RP2040JS +
           ": the set-up test players.rp2040js_setup runs npm ci there from tests/players/rp2040's lock file, "
           "and says why it could not (Debian's npm: tools/prerequisites install players)";
  return "";
});

const test::Prerequisite BIT2SKETCH("BIT2SKETCH", []() -> std::string {
  // bit2sketch is a shell script over brimlet-image --sketch, which this build makes.
  if (!test::have_program("sh")) return "sh is not installed, which runs bit2sketch";
  if (!fs::exists(BRIMLET_IMAGE_FOR_SKETCHES))
    return std::string("brimlet-image is not built (") + BRIMLET_IMAGE_FOR_SKETCHES + "), which bit2sketch runs";
  return "";
});

const test::Prerequisite UNSHARE_AS_ROOT("UNSHARE_AS_ROOT", []() -> std::string {
  if (::geteuid() != 0 || test::have_program("unshare")) return "";
  return "unshare is not installed, which as root gives a build a mount namespace of its own (Debian's "
         "util-linux: tools/prerequisites install tests)";
});

const test::Prerequisite ARDUINO("ARDUINO", []() -> std::string {
  if (!test::have_program("arduino-builder"))
    return "arduino-builder is not installed, which builds sketches (Debian's arduino-builder and "
           "arduino-core-avr: tools/prerequisites install players)";
  if (!fs::exists("/usr/share/arduino/hardware/arduino/avr/cores/arduino/Arduino.h"))
    return "the Arduino AVR core is not installed (Debian's arduino-core-avr: tools/prerequisites install players)";
  // Both checks used here are defined above, so they are constructed before ARDUINO. The last
  // return counts on unmet() being empty when the need is met.
  if (!BIT2SKETCH.met()) return BIT2SKETCH.unmet();
  return UNSHARE_AS_ROOT.unmet();
});

const test::Prerequisite& toolchain_of(const Board& b) {
  // Any player but rp2040, attiny85 included, gets the AVR tools; one for another architecture
  // needs its own branch here and in simulator_of.
  return b.player == "rp2040" ? ARM_TOOLCHAIN : test::AVR_TOOLCHAIN;
}

const test::Prerequisite& simulator_of(const Board& b) { return b.player == "rp2040" ? RP2040JS : SIMAVR; }

}  // namespace brimlet::player_test
