/* The second-stage boot block: the first 256 bytes of flash, which the RP2040's boot ROM copies
 * to the top of SRAM (0x20041F00) and enters once their CRC-32, held in the last four bytes, checks
 * out (the UF2 writer puts it there). The ROM leaves the flash interface (the SSI) set up for its
 * own one-off reads; this block sets it up for execute-in-place, so that the flash reads through
 * the XIP window at 0x10000000 like memory, then enters the player through its vector table.
 *
 * The SSI sends the plainest read there is, command 03h with a 24-bit address and no dummy
 * cycles, which every serial flash understands, at clk_sys / 4: the 31.25 MHz this gives at
 * 125 MHz is below the 50 MHz that flash chips allow for 03h. The player reads its stream ahead
 * of the beat, so the speed of a read is not heard. */
	.syntax unified
	.cpu cortex-m0plus
	.thumb

	.equ SSI_BASE,        0x18000000
	.equ SSI_CTRLR0,      0x00
	.equ SSI_CTRLR1,      0x04
	.equ SSI_SSIENR,      0x08
	.equ SSI_BAUDR,       0x14
	.equ SSI_SPI_CTRLR0,  0xf4

	/* CTRLR0: 32-bit frames (DFS_32 = 31, bits 20:16), standard SPI, EEPROM-read transfers
	 * (TMOD = 3, bits 9:8): the SSI sends the command and address, then only reads. */
	.equ CTRLR0_XIP,      (31 << 16) | (3 << 8)
	/* SPI_CTRLR0: command 03h (XIP_CMD, bits 31:24), an 8-bit instruction (INST_L = 2, bits 9:8),
	 * a 24-bit address (ADDR_L = 6 nibbles, bits 5:2), command and address in standard SPI. */
	.equ SPI_CTRLR0_XIP,  (0x03 << 24) | (2 << 8) | (6 << 2)

	.equ PPB_VTOR,        0xe000ed08
	.equ VECTORS,         0x10000100

	.section .boot2, "ax"
	.global boot2_entry
	.type boot2_entry, %function
boot2_entry:
	ldr r3, =SSI_BASE
	movs r0, #0
	str r0, [r3, #SSI_SSIENR]      /* the SSI's settings change only while it is off */
	movs r0, #4
	str r0, [r3, #SSI_BAUDR]
	ldr r0, =CTRLR0_XIP
	str r0, [r3, #SSI_CTRLR0]
	movs r0, #0
	str r0, [r3, #SSI_CTRLR1]      /* one frame a transfer: the XIP block asks for more itself */
	ldr r0, =SPI_CTRLR0_XIP
	ldr r1, =SSI_BASE + SSI_SPI_CTRLR0
	str r0, [r1]
	movs r0, #1
	str r0, [r3, #SSI_SSIENR]

	/* Into the player as a reset would: its vector table, stack and reset handler. */
	ldr r0, =VECTORS
	ldr r1, =PPB_VTOR
	str r0, [r1]
	ldmia r0, {r0, r1}
	msr msp, r0
	bx r1

	.ltorg
	/* The rest of the 252 bytes is padding; the four after it are the CRC. */
	.org 252, 0
	.word 0
