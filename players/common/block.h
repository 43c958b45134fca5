/* The parameter block every player reads at start, in flash just before its stream: what the
 * player needs to know of the rate, so that one built image plays any stream at any rate it can
 * keep. Little-endian, as both chips are; written by the Makefiles (stream_block.inc) and by
 * brimlet-image (image/board_image.cpp), which find it by its magic.
 *
 *   offset 0   8 bytes  "BRIMPLAY"
 *          8   u16      version, 1
 *         10   u16      A   avr: timer 1's clock-select bits (1 to 5: prescaler 1, 8, 64, 256, 1024)
 *                           attiny85: the periods of timer 0 a sample takes
 *                           rp2040: the PWM's integer divider, 1 to 256
 *         12   u16      B   avr: timer 1's top (counts - 1); attiny85: how many periods are long;
 *                           rp2040: the PWM's top (counts - 1)
 *         14   u16      C   attiny85: the counts of a long period (a short one is one fewer); else 0
 *         16   u32      the stream's length in bytes, its end marker included
 *         20            the stream, then a guard end marker FF FF
 */
#pragma once

#define BLOCK_MAGIC "BRIMPLAY"
#define BLOCK_VERSION 1
#define BLOCK_A 10
#define BLOCK_B 12
#define BLOCK_C 14
#define BLOCK_LENGTH 16
#define BLOCK_SIZE 20
