// Plays the opening of SPEECH.BIT (speech.wav at 11,025 Hz; its first 12,000 bytes, a little under
// a second) in the background on pin 8 each time the button on pin 2 is pressed, looping while
// pin 3 is held low (it stops when pin 3 is let go), while loop() goes on blinking the LED by millis() and printing to Serial.
// A speaker on pin 8 as the library's README draws it; buttons from pins 2 and 3 to GND (the
// pins' pull-ups hold them high). Small enough for an Uno, a Nano, a Mega and a Leonardo.
//
// speech.h and speech.S were made by `bit2sketch SPEECH.BIT` in this folder, from the stream's
// first 12,000 bytes.
#include <BrimletPlayer.h>

#include "speech.h"

BrimletPlayer player(11025);
const uint8_t kPlay = 2, kLoop = 3;
bool was_pressed = false;
bool looping = false;

void setup() {
  Serial.begin(9600);
  pinMode(kPlay, INPUT_PULLUP);
  pinMode(kLoop, INPUT_PULLUP);
  pinMode(LED_BUILTIN, OUTPUT);
  player.begin(8);
}

void loop() {
  const bool pressed = digitalRead(kPlay) == LOW;
  if (pressed && !was_pressed) {
    looping = digitalRead(kLoop) == LOW;
    player.start(SPEECH, looping);
    Serial.println(looping ? F("looping") : F("playing"));
  }
  was_pressed = pressed;
  if (looping && digitalRead(kLoop) == HIGH) {
    player.stop();
    looping = false;
    Serial.println(F("stopped"));
  }
  digitalWrite(LED_BUILTIN, (millis() / 250) % 2);
  delay(10);
}
