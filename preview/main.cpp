// brimlet-preview: plays BIT streams the way a one-bit player does, into WAV files any player
// opens, so a stream can be heard before it goes onto the device.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bit_stream.h"
#include "command_line.h"
#include "grouped.h"
#include "input.h"
#include "number.h"
#include "output.h"
#include "recording.h"
#include "report.h"
#include "shown_name.h"
#include "stream_gate.h"
#include "wav_render.h"

namespace brimlet::preview {
namespace {

using companion::answer_shared_option;
using companion::grouped;

// The exit statuses main passes on from run; the help text below states the same numbers, so the
// two change together.
constexpr int PREVIEWED = 0;
constexpr int NOT_PREVIEWED = 1;
constexpr int USAGE = 2;

constexpr const char* USAGE_TEXT =
    "Usage: brimlet-preview [options] FILE.BIT...\n"
    "Plays each BIT stream as a one-bit player does and writes it as a WAV file: to FILE with\n"
    "-o, otherwise to standard output (also -o -), which must then not be a terminal. A FILE.BIT\n"
    "of - reads the stream from standard input.\n"
    "\n"
    "The rate is that of the recording beside the stream, the *.wav in the same folder from\n"
    "which brimlet makes this name: its byte rate, since brimlet takes every byte as a sample.\n"
    "\n"
    "  -o, --output FILE  write the preview to FILE (one input only); FILE appears complete or\n"
    "                     not at all; - is standard output\n"
    "  -f, --force        replace an existing FILE (never the stream itself)\n"
    "  -r, --rate HZ      play at HZ samples a second, whatever the recording beside it says\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "One line per stream on standard error. Exit status: 0 when every stream was previewed,\n"
    "1 when one or more were not, 2 for a usage error.\n";

// Filled once by run, then read unchanged for each input.
struct Options {
  // Set only by -r, and then it outranks the rate of the recording beside the stream.
  std::optional<int> rate;
  // Unset and "-" both mean standard output.
  std::optional<std::string> output;
  bool force = false;
  std::vector<std::string> inputs;
};

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A name as a terminal may show it, as brimlet shows names: no escape sequence reaches it raw.
std::string shown_name(const std::string& name) {
  if (name == "-") return "standard input";
  // The buffer is as long as the name, so terminal_safe_name must not write more bytes than it is
  // given; the length it returns then cuts off the unused tail.
  std::string out(name.size(), '\0');
  out.resize(terminal_safe_name(name, out.data()));
  return out;
}

int usage_error(const std::string& what) {
  // Returns the exit status as well as reporting, so that run can end with `return
  // usage_error(...)`.
  companion::report_usage_error("brimlet-preview", what);
  return USAGE;
}

// One stream, start to finish. False when it was not previewed; the reason is on stderr.
bool preview_one(const std::string& input, const Options& options) {
  const std::string shown = shown_name(input);
  // Prints the reason and yields false, so every refusal below is one `return fail(...)`.
  auto fail = [&](const std::string& why) {
    say("brimlet-preview: " + shown + ": " + why);
    return false;
  };
  const bool to_file = options.output && *options.output != "-";
  // Handed both to the early check and to the writer, so that each can tell when the output is the
  // stream itself, which even --force must not replace.
  const std::optional<companion::FileIdentity> input_identity =
      companion::identity_of(input == "-" ? "/dev/stdin" : input);
  // Refused before the stream is read; the writer asks again at the end, for a race.
  if (to_file)
    if (const companion::Done ok = companion::check_new_file(*options.output, options.force, input_identity); !ok)
      return fail(shown_name(*options.output) + ": " + ok.why());

  // Checked as it is read, so that /dev/zero or a large file of anything else is never held.
  StreamGate gate;
  const companion::Done read_bytes =
      companion::read_input_chunks(input, [&](std::span<const std::uint8_t> chunk) { return gate.take(chunk); });
  // A failure here concerns the reading alone; whether the bytes make a BIT stream is settled by
  // read_stream on what the gate held.
  if (!read_bytes) return fail(read_bytes.why());
  const std::vector<std::uint8_t>& stream = gate.held();
  const auto read = read_stream(stream);
  if (const auto* fault = std::get_if<StreamFault>(&read))
    return fail("not a BIT stream: " + (gate.stopped_after_end() ? std::string("bytes after the end marker") : fault->what) +
                " at offset " + std::to_string(fault->offset));
  // The fault has returned above, so the summary is what `read` holds. This reference points into
  // `read`, as `stream` does into `gate`, so both must live to the end of the function.
  const StreamSummary& summary = std::get<StreamSummary>(read);
  const auto records = records_of(stream, summary);

  // Stays empty when there is no recording or its header cannot be read. Neither ends the preview
  // by itself: with -r the stream still plays, and without it the choice of rate below refuses.
  std::optional<RecordingFormat> format;
  // A stream on standard input has no folder, so no recording beside it.
  const std::optional<fs::path> recording =
      input == "-" ? std::nullopt : find_recording(input);
  if (recording) {
    auto read_recording = read_format(*recording);
    if (read_recording)
      format = *read_recording;
    else
      say(unreadable_warning(input, *recording, read_recording.why()));
  }
  // The rate comes from -r first, then from the recording's byte rate; with neither, the stream is
  // refused rather than played at a guess.
  int rate = 0;
  // Left empty with -r, so the closing line then gives no reason for the rate.
  std::string why_rate;
  if (options.rate) {
    rate = *options.rate;
  } else if (format && format->rate > 0) {
    // Bytes, not frames, a second: 44,100 frames of 4 bytes each give 176,400.
    rate = format->byte_rate();
    // Zero stands for a rate outside the played range. At 192,000 frames a second of 6 bytes the
    // exact rate is 1,152,000, which is refused with that number in the message, not lowered to
    // the limit.
    if (rate == 0)
      return fail("no sample rate a player plays: " + recording->string() + " gives a byte rate of " +
                  grouped(format->exact_byte_rate()) + " a second, beyond 1 to " + grouped(MAX_PLAYED_RATE) +
                  "; give the rate with --rate HZ");
    why_rate = rate_reason(*recording, *format);
  } else if (input == "-") {
    return fail("no sample rate: a stream on standard input has no recording beside it; give "
                "the rate with --rate HZ");
  } else {
    // A bare file name has no parent path; "." gives the message a folder to name.
    const fs::path folder = fs::path(input).has_parent_path() ? fs::path(input).parent_path() : ".";
    return fail("no sample rate: no readable recording in " + folder.string() +
                " whose output name is " + fs::path(input).filename().string() +
                "; give the rate with --rate HZ");
  }

  // Filled only when the stream matches the recording as it is now; otherwise stats_line says that
  // the time recorded is unknown.
  std::optional<Recorded> recorded;
  // Runs with -r too, since the recording still tells what the stream is made of. A format implies
  // a recording, so `*recording` holds here. Nothing in this block stops the preview: each finding
  // is only a warning.
  if (format) {
    const std::string warning = format_warning(input, *recording, *format);
    if (!warning.empty()) say(warning);
    // Three outcomes: the file cannot be read, the records differ, or they match. first_difference
    // counts from 0, so the message adds 1.
    const auto comparison = compare_with_stream(*recording, records);
    if (!comparison)
      say("brimlet-preview: warning: " + recording->string() + " cannot be read: " + comparison.why());
    else if (!comparison->matches)
      say("brimlet-preview: warning: " + input + " is not what brimlet makes of " +
          recording->string() + " as it is now (they part at record " +
          grouped(comparison->first_difference + 1) + "); the time recorded is unknown");
    else
      recorded = Recorded{format->taken(), comparison->cut, comparison->long_runs};
  }

  // The renderer is asked whether the preview fits before any output is begun, so a refusal leaves
  // the output alone.
  WavRenderer renderer(records, rate);
  if (!renderer.fits()) return fail(renderer.fits().why());
  // Holds the renderer by reference and draws the WAV from it piece by piece during the write, so
  // the renderer must outlive that call.
  const companion::ChunkSource chunks = [&renderer] { return renderer.next(); };
  const companion::Done written = to_file ? companion::write_new_file(*options.output, chunks, options.force, input_identity)
                                          : companion::write_standard_output(chunks);
  if (!written) return fail((to_file ? shown_name(*options.output) : "standard output") + ": " + written.why());
  // Comes last, so a stream's line of figures appears only after its write succeeded.
  say(stats_line(shown, summary, recorded, rate, why_rate));
  return true;
}

int run(int argc, char** argv) {
  // Each long name maps to its short letter, so one switch serves both forms. getopt_long needs
  // the closing row of zeros to find the end.
  static const option LONG_OPTIONS[] = {
      {"output", required_argument, nullptr, 'o'}, {"rate", required_argument, nullptr, 'r'},
      {"force", no_argument, nullptr, 'f'},        {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  Options options;
  // Silences getopt_long's own messages. The colon that opens the option string makes a missing
  // argument come back as ':' rather than '?'; both fall to the default case.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":o:r:fhV", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'o':
        // A repeated option overwrites the earlier value, so the last one counts.
        options.output = optarg;
        break;
      case 'f':
        options.force = true;
        break;
      case 'r': {
        // Whole numbers only, 1 to 1,000,000: a rate of a typo should not go unnoticed.
        const auto rate = companion::parse_count(optarg, 1, MAX_PLAYED_RATE);
        if (!rate)
          return usage_error("--rate takes a whole number of samples a second, 1 to 1000000, not '" +
                             std::string(optarg) + "'");
        // parse_count has kept the value within 1 to MAX_PLAYED_RATE, so it fits an int.
        options.rate = static_cast<int>(*rate);
        break;
      }
      default:  // -h, -V, and what getopt_long refuses
        // Returns at once, so later options and the inputs go unchecked.
        return answer_shared_option(c, argv, "brimlet-preview", USAGE_TEXT, BRIMLET_VERSION);
    }
  }
  options.inputs.assign(argv + optind, argv + argc);
  if (options.inputs.empty()) return usage_error("no BIT file given");
  // Several inputs without -o are accepted, and their previews follow one another on standard
  // output.
  if (options.output && options.inputs.size() > 1)
    return usage_error("-o takes one input, not " + std::to_string(options.inputs.size()));
  if ((!options.output || *options.output == "-") && isatty(STDOUT_FILENO))
    return usage_error("standard output is a terminal: give -o FILE.wav, or pipe it (| aplay)");

  // Comes before the loop, so it is in force before the first output is begun.
  companion::clean_up_on_ending_signals();
  bool all = true;
  // The call stands left of `&&` so that it runs even after a failure: when the second of three
  // streams fails, the third is still played and the status is 1.
  for (const std::string& input : options.inputs) all = preview_one(input, options) && all;
  return all ? PREVIEWED : NOT_PREVIEWED;
}

}  // namespace
}  // namespace brimlet::preview

int main(int argc, char** argv) { return brimlet::preview::run(argc, argv); }
