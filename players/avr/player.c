/* One-bit player for a BIT stream held in flash, on PB5 (pin 11 of an Arduino Mega 2560, pin 13
 * of an Uno).
 *
 * One sample is one period of timer 1 in CTC mode (the Makefile picks TIMER_TOP and
 * TIMER_PRESCALE for RATE); the loop (play.h) waits for its compare flag each sample. */
#include <stdint.h>

#include <avr/io.h>
#include "stop.h"

#if !defined(TIMER_TOP) || !defined(TIMER_PRESCALE)
#error "build with the Makefile: it sets TIMER_TOP and TIMER_PRESCALE from RATE"
#endif

#if TIMER_PRESCALE == 1
#define TIMER_CLOCK _BV(CS10)
#elif TIMER_PRESCALE == 8
#define TIMER_CLOCK _BV(CS11)
#elif TIMER_PRESCALE == 64
#define TIMER_CLOCK (_BV(CS11) | _BV(CS10))
#elif TIMER_PRESCALE == 256
#define TIMER_CLOCK _BV(CS12)
#elif TIMER_PRESCALE == 1024
#define TIMER_CLOCK (_BV(CS12) | _BV(CS10))
#else
#error "TIMER_PRESCALE must be 1, 8, 64, 256 or 1024"
#endif

#ifndef SPEAKER_BIT
#error "build with the Makefile: it sets SPEAKER_BIT from the boards table"
#endif
#define SPEAKER _BV(SPEAKER_BIT)

/* Timer 1 counts a whole sample by itself: nothing to carry. */
typedef uint8_t sample_clock;

static inline __attribute__((always_inline)) void next_beat(void)
{
	loop_until_bit_is_set(TIFR1, OCF1A);
	TIFR1 = _BV(OCF1A); /* a flag is cleared by writing one to it */
}

static inline __attribute__((always_inline)) void count_sample(sample_clock clock)
{
	(void)clock;
}

#include "play.h"

int main(void)
{
	PORTB = 0;
	DDRB = SPEAKER;

	TCCR1A = 0;
	TCCR1B = _BV(WGM12); /* CTC on OCR1A, one match per sample; stopped until the top is set */
	OCR1A = TIMER_TOP;
	TCNT1 = 0;
	TCCR1B = _BV(WGM12) | TIMER_CLOCK;

	play_stream(0);
	stop_playing();
}
