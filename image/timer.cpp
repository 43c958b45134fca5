#include "timer.h"

#include <string>

namespace brimlet::image {
namespace {

using companion::Failure;

// The nearest whole number of counts of `unit` cycles to a sample: round(clock / (unit * rate)).
std::uint64_t nearest_counts(std::uint64_t clock, std::uint64_t unit, std::uint64_t rate) {
  return (2 * clock + unit * rate) / (2 * unit * rate);
}

std::string mhz(std::uint64_t clock) { return std::to_string(clock / 1'000'000) + " MHz"; }

}  // namespace

std::uint64_t min_period(const companion::Board& board) {
  // The AVR loop keeps up with 40-cycle samples in simulation but not with 32; the Pico's needs
  // room for a read of the stream that misses the flash cache, about 400 cycles.
  if (board.player == "avr" || board.player == "attiny85") return 64;
  if (board.player == "rp2040") return 1000;
  return 0;
}

companion::Outcome<TimerValues> timer_values(const companion::Board& board, std::uint64_t rate) {
  const std::uint64_t clock = board.clock_hz;
  const std::uint64_t least = min_period(board);
  if (least == 0) return Failure{"is not a rate of a player images are made for (" + board.player + ")"};
  if (rate == 0 || clock == 0) return Failure{"is not a rate: give the stream's sample rate in Hz"};
  if (board.player == "rp2040" && clock != 125'000'000) {
    return Failure{"cannot be set: the player sets clk_sys to 125 MHz, and the table gives " + std::to_string(clock) +
                   " Hz"};
  }
  TimerValues t;
  if (board.player == "avr") {
    // Timer 1, 16 bits, with the smallest prescaler that lets the count fit; its clock-select
    // bits are the prescaler's place in the list, from 1.
    static constexpr std::uint64_t prescalers[] = {1, 8, 64, 256, 1024};
    for (std::uint16_t i = 0; i < 5 && t.cycles == 0; ++i) {
      const std::uint64_t counts = nearest_counts(clock, prescalers[i], rate);
      if (counts > 65536) continue;
      if (counts == 0) break;
      t = {static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(counts - 1), 0, counts * prescalers[i]};
    }
    if (t.cycles == 0) return Failure{"is below what a 16-bit timer at " + mhz(clock) + " can count"};
  } else if (board.player == "attiny85") {
    // Timer 0 at the full clock, a sample in as few periods of at most 256 counts as it takes,
    // the first `long` of them one count longer than the rest.
    const std::uint64_t cycles = nearest_counts(clock, 1, rate);
    const std::uint64_t pieces = (cycles + 255) / 256;
    if (pieces > 65535) return Failure{"is below what timer 0 of the ATtiny85 can count at " + mhz(clock)};
    if (pieces > 0) {
      std::uint64_t shorter = cycles / pieces;
      std::uint64_t longer = cycles - shorter * pieces;
      if (longer == 0) {
        longer = pieces;
        shorter -= 1;
      }
      t = {static_cast<std::uint16_t>(pieces), static_cast<std::uint16_t>(longer),
           static_cast<std::uint16_t>(shorter + 1), cycles};
    }
  } else {
    // PWM slice 0, 16 bits, with the smallest whole divider that lets the count fit.
    for (std::uint64_t divider = 1; divider <= 256 && t.cycles == 0; ++divider) {
      const std::uint64_t counts = nearest_counts(clock, divider, rate);
      if (counts > 65536) continue;
      if (counts == 0) break;
      t = {static_cast<std::uint16_t>(divider), static_cast<std::uint16_t>(counts - 1), 0, counts * divider};
    }
    if (t.cycles == 0) return Failure{"is below what the PWM can count at " + mhz(clock)};
  }
  if (t.cycles < least) {
    return Failure{"leaves " + std::to_string(t.cycles) + " cycles a sample; the player needs at least " +
                   std::to_string(least) + ", so " + std::to_string(clock / least) + " Hz at most"};
  }
  return t;
}

}  // namespace brimlet::image
