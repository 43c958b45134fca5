// brimlet-prepare: makes, from any recording, the 8-bit mono WAV file whose BIT stream plays best
// on a one-bit pin, and says how well it plays.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file.h"
#include "bit_format.h"
#include "boards.h"
#include "command_line.h"
#include "measure.h"
#include "methods.h"
#include "whole_file.h"

namespace brimlet::prepare {
namespace {

namespace fs = std::filesystem;

constexpr int PREPARED = 0;
constexpr int NOT_PREPARED = 1;
constexpr int USAGE = 2;

constexpr const char* USAGE_TEXT =
    "Usage: brimlet-prepare [options] INPUT...\n"
    "Makes from each recording (WAV, FLAC, Ogg, MP3: what libsndfile reads) the 8-bit mono WAV\n"
    "file whose BIT stream plays best on a one-bit pin: NAME.wav in the current folder, or FILE\n"
    "with -o.\n"
    "\n"
    "  -m, --method NAME  compact (the default): speech and effects, few bytes\n"
    "                     hifi: music, noise-shaped pulse density, many bytes\n"
    "  -r, --rate HZ      the rate to prepare at (compact 11025, hifi 32000 unless given)\n"
    "      --fit BYTES    the method and rate with the highest fidelity whose stream fits BYTES\n"
    "                     (compact at 8000, 11025, 16000, 22050; hifi at 16000, 22050, 32000,\n"
    "                     44100 Hz; -m and -r narrow the choice)\n"
    "  -b, --board NAME   --fit the room a board leaves for a stream (uno, mega, ...)\n"
    "  -o, --output FILE  write to FILE (one input only)\n"
    "  -f, --force        replace an existing output (never the input itself)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "One line per input on standard error: method, rate, length, the stream's size and bytes a\n"
    "second, and the fidelity figure (1 is best). Exit status: 0 when every input was prepared,\n"
    "1 when one or more were not, 2 for a usage error.\n";

struct Options {
  std::optional<Method> method;
  std::optional<int> rate;
  std::optional<std::size_t> budget;
  std::string budget_from;  // how the budget was given, for the summary line
  std::optional<std::string> output;
  bool force = false;
  std::vector<std::string> inputs;
};

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

int usage_error(const std::string& what) {
  report_usage_error("brimlet-prepare", what);
  return USAGE;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A whole number from `low` to `high`, all of the text.
std::optional<std::uint64_t> parse_count(const char* text, std::uint64_t low, std::uint64_t high) {
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// The boards table: installed beside the program (../share/brimlet/), or where this build found it.
std::optional<std::vector<Board>> load_boards(std::string& where, std::string& error) {
  std::vector<fs::path> places;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back(self.parent_path().parent_path() / "share/brimlet/boards.tsv");
  places.emplace_back(BRIMLET_BOARDS_TABLE);
  for (const fs::path& place : places) {
    std::ifstream in(place);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    where = place.string();
    auto boards = parse_boards(text.str(), error);
    if (!boards) error = place.string() + ": " + error;
    return boards;
  }
  error = "no boards table (boards.tsv) beside the program nor at " BRIMLET_BOARDS_TABLE;
  return std::nullopt;
}

struct Candidate {
  Method method;
  int rate;
  std::vector<std::uint8_t> samples;
  Measured measured;
};

// A figure beats no figure; between equal figures the smaller stream wins.
bool better(const Candidate& a, const Candidate& b) {
  if (a.measured.fidelity.has_value() != b.measured.fidelity.has_value())
    return a.measured.fidelity.has_value();
  if (a.measured.fidelity && *a.measured.fidelity != *b.measured.fidelity)
    return *a.measured.fidelity > *b.measured.fidelity;
  return a.measured.stream_bytes < b.measured.stream_bytes;
}

fs::path output_of(const std::string& input, const Options& options) {
  if (options.output) return *options.output;
  return fs::path(input).filename().replace_extension(".wav");
}

bool prepare_one(const std::string& input, const Options& options) {
  auto fail = [&](const std::string& why) {
    say("brimlet-prepare: " + input + ": " + why);
    return false;
  };
  std::string error;
  const std::optional<Recording> recording = read_recording(input, error);
  if (!recording) return fail(error);

  std::vector<std::pair<Method, int>> tries;
  for (const MethodInfo& m : methods()) {
    if (options.method && *options.method != m.method) continue;
    if (!options.budget) {
      tries.emplace_back(m.method, options.rate.value_or(m.default_rate));
      if (!options.method) break;  // compact, unless another was asked for
    } else if (options.rate) {
      tries.emplace_back(m.method, *options.rate);
    } else {
      for (int rate : m.fit_rates) tries.emplace_back(m.method, rate);
    }
  }

  std::map<int, std::vector<float>> at_rate;
  std::map<int, BandEnergies> source_at_rate;
  std::optional<Candidate> best, smallest;
  std::size_t fitting = 0;
  for (const auto& [method, rate] : tries) {
    if (!at_rate.count(rate)) {
      at_rate[rate] = resample(recording->mono, recording->rate, rate);
      source_at_rate[rate] = band_energies(at_rate[rate], rate);
    }
    Candidate c{method, rate, prepare_samples(method, at_rate[rate], rate), {}};
    if (c.samples.empty())
      return fail("too short: less than one sample at " + grouped(static_cast<std::uint64_t>(rate)) + " Hz");
    if (c.samples.size() > MAX_SAMPLES)
      return fail("too long: " + grouped(c.samples.size()) + " samples at " +
                  grouped(static_cast<std::uint64_t>(rate)) + " Hz, more than the " +
                  grouped(MAX_SAMPLES) + " brimlet takes");
    c.measured = measure(c.samples, source_at_rate[rate]);
    if (!smallest || c.measured.stream_bytes < smallest->measured.stream_bytes) {
      smallest = Candidate{c.method, c.rate, {}, c.measured};
    }
    if (options.budget && c.measured.stream_bytes > *options.budget) continue;
    ++fitting;
    if (!best || better(c, *best)) best = std::move(c);
  }
  if (!best)
    return fail("no method and rate tried makes a stream of at most " + grouped(*options.budget) +
                " bytes" + options.budget_from + ": the smallest is " +
                grouped(smallest->measured.stream_bytes) + " bytes (" + info(smallest->method).name +
                " at " + grouped(static_cast<std::uint64_t>(smallest->rate)) + " Hz)");

  const fs::path output = output_of(input, options);
  const std::vector<std::uint8_t> wav = canonical_wav(best->samples, best->rate);
  if (!write_new_file(output, wav, options.force, {recording->device, recording->inode}, error))
    return fail("not written to " + output.string() + ": " + error);

  const Measured& m = best->measured;
  const auto rate = static_cast<std::uint64_t>(best->rate);
  std::string line = input + ": " + info(best->method).name + ", " + grouped(rate) + " Hz, " +
                     fixed(static_cast<double>(best->samples.size()) / static_cast<double>(rate), 2) +
                     " s, stream " + grouped(m.stream_bytes) + " bytes (" +
                     grouped((m.stream_bytes * rate + best->samples.size() / 2) / best->samples.size()) +
                     " bytes/s), fidelity " + (m.fidelity ? fixed(*m.fidelity, 3) : "none (the source does not vary)");
  if (options.budget)
    line += ", the best of " + std::to_string(fitting) + " of " + std::to_string(tries.size()) +
            " tried that fit " + grouped(*options.budget) + " bytes" + options.budget_from;
  say(line + " -> " + output.string());
  return true;
}

int run(int argc, char** argv) {
  static const option LONG_OPTIONS[] = {
      {"method", required_argument, nullptr, 'm'}, {"rate", required_argument, nullptr, 'r'},
      {"fit", required_argument, nullptr, 'F'},    {"board", required_argument, nullptr, 'b'},
      {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  Options options;
  std::optional<std::string> board;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":m:r:b:o:fhV", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'm':
        options.method = method_named(optarg);
        if (!options.method)
          return usage_error("--method is compact or hifi, not '" + std::string(optarg) + "'");
        break;
      case 'r': {
        const auto rate = parse_count(optarg, 1000, MAX_RATE);
        if (!rate)
          return usage_error("--rate takes a whole number of samples a second, 1000 to " +
                             std::to_string(MAX_RATE) + ", not '" + optarg + "'");
        options.rate = static_cast<int>(*rate);
        break;
      }
      case 'F': {
        const auto bytes = parse_count(optarg, 2, 1ULL << 40);
        if (!bytes) return usage_error("--fit takes a number of bytes, not '" + std::string(optarg) + "'");
        if (board) return usage_error("--fit and --board both set a budget: give one");
        options.budget = static_cast<std::size_t>(*bytes);
        break;
      }
      case 'b':
        if (options.budget) return usage_error("--fit and --board both set a budget: give one");
        board = optarg;
        break;
      case 'o':
        options.output = optarg;
        break;
      case 'f':
        options.force = true;
        break;
      case 'h':
        std::fputs(USAGE_TEXT, stdout);
        return std::fflush(stdout) == 0 ? PREPARED : NOT_PREPARED;
      case 'V':
        std::puts("brimlet-prepare " BRIMLET_VERSION);
        return std::fflush(stdout) == 0 ? PREPARED : NOT_PREPARED;
      case ':':
        return usage_error("option '" + option_named(argv, optopt) + "' needs a value");
      default:
        return usage_error("unknown option '" + option_named(argv, optopt) + "'");
    }
  }
  options.inputs.assign(argv + optind, argv + argc);
  if (options.inputs.empty()) return usage_error("no input given");
  if (options.output && options.inputs.size() > 1)
    return usage_error("-o takes one input, not " + std::to_string(options.inputs.size()));
  if (board) {
    std::string where, error;
    const auto boards = load_boards(where, error);
    if (!boards) return usage_error(error);
    std::string names;
    for (const Board& b : *boards) {
      if (b.name == *board) options.budget = b.stream_room;
      names += (names.empty() ? "" : ", ") + b.name;
    }
    if (!options.budget) return usage_error("no board '" + *board + "' in " + where + " (" + names + ")");
    options.budget_from = ", the room on " + *board;
  }

  remove_temporary_file_on_interrupt();
  bool all = true;
  for (const std::string& input : options.inputs) all = prepare_one(input, options) && all;
  return all ? PREPARED : NOT_PREPARED;
}

}  // namespace
}  // namespace brimlet::prepare

int main(int argc, char** argv) { return brimlet::prepare::run(argc, argv); }
