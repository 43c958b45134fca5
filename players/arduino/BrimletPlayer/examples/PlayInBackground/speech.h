// SPEECH.BIT for BrimletPlayer, in speech.S: 12000 bytes. Made by bit2sketch.
#pragma once
#include <BrimletPlayer.h>
extern "C" const uint8_t SPEECH_data[];
#define SPEECH BRIMLET_STREAM(SPEECH_data, 12002UL)
