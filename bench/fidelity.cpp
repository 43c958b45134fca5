// The fidelity table: for each recording, what the README's old sox line makes of it and what
// each of brimlet-prepare's methods makes of it at each of the rates --fit tries, with the
// fidelity figure, the stream's bytes a second and the share of the recorded time the stream
// plays. Prints a Markdown table.
//
// Beside the figure, its two parts, so that what holds a method back can be seen: how well the
// loudness of each frame follows the source's (the correlation of the frames' mean log band
// energies) and how well each frame's spectral shape does (the correlation of the log band
// energies less their frame's mean). The figure pools both, weighted by how much each varies.
//
//   fidelity RECORDING...
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_file.h"
#include "bit_format.h"
#include "bit_stream.h"
#include "measure.h"
#include "methods.h"
#include "stream_render.h"

extern char** environ;

namespace brimlet::prepare {
namespace {

constexpr int OLD_RATE = 11025;

// The README's line before brimlet-prepare: sox -D INPUT -r 11025 -c 1 -b 8 -e unsigned-integer OUT.
bool old_sox_line(const std::string& input, const std::string& output) {
  const std::string rate = std::to_string(OLD_RATE);
  const char* argv[] = {"sox", "-D", input.c_str(), "-r", rate.c_str(), "-c", "1", "-b", "8",
                        "-e", "unsigned-integer", output.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<double> correlation(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() < 2) return std::nullopt;
  double ma = 0, mb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ma += a[k];
    mb += b[k];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(a.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ab += (a[k] - ma) * (b[k] - mb);
    aa += (a[k] - ma) * (a[k] - ma);
    bb += (b[k] - mb) * (b[k] - mb);
  }
  if (aa <= 0 || bb <= 0) return std::nullopt;
  return ab / std::sqrt(aa * bb);
}

// The log energies as the figure takes them: each floored FLOOR_DB below its signal's loudest.
std::vector<double> floored_logs(const std::vector<double>& energy, std::size_t count) {
  double loudest = 0;
  for (std::size_t k = 0; k < count; ++k) loudest = std::max(loudest, energy[k]);
  std::vector<double> logs(count);
  for (std::size_t k = 0; k < count; ++k)
    logs[k] = std::log10(std::max({energy[k], loudest * std::pow(10.0, -FLOOR_DB / 10), 1e-300}));
  return logs;
}

struct Parts {
  std::optional<double> loudness, shape;
};

// The figure's two parts for `samples` against `source`, over the frames the figure keeps.
Parts parts_of(std::span<const std::uint8_t> samples, const BandEnergies& source) {
  const std::vector<std::uint8_t> stream = stream_of(samples);
  const std::span<const std::uint8_t> records(stream.data(), stream.size() - 2);
  std::vector<std::int16_t> rendering(static_cast<std::size_t>(brimlet::played_length(records)));
  brimlet::render_records(records, 0, rendering);
  std::vector<float> played(rendering.begin(), rendering.end());
  const BandEnergies rendered = band_energies(played, source.rate);
  const std::size_t bands = source.bands;
  if (bands == 0 || rendered.bands != bands) return {};
  const std::size_t frames = std::min(source.energy.size(), rendered.energy.size()) / bands;
  const std::vector<double> a = floored_logs(source.energy, frames * bands);
  const std::vector<double> b = floored_logs(rendered.energy, frames * bands);
  std::vector<double> frame_energy(frames, 0.0);
  double loudest = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t k = 0; k < bands; ++k) frame_energy[t] += source.energy[t * bands + k];
    loudest = std::max(loudest, frame_energy[t]);
  }
  std::vector<double> loud_a, loud_b, shape_a, shape_b;
  for (std::size_t t = 0; t < frames; ++t) {
    if (frame_energy[t] <= 0 || frame_energy[t] < loudest * std::pow(10.0, -QUIET_FRAME_DB / 10)) continue;
    double ma = 0, mb = 0;
    for (std::size_t k = 0; k < bands; ++k) {
      ma += a[t * bands + k] / static_cast<double>(bands);
      mb += b[t * bands + k] / static_cast<double>(bands);
    }
    loud_a.push_back(ma);
    loud_b.push_back(mb);
    for (std::size_t k = 0; k < bands; ++k) {
      shape_a.push_back(a[t * bands + k] - ma);
      shape_b.push_back(b[t * bands + k] - mb);
    }
  }
  return {correlation(loud_a, loud_b), correlation(shape_a, shape_b)};
}

std::string figure(const std::optional<double>& value) {
  if (!value) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", *value);
  return text;
}

std::string figure(const Measured& m) {
  if (!m.fidelity) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", *m.fidelity);
  return text;
}

void row(const std::string& recording, const std::string& way, int rate,
         std::span<const std::uint8_t> samples, const BandEnergies& source, bool scored) {
  const Measured m = measure(samples, source);
  const Parts parts = parts_of(samples, source);
  const double seconds = static_cast<double>(samples.size()) / rate;
  std::printf("| %s | %s | %d | %s%s | %s | %s | %.0f | %.1f %% |\n", recording.c_str(), way.c_str(),
              rate, figure(m).c_str(), scored ? "" : " (not scored)", figure(parts.loudness).c_str(),
              figure(parts.shape).c_str(), static_cast<double>(m.stream_bytes) / seconds,
              100.0 * static_cast<double>(m.played) / static_cast<double>(samples.size()));
}

}  // namespace
}  // namespace brimlet::prepare

int main(int argc, char** argv) {
  using namespace brimlet::prepare;
  if (argc < 2) {
    std::fprintf(stderr, "usage: fidelity RECORDING... (a name containing 'tone' is reported, not scored)\n");
    return 2;
  }
  std::printf("| recording | made by | rate (Hz) | fidelity | loudness | shape | stream bytes/s | time kept |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  char temp[] = "/tmp/brimlet-fidelity-XXXXXX";
  if (mkdtemp(temp) == nullptr) return 1;
  const std::string old_file = std::string(temp) + "/old.wav";
  int status = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string path = argv[k];
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool scored = name.find("tone") == std::string::npos;
    const auto recording = read_recording(path);
    if (!recording) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), recording.why().c_str());
      status = 1;
      continue;
    }
    // The old line: brimlet takes every byte after the header of what sox wrote.
    if (old_sox_line(path, old_file)) {
      std::ifstream in(old_file, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<std::uint8_t> samples;
      if (bytes.size() > brimlet::HEADER_SIZE) samples.assign(bytes.begin() + brimlet::HEADER_SIZE, bytes.end());
      const auto source = band_energies(resample(recording->mono, recording->rate, OLD_RATE), OLD_RATE);
      row(name, "old sox line", OLD_RATE, samples, source, scored);
    } else {
      std::fprintf(stderr, "%s: sox failed or is not installed; the old line is left out\n", path.c_str());
    }
    for (const MethodInfo& m : methods()) {
      for (int rate : m.fit_rates) {
        const std::vector<float> at_rate = resample(recording->mono, recording->rate, rate);
        const std::vector<std::uint8_t> samples = prepare_samples(m.method, at_rate, rate);
        row(name, std::string("brimlet-prepare -m ") + m.name, rate, samples, band_energies(at_rate, rate),
            scored);
      }
    }
  }
  std::remove(old_file.c_str());
  rmdir(temp);
  return status;
}
