// The player's loop is the format's own: read two bytes, stop at 0xFF, hold the level for the
// count, each sample one period of timer 1 in CTC mode, which the loop waits for by its compare
// flag. However long a record takes to fetch, the next level starts on its beat, and the stream
// cannot drift.
#include "BrimletPlayer.h"

#include <Arduino.h>
#include <avr/io.h>

#include "BrimletStreamByte.h"
#include "BrimletTimer.h"

namespace {

static_assert(_BV(CS10) == 1 && _BV(CS11) == 2 && _BV(CS12) == 4, "timer 1's clock-select bits are TCCR1B's lowest");
// The loop's longest step, a record's last beat through fetching the next, fits in this.
const uint32_t kMinPeriod = 64;

inline __attribute__((always_inline)) void next_beat() {
  loop_until_bit_is_set(TIFR1, OCF1A);
}

inline __attribute__((always_inline)) void clear_beat() {
  TIFR1 = _BV(OCF1A);  // a flag is cleared by writing one to it
}

}  // namespace

BrimletPlayer::BrimletPlayer(uint8_t pin, uint32_t rate) : pin_(pin), top_(0), clock_(0), period_(0) {
  const BrimletTimer timer = brimlet_timer(F_CPU, rate);
  top_ = timer.top;
  clock_ = timer.clock_select;
  period_ = timer.period;
}

BrimletPlayer::BrimletPlayer(uint32_t rate) : BrimletPlayer(kNoPin, rate) {}

void BrimletPlayer::begin(uint8_t pin) {
  pin_ = pin;
  digitalWrite(pin_, LOW);
  pinMode(pin_, OUTPUT);
}

float BrimletPlayer::rate() const { return period_ ? (float)F_CPU / (float)period_ : 0.0f; }

bool BrimletPlayer::play(const BrimletStream& stream) const {
  if (period_ < kMinPeriod || pin_ == kNoPin) return false;
  volatile uint8_t* const port = portOutputRegister(digitalPinToPort(pin_));
  const uint8_t mask = digitalPinToBitMask(pin_);
  pinMode(pin_, OUTPUT);

  const uint8_t sreg = SREG;
  cli();
  // With interrupts off nothing else writes the port while the stream plays, so its two values
  // can be worked out once and the pin changed by one store on the beat.
  const uint8_t low = *port & (uint8_t)~mask;
  const uint8_t high = low | mask;
  *port = low;

  const uint8_t tccr1a = TCCR1A, tccr1b = TCCR1B, timsk1 = TIMSK1;
  const uint16_t ocr1a = OCR1A, tcnt1 = TCNT1;
  TIMSK1 = 0;
  TCCR1A = 0;
  TCCR1B = _BV(WGM12);  // CTC on OCR1A, one match per sample; stopped until the top is set
  OCR1A = top_;
  TCNT1 = 0;
  clear_beat();
  TCCR1B = _BV(WGM12) | clock_;

  uint32_t at = stream.address;
  const uint32_t end = stream.address + stream.size;
  // A stream without its end marker (a conversion cut short) ends where its bytes do.
  while (at + 1 < end) {
    const uint8_t level = brimlet_stream_byte(at);
    if (level == 0xFF) break;
    uint8_t count = brimlet_stream_byte(at + 1);  // 1 to 255; a converter never writes 0
    at += 2;
    const uint8_t out = level ? high : low;
    next_beat();
    *port = out;
    clear_beat();
    while (--count) {
      next_beat();
      clear_beat();
    }
  }
  next_beat();  // the last record's last sample
  *port = low;

  TCCR1B = 0;
  TCCR1A = tccr1a;
  OCR1A = ocr1a;
  TCNT1 = tcnt1;
  TIFR1 = _BV(OCF1A) | _BV(OCF1B) | _BV(TOV1);
  TIMSK1 = timsk1;
  TCCR1B = tccr1b;
  SREG = sreg;
  return true;
}
