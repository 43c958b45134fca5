#include "choice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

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

std::size_t choose(std::span<const Measured> fitting, Content content) {
  std::optional<double> best;
  for (const Measured& m : fitting) {
    const auto s = score_of(m, content);
    if (s && (!best || *s > *best)) best = s;
  }
  for (std::size_t k = 0; k < fitting.size(); ++k) {
    const auto s = score_of(fitting[k], content);
    if (!best || (s && *s >= *best - SAME_SCORE)) return k;
  }
  return 0;
}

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

companion::Outcome<Prepared> prepare_best(std::span<const Try> tried, const Choices& choices,
                                          const SourceAt& source) {
  using companion::Failure;
  std::map<int, std::vector<float>> at_rate;
  int highest = 0;
  for (const Try& t : tried) highest = std::max(highest, t.rate);
  std::optional<Reference> recording;
  std::vector<Prepared> kept;
  std::optional<Try> smallest;
  std::size_t smallest_bytes = 0;
  std::size_t fitting = 0;
  for (const Try& t : tried) {
    if (!recording) {
      at_rate[highest] = source(highest);
      recording = reference_of(at_rate[highest], highest);
    }
    if (!at_rate.count(t.rate)) at_rate[t.rate] = source(t.rate);
    Prepared p{t.method, t.rate, prepare_samples(t.method, at_rate[t.rate], t.rate), {}};
    if (p.samples.empty()) return Failure{"too short: less than one sample at " + hertz(t.rate)};
    if (p.samples.size() > MAX_SAMPLES)
      return Failure{"too long: " + grouped(p.samples.size()) + " samples at " + hertz(t.rate) +
                     ", more than the " + grouped(MAX_SAMPLES) + " brimlet takes"};
    p.measured = measure(p.samples, t.rate, *recording);
    if (!smallest || p.measured.stream_bytes < smallest_bytes) {
      smallest = t;
      smallest_bytes = p.measured.stream_bytes;
    }
    if (choices.budget && p.measured.stream_bytes > *choices.budget) continue;
    ++fitting;
    kept.push_back(std::move(p));
  }
  if (!smallest) return Failure{"no method and rate to try"};
  if (kept.empty())
    return Failure{"no method and rate tried makes a stream of at most " + grouped(*choices.budget) +
                   " bytes" + choices.budget_from + ": the smallest is " + grouped(smallest_bytes) +
                   " bytes (" + info(smallest->method).name + " at " + hertz(smallest->rate) + ")"};
  std::vector<Measured> measured;
  for (const Prepared& p : kept) measured.push_back(p.measured);
  Prepared best = std::move(kept[choose(measured, choices.content)]);
  best.fitting = fitting;
  best.tried = tried.size();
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
  return line + " -> " + output;
}

std::string prepared_name(const std::string& input) {
  return std::filesystem::path(input).filename().replace_extension(".wav").string();
}

}  // namespace brimlet::prepare
