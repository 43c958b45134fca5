// Plays STEREO.BIT (stereo.wav, 8,000 Hz in two channels, converted byte by byte: 16,000 bytes a
// second) once from reset, on pin 13 of an Uno, the pin of its LED. A small speaker between pin
// 13 and GND through 270 ohms and 10 uF in series, or a passive piezo through 270 ohms (see the
// library's README). Press reset to hear it again.
//
// stereo.h and stereo.S were made by `bit2sketch STEREO.BIT` in this folder.
#include <BrimletPlayer.h>

#include "stereo.h"

BrimletPlayer player(13, 16000);

void setup() { player.play(STEREO); }

void loop() {}
