/* The block and the stream go into flash byte for byte. Their section is one of the linker's
 * .text.* inputs, taken in link order, and this object is linked after the player's: the code
 * stays low and the stream follows it. It has to be part of .text: a separate output section
 * would be in the hex but not in what a simulator loads from the ELF. STREAM_FILE is the copy the
 * Makefile made, TIMER_A to TIMER_C the block's values for RATE. */
	.section .text.bit_stream, "a", @progbits
#define BLOCK_ALIGN 2
#include "../common/stream_block.inc"
