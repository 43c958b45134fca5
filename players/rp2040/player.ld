/* The Pico's flash as the boot ROM expects it: the 256-byte boot block first, the vector table it
 * enters right after, then the start-up, the image of what is copied to SRAM, and the stream
 * last. FLASH is given more room than any board has, so that a stream too large is reported by
 * the build's own check, with both sizes, rather than as the linker's region overflow. */
MEMORY
{
	FLASH (rx)  : ORIGIN = 0x10000000, LENGTH = 16M
	RAM (rwx)   : ORIGIN = 0x20000000, LENGTH = 256K
	/* SRAM 5, where the boot ROM ran the boot block: the stack, as the block hands it over. */
	STACK (rw)  : ORIGIN = 0x20041000, LENGTH = 4K
}

ENTRY(boot2_entry)

SECTIONS
{
	.boot2 : { KEEP(*(.boot2)) } > FLASH
	ASSERT(SIZEOF(.boot2) == 256, "the boot block must be exactly 256 bytes")

	.vectors : { KEEP(*(.vectors)) } > FLASH
	.flash_text : { *(.flash_text*) } > FLASH

	.ram : ALIGN(4)
	{
		__ram_start = .;
		*(.text*)
		*(.rodata*)
		*(.data*)
		. = ALIGN(4);
		__ram_end = .;
	} > RAM AT > FLASH
	__ram_load = LOADADDR(.ram);

	.bss (NOLOAD) : ALIGN(4)
	{
		__bss_start = .;
		*(.bss*)
		*(COMMON)
		. = ALIGN(4);
		__bss_end = .;
	} > RAM

	.bit_stream : { KEEP(*(.bit_stream)) } > FLASH

	__stack_top = ORIGIN(STACK) + LENGTH(STACK);

	/DISCARD/ : { *(.ARM.attributes) *(.comment) *(.ARM.exidx*) }
}
