// STEREO.BIT for BrimletPlayer, in stereo.S: 25428 bytes. Made by bit2sketch.
#pragma once
#include <BrimletPlayer.h>
extern "C" const uint8_t STEREO_data[];
#define STEREO BRIMLET_STREAM(STEREO_data, 25430UL)
