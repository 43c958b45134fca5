/* The stream goes into flash byte for byte, after everything else, where the player reads it
 * through the XIP window. STREAM_FILE is the copy the Makefile made. */
	.section .bit_stream, "a"
	.global bit_stream
	.type bit_stream, %object
bit_stream:
	.incbin STREAM_FILE
	/* A guard end marker: a stream cut short (by a conversion that failed) still stops here
	 * instead of playing whatever follows in flash. */
	.byte 0xFF, 0xFF
	.balign 2
	.size bit_stream, . - bit_stream
