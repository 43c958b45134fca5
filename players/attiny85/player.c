/* One-bit player for a BIT stream held in the flash of an ATtiny85, on one pin of port B (PB4,
 * the chip's pin 3, unless the boards table says otherwise).
 *
 * The loop is the AVR player's (play.h), each sample one period of a timer, so that the beat is
 * the timer's and not the loop's. The ATtiny85 has no 16-bit timer, and its 8-bit ones divide the
 * clock too coarsely to keep a rate close, so a sample is counted by timer 0 at the full clock in
 * PIECES periods of at most 256 counts each: the first LONG_PIECES of them LONG counts long, the
 * rest one count shorter (the Makefile works them out from RATE). A sample then lasts exactly the
 * whole number of cycles nearest to 8 MHz / RATE, as on the 16-bit timers of the larger chips. */
#include <stdint.h>

#include <avr/io.h>
#include "stop.h"

#if !defined(PIECES) || !defined(LONG_PIECES) || !defined(LONG) || !defined(SPEAKER_BIT)
#error "build with the Makefile: it sets PIECES, LONG_PIECES and LONG from RATE, SPEAKER_BIT from the boards table"
#endif

/* Timer 0's top for each piece of a sample: the long ones first. */
#define LONG_TOP (LONG - 1)
#define SHORT_TOP (LONG - 2)
#define FIRST_TOP (LONG_PIECES > 0 ? LONG_TOP : SHORT_TOP)

#define SPEAKER _BV(SPEAKER_BIT)

/* The periods of timer 0 that make up a sample, and how many of them are long. */
typedef struct {
	uint16_t pieces, long_pieces;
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

/* The first piece of the sample that has just begun, then the others. The counts are hidden
 * from the optimiser, which would otherwise shape the loop to each rate: the code then stays
 * within a few bytes of one size at every rate, and the table's room is the least of them. */
static inline __attribute__((always_inline)) void count_sample(sample_clock clock)
{
	start_piece(FIRST_TOP);
	for (uint16_t k = 1; k < clock.pieces; ++k) {
		wait_piece();
		start_piece(k < clock.long_pieces ? LONG_TOP : SHORT_TOP);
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

	/* CTC: cleared on a match with OCR0A, which raises the flag the loop waits for. Stopped
	 * until the top is in place, then counting every cycle. */
	TCCR0B = 0;
	TCCR0A = _BV(WGM01);
	OCR0A = FIRST_TOP;
	TCNT0 = 0;
	TIFR = _BV(OCF0A);
	TCCR0B = _BV(CS00);

	sample_clock clock = {PIECES, LONG_PIECES};
	__asm__ volatile("" : "+r"(clock.pieces), "+r"(clock.long_pieces));
	play_stream(clock);
	stop_playing();
}
