/* The vector table and the start-up that runs from flash: copy the player's code and data into
 * SRAM, clear its zeroed data, and call main there. From SRAM every instruction takes the cycles
 * it is documented to take, whatever the flash and its cache are doing; only the stream is read
 * from flash. */
	.syntax unified
	.cpu cortex-m0plus
	.thumb

	.section .vectors, "a"
	.global vectors
vectors:
	.word __stack_top
	.word reset + 1
	.rept 14
	.word halt + 1       /* NMI, HardFault and the rest: nothing of this player raises them */
	.endr

	.section .flash_text, "ax"
	.type reset, %function
reset:
	ldr r0, =__ram_load
	ldr r1, =__ram_start
	ldr r2, =__ram_end
copy:
	cmp r1, r2
	bhs copied
	ldmia r0!, {r3}
	stmia r1!, {r3}
	b copy
copied:
	ldr r1, =__bss_start
	ldr r2, =__bss_end
	movs r3, #0
zero:
	cmp r1, r2
	bhs zeroed
	stmia r1!, {r3}
	b zero
zeroed:
	/* main lies in SRAM, further than a branch from flash reaches. */
	ldr r0, =main
	blx r0
	.type halt, %function
halt:
	wfi
	b halt
	.ltorg
