// BrimletPlayer: plays a brimlet BIT stream from flash on one pin of an AVR Arduino (the Uno, the
// Mega 2560 and any other ATmega board with a 16-bit timer 1).
//
//   #include <BrimletPlayer.h>
//   #include "voice22k.h"           // made by bit2sketch from VOICE22K.BIT, with voice22k.S
//
//   BrimletPlayer player(11, 22050); // pin, the stream's sample rate
//   void setup() { player.play(VOICE22K); }
//
// play() returns when the stream's end marker is reached, the pin low. While it plays, every
// interrupt is held off (millis() and micros() stand still, serial input is not taken in), and
// timer 1 counts the samples; both are as before when it returns.
#pragma once

#include <stdint.h>

#include <avr/pgmspace.h>

// Where a stream lies in flash and how long it is. On a chip with more than 64 KB of flash the
// address may need more than 16 bits, so it is always taken as a far address.
struct BrimletStream {
  uint32_t address;
  uint32_t size;
};

#ifdef RAMPZ
#define BRIMLET_STREAM(data, bytes) (BrimletStream{pgm_get_far_address(data), (bytes)})
#else
#define BRIMLET_STREAM(data, bytes) (BrimletStream{(uint32_t)(uintptr_t)(data), (bytes)})
#endif

class BrimletPlayer {
 public:
  // The pin as Arduino numbers it, and the stream's sample rate in Hz (for a stereo or 16-bit
  // recording its byte rate, since the converter takes every byte as a sample).
  BrimletPlayer(uint8_t pin, uint32_t rate);

  // Plays the stream once; false, without playing, when the rate is beyond what the timer
  // keeps (below about 1 Hz, or a sample shorter than 64 cycles: 250 kHz at 16 MHz).
  bool play(const BrimletStream& stream) const;

  // The rate the timer keeps, the nearest to the one asked for that it can count.
  float rate() const;

 private:
  uint8_t pin_;
  uint16_t top_;       // timer 1 counts to this, then starts the next sample
  uint8_t clock_;      // timer 1's clock-select bits
  uint32_t period_;    // cycles of a sample
};
