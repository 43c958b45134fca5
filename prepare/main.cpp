// brimlet-prepare: makes, from any recording, the 8-bit mono WAV file whose BIT stream plays best
// on a one-bit pin, and says how well it plays.
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file.h"
#include "bit_format.h"
#include "boards.h"
#include "choice.h"
#include "command_line.h"
#include "grouped.h"
#include "input_name.h"
#include "methods.h"
#include "number.h"
#include "output.h"
#include "output_name.h"
#include "shown_name.h"
#include "wav.h"

namespace brimlet::prepare {
namespace {

namespace fs = std::filesystem;

// These must agree with the help text and with answer_shared_option, which returns 0, 1 and 2 as
// plain numbers.
constexpr int PREPARED = 0;
constexpr int NOT_PREPARED = 1;
constexpr int USAGE = 2;

// The rates come from the methods' own table, so the help cannot tell of other ones.
std::string usage_text() {
  std::string defaults, fits;
  for (const MethodInfo& m : methods()) {
    if (!defaults.empty()) defaults += ", ";
    defaults += std::string(m.name) + " " + std::to_string(m.default_rate);
    if (!fits.empty()) fits += "; ";
    fits += std::string(m.name) + " at";
    for (std::size_t k = 0; k < m.fit_rates.size(); ++k)
      fits += (k == 0 ? " " : ", ") + std::to_string(m.fit_rates[k]);
  }
  return "Usage: brimlet-prepare [options] INPUT...\n"
         "Makes from each recording (WAV, FLAC, Ogg, MP3: what libsndfile reads) the 8-bit mono WAV\n"
         "file whose BIT stream plays best on a one-bit pin: NAME.wav in the current folder, or FILE\n"
         "with -o. An INPUT of - is standard input; -o - writes to standard output.\n"
         "\n"
         "  -m, --method NAME  compact (the default): speech and effects, few bytes\n"
         "                     dense: speech, a few thousand toggles a second where they\n"
         "                     help most, bytes between compact's and hifi's\n"
         "                     hifi: music, noise-shaped pulse density, many bytes\n"
         "  -r, --rate HZ      the rate to prepare at (" + defaults + " unless given)\n"
         "      --content KIND speech (the default): judged by STOI\n"
         "                     music: judged by the mean of NCM and STOI\n"
         "      --fit BYTES    the cheapest method and rate within 0.02 of the best score whose\n"
         "                     stream fits BYTES\n"
         "                     (" + fits + " Hz;\n"
         "                     -m and -r narrow the choice)\n"
         "  -b, --board NAME   --fit the room a board leaves for a stream (uno, mega, ...)\n"
         "  -o, --output FILE  write to FILE (one input only); - is standard output\n"
         "  -f, --force        replace an existing output (never the input itself)\n"
         "  -h, --help         show this help and exit\n"
         "  -V, --version      show the version and exit\n"
         "\n"
         "One line per input on standard error: method, rate, length, the stream's size and bytes a\n"
         "second, STOI and NCM (0 to 1, 1 is best) and what plays in the pauses (dB below the rest).\n"
         "Exit status: 0 when every input was prepared, 1 when one or more were not, 2 for a usage\n"
         "error.\n";
}

using companion::grouped;

// What the command line sets, the same for each input. With `output` unset, the output's name is
// derived from the input's. A board has no field here, because run turns it into a budget within
// `choices`.
struct Options {
  Choices choices;
  std::optional<std::string> output;
  bool force = false;
  std::vector<std::string> inputs;
};

// Work that runs long says on a terminal how far it has got, in one line rewritten in place and
// wiped before anything else is said. A pipe or a file keeps every byte written to it, so there it
// says nothing: what a script reads stays the lines it always was.
class ProgressLine {
 public:
  void on_terminal(bool yes) { terminal_ = yes; }
  // From now, work shorter than SHOWN_AFTER shows nothing.
  void begin() { started_ = std::chrono::steady_clock::now(); }
  void show(const std::string& text) {
    if (!terminal_ || std::chrono::steady_clock::now() - started_ < SHOWN_AFTER) return;
    wipe_to(text.size());
    std::fprintf(stderr, "%s", text.c_str());
    std::fflush(stderr);
    shown_ = text.size();
  }
  // Spaces rather than a terminal's erase sequence, which not every terminal knows.
  void clear() {
    if (shown_ == 0) return;
    wipe_to(0);
    std::fflush(stderr);
    shown_ = 0;
  }

 private:
  static constexpr std::chrono::seconds SHOWN_AFTER{2};
  // Back to the line's start with what is shown beyond `keep` characters blanked.
  void wipe_to(std::size_t keep) const {
    if (shown_ > keep) std::fprintf(stderr, "\r%s", std::string(shown_, ' ').c_str());
    std::fputc('\r', stderr);
  }

  bool terminal_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::size_t shown_ = 0;
};
ProgressLine progress;

void say(const std::string& line) {
  progress.clear();
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A name as a terminal may show it: no escape sequence of a file's name reaches it raw.
std::string shown(const std::string& name) {
  if (name == "-") return "standard input";
  std::string out(name.size(), '\0');
  out.resize(terminal_safe_name(name, out.data()));
  return out;
}

// A default output (NAME.wav beside where it runs) whose brimlet output name another recording
// in that folder already has: brimlet would make one stream of the two, and the unprepared one
// might win.
std::optional<std::string> twin_of(const std::string& output) {
  const std::string stream = output_name(output);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(".", ec)) {
    const std::string name = entry.path().filename().string();
    if (name != output && is_input_name(name) && output_name(name) == stream) return name;
  }
  return std::nullopt;
}

int usage_error(const std::string& what) {
  companion::report_usage_error("brimlet-prepare", what);
  return USAGE;
}

// The boards table: installed beside the program (../share/brimlet/), or where this build found it.
companion::Outcome<std::vector<Board>> load_boards(std::string& where) {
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
    auto boards = parse_boards(text.str());
    if (!boards) return companion::Failure{place.string() + ": " + boards.why()};
    return boards;
  }
  return companion::Failure{"no boards table (boards.tsv) beside the program nor at " BRIMLET_BOARDS_TABLE};
}

// The output names written in this run, each by the file it became: two inputs of one name
// never replace each other.
struct Written {
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
};

bool prepare_one(const std::string& input, const Options& options, Written& written_here) {
  auto fail = [&](const std::string& why) {
    say("brimlet-prepare: " + shown(input) + ": " + why);
    return false;
  };
  const bool to_standard_output = options.output && *options.output == "-";
  const std::string output = options.output ? *options.output : prepared_name(input == "-" ? "standard-input" : input);
  const std::string shown_output = to_standard_output ? "standard output" : shown(output);
  auto not_written = [&](const std::string& why) { return fail("not written to " + shown_output + ": " + why); };
  if (!to_standard_output) {
    // Refused before minutes of work; the writer asks again at the end, for a race.
    if (const auto done_before = companion::identity_of(output);
        done_before && written_here.files.count({done_before->device, done_before->file}))
      return not_written("written from another input in this run; name each output with -o");
    const std::optional<companion::FileIdentity> input_identity =
        input == "-" ? std::nullopt : companion::identity_of(input);
    if (const companion::Done ok = companion::check_new_file(output, options.force, input_identity); !ok)
      return not_written(ok.why());
    if (!options.output)
      if (const auto twin = twin_of(output))
        return not_written("brimlet would make one " + output_name(output) + " of " + shown(output) + " and " +
                           shown(*twin) + " beside it; name the output with -o");
  }

  std::size_t skipped = 0;
  std::vector<Try> tried = tries(options.choices);
  const auto recording = read_recording(input, [&](const RecordingHeader& header) -> companion::Done {
    auto kept = makeable_tries(tried, header.frames, header.rate, options.choices, skipped);
    if (!kept) return companion::Failure{kept.why()};
    tried = *kept;
    return {};
  });
  if (!recording) return fail(recording.why());
  if (recording->cut_short)
    say("brimlet-prepare: warning: " + shown(input) + " is cut short: its header promises more than it holds; the " +
        grouped(recording->mono.size()) + (recording->mono.size() == 1 ? " frame" : " frames") + " it holds are prepared");

  const auto at_rate = [&](int rate) { return resample(recording->mono, recording->rate, rate); };
  progress.begin();
  auto best = prepare_best(tried, options.choices, at_rate, [&](const Try& next, std::size_t before, std::size_t of) {
    progress.show("brimlet-prepare: trying " + std::to_string(before + 1) + " of " + std::to_string(of) + ": " +
                  info(next.method).name + " at " + grouped(static_cast<std::uint64_t>(next.rate)) + " Hz");
  });
  if (!best) return fail(best.why());
  best->skipped += skipped;

  const std::vector<std::uint8_t> wav = companion::canonical_wav(best->samples, best->rate);
  const companion::Done written =
      to_standard_output ? companion::write_standard_output(wav)
                         : companion::write_new_file(output, wav, options.force, recording->identity);
  if (!written) return not_written(written.why());
  if (!to_standard_output)
    if (const auto made = companion::identity_of(output)) written_here.files.insert({made->device, made->file});
  say(summary_line(shown(input), *best, options.choices, shown_output));
  return true;
}

// A recording too long for the memory there is ends as a failure of its own, not of the run.
bool prepare_guarded(const std::string& input, const Options& options, Written& written_here) {
  try {
    return prepare_one(input, options, written_here);
  } catch (const std::bad_alloc&) {
    say("brimlet-prepare: " + shown(input) + ": not enough memory to prepare it");
    return false;
  }
}

int run(int argc, char** argv) {
  static const option LONG_OPTIONS[] = {
      {"method", required_argument, nullptr, 'm'}, {"rate", required_argument, nullptr, 'r'},
      {"fit", required_argument, nullptr, 'F'},    {"board", required_argument, nullptr, 'b'},
      {"content", required_argument, nullptr, 'C'},
      {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  Options options;
  std::optional<std::string> board;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":m:r:b:o:fhV", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'm':
        options.choices.method = method_named(optarg);
        if (!options.choices.method)
          return usage_error("--method is compact, dense or hifi, not '" + std::string(optarg) + "'");
        break;
      case 'r': {
        const auto rate = companion::parse_count(optarg, 1000, MAX_RATE);
        if (!rate)
          return usage_error("--rate takes a whole number of samples a second, 1000 to " +
                             std::to_string(MAX_RATE) + ", not '" + optarg + "'");
        options.choices.rate = static_cast<int>(*rate);
        break;
      }
      case 'F': {
        const auto bytes = companion::parse_count(optarg, 2, 1ULL << 40);
        if (!bytes) return usage_error("--fit takes a number of bytes, not '" + std::string(optarg) + "'");
        if (board) return usage_error("--fit and --board both set a budget: give one");
        options.choices.budget = static_cast<std::size_t>(*bytes);
        break;
      }
      case 'b':
        if (options.choices.budget) return usage_error("--fit and --board both set a budget: give one");
        board = optarg;
        break;
      case 'C': {
        const auto content = content_named(optarg);
        if (!content) return usage_error("--content is speech or music, not '" + std::string(optarg) + "'");
        options.choices.content = *content;
        break;
      }
      case 'o':
        options.output = optarg;
        break;
      case 'f':
        options.force = true;
        break;
      default:  // -h, -V, and what getopt_long refuses
        return companion::answer_shared_option(c, argv, "brimlet-prepare", usage_text().c_str(), BRIMLET_VERSION);
    }
  }
  options.inputs.assign(argv + optind, argv + argc);
  if (options.inputs.empty()) return usage_error("no input given");
  if (options.output && options.inputs.size() > 1)
    return usage_error("-o takes one input, not " + std::to_string(options.inputs.size()));
  if (options.output && *options.output == "-" && isatty(STDOUT_FILENO))
    return usage_error("standard output is a terminal: give -o FILE.wav, or pipe it");
  if (board) {
    std::string where;
    const auto boards = load_boards(where);
    if (!boards) return usage_error(boards.why());
    std::string names;
    for (const Board& b : *boards) {
      if (b.name == *board) options.choices.budget = b.stream_room;
      names += (names.empty() ? "" : ", ") + b.name;
    }
    if (!options.choices.budget)
      return usage_error("no board '" + *board + "' in " + where + " (" + names + ")");
    options.choices.budget_from = ", the room on " + *board;
  }

  progress.on_terminal(isatty(STDERR_FILENO) == 1);
  companion::clean_up_on_ending_signals();
  bool all = true;
  Written written_here;
  for (const std::string& input : options.inputs) all = prepare_guarded(input, options, written_here) && all;
  return all ? PREPARED : NOT_PREPARED;
}

}  // namespace
}  // namespace brimlet::prepare

int main(int argc, char** argv) { return brimlet::prepare::run(argc, argv); }
