// brimlet-preview's reading of what it is given, against the format's own reader: the gate that
// stops a read early never stops one that could still be a stream, so the verdict on what it held
// is the verdict on the whole input; a stream's summary and rendering agree with it; and a
// recording's header, whatever it says, gives a byte rate a player plays or none, never an
// overflow.
//
// Input: byte 0 seeds the sizes of the chunks the input arrives in; the rest is the input, read
// as a stream and as the head of a WAV file beside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bit_stream.h"
#include "recording_format.h"
#include "report.h"
#include "stream_gate.h"
#include "stream_render.h"
#include "wav.h"
#include "wav_render.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

struct Pick {
  std::uint32_t state;
  std::size_t below(std::size_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// Records rendered at most, so that one input stays quick to check.
constexpr std::uint64_t MOST_SAMPLES = 1 << 20;

void check_header(std::span<const std::uint8_t> bytes) {
  const auto layout = brimlet::companion::walk_wav_chunks(bytes, bytes.size());
  if (!layout) return;
  brimlet::preview::RecordingFormat format;
  format.rate = layout->rate;
  format.channels = layout->channels;
  format.frames = layout->frames;
  format.data_offset = layout->data_offset;
  format.file_size = bytes.size();
  brimlet::preview::set_encoding(format, layout->subtype);
  const int rate = format.byte_rate();
  require(rate == 0 || (rate >= 1 && rate <= brimlet::preview::MAX_PLAYED_RATE));
  if (rate != 0) require(static_cast<std::uint64_t>(rate) == format.exact_byte_rate());
  (void)brimlet::preview::rate_reason("a.wav", format);
  (void)brimlet::preview::format_warning("A.BIT", "a.wav", format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Pick pick{data[0] * 2654435761u};
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  brimlet::preview::StreamGate gate;
  bool stopped = false;
  for (std::size_t at = 0; at < input.size() && !stopped;) {
    const std::size_t n = std::min(input.size() - at, 1 + pick.below(70));
    stopped = !gate.take(input.subspan(at, n));
    at += n;
  }
  const auto whole = brimlet::read_stream(input);
  const auto held = brimlet::read_stream(gate.held());
  if (const auto* fault = std::get_if<brimlet::StreamFault>(&whole)) {
    const auto* held_fault = std::get_if<brimlet::StreamFault>(&held);
    require(held_fault != nullptr && held_fault->offset == fault->offset);
    // The same words, but for the count of bytes after the end marker, which a stopped read
    // cannot know.
    require(held_fault->what == fault->what || gate.stopped_after_end());
  } else {
    require(!stopped);
    const auto& summary = std::get<brimlet::StreamSummary>(whole);
    require(std::get<brimlet::StreamSummary>(held).samples == summary.samples);
    const auto records = brimlet::records_of(input, summary);
    require(brimlet::played_length(records) == summary.samples);
    require(!brimlet::preview::stats_line("A.BIT", summary, std::nullopt, 8000).empty());
    if (summary.samples <= MOST_SAMPLES) {
      brimlet::preview::WavRenderer renderer(records, 1 + static_cast<int>(pick.below(1000000)));
      require(static_cast<bool>(renderer.fits()));
      std::uint64_t bytes = 0;
      for (auto chunk = renderer.next(); !chunk.empty(); chunk = renderer.next()) bytes += chunk.size();
      require(bytes == brimlet::companion::CANONICAL_HEADER + 2 * summary.samples);
    }
  }
  check_header(input);
  return 0;
}
