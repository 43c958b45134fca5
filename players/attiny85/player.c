/* One-bit player for a BIT stream held in the flash of an ATtiny85, on one pin of port B (PB4,
 * the chip's pin 3, unless the boards table says otherwise).
 *
 * The loop is the AVR player's (play.h), each sample one period of a timer, so that the beat is
 * the timer's and not the loop's. The ATtiny85 has no 16-bit timer, and its 8-bit ones divide the
 * clock too coarsely to keep a rate close, so a sample is counted by timer 0 at the full clock in
 * a number of periods of at most 256 counts each: the first of them one count longer than the rest
 * where the cycles do not divide evenly (the parameter block, players/common/block.h, gives the
 * three numbers, worked out from RATE by the Makefile or brimlet-image). A sample then lasts
 * exactly the whole number of cycles nearest to 8 MHz / RATE, as on the 16-bit timers of the
 * larger chips. */
#include <stdint.h>

#include <avr/io.h>
#include "stop.h"

#ifndef SPEAKER_BIT
#error "build with the Makefile: it sets SPEAKER_BIT from the boards table"
#endif

#define SPEAKER _BV(SPEAKER_BIT)

/* The periods of timer 0 that make up a sample, how many of them are long, and timer 0's top for
 * a long one, a short one, and the first (long where any is). */
typedef struct {
	uint16_t pieces, long_pieces;
	uint8_t long_top, short_top, first_top;
} sample_clock;

static inline __attribute__((always_inline)) void wait_piece(void)
{
	loop_until_bit_is_set(TIFR, OCF0A);
}

/* The beat is the end of a sample's last piece. */
static inline __attribute__((always_inline)) void next_beat(void)
{
	wait_piece();
}

/* Straight after a match: the counter has just restarted from 0, and the top written now is the
 * one it counts to next, well before it gets there. */
static inline __attribute__((always_inline)) void start_piece(uint8_t top)
{
	TIFR = _BV(OCF0A); /* a flag is cleared by writing one to it */
	OCR0A = top;
}

/* The first piece of the sample that has just begun, then the others. */
static inline __attribute__((always_inline)) void count_sample(sample_clock clock)
{
	start_piece(clock.first_top);
	for (uint16_t k = 1; k < clock.pieces; ++k) {
		wait_piece();
		start_piece(k < clock.long_pieces ? clock.long_top : clock.short_top);
	}
}

#include "play.h"

int main(void)
{
	/* A new chip's fuses divide its 8 MHz oscillator by 8; the player wants all of it, so it undoes
	 * that division rather than ask for the fuses to be changed. */
	CLKPR = _BV(CLKPCE);
	CLKPR = 0;

	PORTB = 0;
	DDRB = SPEAKER;

	/* A long period of 2 to 256 counts, and at least one period: anything else is a block no
	 * writer made, and nothing is played. */
	const uint16_t pieces = block_value(BLOCK_A), long_pieces = block_value(BLOCK_B), counts = block_value(BLOCK_C);
	if (pieces < 1 || long_pieces > pieces || counts < 2 || counts > 256)
		stop_playing();
	const uint8_t long_top = (uint8_t)(counts - 1), short_top = (uint8_t)(counts - 2);
	sample_clock clock = {pieces, long_pieces, long_top, short_top, long_pieces > 0 ? long_top : short_top};

	/* CTC: cleared on a match with OCR0A, which raises the flag the loop waits for. Stopped
	 * until the top is in place, then counting every cycle. */
	TCCR0B = 0;
	TCCR0A = _BV(WGM01);
	OCR0A = clock.first_top;
	TCNT0 = 0;
	TIFR = _BV(OCF0A);
	TCCR0B = _BV(CS00);

	play_stream(clock);
	stop_playing();
}
