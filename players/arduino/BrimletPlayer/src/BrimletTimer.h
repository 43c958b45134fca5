// What timer 1 needs to count a sample at a rate: the computation BrimletPlayer makes on the
// board, kept apart from Arduino.h so that the project's tests compile it on the build machine
// and hold it to brimlet-image's own (image/timer.cpp) at every boundary of its prescalers.
#pragma once

#include <stdint.h>

struct BrimletTimer {
  uint16_t top;          // timer 1 counts to this, then starts the next sample
  uint8_t clock_select;  // timer 1's clock-select bits, 1 to 5 (prescaler 1, 8, 64, 256, 1024)
  uint32_t period;       // cycles of a sample; 0 when no prescaler lets the count fit
};

// round(f_cpu / (prescaler * rate)) counts with the smallest prescaler whose count fits 16 bits.
inline BrimletTimer brimlet_timer(uint32_t f_cpu, uint32_t rate) {
  static const uint16_t prescalers[] = {1, 8, 64, 256, 1024};
  BrimletTimer timer = {0, 0, 0};
  if (rate == 0) return timer;
  for (uint8_t i = 0; i < sizeof prescalers / sizeof prescalers[0]; ++i) {
    const uint32_t prescale = prescalers[i];
    const uint32_t count = (2 * f_cpu + prescale * rate) / (2 * prescale * rate);
    if (count >= 1 && count <= 65536) {
      timer.top = (uint16_t)(count - 1);
      timer.clock_select = (uint8_t)(i + 1);  // CS12:CS10 count the prescalers up from 1
      timer.period = count * prescale;
      break;
    }
  }
  return timer;
}
