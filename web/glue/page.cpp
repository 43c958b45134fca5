// What the page's Worker calls: brimlet's road for one dropped file, and the preview's view of the
// stream it makes, from the project's own code compiled to WebAssembly.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bit_format.h"
#include "bit_stream.h"
#include "grouped.h"
#include "input_name.h"
#include "io_message.h"
#include "js_arrays.h"
#include "output_name.h"
#include "report.h"
#include "runs.h"
#include "stream_render.h"
#include "wav_file.h"

namespace brimlet::web {
namespace {

using emscripten::val;

std::vector<std::uint8_t> bytes_of(const val& array) { return copied<std::uint8_t>(array); }

template <typename T>
val array_of(const std::vector<T>& v) {
  const char* type = sizeof(T) == 1 ? "Uint8Array" : "Int16Array";
  return val::global(type).new_(emscripten::typed_memory_view(v.size(), v.data()));
}

// The levels the pin shows along the recording, sample by sample: 0 low, 1 high, and CUT where a
// run outlasts its record, so the player skips it.
constexpr std::uint8_t CUT = 2;

std::vector<std::uint8_t> pin_along(std::span<const std::uint8_t> samples) {
  std::vector<std::uint8_t> pin(samples.size());
  preview::for_each_run(samples, [&](std::size_t start, std::size_t length) {
    const auto first = pin.begin() + static_cast<std::ptrdiff_t>(start);
    const auto kept = static_cast<std::ptrdiff_t>(std::min<std::size_t>(length, MAX_RUN));
    const std::uint8_t level = level_of(samples[start]) == ONE ? 1 : 0;
    std::fill(first, first + kept, level);
    std::fill(first + kept, first + static_cast<std::ptrdiff_t>(length), CUT);
    return true;
  });
  return pin;
}

val lines_of(const std::vector<std::string>& lines) {
  val out = val::array();
  for (const std::string& line : lines) out.call<void>("push", line);
  return out;
}

// The rate the preview plays a recording at (its byte rate), worked out in 64 bits first: a
// hostile header's rate, or that rate times its frame's bytes, passes what an int holds.
std::optional<int> playable_rate(const preview::RecordingFormat& f) {
  if (f.rate <= 0) return std::nullopt;
  const auto rate = static_cast<std::uint64_t>(f.rate);
  const std::uint64_t wide = f.frame_bytes > 0 ? rate * static_cast<std::uint64_t>(f.frame_bytes)
                             : f.frames == 0   ? rate
                                               : (f.taken() * rate + f.frames / 2) / f.frames;
  if (wide == 0 || wide > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return f.byte_rate();
}

// Whether brimlet takes a file of this name (a binding needs the one overload named).
bool takes(const std::string& name) { return is_input_name(name); }

// brimlet's road for one file. `head` is the file's first bytes, up to the header and the most
// samples brimlet takes; `file_size` the whole file's size.
val convert(const std::string& name, const val& head_array, double file_size) {
  const std::vector<std::uint8_t> head = bytes_of(head_array);
  const auto size = static_cast<std::uint64_t>(file_size);
  val out = val::object();
  const std::string stream_name = output_name(name);
  out.set("outputName", stream_name);
  // brimlet's own words where it stops: no name for the stream, or an input shorter than its
  // header.
  if (stream_name.empty() || head.size() < HEADER_SIZE) {
    const IoCode code = stream_name.empty() ? IO_INVALID_FILENAME : IO_READ_PAST_EOF;
    out.set("error", std::string(io_message(code).view()));
    out.set("short", code == IO_READ_PAST_EOF);
    return out;
  }
  const std::span<const std::uint8_t> samples =
      std::span(head).subspan(HEADER_SIZE, std::min<std::size_t>(head.size() - HEADER_SIZE, MAX_SAMPLES));
  out.set("ignored", static_cast<double>(size - HEADER_SIZE - samples.size()));
  out.set("maxSamples", static_cast<double>(MAX_SAMPLES));

  const std::vector<std::uint8_t> stream = stream_of(samples);
  out.set("stream", array_of(stream));

  const auto read = read_stream(stream);
  const auto& summary = std::get<StreamSummary>(read);
  out.set("pin", array_of(pin_along(samples)));
  // The stream is what brimlet makes of these samples, so they measure the time it recorded.
  const preview::Comparison measured =
      preview::compare_samples(samples, records_of(stream, summary));
  const preview::Recorded recorded{samples.size(), measured.cut, measured.long_runs};

  std::vector<std::string> warnings;
  const auto header = read_wav_header(head, size);
  if (header) {
    const std::string warning = preview::format_warning(stream_name, name, header->format);
    if (!warning.empty()) warnings.push_back(warning);
    // The preview plays at the byte rate, at which brimlet took the samples, and says why when
    // that is not the sample rate.
    out.set("expected", header->format.as_brimlet_expects());
    if (const auto rate = playable_rate(header->format)) {
      out.set("rate", *rate);
      out.set("summary", preview::stats_line(stream_name, summary, recorded, *rate,
                                             preview::rate_reason(name, header->format)));
    } else {
      // A hostile header's rate, or its rate times its frame's bytes, would overflow the summary's
      // figures: the page asks for the rate as it does where the header gives none.
      out.set("rate", 0);
      out.set("unplayable", "The header's rate, " + companion::grouped(static_cast<std::uint64_t>(std::max(0, header->format.rate))) +
                                " Hz, makes a byte rate no player plays.");
    }
  } else {
    warnings.push_back(preview::unreadable_warning(stream_name, name, header.why()));
    out.set("rate", 0);
  }
  out.set("warnings", lines_of(warnings));
  return out;
}

// The preview's line for a stream played at a rate the page was given, with no recording to
// measure it against.
std::string describe(const std::string& stream_name, const val& stream_array, int rate) {
  const std::vector<std::uint8_t> stream = bytes_of(stream_array);
  const auto read = read_stream(stream);
  if (const auto* fault = std::get_if<StreamFault>(&read))
    return "not a BIT stream: " + fault->what + " at offset " + std::to_string(fault->offset);
  return preview::stats_line(stream_name, std::get<StreamSummary>(read), std::nullopt, rate);
}

// What brimlet-preview plays for a stream, as its 16-bit samples.
val render(const val& stream_array) {
  const std::vector<std::uint8_t> stream = bytes_of(stream_array);
  const auto read = read_stream(stream);
  const auto* summary = std::get_if<StreamSummary>(&read);
  if (summary == nullptr) return val::null();
  const auto records = records_of(stream, *summary);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(played_length(records)));
  render_records(records, 0, samples);
  return array_of(samples);
}

}  // namespace
}  // namespace brimlet::web

EMSCRIPTEN_BINDINGS(brimlet) {
  emscripten::function("takes", &brimlet::web::takes);
  emscripten::function("convert", &brimlet::web::convert);
  emscripten::function("describe", &brimlet::web::describe);
  emscripten::function("render", &brimlet::web::render);
  emscripten::constant("HEADER_SIZE", static_cast<double>(brimlet::HEADER_SIZE));
  emscripten::constant("MAX_SAMPLES", static_cast<double>(brimlet::MAX_SAMPLES));
}
