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
//
// start() plays in the background instead, and returns at once:
//
//   BrimletPlayer player(16000);     // the stream's sample rate
//   void setup() { player.begin(9); player.start(CHIME); }
//   void loop() { if (!player.isPlaying()) ...; }
//
// Background playing takes timer 1 and its compare-A interrupt (TIMER1_COMPA_vect) from start()
// until the clip ends or stop() gives it back as it found it. While it plays, PWM with
// analogWrite() on timer 1's pins (9 and 10 on an Uno or a Nano, 11 and 12 on a Mega, 9 and 10
// on a Leonardo) and the Servo library (timer 1 on those boards but the Mega) cannot be used;
// tone() (timer 2, or 3 on a Leonardo), millis(), delay() and Serial go on as ever. Each beat
// holds interrupts off for the handler's length (see the README for the figures), and a pin
// change waits at most for the longest other interrupt handler running when its beat comes.
// One clip plays at a time, on one pin, whichever player started it.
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
  // The rate alone; begin() gives the pin.
  explicit BrimletPlayer(uint32_t rate);

  // Plays the stream once; false, without playing, when the rate is beyond what the timer
  // keeps (below about 1 Hz, or a sample shorter than 64 cycles: 250 kHz at 16 MHz).
  bool play(const BrimletStream& stream) const;

  // Makes the pin an output, low: the one the player plays on from now.
  void begin(uint8_t pin);

  // Starts the clip in the background and returns at once, the clip looping until stop() when
  // `loop`; a clip already playing is stopped first. False, without playing, when the rate is
  // beyond what the background keeps (a sample shorter than 384 cycles: 41,666 Hz at 16 MHz).
  // Do not call play() while a clip plays in the background: stop() it first.
  bool start(const BrimletStream& clip, bool loop = false);

  // Whether a clip started in the background still plays: false from the end of its last
  // sample (the pin low, the timer given back), or after stop().
  bool isPlaying() const;

  // Ends background playing at once: the pin low, timer 1 as it was before start().
  void stop();

  // The rate the timer keeps, the nearest to the one asked for that it can count.
  float rate() const;

 private:
  static constexpr uint8_t kNoPin = 0xFF;  // no pin given yet (the core's NOT_A_PIN is pin 0)
  uint8_t pin_;
  uint16_t top_;       // timer 1 counts to this, then starts the next sample
  uint8_t clock_;      // timer 1's clock-select bits
  uint32_t period_;    // cycles of a sample
};
