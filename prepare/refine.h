// Analysis by synthesis for a two-level rendering: its edges are moved, and short pulses added,
// wherever that brings what it plays closer to the source by an objective of its own (refine_sums.h:
// how each band's envelope follows the source's, heard through the fidelity figure's bands and
// frames). A pin's zero crossings keep where speech's energy is, roughly; where exactly an edge
// falls, and where a pulse is added, decides how that energy rises and falls in each band, and the
// objective can say which place is best. Pure, like the methods it serves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brimlet::prepare {

// The frames the refinement hears the bands in: half the figure's, about the hop of STOI's frames
// (12.8 ms), so that the objective follows each band's envelope through a syllable's onset and its
// consonants, which 20 ms frames smear into their neighbours.
inline constexpr double REFINE_FRAME_SECONDS = 0.01;

struct Refining {
  // Edges move by up to this many samples either way, never past a neighbour.
  int largest_shift = 12;
  // Added pulses are one to this many samples long.
  int widest_pulse = 2;
  // An added pulse costs two records: it must raise the figure by at least this much times the
  // share of one frame among those the figure keeps, so that what it buys does not depend on the
  // recording's length.
  double pulse_worth = 0.04;
  // Passes over each second of the recording, fewer once a pass moves nothing.
  int passes = 4;
};

// Refines `levels` (1 high, 0 low, one per sample of `source`, at `rate`) in place. Only samples in
// frames no more than 40 dB below the source's loudest, and not within 20 ms of one further down,
// change, and of those, where `may_change` is given, only the ones it marks: so a pause, and
// silence above all, stays as it was. The band outputs it holds are a second or so of the
// recording's, whatever its length.
void refine(std::span<const float> source, int rate, std::vector<std::uint8_t>& levels,
            std::span<const std::uint8_t> may_change = {}, const Refining& how = {});

}  // namespace brimlet::prepare
