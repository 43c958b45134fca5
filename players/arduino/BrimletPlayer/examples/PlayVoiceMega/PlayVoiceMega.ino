// Plays VOICE22K.BIT (Voice22k.WAV at 22,050 Hz, 57,778 bytes: more than one C array may hold,
// and more than an Uno has room for) once from reset, on pin 11 of a Mega 2560. A small speaker
// between pin 11 and GND through 270 ohms and 10 uF in series, or a passive piezo through 270
// ohms (see the library's README). Press reset to hear it again.
//
// voice22k.h and voice22k.S were made by `bit2sketch VOICE22K.BIT` in this folder.
#include <BrimletPlayer.h>

#include "voice22k.h"

BrimletPlayer player(11, 22050);

void setup() { player.play(VOICE22K); }

void loop() {}
