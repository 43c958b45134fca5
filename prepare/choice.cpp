#include "choice.h"

#include <algorithm>
#include <cmath>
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

// Scores this close to the best count as the best: nobody hears the difference, and two
// resamplers (the program's and a browser's) would otherwise choose differently on it.
constexpr double SAME_SCORE = 0.02;

std::string score(const std::optional<double>& value) { return value ? fixed(*value, 3) : "none"; }

// Gives a vector's memory back: assigning it `{}` only empties it and keeps what it holds.
template <class T>
void let_go(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

std::optional<Content> content_named(std::string_view name) {
  if (name == "speech") return Content::speech;
  if (name == "music") return Content::music;
  return std::nullopt;
}

const char* name_of(Content content) { return content == Content::speech ? "speech" : "music"; }

std::optional<double> score_of(const Measured& m, Content content) {
  if (content == Content::speech) return m.scores.stoi;
  if (!m.scores.stoi || !m.scores.ncm) return std::nullopt;
  return (*m.scores.stoi + *m.scores.ncm) / 2;
}

namespace {

// Whether a try scoring `s` counts as the best, `best` being the best score among the tries: the
// first such is kept. With no score at all, every try does.
bool as_good(const std::optional<double>& s, const std::optional<double>& best) {
  return !best || (s && *s >= *best - SAME_SCORE);
}

}  // namespace

std::size_t choose(std::span<const Measured> fitting, Content content) {
  std::optional<double> best;
  for (const Measured& m : fitting) {
    const auto s = score_of(m, content);
    if (s && (!best || *s > *best)) best = s;
  }
  for (std::size_t k = 0; k < fitting.size(); ++k)
    if (as_good(score_of(fitting[k], content), best)) return k;
  return 0;
}

std::vector<Try> tries(const Choices& choices) {
  std::vector<Try> out;
  for (const MethodInfo& m : methods()) {
    if (choices.method && *choices.method != m.method) continue;
    // Without a budget there is a single try. When no method was named, the break below ends the
    // loop at the first entry of methods(), so the order of that table decides the default.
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
                                          const SourceAt& source, const TryBegins& begins) {
  using companion::Failure;
  int highest = 0;
  for (const Try& t : tried) highest = std::max(highest, t.rate);
  std::optional<Reference> recording;
  int held_rate = 0;  // the rate `at_rate` is at; 0: none
  std::vector<float> at_rate;
  // Every fitting try as measured; only those that may still be chosen keep their samples, since
  // a long recording's streams at every rate at once would not fit in memory, and making the one
  // chosen again would take as long as its try did.
  std::vector<Prepared> kept;
  std::optional<double> best_score;
  std::optional<Try> smallest;
  std::size_t smallest_bytes = 0;
  std::size_t fitting = 0, skipped = 0;
  std::string too_long;
  const auto hold = [&](int rate) {
    if (held_rate == rate) return;
    let_go(at_rate);
    at_rate = source(rate);
    held_rate = rate;
  };
  for (std::size_t k = 0; k < tried.size(); ++k) {
    const Try& t = tried[k];
    if (begins) begins(t, k, tried.size());
    if (!recording) {
      hold(highest);
      if (at_rate.empty()) return Failure{"too short: less than one sample at " + hertz(highest)};
      recording = reference_of(at_rate, highest);
    }
    hold(t.rate);
    if (at_rate.empty()) return Failure{"too short: less than one sample at " + hertz(t.rate)};
    if (at_rate.size() > MAX_SAMPLES) {
      too_long = "too long: " + grouped(at_rate.size()) + " samples at " + hertz(t.rate) +
                 ", more than the " + grouped(MAX_SAMPLES) + " brimlet takes";
      if (!choices.budget) return Failure{too_long};
      ++skipped;
      continue;
    }
    Prepared p{t.method, t.rate, prepare_samples(t.method, at_rate, t.rate), {}};
    // The recording at this rate is let go before the stream is judged when no try after this one
    // needs it: on a long recording it is as large as all the measures hold together.
    if (std::none_of(tried.begin() + static_cast<std::ptrdiff_t>(k + 1), tried.end(),
                     [&](const Try& later) { return later.rate == t.rate; })) {
      let_go(at_rate);
      held_rate = 0;
    }
    p.measured = measure(p.samples, t.rate, *recording, choices.budget);
    if (!smallest || p.measured.stream_bytes < smallest_bytes) {
      smallest = t;
      smallest_bytes = p.measured.stream_bytes;
    }
    if (choices.budget && p.measured.stream_bytes > *choices.budget) continue;
    ++fitting;
    if (const auto score = score_of(p.measured, choices.content); score && (!best_score || *score > *best_score))
      best_score = score;
    kept.push_back(std::move(p));
    // The best score only rises, so a try that no longer counts as the best never will; with no
    // score yet, the first is the one kept. What is left always holds the one chosen.
    for (std::size_t j = 0; j < kept.size(); ++j)
      if (best_score ? !as_good(score_of(kept[j].measured, choices.content), best_score) : j > 0)
        let_go(kept[j].samples);
  }
  if (!smallest) return Failure{too_long.empty() ? "no method and rate to try" : too_long};
  if (kept.empty())
    return Failure{"no method and rate tried makes a stream of at most " + grouped(*choices.budget) +
                   " bytes" + choices.budget_from + ": the smallest is " + grouped(smallest_bytes) +
                   " bytes (" + info(smallest->method).name + " at " + hertz(smallest->rate) + ")"};
  std::vector<Measured> measured;
  for (const Prepared& p : kept) measured.push_back(p.measured);
  Prepared best = std::move(kept[choose(measured, choices.content)]);
  best.fitting = fitting;
  best.tried = tried.size() - skipped;
  best.skipped = skipped;
  return best;
}

std::string summary_line(const std::string& input, const Prepared& prepared, const Choices& choices,
                         const std::string& output) {
  const Measured& m = prepared.measured;
  const auto rate = static_cast<std::uint64_t>(prepared.rate);
  const std::size_t samples = prepared.samples.size();
  std::string line = input + ": " + info(prepared.method).name + ", " + hertz(prepared.rate) + ", " +
                     fixed(static_cast<double>(samples) / static_cast<double>(rate), 2) +
                     " s, stream " + grouped(m.stream_bytes) + " bytes (" +
                     grouped((m.stream_bytes * rate + samples / 2) / samples) + " bytes/s), STOI " +
                     score(m.scores.stoi) + ", NCM " + score(m.scores.ncm) + ", pauses " +
                     (m.scores.pause_db ? fixed(*m.scores.pause_db, 1) + " dB" : "none");
  if (choices.budget)
    line += ", the best of " + std::to_string(prepared.fitting) + " of " +
            std::to_string(prepared.tried) + " tried for " + name_of(choices.content) + " that fit " + grouped(*choices.budget) + " bytes" +
            choices.budget_from;
  if (prepared.skipped > 0)
    line += " (" + std::to_string(prepared.skipped) + (prepared.skipped == 1 ? " try" : " tries") +
            " skipped: more samples than brimlet takes)";
  return line + " -> " + output;
}

// Only the last extension is replaced: "talks/a.b.flac" gives "a.b.wav".
std::string prepared_name(const std::string& input) {
  return std::filesystem::path(input).filename().replace_extension(".wav").string();
}

}  // namespace brimlet::prepare
