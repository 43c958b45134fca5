#!/bin/sh
# Whether a stream fits beside its player, said the same way by every player's build:
#
#   fit.sh BIT CHIP FLASH TABLE_ROOM USED STREAM_BYTES RATE
#
# FLASH is the flash the player and stream may use; USED is what the linked firmware takes of it,
# the stream and its two-byte guard marker included; TABLE_ROOM is the board's stream_room in
# boards.tsv, or empty where FLASH was given by hand. The room is what is left for a stream, in
# whole records, and never more than the table promises, so that the table (which --fit and the
# page read) stays true: a test holds the two equal. Exits 1, with both sizes, when the stream is
# larger than the room.
bit=$1 chip=$2 flash=$3 table_room=$4 used=$5 stream=$6 rate=$7
code=$((used - stream - 2 - stream % 2))
room=$((flash - code - 2))
room=$((room - room % 2))
if [ -n "$table_room" ] && [ "$table_room" -lt "$room" ]; then
  room=$table_room
fi
if [ "$stream" -gt "$room" ]; then
  echo "player: $bit is $stream bytes, too large for the $chip: it has room for a stream of $room bytes ($flash bytes of flash, $code of them the player's)" >&2
  exit 1
fi
echo "player: $bit: $stream bytes of stream, $used of $flash bytes of $chip flash used (room for a stream of $room)"
# A record plays 1 to 255 samples in two bytes: a stream of recorded sound takes between 2 bytes
# a sample (every sample a record of its own) and less than one; the bundled recordings take 0.5
# to 1.1.
awk -v room="$room" -v rate="$rate" 'BEGIN {
  printf "player: the room holds %.1f s at %d Hz at the least (every sample a record of its own), about %.1f s of speech like the bundled examples (a byte a sample)\n", room / 2 / rate, rate, room / rate }'
