/* The end of a stream on every AVR player: the pin low, and the chip asleep with interrupts off,
 * so that nothing wakes it: the song is over until the next reset. */
#pragma once

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

static inline __attribute__((always_inline, noreturn)) void stop_playing(void)
{
	PORTB = 0;
	cli();
	set_sleep_mode(SLEEP_MODE_PWR_DOWN);
	sleep_enable();
	for (;;)
		sleep_cpu();
}
