// What the page's Worker calls to prepare a recording brimlet was not made for: brimlet-prepare's
// methods and the measures it judges by, compiled from its own sources, and the choice among
// them that brimlet-prepare makes for a method, a rate and a budget.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <optional>
#include <string>
#include <vector>

#include "boards.h"
#include "choice.h"
#include "measure.h"
#include "methods.h"
#include "wav.h"
#include "wav_file.h"

namespace brimlet::web {
namespace {

using emscripten::val;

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
  const auto boards = prepare::parse_boards(text);
  val out = val::object();
  if (!boards) {
    out.set("error", boards.why());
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

// brimlet-prepare's choices as the page gives them: an empty method is any, a rate of 0 the
// method's own, a budget of 0 none.
prepare::Choices choices_of(const std::string& method_name, int rate, double budget,
                            const std::string& budget_from = "") {
  prepare::Choices c;
  c.method = prepare::method_named(method_name);
  if (rate > 0) c.rate = rate;
  if (budget > 0) c.budget = static_cast<std::size_t>(budget);
  c.budget_from = budget_from;
  return c;
}

// The methods and rates brimlet-prepare tries for these choices, as [method, rate] pairs.
val tries(const std::string& method_name, int rate, double budget) {
  val out = val::array();
  for (const prepare::Try& t : prepare::tries(choices_of(method_name, rate, budget))) {
    val pair = val::array();
    pair.call<void>("push", std::string(prepare::info(t.method).name));
    pair.call<void>("push", t.rate);
    out.call<void>("push", pair);
  }
  return out;
}

// brimlet-prepare's name for what it makes of `input`.
std::string prepared_name(const std::string& input) { return prepare::prepared_name(input); }

// The recording as one channel, read from a WAV file as brimlet-prepare reads it: its rate and
// samples, or null where the browser has to decode it.
val wav_mono(const val& file_array) {
  const std::vector<std::uint8_t> file = emscripten::convertJSArrayToNumberVector<std::uint8_t>(file_array);
  const auto header = read_wav_header(file, file.size());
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
  return typed("Float32Array", mix_channels(views));
}

// Prepares `input` as brimlet-prepare does: every try of `tried` ([method, rate] pairs) on the
// recording at that rate (`sources[rate]`, one channel), the best that fits `budget` (0: none)
// kept. The prepared WAV file `output` with prepare's line, or the reason there is none.
// `content` ("speech" or "music", as --content takes it) says how the tries are judged.
val prepare_recording_as(const std::string& content, const std::string& input, const std::string& output,
                         const val& tried, const val& sources, double budget, const std::string& budget_from) {
  std::vector<prepare::Try> tries;
  const auto count = tried["length"].as<unsigned>();
  for (unsigned k = 0; k < count; ++k)
    tries.push_back({*prepare::method_named(tried[k][0].as<std::string>()), tried[k][1].as<int>()});
  prepare::Choices choices = choices_of("", 0, budget, budget_from);
  choices.content = prepare::content_named(content).value_or(prepare::Content::speech);
  const auto at_rate = [&](int rate) { return emscripten::convertJSArrayToNumberVector<float>(sources[rate]); };
  const auto best = prepare::prepare_best(tries, choices, at_rate);
  val out = val::object();
  if (!best) {
    out.set("error", "brimlet-prepare: " + input + ": " + best.why());
    return out;
  }
  out.set("line", prepare::summary_line(input, *best, choices, output));
  out.set("method", std::string(prepare::info(best->method).name));
  out.set("rate", best->rate);
  out.set("wav", typed("Uint8Array", companion::canonical_wav(best->samples, best->rate)));
  // A copy the page may keep, while the one it gave stays its own.
  out.set("source", sources[best->rate].call<val>("slice"));
  return out;
}

// The same, judged as speech, as brimlet-prepare judges by default.
val prepare_recording(const std::string& input, const std::string& output, const val& tried,
                      const val& sources, double budget, const std::string& budget_from) {
  return prepare_recording_as("speech", input, output, tried, sources, budget, budget_from);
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
  emscripten::function("prepareAs", &brimlet::web::prepare_recording_as);
}
