/* One-bit player for a BIT stream held in flash, on PB5 (pin 11 of an Arduino Mega 2560, pin 13
 * of an Uno).
 *
 * The whole player is the format's own definition: read two bytes, stop at 0xFF, hold the level
 * for the count. Keep it that small; everything a listener hears depends on the beat staying put,
 * and the beat is the timer's, not the loop's.
 *
 * One sample is one period of timer 1 in CTC mode (the Makefile picks TIMER_TOP and
 * TIMER_PRESCALE for RATE). The loop waits for the compare flag each sample, so however long a
 * record takes to fetch, the next level starts on its beat and the stream cannot drift. */
#include <stdint.h>

#include <avr/io.h>
#include <avr/pgmspace.h>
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

/* The stream, linked after the code (stream.S). On a chip with more than 64 KB of flash it may
 * lie beyond what a 16-bit pointer reaches, so it is addressed with 24 bits and read with ELPM. */
extern const uint8_t bit_stream[];

#ifdef RAMPZ
typedef uint32_t stream_pos;
#define STREAM_START pgm_get_far_address(bit_stream)
#define stream_byte(pos) pgm_read_byte_far(pos)
#else
typedef uint16_t stream_pos;
#define STREAM_START ((stream_pos)(uintptr_t)bit_stream)
#define stream_byte(pos) pgm_read_byte(pos)
#endif

#ifndef SPEAKER_BIT
#error "build with the Makefile: it sets SPEAKER_BIT from the boards table"
#endif
#define SPEAKER _BV(SPEAKER_BIT)

static inline __attribute__((always_inline)) void next_beat(void)
{
	loop_until_bit_is_set(TIFR1, OCF1A);
	TIFR1 = _BV(OCF1A); /* a flag is cleared by writing one to it */
}

int main(void)
{
	PORTB = 0;
	DDRB = SPEAKER;

	TCCR1A = 0;
	TCCR1B = _BV(WGM12); /* CTC on OCR1A, one match per sample; stopped until the top is set */
	OCR1A = TIMER_TOP;
	TCNT1 = 0;
	TCCR1B = _BV(WGM12) | TIMER_CLOCK;

	stream_pos pos = STREAM_START;
	for (;;) {
		uint8_t level = stream_byte(pos);
		if (level == 0xFF)
			break;
		uint8_t count = stream_byte(pos + 1); /* 1 to 255; a converter never writes 0 */
		pos += 2;
		uint8_t out = level ? SPEAKER : 0;
		next_beat();
		PORTB = out;
		while (--count)
			next_beat();
	}
	next_beat(); /* the last record's last sample */
	stop_playing();
}
