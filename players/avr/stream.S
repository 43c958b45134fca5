/* The stream goes into flash byte for byte. Its section is one of the linker's .text.* inputs,
 * taken in link order, and this object is linked after the player's: the code stays low and the
 * stream follows it. It has to be part of .text: a separate output section would be in the hex
 * but not in what a simulator loads from the ELF. STREAM_FILE is the copy the Makefile made. */
	.section .text.bit_stream, "a", @progbits
	.global bit_stream
	.type bit_stream, @object
bit_stream:
	.incbin STREAM_FILE
	/* A guard end marker: a stream cut short (by a conversion that failed) still stops here
	 * instead of playing whatever follows in flash. */
	.byte 0xFF, 0xFF
	.balign 2
	.size bit_stream, . - bit_stream
