// VOICE22K.BIT for BrimletPlayer, in voice22k.S: 57778 bytes. Made by bit2sketch.
#pragma once
#include <BrimletPlayer.h>
extern "C" const uint8_t VOICE22K_data[];
#define VOICE22K BRIMLET_STREAM(VOICE22K_data, 57780UL)
