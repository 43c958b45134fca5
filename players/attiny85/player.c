/* One-bit player for a BIT stream held in the flash of an ATtiny85, on one pin of port B (PB4,
 * the chip's pin 3, unless the boards table says otherwise).
 *
 * The loop is the AVR player's: read two bytes, stop at 0xFF, hold the level for the count, each
 * sample one period of a timer, so that the beat is the timer's and not the loop's. The ATtiny85
 * has no 16-bit timer, and its 8-bit ones divide the clock too coarsely to keep a rate close, so a
 * sample is counted by timer 0 at the full clock in PIECES periods of at most 256 counts each: the
 * first LONG_PIECES of them LONG counts long, the rest one count shorter (the Makefile works them
 * out from RATE). A sample then lasts exactly the whole number of cycles nearest to 8 MHz / RATE,
 * as on the 16-bit timers of the larger chips. */
#include <stdint.h>

#include <avr/io.h>
#include <avr/pgmspace.h>
#include "stop.h"

#if !defined(PIECES) || !defined(LONG_PIECES) || !defined(LONG) || !defined(SPEAKER_BIT)
#error "build with the Makefile: it sets PIECES, LONG_PIECES and LONG from RATE, SPEAKER_BIT from the boards table"
#endif

/* Timer 0's top for each piece of a sample: the long ones first. */
#define LONG_TOP (LONG - 1)
#define SHORT_TOP (LONG - 2)
#define FIRST_TOP (LONG_PIECES > 0 ? LONG_TOP : SHORT_TOP)

extern const uint8_t bit_stream[];

#define SPEAKER _BV(SPEAKER_BIT)

static inline __attribute__((always_inline)) void wait_piece(void)
{
	loop_until_bit_is_set(TIFR, OCF0A);
}

/* Straight after a match: the counter has just restarted from 0, and the top written now is the
 * one it counts to next, well before it gets there. */
static inline __attribute__((always_inline)) void start_piece(uint8_t top)
{
	TIFR = _BV(OCF0A); /* a flag is cleared by writing one to it */
	OCR0A = top;
}

/* The pieces of a sample after its first, which the caller has started. The counts are hidden
 * from the optimiser, which would otherwise shape the loop to each rate: the code then stays
 * within a few bytes of one size at every rate, and the table's room is the least of them. */
static inline __attribute__((always_inline)) void rest_of_sample(uint16_t pieces, uint16_t long_pieces)
{
	for (uint16_t k = 1; k < pieces; ++k) {
		wait_piece();
		start_piece(k < long_pieces ? LONG_TOP : SHORT_TOP);
	}
}

int main(void)
{
	/* A new chip's fuses divide its 8 MHz oscillator by 8; the player wants all of it, so it undoes
	 * that division rather than ask for the fuses to be changed. */
	CLKPR = _BV(CLKPCE);
	CLKPR = 0;

	PORTB = 0;
	DDRB = SPEAKER;

	/* CTC: cleared on a match with OCR0A, which raises the flag the loop waits for. Stopped
	 * until the top is in place, then counting every cycle. */
	TCCR0B = 0;
	TCCR0A = _BV(WGM01);
	OCR0A = FIRST_TOP;
	TCNT0 = 0;
	TIFR = _BV(OCF0A);
	TCCR0B = _BV(CS00);

	uint16_t pieces = PIECES, long_pieces = LONG_PIECES;
	__asm__ volatile("" : "+r"(pieces), "+r"(long_pieces));

	const uint8_t *pos = bit_stream;
	for (;;) {
		uint8_t level = pgm_read_byte(pos);
		if (level == 0xFF)
			break;
		uint8_t count = pgm_read_byte(pos + 1); /* 1 to 255; a converter never writes 0 */
		pos += 2;
		uint8_t out = level ? SPEAKER : 0;
		wait_piece();
		PORTB = out;
		start_piece(FIRST_TOP);
		rest_of_sample(pieces, long_pieces);
		while (--count) {
			wait_piece();
			start_piece(FIRST_TOP);
			rest_of_sample(pieces, long_pieces);
		}
	}
	wait_piece(); /* the last record's last sample */
	stop_playing();
}
