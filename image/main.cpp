// brimlet-image: a BIT stream written into a board's prebuilt player, as the .uf2 a Pico takes on
// its USB drive or the .hex avrdude flashes into an AVR board. Nothing is compiled: the player is
// built once, at package time, and the stream and its rate are data (board_image.h).
#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board_image.h"
#include "board_table.h"
#include "command_line.h"
#include "input.h"
#include "number.h"
#include "output.h"
#include "recording_beside.h"
#include "sketch_files.h"
#include "wav.h"

namespace brimlet::image {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "brimlet-image";
// Whatever stops run() before it reads the stream is USAGE, a missing boards table or recording
// included. NOT_WRITTEN begins with reading the stream; after that only a sketch left without a
// name is still USAGE.
constexpr int WRITTEN = 0, NOT_WRITTEN = 1, USAGE = 2;
// The rates the players' builds take: nine digits at most.
constexpr std::uint64_t MAX_RATE = 999'999'999;

std::string usage_text() {
  return "Usage: brimlet-image --board NAME [--rate HZ] [-o FILE] [--force] SONG.BIT\n"
         "       brimlet-image --sketch [--name NAME] [-o DIR] [--force] SONG.BIT\n"
         "Writes the stream SONG.BIT into the prebuilt player of the board NAME (a row of the\n"
         "boards table: uno, mega, attiny85, pico), as SONG.uf2 for a Pico or SONG.hex for an\n"
         "AVR board, with nothing to compile. Then says how the file reaches the board.\n"
         "With --sketch, writes instead the two files an Arduino sketch needs to play it with the\n"
         "BrimletPlayer library, NAME.h and NAME.S, into the current folder (the sketch's).\n"
         "\n"
         "  -b, --board NAME  the board to play on\n"
         "  -r, --rate HZ     the stream's sample rate; by default the rate of the recording\n"
         "                    beside it (SONG.wav, its bytes a second), which must then be there\n"
         "  -o, --output FILE the file to write, ending in .uf2 or .hex as the board takes\n"
         "                    (default: the stream's name with that ending); with --sketch,\n"
         "                    the folder to write the two files in\n"
         "  -f, --force       replace an existing output\n"
         "  -s, --sketch      write NAME.h and NAME.S for a sketch (no board, no rate)\n"
         "  -n, --name NAME   their name (default: the stream's, in lower case; the sketch plays\n"
         "                    it as NAME in upper case)\n"
         "      --data DIR    the folder of boards.tsv and images/ (default: ../share/brimlet\n"
         "                    beside the program, else the program's own folder)\n"
         "  -h, --help        show this help and exit\n"
         "  -V, --version     show the version and exit\n"
         "\n"
         "Exit status: 0 when the file was written, 1 when it was not (a stream that is not one,\n"
         "a rate the player cannot keep, a stream larger than the room, no prebuilt image, an\n"
         "existing output), 2 for a usage error.\n";
}

// Reports go to stderr, the success lines too.
void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Returns the status so that a caller can report and leave in one statement.
int usage_error(const std::string& what) {
  companion::report_usage_error(PROGRAM, what);
  return USAGE;
}

// The folder of boards.tsv and images/: the one given, else installed beside the program, else the
// program's own folder (the Windows zip, and the build directory).
std::optional<fs::path> data_folder(const std::optional<std::string>& given) {
  // A given folder is not checked here; if it holds no boards.tsv, reading the table in run()
  // reports that with the path.
  if (given) return fs::path(*given);
  const std::string self = companion::program_folder();
  if (self.empty()) return std::nullopt;
  std::error_code ec;
  // The installed place is tried first and wins when both hold a boards.tsv. The error_code
  // overload makes a place that cannot be examined count as not there instead of throwing.
  for (const fs::path& place : {fs::path(self) / ".." / "share" / "brimlet", fs::path(self)}) {
    if (fs::is_regular_file(place / "boards.tsv", ec)) return place;
  }
  return std::nullopt;
}

// The stream's rate from the recording beside it: brimlet takes every byte after the header as a
// sample, so a recording's rate in bytes a second, for the encodings whose bytes are samples.
companion::Outcome<std::uint64_t> rate_beside(const std::string& stream) {
  const auto recording = companion::find_recording(fs::path(stream));
  if (!recording) return companion::Failure{"no recording beside it to take the rate from: give --rate"};
  const auto bytes = companion::read_whole_input(recording->string());
  if (!bytes) return companion::Failure{recording->string() + ": " + bytes.why() + ": give --rate"};
  const auto layout = companion::walk_wav_chunks(*bytes, bytes->size());
  // A zero rate or block would make the product below 0, so both are refused along with a layout
  // that could not be walked. why() is asked only in that last case, as a success has no reason to
  // give.
  if (!layout || layout->rate <= 0 || layout->block == 0) {
    return companion::Failure{recording->string() + ": its rate cannot be read" +
                              (layout ? std::string() : " (" + layout.why() + ")") + ": give --rate"};
  }
  namespace st = companion::subtype;
  const std::uint32_t s = layout->subtype;
  if (s != st::PCM_S8 && s != st::PCM_U8 && s != st::PCM_16 && s != st::PCM_24 && s != st::PCM_32 &&
      s != st::FLOAT && s != st::DOUBLE) {
    return companion::Failure{recording->string() + ": its samples are compressed, so its bytes a second are not " +
                              "the stream's rate: give --rate"};
  }
  // Rate times block is bytes a second: 44,100 Hz with 4-byte blocks (16-bit stereo) gives
  // 176,400. The cast comes first so that the product is worked out in 64 bits.
  return static_cast<std::uint64_t>(layout->rate) * layout->block;
}

// Folds only the name to lower case, so kind must come in lower case, as image_kind gives it:
// SONG.HEX ends in hex. A bare hex, without the dot, does not.
bool ends_in(const std::string& name, const std::string& kind) {
  const std::string ending = "." + kind;
  if (name.size() < ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char c = name[name.size() - ending.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

// --sketch: the stream as NAME.S and NAME.h in `folder`, the assembler data first, so that a
// header never names data that is not there.
int write_sketch(const std::string& stream_name, const std::optional<std::string>& name, const std::string& folder,
                 bool force) {
  companion::clean_up_on_ending_signals();
  const auto stream = companion::read_whole_input(stream_name);
  if (!stream) {
    say(std::string(PROGRAM) + ": " + stream_name + ": " + stream.why());
    return NOT_WRITTEN;
  }
  // An empty name tells sketch_files to use the stream's stem. run() has already demanded --name
  // for standard input, whose - would otherwise become the name _.
  const auto files = sketch_files(stream_name, *stream, name ? *name : std::string());
  // The one failure of sketch_files is a name that comes out empty, which --name cures, hence a
  // usage error.
  if (!files) return usage_error(files.why());
  // Standard input has no path to identify, so write_new_file then gets no identity.
  const auto identity = stream_name == "-" ? std::nullopt : companion::identity_of(stream_name);
  // The pairs hold pointers, so the contents are not copied into the list. A failure at .S returns
  // before .h is tried.
  for (const auto& [ending, bytes] : {std::pair{".S", &files->assembly}, std::pair{".h", &files->header}}) {
    const std::string out = (fs::path(folder) / (files->name + ending)).string();
    const companion::Done done = companion::write_new_file(out, *bytes, force, identity);
    if (!done) {
      say(std::string(PROGRAM) + ": " + stream_name + ": not written to " + out + ": " + done.why());
      return NOT_WRITTEN;
    }
  }
  say(std::string(PROGRAM) + ": " + files->name + ".h and " + files->name + ".S: play it with player.play(" +
      files->symbol + ")");
  return WRITTEN;
}

// Settles first what the command line and the boards table decide, then reads the stream and the
// prebuilt image, builds the whole file in memory and writes it last, so a refused stream or rate
// never touches the output. With --sketch it branches off to write_sketch before any board is
// looked up.
int run(int argc, char** argv) {
  static const option LONG_OPTIONS[] = {
      {"board", required_argument, nullptr, 'b'}, {"rate", required_argument, nullptr, 'r'},
      {"output", required_argument, nullptr, 'o'}, {"force", no_argument, nullptr, 'f'},
      {"data", required_argument, nullptr, 'D'},  {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},     {"sketch", no_argument, nullptr, 's'},
      {"name", required_argument, nullptr, 'n'},  {nullptr, 0, nullptr, 0}};
  std::optional<std::string> board_name, output, data, sketch_name;
  std::optional<std::uint64_t> rate;
  bool force = false, sketch = false;
  // Silences getopt's own messages. The colon that opens the short options makes a missing
  // argument come back as ':' rather than '?', so that answer_shared_option can tell the two
  // apart.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":b:r:o:fsn:hV", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 's':
        sketch = true;
        break;
      case 'n':
        sketch_name = optarg;
        break;
      case 'b':
        board_name = optarg;
        break;
      case 'r':
        rate = companion::parse_count(optarg, 1, MAX_RATE);
        if (!rate) return usage_error("--rate takes the stream's sample rate in Hz, a whole number, not '" +
                                      std::string(optarg) + "'");
        break;
      case 'o':
        output = optarg;
        break;
      case 'f':
        force = true;
        break;
      // --data has no short form: D is not among the short options, so -D ends up in default.
      case 'D':
        data = optarg;
        break;
      default:  // -h, -V, and what getopt_long refuses
        // Leaves at once, so --help answers even when later arguments are wrong; a bad --rate
        // before it is reported first.
        return companion::answer_shared_option(c, argv, PROGRAM, usage_text().c_str(), BRIMLET_VERSION);
    }
  }
  // After the loop optind is the first argument that is not an option, so the difference counts
  // the streams.
  if (argc - optind != 1) {
    return usage_error(argc == optind ? "no stream given" : "one stream at a time, not " + std::to_string(argc - optind));
  }
  const std::string stream_name = argv[optind];
  if (sketch) {
    // An option without effect in this mode is refused rather than ignored, as --name is further
    // down without --sketch.
    if (board_name || rate || data) return usage_error("--sketch takes no board, rate or data: the sketch's build has them");
    if (stream_name == "-" && !sketch_name) return usage_error("a stream from standard input needs --name NAME");
    // Here -o names a folder, not a file, and the current one is the default.
    return write_sketch(stream_name, sketch_name, output ? *output : ".", force);
  }
  if (sketch_name) return usage_error("--name is for --sketch");
  if (!board_name) return usage_error("give the board: --board NAME");

  const auto folder = data_folder(data);
  if (!folder) return usage_error("no boards table (boards.tsv) beside the program: give --data DIR");
  const fs::path table = *folder / "boards.tsv";
  const auto table_text = companion::read_whole_input(table.string());
  if (!table_text) return usage_error(table.string() + ": " + table_text.why());
  // The view looks into table_text's bytes without copying them, so table_text has to outlive the
  // parse.
  const auto boards = companion::parse_boards(
      std::string_view(reinterpret_cast<const char*>(table_text->data()), table_text->size()));
  if (!boards) return usage_error(table.string() + ": " + boards.why());
  const auto board = companion::find_board(*boards, *board_name);
  if (!board) return usage_error(board.why());

  const std::string kind = image_kind(*board);
  // Comes before the name is made, because - has no stem to build one from.
  if (!output && stream_name == "-") return usage_error("a stream from standard input needs -o FILE");
  const std::string out_name = output ? *output : image_file_name(stream_name, *board);
  // A name made by image_file_name passes; this is for -o. For a Pico, -o song.hex is refused and
  // song.uf2 suggested.
  if (!ends_in(out_name, kind)) {
    return usage_error("the " + board->name + " takes a ." + kind + " file: name the output " +
                       image_file_name(out_name, *board));
  }
  // An explicit --rate wins, and the recording beside the stream is then not looked for at all.
  if (!rate) {
    if (stream_name == "-") return usage_error("a stream from standard input needs --rate HZ");
    const auto beside = rate_beside(stream_name);
    if (!beside) return usage_error(stream_name + ": " + beside.why());
    rate = *beside;
  }

  companion::clean_up_on_ending_signals();
  const auto stream = companion::read_whole_input(stream_name);
  if (!stream) {
    say(std::string(PROGRAM) + ": " + stream_name + ": " + stream.why());
    return NOT_WRITTEN;
  }
  const fs::path image_path = *folder / "images" / prebuilt_name(*board);
  const auto prebuilt = companion::read_whole_input(image_path.string());
  if (!prebuilt) {
    say(std::string(PROGRAM) + ": no prebuilt player for the " + board->name + ": " + image_path.string() + ": " +
        prebuilt.why());
    return NOT_WRITTEN;
  }
  const auto written = write_board_image(*board, *prebuilt, *stream, *rate);
  if (!written) {
    say(std::string(PROGRAM) + ": " + stream_name + ": " + written.why());
    return NOT_WRITTEN;
  }
  const auto identity = stream_name == "-" ? std::nullopt : companion::identity_of(stream_name);
  const companion::Done done = companion::write_new_file(out_name, written->file, force, identity);
  if (!done) {
    say(std::string(PROGRAM) + ": " + stream_name + ": not written to " + out_name + ": " + done.why());
    return NOT_WRITTEN;
  }
  char played[64];
  // The rate really played is the clock divided by the timer's cycles, and can differ from the one
  // asked for: 16 MHz over 363 cycles is 44,077.135 Hz, against 44,100 wanted. The casts keep the
  // fraction, which a division of integers would drop.
  std::snprintf(played, sizeof played, "%.3f", static_cast<double>(board->clock_hz) / static_cast<double>(written->timer.cycles));
  say(std::string(PROGRAM) + ": " + out_name + ": " + stream_name + " (" + std::to_string(stream->size()) + " of " +
      std::to_string(written->room) + " bytes) on the " + board->name + " at " + std::to_string(*rate) +
      " Hz, played at " + played + " Hz");
  // fputs adds no newline, so flash_instructions has to end its own lines.
  std::fputs(flash_instructions(*board, out_name).c_str(), stderr);
  return WRITTEN;
}

}  // namespace
}  // namespace brimlet::image

int main(int argc, char** argv) { return brimlet::image::run(argc, argv); }
