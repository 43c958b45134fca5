/* The loop every AVR player plays its stream with, the format's own definition: read two bytes,
 * stop at 0xFF, hold the level for the count. Keep it that small; everything a listener hears
 * depends on the beat staying put, and the beat is the timer's, not the loop's. The loop waits
 * for the timer each sample, so however long a record takes to fetch, the next level starts on
 * its beat and the stream cannot drift.
 *
 * A player defines, before it includes this, what a sample is on its timer:
 *
 *   SPEAKER                    the pin's bit of port B
 *   sample_clock               what its timer needs to count a sample, held in registers
 *   next_beat()                waits for the beat that ends a sample and starts the next
 *   count_sample(sample_clock) straight after a beat (after the pin, where it changes): sets
 *                              the timer counting the sample just begun, or does nothing
 *
 * Nothing comes between a beat and the pin but what next_beat does, so every change of the pin
 * lands the same few cycles after its beat. */
#pragma once

#include <stdint.h>

#include <avr/io.h>
#include <avr/pgmspace.h>

#include "../common/block.h"

/* The parameter block and the stream after it, linked after the code (stream.S). On a chip with
 * more than 64 KB of flash the stream may lie beyond what a 16-bit pointer reaches, so it is
 * addressed with 24 bits and read with ELPM. */
extern const uint8_t player_block[];
extern const uint8_t bit_stream[];

#ifdef RAMPZ
typedef uint32_t stream_pos;
#define STREAM_START pgm_get_far_address(bit_stream)
#define BLOCK_START pgm_get_far_address(player_block)
#define stream_byte(pos) pgm_read_byte_far(pos)
#define stream_word(pos) pgm_read_word_far(pos)
#else
typedef uint16_t stream_pos;
#define STREAM_START ((stream_pos)(uintptr_t)bit_stream)
#define BLOCK_START ((stream_pos)(uintptr_t)player_block)
#define stream_byte(pos) pgm_read_byte(pos)
#define stream_word(pos) pgm_read_word(pos)
#endif

/* One of the block's 16-bit values, read once at start: never in the loop. */
static inline __attribute__((always_inline)) uint16_t block_value(uint8_t offset)
{
	return stream_word(BLOCK_START + offset);
}

/* Plays the stream from the beat the timer gives first, and returns on the beat that ends its
 * last sample. */
static inline __attribute__((always_inline)) void play_stream(sample_clock clock)
{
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
		count_sample(clock);
		while (--count) {
			next_beat();
			count_sample(clock);
		}
	}
	next_beat(); /* the last record's last sample */
}
