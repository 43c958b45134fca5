// A byte of a stream in flash, read with a far read where the chip has more than 64 KB of it, so
// that a clip may lie anywhere: shared by the blocking and the background player.
#pragma once

#include <stdint.h>

#include <avr/pgmspace.h>

inline __attribute__((always_inline)) uint8_t brimlet_stream_byte(uint32_t at) {
#ifdef RAMPZ
  return pgm_read_byte_far(at);
#else
  return pgm_read_byte((uint16_t)at);
#endif
}
