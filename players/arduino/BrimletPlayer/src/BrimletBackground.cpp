// Background playing: each compare match of timer 1 (CTC on OCR1A, one match a sample) runs the
// handlers below, which count the current record's samples down and, on the beat a record ends,
// sets the pin to the next record's level first and only then fetches the record after, so that
// the fetch never delays a change. A separate file from play(), so that with the library linked
// as an archive a sketch that only calls play() leaves timer 1's vector free (for Servo).
#include <Arduino.h>
#include <avr/interrupt.h>
#include <avr/io.h>

#include "BrimletPlayer.h"
#include "BrimletStreamByte.h"

namespace {

// A sample must hold the handler's longest run (a record's end, or a loop's turn: the change, then
// a fetch, at most 237 cycles in simavr) and the longest handler of the core's that may come before
// it (Serial's, 133), or a beat could be lost: 384 cycles, 41,666 Hz at 16 MHz.
const uint32_t kMinBackgroundPeriod = 384;
const uint8_t kEnd = 0xFF;  // as the next record's level: the clip ends after the current one

// Shared with the handler; the main program touches it only with interrupts off, but for the
// flag it polls.
struct Background {
  volatile uint8_t* port;
  uint8_t mask;
  uint8_t left;        // samples of the current record still to start, counting the coming one
  uint8_t next_level;  // the next record's, or kEnd
  uint8_t next_count;
  bool loop;
  uint32_t at, end, first;  // the next record to fetch, the clip's end and its start
  uint8_t tccr1a, tccr1b, timsk1;
  uint16_t ocr1a, tcnt1;
};
Background bg;
volatile bool playing = false;

// Reads the record at bg.at into next; at the clip's end (its marker, or its last byte) starts
// again from its first record when looping, unless it has none.
inline __attribute__((always_inline)) void fetch() {
  for (;;) {
    if (bg.at + 1 < bg.end) {
      const uint8_t level = brimlet_stream_byte(bg.at);
      if (level != 0xFF) {
        bg.next_level = level;
        bg.next_count = brimlet_stream_byte(bg.at + 1);
        bg.at += 2;
        return;
      }
    }
    if (!bg.loop || bg.at == bg.first) {
      bg.next_level = kEnd;
      return;
    }
    bg.at = bg.first;
  }
}

inline __attribute__((always_inline)) void give_back_timer() {
  TCCR1B = 0;
  TIMSK1 = 0;
  TCCR1A = bg.tccr1a;
  OCR1A = bg.ocr1a;
  TCNT1 = bg.tcnt1;
  TIFR1 = _BV(OCF1A) | _BV(OCF1B) | _BV(TOV1);
  TIMSK1 = bg.timsk1;
  TCCR1B = bg.tccr1b;
}

// With interrupts off (the handler's, or the caller's).
inline __attribute__((always_inline)) void end_playing() {
  *bg.port &= (uint8_t)~bg.mask;
  give_back_timer();
  playing = false;
}

}  // namespace

// The record's end: a handler of its own (it saves what it uses and returns with reti; named as a
// vector, so that avr-gcc takes it for one without a warning), entered
// from the vector below only on the beat a record ends.
extern "C" void __vector_brimlet_record_end() __attribute__((signal, used, externally_visible));
extern "C" void __vector_brimlet_record_end() {
  const uint8_t level = bg.next_level;
  if (level == kEnd) {
    end_playing();
    return;
  }
  if (level) {
    *bg.port |= bg.mask;
  } else {
    *bg.port &= (uint8_t)~bg.mask;
  }
  bg.left = bg.next_count;
#ifdef RAMPZ
  // The far reads set RAMPZ; whatever the interrupted code had there is put back.
  const uint8_t rampz = RAMPZ;
  fetch();
  RAMPZ = rampz;
#else
  fetch();
#endif
}

// Most beats only count a sample down: that takes one register and the flags, some 25 cycles,
// where a handler in C would save every register the record's end needs (over 100).
ISR(TIMER1_COMPA_vect, ISR_NAKED) {
  __asm__ volatile(
      "push r24\n\t"
      "in r24, __SREG__\n\t"
      "push r24\n\t"
      "lds r24, %[left]\n\t"
      "subi r24, 1\n\t"
      "sts %[left], r24\n\t"
      "breq 1f\n\t"
      "pop r24\n\t"
      "out __SREG__, r24\n\t"
      "pop r24\n\t"
      "reti\n"
      "1:\n\t"
      "pop r24\n\t"
      "out __SREG__, r24\n\t"
      "pop r24\n\t"
      "jmp __vector_brimlet_record_end\n\t" ::[left] "i"(&bg.left));
}

bool BrimletPlayer::start(const BrimletStream& clip, bool loop) {
  stop();
  if (period_ < kMinBackgroundPeriod || pin_ == kNoPin) return false;
  volatile uint8_t* const port = portOutputRegister(digitalPinToPort(pin_));
  const uint8_t mask = digitalPinToBitMask(pin_);
  pinMode(pin_, OUTPUT);

  const uint8_t sreg = SREG;
  cli();
  *port &= (uint8_t)~mask;
  bg.port = port;
  bg.mask = mask;
  bg.loop = loop;
  bg.first = bg.at = clip.address;
  bg.end = clip.address + clip.size;
  fetch();
  if (bg.next_level != kEnd) {
    bg.left = 1;  // the first beat starts the first record
    bg.tccr1a = TCCR1A;
    bg.tccr1b = TCCR1B;
    bg.timsk1 = TIMSK1;
    bg.ocr1a = OCR1A;
    bg.tcnt1 = TCNT1;
    TIMSK1 = 0;
    TCCR1A = 0;
    TCCR1B = _BV(WGM12);  // CTC on OCR1A, stopped until the clock is given
    OCR1A = top_;
    TCNT1 = 0;
    TIFR1 = _BV(OCF1A) | _BV(OCF1B) | _BV(TOV1);
    TIMSK1 = _BV(OCIE1A);
    TCCR1B = _BV(WGM12) | clock_;
    playing = true;
  }
  SREG = sreg;
  return true;
}

bool BrimletPlayer::isPlaying() const { return playing; }

void BrimletPlayer::stop() {
  const uint8_t sreg = SREG;
  cli();
  if (playing) end_playing();
  SREG = sreg;
}
