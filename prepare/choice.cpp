#include "choice.h"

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

// -1, 0 or 1 as `a` is below, equal to or above `b`, a score above none.
int compare(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? 1 : -1;
  if (!a || *a == *b) return 0;
  return *a > *b ? 1 : -1;
}

std::optional<double> music_score(const Scores& s) {
  if (!s.stoi || !s.ncm) return std::nullopt;
  return (*s.stoi + *s.ncm) / 2;
}

std::string score(const std::optional<double>& value) { return value ? fixed(*value, 3) : "none"; }

}  // namespace

std::optional<Content> content_named(std::string_view name) {
  if (name == "speech") return Content::speech;
  if (name == "music") return Content::music;
  return std::nullopt;
}

const char* name_of(Content content) { return content == Content::speech ? "speech" : "music"; }

bool better(const Measured& a, const Measured& b, Content content) {
  const Scores &x = a.scores, &y = b.scores;
  const int by = content == Content::speech
                     ? (compare(x.stoi, y.stoi) != 0 ? compare(x.stoi, y.stoi) : compare(x.ncm, y.ncm))
                     : compare(music_score(x), music_score(y));
  if (by != 0) return by > 0;
  return a.stream_bytes < b.stream_bytes;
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
  std::map<int, Reference> recording;
  std::optional<Prepared> best;
  std::optional<Try> smallest;
  std::size_t smallest_bytes = 0;
  std::size_t fitting = 0;
  for (const Try& t : tried) {
    if (!at_rate.count(t.rate)) {
      at_rate[t.rate] = source(t.rate);
      recording[t.rate] = reference_of(at_rate[t.rate], t.rate);
    }
    Prepared p{t.method, t.rate, prepare_samples(t.method, at_rate[t.rate], t.rate), {}};
    if (p.samples.empty()) return Failure{"too short: less than one sample at " + hertz(t.rate)};
    if (p.samples.size() > MAX_SAMPLES)
      return Failure{"too long: " + grouped(p.samples.size()) + " samples at " + hertz(t.rate) +
                     ", more than the " + grouped(MAX_SAMPLES) + " brimlet takes"};
    p.measured = measure(p.samples, t.rate, recording[t.rate]);
    if (!smallest || p.measured.stream_bytes < smallest_bytes) {
      smallest = t;
      smallest_bytes = p.measured.stream_bytes;
    }
    if (choices.budget && p.measured.stream_bytes > *choices.budget) continue;
    ++fitting;
    if (!best || better(p.measured, best->measured, choices.content)) best = std::move(p);
  }
  if (!smallest) return Failure{"no method and rate to try"};
  if (!best)
    return Failure{"no method and rate tried makes a stream of at most " + grouped(*choices.budget) +
                   " bytes" + choices.budget_from + ": the smallest is " + grouped(smallest_bytes) +
                   " bytes (" + info(smallest->method).name + " at " + hertz(smallest->rate) + ")"};
  best->fitting = fitting;
  best->tried = tried.size();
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
