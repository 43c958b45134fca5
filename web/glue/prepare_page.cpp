// What the page's Worker calls to prepare a recording brimlet was not made for: brimlet-prepare's
// methods and the measures it judges by, compiled from its own sources, and the choice among
// them that brimlet-prepare makes for a method, a rate and a budget.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bit_format.h"
#include "grouped.h"
#include "js_arrays.h"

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

// The page's name for what it makes of `input`: brimlet-prepare's with "-prepared" before the
// extension, so that it is never the input's own name, even unzipped beside it.
std::string prepared_name(const std::string& input) {
  std::string name = prepare::prepared_name(input);
  name.insert(name.size() - std::string_view(".wav").size(), "-prepared");
  return name;
}

std::string hertz(int rate) { return companion::grouped(static_cast<std::uint64_t>(rate)) + " Hz"; }

// The fewest bytes a prepared stream of `samples` samples takes: the methods' values change at
// least every MAX_RUN samples, so even silence needs a record for each MAX_RUN of them.
std::uint64_t least_stream_bytes(std::uint64_t samples) { return 2 * ((samples + MAX_RUN - 1) / MAX_RUN) + 2; }

// What the length alone settles before any sample is read: `frames` frames at `source_rate`
// make about frames × rate / source_rate samples at each try's rate. The tries that would make
// more samples than brimlet takes are left out; a recording no try is left for, or whose
// shortest stream (silence) is over the budget at every rate left, is refused at once.
val settle(const val& tried, double frames, int source_rate, double budget, const std::string& budget_from) {
  val kept = val::array(), skipped = val::array();
  val out = val::object();
  const double seconds = source_rate > 0 ? frames / source_rate : 0;
  std::uint64_t least = 0;
  int least_rate = 0;
  std::uint64_t fewest = 0;
  int fewest_rate = 0;
  const auto count = tried["length"].as<unsigned>();
  for (unsigned k = 0; k < count; ++k) {
    const int rate = tried[k][1].as<int>();
    const auto samples = static_cast<std::uint64_t>(seconds * rate);
    if (fewest_rate == 0 || samples < fewest) fewest = samples, fewest_rate = rate;
    if (samples > MAX_SAMPLES) {
      skipped.call<void>("push", tried[k]);
      continue;
    }
    kept.call<void>("push", tried[k]);
    if (least_rate == 0 || least_stream_bytes(samples) < least) least = least_stream_bytes(samples), least_rate = rate;
  }
  out.set("tries", kept);
  out.set("skipped", skipped);
  char length[32];
  std::snprintf(length, sizeof length, "%.1f s", seconds);
  if (count > 0 && least_rate == 0) {
    out.set("refusal", std::string("too long: ") + length + " makes " + companion::grouped(fewest) +
                           " samples at " + hertz(fewest_rate) + ", the lowest rate tried, more than the " +
                           companion::grouped(MAX_SAMPLES) + " brimlet takes");
  } else if (budget > 0 && static_cast<double>(least) > budget) {
    out.set("refusal", std::string("too long for the budget: ") + length + " of silence alone makes a stream of " +
                           companion::grouped(least) + " bytes at " + hertz(least_rate) + ", more than " +
                           companion::grouped(static_cast<std::uint64_t>(budget)) + " bytes" + budget_from);
  }
  return out;
}

// One recording on its way through brimlet-prepare's methods: one channel at each rate its tries
// need, gathered a piece at a time (a WAV file read as brimlet-prepare reads it, or what the
// browser decoded), so that the Worker never holds the file whole; then the choice.
class Preparation {
 public:
  // Starts reading a WAV file whose first bytes are `head`; false where the browser has to decode
  // it instead.
  bool start_wav(const val& head, double file_size) {
    const std::vector<std::uint8_t> bytes = copied<std::uint8_t>(head);
    const auto header = read_wav_header(bytes, static_cast<std::uint64_t>(file_size));
    if (!header || !mono_readable(*header)) return false;
    wav_ = *header;
    left_ = header->format.data_offset;
    frames_left_ = header->format.frames;
    at_[header->format.rate].reserve(static_cast<std::size_t>(header->format.frames));
    return true;
  }

  // The file's next bytes, in order from its first.
  void feed_wav(const val& chunk) {
    std::vector<std::uint8_t> bytes = copied<std::uint8_t>(chunk);
    std::span<const std::uint8_t> rest(bytes);
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(left_, rest.size()));
    left_ -= skip;
    rest = rest.subspan(skip);
    partial_.insert(partial_.end(), rest.begin(), rest.end());
    const std::size_t block = wav_->block;
    const auto whole = static_cast<std::size_t>(std::min<std::uint64_t>(partial_.size() / block, frames_left_));
    append_mono(std::span(partial_).first(whole * block), *wav_, at_[wav_->format.rate]);
    frames_left_ -= whole;
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole * block));
    if (frames_left_ == 0) partial_.clear();
  }

  int wav_rate() const { return wav_ ? wav_->format.rate : 0; }

  // How the tries are judged: "speech" or "music", as --content takes it; speech unless told.
  void judge_as(const std::string& content) {
    content_ = prepare::content_named(content).value_or(prepare::Content::speech);
  }

  // The channels the browser decoded at `rate`, as one, as brimlet-prepare mixes them.
  void add_decoded(int rate, const val& channel_arrays) {
    std::vector<std::vector<float>> channels;
    const auto count = channel_arrays["length"].as<unsigned>();
    for (unsigned c = 0; c < count; ++c) channels.push_back(copied<float>(channel_arrays[c]));
    std::vector<std::span<const float>> views(channels.begin(), channels.end());
    at_[rate] = mix_channels(views);
  }

  // Prepares `input` as brimlet-prepare does: every try of `tried` ([method, rate] pairs), the
  // best that fits `budget` (0: none) kept. `progress(done, of, methods, rate, count)` is told
  // as each rate's tries begin. The prepared WAV file `output` with prepare's line, or the reason there
  // is none.
  val prepare(const std::string& input, const std::string& output, const val& tried, double budget,
              const std::string& budget_from, const val& progress) {
    std::vector<prepare::Try> tries;
    const auto count = tried["length"].as<unsigned>();
    for (unsigned k = 0; k < count; ++k)
      tries.push_back({*prepare::method_named(tried[k][0].as<std::string>()), tried[k][1].as<int>()});
    prepare::Choices choices = choices_of("", 0, budget, budget_from);
    choices.content = content_;
    // The choice asks for the recording at its highest rate first, to measure by, then at each
    // try's rate as it comes to it, and may ask again for the one it keeps: each try is told as
    // the choice reaches it, the tries at one rate together.
    std::size_t next = 0;
    const auto at_rate = [&](int rate) {
      if (next < tries.size() && tries[next].rate == rate) {
        std::string names;
        int count = 0;
        for (std::size_t k = next; k < tries.size() && tries[k].rate == rate; ++k)
          names += (count++ ? ", " : "") + std::string(prepare::info(tries[k].method).name);
        progress(static_cast<int>(next), static_cast<int>(tries.size()), names, rate, count);
        next += static_cast<std::size_t>(count);
      }
      return at_[rate];
    };
    const auto best = prepare::prepare_best(tries, choices, at_rate);
    val out = val::object();
    if (!best) {
      out.set("error", "brimlet-prepare: " + input + ": " + best.why());
      at_.clear();
      return out;
    }
    out.set("line", prepare::summary_line(input, *best, choices, output));
    out.set("method", std::string(prepare::info(best->method).name));
    out.set("rate", best->rate);
    out.set("wav", typed("Uint8Array", companion::canonical_wav(best->samples, best->rate)));
    // The picture's copy at 16 bits, finer than any screen draws and half the size.
    std::vector<std::int16_t> drawn;
    drawn.reserve(at_[best->rate].size());
    for (float v : at_[best->rate])
      drawn.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    out.set("source", typed("Int16Array", drawn));
    at_.clear();
    return out;
  }

 private:
  std::optional<WavHeader> wav_;
  std::uint64_t left_ = 0;         // header bytes still to pass over
  std::uint64_t frames_left_ = 0;  // of the data chunk
  std::vector<std::uint8_t> partial_;
  std::map<int, std::vector<float>> at_;
  prepare::Content content_ = prepare::Content::speech;
};

// The format a file's first bytes say, where they are a WAV file's: its rate and frames.
val wav_format(const val& head, double file_size) {
  const std::vector<std::uint8_t> bytes = copied<std::uint8_t>(head);
  const auto header = read_wav_header(bytes, static_cast<std::uint64_t>(file_size));
  if (!header) return val::null();
  val out = val::object();
  out.set("rate", header->format.rate);
  out.set("frames", static_cast<double>(header->format.frames));
  return out;
}

}  // namespace
}  // namespace brimlet::web

EMSCRIPTEN_BINDINGS(brimlet_prepare) {
  emscripten::function("methods", &brimlet::web::method_list);
  emscripten::function("boards", &brimlet::web::board_list);
  emscripten::function("tries", &brimlet::web::tries);
  emscripten::function("preparedName", &brimlet::web::prepared_name);
  emscripten::function("settle", &brimlet::web::settle);
  emscripten::function("wavFormat", &brimlet::web::wav_format);
  emscripten::class_<brimlet::web::Preparation>("Preparation")
      .constructor<>()
      .function("startWav", &brimlet::web::Preparation::start_wav)
      .function("feedWav", &brimlet::web::Preparation::feed_wav)
      .function("wavRate", &brimlet::web::Preparation::wav_rate)
      .function("addDecoded", &brimlet::web::Preparation::add_decoded)
      .function("judgeAs", &brimlet::web::Preparation::judge_as)
      .function("prepare", &brimlet::web::Preparation::prepare);
}
