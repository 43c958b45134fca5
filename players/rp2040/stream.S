/* The block and the stream go into flash byte for byte, after everything else, where the player
 * reads them through the XIP window. STREAM_FILE is the copy the Makefile made, TIMER_A to
 * TIMER_C the block's values for RATE. */
	.section .bit_stream, "a"
#define BLOCK_ALIGN 4
#include "../common/stream_block.inc"
