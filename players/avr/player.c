/* One-bit player for a BIT stream held in flash, on PB5 (pin 11 of an Arduino Mega 2560, pin 13
 * of an Uno).
 *
 * One sample is one period of timer 1 in CTC mode, its top and prescaler read from the parameter
 * block (players/common/block.h) that the Makefile or brimlet-image fills for RATE; the loop
 * (play.h) waits for its compare flag each sample. */
#include <stdint.h>

#include <avr/io.h>
#include "stop.h"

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

	/* Clock-select bits 1 to 5 are the prescalers 1 to 1024; anything else is a block no writer
	 * made, and nothing is played rather than noise at a rate nobody asked for. */
	const uint8_t clock_select = (uint8_t)block_value(BLOCK_A);
	if (clock_select < 1 || clock_select > 5)
		stop_playing();

	TCCR1A = 0;
	TCCR1B = _BV(WGM12); /* CTC on OCR1A, one match per sample; stopped until the top is set */
	OCR1A = block_value(BLOCK_B);
	TCNT1 = 0;
	TCCR1B = _BV(WGM12) | clock_select; /* CS12:CS10 are TCCR1B's low three bits */

	play_stream(0);
	stop_playing();
}
