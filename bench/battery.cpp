// The battery's table: for each recording of one set of bench/recordings.tsv (the held-out set
// unless told), what each method makes of it at each rate --fit tries, what the two peers make of
// it, and what --board uno and --board pico choose: bytes a second, STOI, NCM, the pause figure,
// the thump (fidelity.h's thump_db: what plays below 200 Hz around the worst edge of a pause) and
// the seconds of such a stream each board holds. Then the means per kind of recording.
// Prints Markdown; the figures published are the held-out set's.
//
//   battery [--set tuning|held-out] [--only LABEL] DIR    DIR: what bench/make-recordings made
//
// --only keeps the rows whose label (-m hifi, first-order peer, --board pico, ...) starts with
// LABEL, for a quicker look while tuning.
//
// The peers are defined by the issue that asked for them, so that nobody tunes them: a plain
// first-order modulator (hifi's own high-pass and normalisation, pin high when x + e >= 0,
// e = x + e - y, no gate and no shaping) at each of hifi's rates, and a plain threshold
// (compact's band-pass, pin high when above zero: no hysteresis, gate or refinement) at 11,025 Hz.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file.h"
#include "boards.h"
#include "choice.h"
#include "filters.h"
#include "measure.h"
#include "methods.h"

namespace brimlet::prepare {
namespace {

std::vector<std::uint8_t> first_order(std::span<const float> samples, int rate) {
  Filter dc = butterworth_highpass(1, 20, rate);
  std::vector<double> x(samples.size());
  double peak = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    x[n] = dc.step(samples[n]);
    peak = std::max(peak, std::abs(x[n]));
  }
  std::vector<std::uint8_t> level(x.size(), 0);
  if (peak <= 0) return level;
  double e = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double v = x[n] * 0.55 / peak;
    const double y = v + e >= 0 ? 1.0 : -1.0;
    e = v + e - y;
    level[n] = y > 0 ? 1 : 0;
  }
  return level;
}

std::vector<std::uint8_t> threshold(std::span<const float> samples, int rate) {
  Filter band = butterworth_highpass(2, 100, rate).followed_by(butterworth_lowpass(2, std::min(3400.0, 0.42 * rate), rate));
  std::vector<std::uint8_t> level(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) level[n] = band.step(samples[n]) > 0 ? 1 : 0;
  return level;
}

struct Item {
  std::string set, kind, who, name;
};

std::vector<Item> items_of(const std::string& table) {
  std::ifstream in(table);
  std::vector<Item> items;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line.rfind("set\t", 0) == 0) continue;
    std::stringstream fields(line);
    Item item;
    std::getline(fields, item.set, '\t');
    std::getline(fields, item.kind, '\t');
    std::getline(fields, item.who, '\t');
    std::getline(fields, item.name, '\t');
    items.push_back(item);
  }
  return items;
}

std::string fixed(const std::optional<double>& v, int decimals) {
  if (!v) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, *v);
  return text;
}

struct Sums {
  double stoi = 0, ncm = 0, bytes_per_second = 0;
  double worst_pause = -1e300, worst_thump = -1e300;
  int count = 0, stoi_count = 0, ncm_count = 0;
  void add(const Measured& m, double bps) {
    ++count;
    bytes_per_second += bps;
    if (m.scores.stoi) {
      stoi += *m.scores.stoi;
      ++stoi_count;
    }
    if (m.scores.ncm) {
      ncm += *m.scores.ncm;
      ++ncm_count;
    }
    if (m.scores.pause_db) worst_pause = std::max(worst_pause, *m.scores.pause_db);
    if (m.scores.thump_db) worst_thump = std::max(worst_thump, *m.scores.thump_db);
  }
};

}  // namespace
}  // namespace brimlet::prepare

int main(int argc, char** argv) {
  using namespace brimlet::prepare;
  std::string set = "held-out", only;
  int first = 1;
  while (argc > first + 2 && argv[first][0] == '-') {
    const std::string option = argv[first];
    if (option == "--set") set = argv[first + 1];
    else if (option == "--only") only = argv[first + 1];
    else break;
    first += 2;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: battery [--set tuning|held-out] [--only LABEL] DIR\n");
    return 2;
  }
  const auto wanted = [&](const std::string& label) { return label.rfind(only, 0) == 0; };
  const std::string dir = argv[first];
  std::ifstream boards_in(BRIMLET_BOARDS_TABLE);
  std::stringstream boards_text;
  boards_text << boards_in.rdbuf();
  const auto boards = parse_boards(boards_text.str());
  if (!boards) {
    std::fprintf(stderr, "battery: %s\n", boards.why().c_str());
    return 1;
  }

  std::printf("| recording | kind | made by | rate (Hz) | bytes/s | STOI | NCM | pauses (dB) | thump (dB) |");
  for (const Board& b : *boards) std::printf(" s on %s |", b.name.c_str());
  std::printf("\n|---|---|---|---|---|---|---|---|---|");
  for (std::size_t k = 0; k < boards->size(); ++k) std::printf("---|");
  std::printf("\n");

  std::map<std::string, std::map<std::string, Sums>> means;  // kind -> row label -> sums
  std::vector<std::string> order;
  int status = 0;
  for (const Item& item : items_of(BRIMLET_RECORDINGS_TABLE)) {
    if (item.set != set) continue;
    const std::string path = dir + "/" + item.name + ".wav";
    // The bench's recordings are short and known: nothing to refuse from a header.
    const auto recording = read_recording(path, [](const RecordingHeader&) -> brimlet::companion::Done { return {}; });
    if (!recording) {
      std::fprintf(stderr, "battery: %s: %s\n", path.c_str(), recording.why().c_str());
      status = 1;
      continue;
    }
    std::fprintf(stderr, "battery: %s\n", item.name.c_str());
    std::map<int, std::vector<float>> at_rate;
    std::map<int, Reference> reference;
    const SourceAt source = [&](int rate) {
      if (!at_rate.count(rate)) at_rate[rate] = resample(recording->mono, recording->rate, rate);
      return at_rate[rate];
    };
    const auto reference_at = [&](int rate) -> const Reference& {
      if (!reference.count(rate)) reference[rate] = reference_of(source(rate), rate);
      return reference[rate];
    };
    const auto row = [&](const std::string& label, int rate, const Measured& m, std::size_t samples) {
      const double seconds = static_cast<double>(samples) / rate;
      const double bps = static_cast<double>(m.stream_bytes) / seconds;
      std::printf("| %s | %s | %s | %d | %.0f | %s | %s | %s | %s |", item.name.c_str(), item.kind.c_str(),
                  label.c_str(), rate, bps, fixed(m.scores.stoi, 3).c_str(), fixed(m.scores.ncm, 3).c_str(),
                  fixed(m.scores.pause_db, 1).c_str(), fixed(m.scores.thump_db, 1).c_str());
      for (const Board& b : *boards) std::printf(" %.0f |", static_cast<double>(b.stream_room) / bps);
      std::printf("\n");
      const std::string key = label + " at " + std::to_string(rate) + " Hz";
      if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
      means[item.kind][key].add(m, bps);
    };
    const auto made = [&](const std::string& label, int rate, const std::function<std::vector<std::uint8_t>()>& make) {
      if (!wanted(label)) return;
      const std::vector<std::uint8_t> samples = sample_values(make());
      row(label, rate, measure(samples, rate, reference_at(rate)), samples.size());
    };
    for (const MethodInfo& m : methods())
      for (int rate : m.fit_rates) made(std::string("-m ") + m.name, rate, [&] { return levels(m.method, source(rate), rate); });
    for (int rate : info(Method::hifi).fit_rates) made("first-order peer", rate, [&] { return first_order(source(rate), rate); });
    made("threshold peer", 11025, [&] { return threshold(source(11025), 11025); });
    // What brimlet-prepare chooses for each board, judging the content as what it is.
    for (const Board& b : *boards) {
      if ((b.name != "uno" && b.name != "pico") || !wanted("--board " + b.name)) continue;
      Choices choices;
      choices.budget = b.stream_room;
      choices.content = item.kind == "music" ? Content::music : Content::speech;
      const std::vector<Try> tried = tries(choices);
      const auto best = prepare_best(tried, choices, source);
      if (!best) {
        std::fprintf(stderr, "battery: %s: --board %s: %s\n", item.name.c_str(), b.name.c_str(), best.why().c_str());
        continue;
      }
      row("--board " + b.name + " (" + info(best->method).name + ")", best->rate, best->measured, best->samples.size());
    }
  }

  std::printf("\nMeans over the %s set (pauses and thump: the worst item):\n\n", set.c_str());
  std::printf("| kind | made by | items | bytes/s | STOI | NCM | pauses (dB) | thump (dB) |\n|---|---|---|---|---|---|---|---|\n");
  for (const auto& [kind, rows] : means) {
    // The boards' choices differ in rate from item to item: pooled under one label.
    std::map<std::string, Sums> pooled;
    std::vector<std::string> labels;
    for (const std::string& key : order) {
      const auto it = rows.find(key);
      if (it == rows.end()) continue;
      const std::string label = key.rfind("--board", 0) == 0 ? key.substr(0, key.find(' ', 8)) + " (any rate)" : key;
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
      Sums& s = pooled[label];
      s.stoi += it->second.stoi;
      s.ncm += it->second.ncm;
      s.bytes_per_second += it->second.bytes_per_second;
      s.worst_pause = std::max(s.worst_pause, it->second.worst_pause);
      s.worst_thump = std::max(s.worst_thump, it->second.worst_thump);
      s.count += it->second.count;
      s.stoi_count += it->second.stoi_count;
      s.ncm_count += it->second.ncm_count;
    }
    for (const std::string& label : labels) {
      const Sums& s = pooled[label];
      const auto mean = [](double sum, int n) { return n ? std::optional<double>(sum / n) : std::nullopt; };
      const auto worst = [](double v) { return v > -1e300 ? std::optional<double>(v) : std::nullopt; };
      std::printf("| %s | %s | %d | %.0f | %s | %s | %s | %s |\n", kind.c_str(), label.c_str(), s.count,
                  s.bytes_per_second / s.count, fixed(mean(s.stoi, s.stoi_count), 3).c_str(),
                  fixed(mean(s.ncm, s.ncm_count), 3).c_str(), fixed(worst(s.worst_pause), 1).c_str(),
                  fixed(worst(s.worst_thump), 1).c_str());
    }
  }
  return status;
}
