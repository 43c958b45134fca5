/* One-bit player for a BIT stream held in the flash of a Raspberry Pi Pico (RP2040), on one GPIO
 * (GPIO15, the Pico's pin 20, unless the boards table says otherwise).
 *
 * The loop is the AVR players': read two bytes, stop at 0xFF, hold the level for the count, each
 * sample one period of a hardware counter, so that the beat is the counter's and not the loop's.
 * Here that counter is PWM slice 0, wrapping every TOP + 1 counts of clk_sys / DIV (read from the
 * parameter block, players/common/block.h, that the Makefile or brimlet-image fills for RATE) and raising its raw interrupt flag at each wrap, which the loop polls with
 * interrupts off. clk_sys runs at 125 MHz from the crystal through the system PLL.
 *
 * The loop runs from SRAM (start.S copied it there); the stream is read through the XIP window,
 * right after a beat, so a read that misses the flash cache has a whole sample to arrive in. */
#include <stdint.h>

#include "../common/block.h"

#ifndef SPEAKER_GPIO
#error "build with the Makefile: it sets SPEAKER_GPIO from the boards table"
#endif

#define REG(address) (*(volatile uint32_t *)(address))
/* Each peripheral register has aliases that set or clear only the bits written. */
#define SET(address) REG((address) + 0x2000)
#define CLR(address) REG((address) + 0x3000)

#define RESETS_RESET 0x4000c000
#define RESETS_DONE 0x4000c008
#define RESET_IO_BANK0 (1u << 5)
#define RESET_PADS_BANK0 (1u << 8)
#define RESET_PLL_SYS (1u << 12)
#define RESET_PWM (1u << 14)

#define XOSC_CTRL 0x40024000
#define XOSC_STATUS 0x40024004
#define XOSC_STARTUP 0x4002400c
#define XOSC_RANGE_1_15MHZ 0xaa0u
#define XOSC_ENABLE (0xfabu << 12)
#define XOSC_STABLE (1u << 31)

#define PLL_SYS_CS 0x40028000
#define PLL_SYS_PWR 0x40028004
#define PLL_SYS_FBDIV 0x40028008
#define PLL_SYS_PRIM 0x4002800c
#define PLL_LOCK (1u << 31)
#define PLL_PWR_PD (1u << 0)
#define PLL_PWR_POSTDIVPD (1u << 3)
#define PLL_PWR_VCOPD (1u << 5)

#define CLK_REF_CTRL 0x40008030
#define CLK_REF_SELECTED 0x40008038
#define CLK_SYS_CTRL 0x4000803c
#define CLK_SYS_SELECTED 0x40008044
#define CLK_SYS_RESUS_CTRL 0x40008078
#define CLK_REF_SRC_XOSC 2u
#define CLK_SYS_SRC_AUX 1u /* AUXSRC 0: the system PLL */

#define IO_GPIO_CTRL(n) (0x40014004 + 8 * (n))
#define PADS_GPIO(n) (0x4001c004 + 4 * (n))
/* The pad as it comes out of reset (0x56: input and Schmitt trigger enabled, pull-down on, drive
 * 4 mA), with its output enabled and the drive at 12 mA, the strongest, as the guide says: its
 * circuits draw up to 10 mA. Written whole, which costs no more flash than clearing one bit. */
#define PAD_RESET 0x56u
#define PAD_OUTPUT_DISABLE (1u << 7)
#define PAD_DRIVE_MASK (3u << 4)
#define PAD_DRIVE_12MA (3u << 4)
#define SPEAKER_PAD ((PAD_RESET & ~(PAD_OUTPUT_DISABLE | PAD_DRIVE_MASK)) | PAD_DRIVE_12MA)
#define FUNC_SIO 5u

#define SIO_GPIO_OUT 0xd0000010
#define SIO_GPIO_OE_SET 0xd0000024

#define PWM_CH0_CSR 0x40050000
#define PWM_CH0_DIV 0x40050004
#define PWM_CH0_CTR 0x40050008
#define PWM_CH0_TOP 0x40050010
#define PWM_INTR 0x400500a4
#define PWM_CSR_EN (1u << 0)
#define PWM_WRAP0 (1u << 0)

#define SPEAKER (1u << SPEAKER_GPIO)

extern const uint8_t player_block[];
extern const uint8_t bit_stream[];

/* One of the block's 16-bit values (the block is aligned to 4 in flash). */
static uint32_t block_value(unsigned offset)
{
	return *(const volatile uint16_t *)(const void *)(player_block + offset);
}

/* The crystal (12 MHz on the Pico), then the system PLL at 12 MHz * 125 = 1500 MHz divided by 6
 * and by 2: 125 MHz. clk_ref is switched to the crystal first and clk_sys, which runs from clk_ref
 * until then, to the PLL last, each switch awaited. */
static void clocks_from_crystal(void)
{
	REG(CLK_SYS_RESUS_CTRL) = 0;
	REG(XOSC_CTRL) = XOSC_RANGE_1_15MHZ;
	REG(XOSC_STARTUP) = 47; /* about 1 ms: 47 * 256 cycles of 12 MHz */
	SET(XOSC_CTRL) = XOSC_ENABLE;
	while (!(REG(XOSC_STATUS) & XOSC_STABLE))
		;
	REG(CLK_REF_CTRL) = CLK_REF_SRC_XOSC;
	while (!(REG(CLK_REF_SELECTED) & (1u << CLK_REF_SRC_XOSC)))
		;

	SET(RESETS_RESET) = RESET_PLL_SYS;
	CLR(RESETS_RESET) = RESET_PLL_SYS;
	while (!(REG(RESETS_DONE) & RESET_PLL_SYS))
		;
	REG(PLL_SYS_CS) = 1; /* the crystal undivided */
	REG(PLL_SYS_FBDIV) = 125;
	CLR(PLL_SYS_PWR) = PLL_PWR_PD | PLL_PWR_VCOPD;
	while (!(REG(PLL_SYS_CS) & PLL_LOCK))
		;
	REG(PLL_SYS_PRIM) = (6u << 16) | (2u << 12);
	CLR(PLL_SYS_PWR) = PLL_PWR_POSTDIVPD;

	REG(CLK_SYS_CTRL) = 0;  /* AUXSRC: the PLL, chosen while clk_ref still drives clk_sys */
	REG(CLK_SYS_CTRL) = CLK_SYS_SRC_AUX;
	while (!(REG(CLK_SYS_SELECTED) & (1u << CLK_SYS_SRC_AUX)))
		;
}

static inline __attribute__((always_inline)) void wait_beat(void)
{
	while (!(REG(PWM_INTR) & PWM_WRAP0))
		;
}

/* Written straight after the beat's output: a flag is cleared by writing one to it. */
static inline __attribute__((always_inline)) void clear_beat(void)
{
	REG(PWM_INTR) = PWM_WRAP0;
}

int main(void)
{
	__asm__ volatile("cpsid i");
	/* A divider of 1 to 256: anything else is a block no writer made, and nothing is played. */
	const uint32_t divider = block_value(BLOCK_A), top = block_value(BLOCK_B);
	if (divider < 1 || divider > 256)
		for (;;)
			__asm__ volatile("wfi");
	clocks_from_crystal();

	CLR(RESETS_RESET) = RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PWM;
	while ((REG(RESETS_DONE) & (RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PWM)) !=
	       (RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PWM))
		;
	REG(SIO_GPIO_OUT) = 0;
	REG(SIO_GPIO_OE_SET) = SPEAKER;
	REG(PADS_GPIO(SPEAKER_GPIO)) = SPEAKER_PAD;
	REG(IO_GPIO_CTRL(SPEAKER_GPIO)) = FUNC_SIO;

	/* Slice 0 free-running, wrapping once a sample. Its pins are left to other functions: only
	 * its wrap flag is used, cleared last before the slice starts. */
	REG(PWM_CH0_CSR) = 0;
	REG(PWM_CH0_DIV) = (divider & 0xff) << 4; /* integer divider; 0 stands for 256 */
	REG(PWM_CH0_TOP) = top;
	REG(PWM_CH0_CTR) = 0;
	REG(PWM_INTR) = PWM_WRAP0;
	REG(PWM_CH0_CSR) = PWM_CSR_EN;

	const uint8_t *pos = bit_stream;
	for (;;) {
		uint8_t level = pos[0];
		if (level == 0xFF)
			break;
		uint8_t count = pos[1]; /* 1 to 255; a converter never writes 0 */
		pos += 2;
		uint32_t out = level ? SPEAKER : 0;
		wait_beat();
		REG(SIO_GPIO_OUT) = out;
		clear_beat();
		while (--count) {
			wait_beat();
			clear_beat();
		}
	}
	wait_beat(); /* the last record's last sample */
	REG(SIO_GPIO_OUT) = 0;

	/* Interrupts are off and none is enabled, so nothing wakes the core: the song is over until
	 * the next reset. */
	for (;;)
		__asm__ volatile("wfi");
}
