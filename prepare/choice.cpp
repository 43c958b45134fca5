#include "choice.h"

#include <cstdio>
#include <filesystem>

#include "bit_format.h"
#include "grouped.h"

namespace brimlet::prepare {

using companion::grouped;

namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string hertz(int rate) { return grouped(static_cast<std::uint64_t>(rate)) + " Hz"; }

// A figure beats no figure; between equal figures the smaller stream wins.
bool better(const Measured& a, const Measured& b) {
  if (a.fidelity.has_value() != b.fidelity.has_value()) return a.fidelity.has_value();
  if (a.fidelity && *a.fidelity != *b.fidelity) return *a.fidelity > *b.fidelity;
  return a.stream_bytes < b.stream_bytes;
}

}  // namespace

std::vector<Try> tries(const Choices& choices) {
  std::vector<Try> out;
  for (const MethodInfo& m : methods()) {
    if (choices.method && *choices.method != m.method) continue;
    if (!choices.budget) {
      out.push_back({m.method, choices.rate.value_or(m.default_rate)});
      if (!choices.method) break;  // compact, unless another was asked for
    } else if (choices.rate) {
      out.push_back({m.method, *choices.rate});
    } else {
      for (int rate : m.fit_rates) out.push_back({m.method, rate});
    }
  }
  return out;
}

std::uint64_t resampled_length(std::uint64_t frames, int from, int to) {
  const auto f = static_cast<std::uint64_t>(from), t = static_cast<std::uint64_t>(to);
  // By whole periods and the rest: a header's rate of 2,147,483,647 Hz times a long file's frames
  // overflows 64 bits; the rest times a rate never does.
  const std::uint64_t whole = frames / f, rest = frames % f;
  if (whole > (UINT64_MAX - t) / t) return UINT64_MAX;
  return whole * t + (rest * t + f / 2) / f;
}

std::uint64_t smallest_stream(std::uint64_t samples) { return 2 * ((samples + MAX_RUN - 1) / MAX_RUN) + 2; }

companion::Outcome<std::vector<Try>> makeable_tries(std::span<const Try> all, std::uint64_t frames, int rate,
                                                    const Choices& choices, std::size_t& skipped) {
  std::vector<Try> kept;
  std::optional<std::pair<std::uint64_t, int>> shortest_long, least_silence;
  bool any_short = false;
  skipped = 0;
  for (const Try& t : all) {
    const std::uint64_t length = frames == 0 ? 0 : resampled_length(frames, rate, t.rate);
    if (frames == 0) {
      kept.push_back(t);  // a count the header does not give: the samples will tell
    } else if (length == 0) {
      any_short = true;
    } else if (length > MAX_SAMPLES) {
      if (!shortest_long || length < shortest_long->first) shortest_long = {length, t.rate};
      ++skipped;
    } else if (choices.budget && smallest_stream(length) > *choices.budget) {
      if (!least_silence || length < least_silence->first) least_silence = {length, t.rate};
    } else {
      kept.push_back(t);
    }
  }
  if (!kept.empty()) return kept;
  if (least_silence)
    return companion::Failure{"no method and rate tried makes a stream of at most " + grouped(*choices.budget) +
                              " bytes" + choices.budget_from + ": even silence takes " +
                              grouped(smallest_stream(least_silence->first)) + " bytes at " +
                              hertz(least_silence->second) + " (" + grouped(frames) + " frames at " + hertz(rate) + ")"};
  if (shortest_long)
    return companion::Failure{"too long: " + grouped(shortest_long->first) + " samples at " +
                              hertz(shortest_long->second) + ", more than the " + grouped(MAX_SAMPLES) +
                              " brimlet takes (" + grouped(frames) + " frames at " + hertz(rate) + ")"};
  if (any_short)
    return companion::Failure{"too short: less than one sample at the rate prepared (" + grouped(frames) +
                              (frames == 1 ? " frame" : " frames") + " at " + hertz(rate) + ")"};
  return companion::Failure{"no method and rate to try"};
}

companion::Outcome<Prepared> prepare_best(std::span<const Try> tried, const Choices& choices,
                                          const SourceAt& source) {
  using companion::Failure;
  // Only the source at the rate of the try in hand is held: the tries of one rate come together,
  // and a long recording at every rate at once would not fit in memory.
  std::optional<int> held_rate;
  std::vector<float> at_rate;
  BandEnergies source_at_rate;
  std::optional<Prepared> best;
  std::optional<Try> smallest;
  std::size_t smallest_bytes = 0;
  std::size_t fitting = 0, skipped = 0;
  std::string too_long;
  for (const Try& t : tried) {
    if (held_rate != t.rate) {
      at_rate = {};
      at_rate = source(t.rate);
      held_rate = t.rate;
      if (!at_rate.empty()) source_at_rate = band_energies(at_rate, t.rate);
    }
    if (at_rate.empty()) return Failure{"too short: less than one sample at " + hertz(t.rate)};
    if (at_rate.size() > MAX_SAMPLES) {
      too_long = "too long: " + grouped(at_rate.size()) + " samples at " + hertz(t.rate) +
                 ", more than the " + grouped(MAX_SAMPLES) + " brimlet takes";
      if (!choices.budget) return Failure{too_long};
      ++skipped;
      continue;
    }
    Prepared p{t.method, t.rate, prepare_samples(t.method, at_rate, t.rate), {}};
    p.measured = measure(p.samples, source_at_rate);
    if (!smallest || p.measured.stream_bytes < smallest_bytes) {
      smallest = t;
      smallest_bytes = p.measured.stream_bytes;
    }
    if (choices.budget && p.measured.stream_bytes > *choices.budget) continue;
    ++fitting;
    if (!best || better(p.measured, best->measured)) best = std::move(p);
  }
  if (!smallest) return Failure{too_long.empty() ? "no method and rate to try" : too_long};
  if (!best)
    return Failure{"no method and rate tried makes a stream of at most " + grouped(*choices.budget) +
                   " bytes" + choices.budget_from + ": the smallest is " + grouped(smallest_bytes) +
                   " bytes (" + info(smallest->method).name + " at " + hertz(smallest->rate) + ")"};
  best->fitting = fitting;
  best->tried = tried.size() - skipped;
  best->skipped = skipped;
  return *std::move(best);
}

std::string summary_line(const std::string& input, const Prepared& prepared, const Choices& choices,
                         const std::string& output) {
  const Measured& m = prepared.measured;
  const auto rate = static_cast<std::uint64_t>(prepared.rate);
  const std::size_t samples = prepared.samples.size();
  std::string line = input + ": " + info(prepared.method).name + ", " + hertz(prepared.rate) + ", " +
                     fixed(static_cast<double>(samples) / static_cast<double>(rate), 2) +
                     " s, stream " + grouped(m.stream_bytes) + " bytes (" +
                     grouped((m.stream_bytes * rate + samples / 2) / samples) + " bytes/s), fidelity " +
                     (m.fidelity ? fixed(*m.fidelity, 3) : "none (the source does not vary)");
  if (choices.budget)
    line += ", the best of " + std::to_string(prepared.fitting) + " of " +
            std::to_string(prepared.tried) + " tried that fit " + grouped(*choices.budget) + " bytes" +
            choices.budget_from;
  if (prepared.skipped > 0)
    line += " (" + std::to_string(prepared.skipped) + (prepared.skipped == 1 ? " try" : " tries") +
            " skipped: more samples than brimlet takes)";
  return line + " -> " + output;
}

std::string prepared_name(const std::string& input) {
  return std::filesystem::path(input).filename().replace_extension(".wav").string();
}

}  // namespace brimlet::prepare
