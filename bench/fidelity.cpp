// The fidelity table: for each recording, what the README's old sox line makes of it and what
// each of brimlet-prepare's methods makes of it at each of the rates --fit tries, with the
// fidelity figure, the stream's bytes a second and the share of the recorded time the stream
// plays. Prints a Markdown table.
//
//   fidelity RECORDING...
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_file.h"
#include "bit_format.h"
#include "measure.h"
#include "methods.h"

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

std::string figure(const Measured& m) {
  if (!m.fidelity) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", *m.fidelity);
  return text;
}

void row(const std::string& recording, const std::string& way, int rate, const Measured& m,
         std::size_t samples, bool scored) {
  const double seconds = static_cast<double>(samples) / rate;
  std::printf("| %s | %s | %d | %s%s | %.0f | %.1f %% |\n", recording.c_str(), way.c_str(), rate,
              figure(m).c_str(), scored ? "" : " (not scored)",
              static_cast<double>(m.stream_bytes) / seconds,
              100.0 * static_cast<double>(m.played) / static_cast<double>(samples));
}

}  // namespace
}  // namespace brimlet::prepare

int main(int argc, char** argv) {
  using namespace brimlet::prepare;
  if (argc < 2) {
    std::fprintf(stderr, "usage: fidelity RECORDING... (a name containing 'tone' is reported, not scored)\n");
    return 2;
  }
  std::printf("| recording | made by | rate (Hz) | fidelity | stream bytes/s | time kept |\n");
  std::printf("|---|---|---|---|---|---|\n");
  char temp[] = "/tmp/brimlet-fidelity-XXXXXX";
  if (mkdtemp(temp) == nullptr) return 1;
  const std::string old_file = std::string(temp) + "/old.wav";
  int status = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string path = argv[k];
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool scored = name.find("tone") == std::string::npos;
    std::string error;
    const auto recording = read_recording(path, error);
    if (!recording) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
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
      row(name, "old sox line", OLD_RATE, measure(samples, source), samples.size(), scored);
    } else {
      std::fprintf(stderr, "%s: sox failed or is not installed; the old line is left out\n", path.c_str());
    }
    for (const MethodInfo& m : methods()) {
      for (int rate : m.fit_rates) {
        const std::vector<float> at_rate = resample(recording->mono, recording->rate, rate);
        const std::vector<std::uint8_t> samples = prepare_samples(m.method, at_rate, rate);
        row(name, std::string("brimlet-prepare -m ") + m.name, rate,
            measure(samples, band_energies(at_rate, rate)), samples.size(), scored);
      }
    }
  }
  std::remove(old_file.c_str());
  rmdir(temp);
  return status;
}
