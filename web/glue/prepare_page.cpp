// What the page's Worker calls to prepare a recording brimlet was not made for: brimlet-prepare's
// methods and fidelity measure, compiled from its own sources, and the choice among them that
// brimlet-prepare makes for a method, a rate and a budget.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bit_format.h"
#include "boards.h"
#include "fidelity.h"
#include "measure.h"
#include "methods.h"
#include "report.h"
#include "wav_file.h"

namespace brimlet::web {
namespace {

using emscripten::val;
using prepare::Method;

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

template <typename T>
val typed(const char* type, const std::vector<T>& v) {
  return val::global(type).new_(emscripten::typed_memory_view(v.size(), v.data()));
}

val method_list() {
  val out = val::array();
  for (const prepare::MethodInfo& m : prepare::methods()) {
    val rates = val::array();
    for (int r : m.fit_rates) rates.call<void>("push", r);
    val info = val::object();
    info.set("name", std::string(m.name));
    info.set("defaultRate", m.default_rate);
    info.set("fitRates", rates);
    out.call<void>("push", info);
  }
  return out;
}

// The boards table's rows, or why it cannot be read.
val board_list(const std::string& text) {
  std::string error;
  const auto boards = prepare::parse_boards(text, error);
  val out = val::object();
  if (!boards) {
    out.set("error", error);
    return out;
  }
  val rows = val::array();
  for (const prepare::Board& b : *boards) {
    val row = val::object();
    row.set("name", b.name);
    row.set("room", static_cast<double>(b.stream_room));
    rows.call<void>("push", row);
  }
  out.set("boards", rows);
  return out;
}

// The methods and rates brimlet-prepare tries for these choices (an empty method is any, a rate
// of 0 the method's own, a budget of 0 none), as [method, rate] pairs.
val tries(const std::string& method_name, int rate, double budget) {
  const std::optional<Method> method = prepare::method_named(method_name);
  val out = val::array();
  auto add = [&](const prepare::MethodInfo& m, int r) {
    val pair = val::array();
    pair.call<void>("push", std::string(m.name));
    pair.call<void>("push", r);
    out.call<void>("push", pair);
  };
  for (const prepare::MethodInfo& m : prepare::methods()) {
    if (method && *method != m.method) continue;
    if (budget <= 0) {
      add(m, rate > 0 ? rate : m.default_rate);
      if (!method) break;  // compact, unless another was asked for
    } else if (rate > 0) {
      add(m, rate);
    } else {
      for (int r : m.fit_rates) add(m, r);
    }
  }
  return out;
}

// brimlet-prepare's name for what it makes of `input`: its file name with the extension ".wav".
std::string prepared_name(const std::string& input) {
  return std::filesystem::path(input).filename().replace_extension(".wav").string();
}

// The recording as one channel, read from a WAV file as brimlet-prepare reads it: its rate and
// samples, or null where the browser has to decode it.
val wav_mono(const val& file_array) {
  const std::vector<std::uint8_t> file = emscripten::convertJSArrayToNumberVector<std::uint8_t>(file_array);
  std::string error;
  const auto header = read_wav_header(file, file.size(), error);
  if (!header) return val::null();
  const auto mono = read_mono(file, *header);
  if (!mono) return val::null();
  val out = val::object();
  out.set("rate", header->format.rate);
  out.set("mono", typed("Float32Array", *mono));
  return out;
}

// The channels the browser decoded, as one, as brimlet-prepare mixes them.
val mix(const val& channel_arrays) {
  std::vector<std::vector<float>> channels;
  const auto count = channel_arrays["length"].as<unsigned>();
  for (unsigned c = 0; c < count; ++c)
    channels.push_back(emscripten::convertJSArrayToNumberVector<float>(channel_arrays[c]));
  std::vector<std::span<const float>> views(channels.begin(), channels.end());
  return typed("Float32Array", mix_to_mono(views));
}

struct Candidate {
  Method method;
  int rate;
  std::vector<std::uint8_t> samples;
  prepare::Measured measured;
};

// A figure beats no figure; between equal figures the smaller stream wins.
bool better(const Candidate& a, const Candidate& b) {
  if (a.measured.fidelity.has_value() != b.measured.fidelity.has_value())
    return a.measured.fidelity.has_value();
  if (a.measured.fidelity && *a.measured.fidelity != *b.measured.fidelity)
    return *a.measured.fidelity > *b.measured.fidelity;
  return a.measured.stream_bytes < b.measured.stream_bytes;
}

// Prepares `input` as brimlet-prepare does: every try of `tried` ([method, rate] pairs) on the
// recording at that rate (`sources[rate]`, one channel), the best that fits `budget` (0: none)
// kept. The prepared WAV file `output` with prepare's line, or the reason there is none.
val prepare_recording(const std::string& input, const std::string& output, const val& tried,
                      const val& sources, double budget, const std::string& budget_from) {
  val out = val::object();
  auto fail = [&](const std::string& why) {
    out.set("error", "brimlet-prepare: " + input + ": " + why);
    return out;
  };
  std::map<int, std::vector<float>> at_rate;
  std::map<int, prepare::BandEnergies> source_at_rate;
  std::optional<Candidate> best, smallest;
  std::size_t fitting = 0;
  const auto count = tried["length"].as<unsigned>();
  const auto room = static_cast<std::size_t>(budget);
  for (unsigned k = 0; k < count; ++k) {
    const Method method = *prepare::method_named(tried[k][0].as<std::string>());
    const int rate = tried[k][1].as<int>();
    if (!at_rate.count(rate)) {
      at_rate[rate] = emscripten::convertJSArrayToNumberVector<float>(sources[rate]);
      source_at_rate[rate] = prepare::band_energies(at_rate[rate], rate);
    }
    Candidate c{method, rate, prepare::prepare_samples(method, at_rate[rate], rate), {}};
    if (c.samples.empty())
      return fail("too short: less than one sample at " + grouped(static_cast<std::uint64_t>(rate)) + " Hz");
    if (c.samples.size() > MAX_SAMPLES)
      return fail("too long: " + grouped(c.samples.size()) + " samples at " +
                  grouped(static_cast<std::uint64_t>(rate)) + " Hz, more than the " +
                  grouped(MAX_SAMPLES) + " brimlet takes");
    c.measured = prepare::measure(c.samples, source_at_rate[rate]);
    if (!smallest || c.measured.stream_bytes < smallest->measured.stream_bytes)
      smallest = Candidate{c.method, c.rate, {}, c.measured};
    if (budget > 0 && c.measured.stream_bytes > room) continue;
    ++fitting;
    if (!best || better(c, *best)) best = std::move(c);
  }
  if (!best)
    return fail("no method and rate tried makes a stream of at most " + grouped(room) + " bytes" +
                budget_from + ": the smallest is " + grouped(smallest->measured.stream_bytes) +
                " bytes (" + prepare::info(smallest->method).name + " at " +
                grouped(static_cast<std::uint64_t>(smallest->rate)) + " Hz)");

  const prepare::Measured& m = best->measured;
  const auto rate = static_cast<std::uint64_t>(best->rate);
  std::string line = input + ": " + prepare::info(best->method).name + ", " + grouped(rate) + " Hz, " +
                     fixed(static_cast<double>(best->samples.size()) / static_cast<double>(rate), 2) +
                     " s, stream " + grouped(m.stream_bytes) + " bytes (" +
                     grouped((m.stream_bytes * rate + best->samples.size() / 2) / best->samples.size()) +
                     " bytes/s), fidelity " +
                     (m.fidelity ? fixed(*m.fidelity, 3) : "none (the source does not vary)");
  if (budget > 0)
    line += ", the best of " + std::to_string(fitting) + " of " + std::to_string(count) +
            " tried that fit " + grouped(room) + " bytes" + budget_from;
  out.set("line", line + " -> " + output);
  out.set("method", std::string(prepare::info(best->method).name));
  out.set("rate", best->rate);
  out.set("wav", typed("Uint8Array", prepare::canonical_wav(best->samples, best->rate)));
  out.set("source", typed("Float32Array", at_rate[best->rate]));
  return out;
}

}  // namespace
}  // namespace brimlet::web

EMSCRIPTEN_BINDINGS(brimlet_prepare) {
  emscripten::function("methods", &brimlet::web::method_list);
  emscripten::function("boards", &brimlet::web::board_list);
  emscripten::function("tries", &brimlet::web::tries);
  emscripten::function("preparedName", &brimlet::web::prepared_name);
  emscripten::function("wavMono", &brimlet::web::wav_mono);
  emscripten::function("mix", &brimlet::web::mix);
  emscripten::function("prepare", &brimlet::web::prepare_recording);
}
