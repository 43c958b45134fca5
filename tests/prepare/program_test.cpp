// brimlet-prepare run as a user runs it: recordings of every kind made by sox on the spot, the
// prepared files checked against what brimlet expects, then converted by the built brimlet and
// previewed, and every refusal checked for what it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>

#include "bit_format.h"
#include "bit_stream.h"
#include "measure.h"
#include "wav.h"
#include "stream_render.h"
#include "files.h"
#include "pitch.h"
#include "prepare_prerequisites.h"
#include "run.h"
#include "tmpfs.h"

namespace brimlet::test {
namespace {

// Runs the program with dir as its working directory, so relative names in args, and an output
// given no -o, land there.
RunResult prepare(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> command{prepare_binary()};
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, dir);
}

// -R keeps sox's random numbers the same from run to run and -D turns dither off, so a recording
// comes out alike each time. Failure is returned, not asserted, because one caller tolerates it
// for MP3.
bool sox(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> command{"sox", "-R", "-D"};
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, dir).exit_code == 0;
}

// The null check comes first because building a path from a null pointer is undefined; the
// exception makes the calling test fail with the variable's name.
fs::path example(const std::string& name) {
  const char* examples = std::getenv("BRIMLET_EXAMPLES");
  if (examples == nullptr) throw std::runtime_error("BRIMLET_EXAMPLES is not set");
  return fs::path(examples) / name;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The commas must go first: std::stoull stops at the first character that is no digit, so "11,025"
// would be read as 11.
std::uint64_t number(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  return std::stoull(text);
}

// What the summary line says of one input.
struct Summary {
  std::string method;
  std::uint64_t rate = 0, bytes = 0;
  double stoi = -2, ncm = -2;
};

Summary summary_of(const std::string& err) {
  static const std::regex line(
      R"(: (compact|dense|hifi), ([0-9,]+) Hz, [0-9.]+ s, stream ([0-9,]+) bytes \([0-9,]+ bytes/s\), STOI ([-0-9.]+), NCM ([0-9.]+), pauses (-[0-9.]+ dB|none))");
  std::smatch m;
  if (!std::regex_search(err, m, line)) throw std::runtime_error("no summary line in: " + err);
  return {m[1], number(m[2]), number(m[3]), std::stod(m[4]), std::stod(m[5])};
}

// A prepared file is a canonical 8-bit mono WAV of `samples` samples at `rate`, holding only the
// method's values, whose stream plays every one of them.
void expect_prepared(const fs::path& file, std::uint64_t samples, std::uint32_t rate) {
  const Bytes w = read_file(file);
  ASSERT_EQ(w.size(), HEADER_SIZE + samples);
  Bytes header(w.begin(), w.begin() + HEADER_SIZE);
  const Bytes canonical = companion::canonical_wav(Bytes(samples, 0x80), static_cast<int>(rate));
  EXPECT_EQ(header, Bytes(canonical.begin(), canonical.begin() + HEADER_SIZE));
  const Bytes body(w.begin() + HEADER_SIZE, w.end());
  std::set<std::uint8_t> values(body.begin(), body.end());
  for (std::uint8_t v : values) EXPECT_TRUE(v == 0x80 || v == 0x00 || v == 0xFF || v == 0xFE) << int(v);
  const Bytes stream = brimlet::stream_of(body);
  EXPECT_EQ(played_length(std::span(stream).first(stream.size() - 2)), samples);
}

// Frames after a rate change, rounded to the nearest: half the divisor is added before the integer
// division. 8,000 frames from 16,000 to 11,025 Hz are 5,512.5, and 88,208,000 / 16,000 gives
// 5,513. Multiplying first keeps the fraction until the end; from must not be zero.
std::uint64_t resampled(std::uint64_t frames, std::uint64_t from, std::uint64_t to) {
  return (frames * to + from / 2) / from;
}

// An 8-bit mono recording at 8,000 Hz of a 440 Hz tone with a LIST chunk before its samples.
Bytes with_list_chunk(std::size_t frames) {
  Bytes samples;
  // A square wave of 18 samples a period is 8,000 / 18 = 444.4 Hz, which still lies within the 5
  // Hz allowed around 440 where the pitch is checked.
  for (std::size_t n = 0; n < frames; ++n) samples.push_back(n % 18 < 9 ? 0xC0 : 0x40);
  Bytes w = wav(samples);
  // Twenty bytes: the chunk's name and size, then the 12 bytes that size counts, "INFO" and an
  // empty ISFT entry.
  const Bytes list = {'L', 'I', 'S', 'T', 12, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0, 0, 0};
  // Offset 36 is where the data chunk starts, after 12 bytes of RIFF header and 24 of fmt chunk.
  // The samples move from 44 to 64, so a reader that assumes a 44-byte header would take the LIST
  // bytes for sound.
  w.insert(w.begin() + 36, list.begin(), list.end());
  // The RIFF size counts what follows its own first 8 bytes, so it has to grow with the insertion:
  // for 8,000 samples it is 8,064 - 8 = 8,056, stored low byte first.
  const auto riff = static_cast<std::uint32_t>(w.size() - 8);
  for (int k = 0; k < 4; ++k) w[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(riff >> (8 * k));
  return w;
}

TEST(Prepare, EveryInputFormatIsReadAndComesOutWhole) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(SOX);
  TempDir dir;
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "22050", "-b", "16", "-c", "1", "tone.wav", "synth", "1", "sine", "440", "gain", "-3"}));
  const struct {
    const char* name;
    std::vector<std::string> sox_args;  // from tone.wav; empty: written by the test
    std::uint64_t frames, rate;
  } rows[] = {
      {"tone.flac", {"tone.wav", "tone.flac"}, 22050, 22050},
      {"tone24.wav", {"tone.wav", "-b", "24", "tone24.wav"}, 22050, 22050},
      {"float.wav", {"tone.wav", "-e", "floating-point", "-b", "32", "float.wav"}, 22050, 22050},
      {"stereo.wav", {"tone.wav", "-c", "2", "stereo.wav"}, 22050, 22050},
      {"rate48k.wav", {"tone.wav", "-r", "48000", "rate48k.wav"}, 48000, 48000},
      {"list.wav", {}, 8000, 8000},
      {"tone.mp3", {"tone.wav", "tone.mp3"}, 0, 22050},
  };
  write_file(dir / "list.wav", with_list_chunk(8000));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.sox_args.empty() && !sox(dir.path(), row.sox_args)) {
      if (std::string(row.name) == "tone.mp3") {
        std::cout << "sox cannot write MP3 here (Debian's libsox-fmt-mp3: tools/prerequisites install prepare); the MP3 case is left out\n";
        continue;
      }
      FAIL() << "sox could not make it";
    }
    const RunResult r = prepare(dir.path(), {"-r", "11025", "-o", "out.wav", row.name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Summary s = summary_of(r.err);
    EXPECT_EQ(s.method, "compact");
    EXPECT_EQ(s.rate, 11025u);
    const Bytes out = read_file(dir / "out.wav");
    if (row.frames > 0) {
      expect_prepared(dir / "out.wav", resampled(row.frames, row.rate, 11025), 11025);
    } else {
      // MP3 decoders pad the start: the length is the decoder's, close to the second.
      expect_prepared(dir / "out.wav", out.size() - HEADER_SIZE, 11025);
      EXPECT_NEAR(static_cast<double>(out.size() - HEADER_SIZE), 11025, 11025 * 0.1);
    }
    // Whatever the pin toggles, the 440 Hz tone is where its power is.
    std::vector<double> played;
    for (std::size_t n = HEADER_SIZE; n < out.size(); ++n) played.push_back(level_of(out[n]) == ONE ? 1.0 : -1.0);
    EXPECT_NEAR(strongest_frequency<double>(played, 11025, 50, 4000, 1), 440, 5);
    fs::remove(dir / "out.wav");
  }
}

TEST(Prepare, BrimletConvertsItWholeAndThePreviewReportsNothingCut) {
  SKIP_UNLESS(PREPARE);
  TempDir dir, work;
  for (const char* method : {"compact", "dense", "hifi"}) {
    SCOPED_TRACE(method);
    const RunResult r = prepare(work.path(), {"-m", method, "--force", "-o", (dir / "speech.wav").string(),
                                              example("speech.wav").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, example("speech.wav").string() + ": " + method + ", ")) << r.err;
    const Summary s = summary_of(r.err);
    // 37,776 frames at 11,025 Hz, at the method's rate.
    expect_prepared(dir / "speech.wav", resampled(37776, 11025, s.rate), static_cast<std::uint32_t>(s.rate));
    ASSERT_EQ(run_brimlet(dir.path()).exit_code, 0);
    EXPECT_EQ(read_file(dir / "SPEECH.BIT").size(), s.bytes);
    if (!PREVIEW.met()) continue;
    const RunResult p = run_command({preview_binary(), "--force", "-o", (work / "p.wav").string(), "SPEECH.BIT"}, dir.path());
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_TRUE(contains(p.err, "(0.00 s cut from 0 long runs)")) << p.err;
    EXPECT_EQ(split_lines(p.err).size(), 1u) << p.err;  // no warning: it is what brimlet expects
  }
}

TEST(Prepare, FitNeverExceedsItsBudgetAndBeatsEveryChoiceThatFits) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  const std::string speech = example("speech.wav").string();
  const struct {
    const char* method;
    std::vector<int> rates;
  } methods[] = {{"compact", {8000, 11025, 16000, 22050}},
                 {"dense", {20000, 24000, 30000, 36000}},
                 {"hifi", {32000, 44100, 64000, 96000}}};
  // Every try on its own, in the order --fit makes them.
  std::vector<Summary> each;
  for (const auto& m : methods) {
    for (int rate : m.rates) {
      SCOPED_TRACE(std::string(m.method) + " " + std::to_string(rate));
      const RunResult one = prepare(dir.path(), {"-m", m.method, "-r", std::to_string(rate), "--force", "-o", "one.wav", speech});
      ASSERT_EQ(one.exit_code, 0) << one.err;
      each.push_back(summary_of(one.err));
    }
  }
  const struct {
    std::uint64_t budget;
    const char* says;
    const char* kept;  // the method that fits and plays best on the speech
  } budgets[] = {
      {7000, "7,000 bytes -> fit.wav", "compact"},  // compact at its lowest rate only
      // An Uno's room: compact and dense fit, hifi does not; on this speech compact's best is
      // within 0.02 of the best, and the cheaper wins.
      {31942, "31,942 bytes -> fit.wav", "compact"},
  };
  for (const auto& row : budgets) {
    SCOPED_TRACE(row.budget);
    const RunResult fit = prepare(dir.path(), {"--fit", std::to_string(row.budget), "--force", "-o", "fit.wav", speech});
    ASSERT_EQ(fit.exit_code, 0) << fit.err;
    const Summary chosen = summary_of(fit.err);
    EXPECT_LE(chosen.bytes, row.budget);
    EXPECT_TRUE(contains(fit.err, std::string(" tried for speech that fit ") + row.says)) << fit.err;
    EXPECT_EQ(chosen.method, row.kept);
    std::size_t fitting = 0;
    for (const Summary& s : each) {
      if (s.bytes > row.budget) continue;
      ++fitting;
      // Speech is judged by STOI; within 0.02 of the best the cheaper try wins.
      EXPECT_GE(chosen.stoi, s.stoi - 0.02) << s.method << " " << s.rate;
    }
    EXPECT_TRUE(contains(fit.err, "the best of " + std::to_string(fitting) + " of 12 tried")) << fit.err;
  }

  // Nothing fits: said, and nothing written; below what even silence takes (a record every 255
  // samples: 218 bytes for the speech at 8,000 Hz), from the header alone.
  const struct {
    const char* budget;
    std::string says;
  } none_fits[] = {
      {"1000", "makes a stream of at most 1,000 bytes: the smallest is "},
      {"100", "makes a stream of at most 100 bytes: even silence takes 218 bytes at 8,000 Hz"},
  };
  for (const auto& row : none_fits) {
    SCOPED_TRACE(row.budget);
    const RunResult none = prepare(dir.path(), {"--fit", row.budget, "-o", "none.wav", speech});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_TRUE(contains(none.err, row.says)) << none.err;
    EXPECT_FALSE(fs::exists(dir / "none.wav"));
  }
}

TEST(Prepare, BoardsRoomComesFromTheBoardsTable) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  const RunResult uno = prepare(dir.path(), {"--board", "uno", "-o", "uno.wav", example("speech.wav").string()});
  ASSERT_EQ(uno.exit_code, 0) << uno.err;
  EXPECT_TRUE(contains(uno.err, "tried for speech that fit 31,942 bytes, the room on uno")) << uno.err;
  EXPECT_LE(summary_of(uno.err).bytes, 31942u);
  // The whole of the speech: every frame at the chosen rate.
  const Summary s = summary_of(uno.err);
  expect_prepared(dir / "uno.wav", resampled(37776, 11025, s.rate), static_cast<std::uint32_t>(s.rate));
  const RunResult unknown = prepare(dir.path(), {"--board", "nano", example("speech.wav").string()});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(contains(unknown.err, "no board 'nano'")) << unknown.err;
  EXPECT_TRUE(contains(unknown.err, "uno, mega")) << unknown.err;
}

// The lines a terminal shows once it has been sent `bytes`: a carriage return goes back to the
// start of the line, what follows overwrites it, and a line feed starts the next. The last,
// unfinished line is kept too, so that what was left on it shows.
std::vector<std::string> shown_on_terminal(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char c : bytes) {
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) line[column] = c;
      else line.push_back(c);
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') lines.emplace_back();
    else lines.back().push_back(c);
  }
  return lines;
}

TEST(Prepare, LongWorkShowsHowFarItHasGotOnATerminalOnly) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  // Seventeen seconds of speech, which --board pico tries at every rate for well over two
  // seconds, and a tenth of a second of tone, done in a small part of that even in a sanitized
  // build (a third of a second there took over two seconds once it had twelve tries).
  const std::string speech = example("speech.wav").string();
  ASSERT_TRUE(sox(dir.path(), {speech, speech, speech, speech, speech, "long.wav"}));
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "22050", "-b", "16", "-c", "1", "short.wav", "synth", "0.1", "sine", "440"}));
  RunOptions options;
  options.timeout_ms = 600000;
  const auto run = [&](const std::string& input, bool terminal) {
    options.stderr_terminal = terminal;
    options.args = {"--board", "pico", "--force", "-o", input + ".out.wav", input};
    const RunResult r = run_command({prepare_binary()}, dir.path(), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  };
  for (const std::string input : {"long.wav", "short.wav"}) {
    SCOPED_TRACE(input);
    const RunResult piped = run(input, false);
    // A pipe gets the summary line and nothing else.
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_FALSE(contains(piped.err, "trying")) << piped.err;
    ASSERT_EQ(lines_of(piped.err).size(), 2u) << piped.err;
    EXPECT_EQ(piped.err.rfind(input + ": ", 0), 0u) << piped.err;
    EXPECT_TRUE(contains(piped.err, " -> " + input + ".out.wav\n")) << piped.err;

    const RunResult on_terminal = run(input, true);
    // What the terminal shows at the end is what the pipe got, byte for byte: the progress line
    // is wiped before the summary and nothing of it is left after.
    EXPECT_EQ(shown_on_terminal(on_terminal.err), lines_of(piped.err)) << on_terminal.err;
    if (input == "long.wav") {
      EXPECT_TRUE(contains(on_terminal.err, "\rbrimlet-prepare: trying ")) << on_terminal.err;
      EXPECT_TRUE(std::regex_search(on_terminal.err, std::regex(R"(trying [0-9]+ of [0-9]+: (compact|dense|hifi) at [0-9,]+ Hz)")))
          << on_terminal.err;
    } else {
      EXPECT_EQ(on_terminal.err, piped.err) << "work under two seconds shows nothing more";
    }
  }
}

TEST(Prepare, NeverReplacesAnOutputUnlessForcedNorEverItsOwnInput) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(SOX);
  TempDir dir;
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "16000", "-b", "16", "-c", "1", "song.wav", "synth", "0.5", "sine", "300"}));
  // Kept in memory to prove after each refused run that the input has not changed by a byte.
  const Bytes song = read_file(dir / "song.wav");
  write_file(dir / "out.wav", {'o', 'l', 'd'});
  const RunResult kept = prepare(dir.path(), {"-o", "out.wav", "song.wav"});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_TRUE(contains(kept.err, "song.wav: not written to out.wav: it exists; --force replaces it")) << kept.err;
  EXPECT_EQ(read_text(dir / "out.wav"), "old");
  const RunResult forced = prepare(dir.path(), {"--force", "-o", "out.wav", "song.wav"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // Half a second at 16,000 Hz, brought to 11,025 Hz though no -r was given: 5,513 samples.
  expect_prepared(dir / "out.wav", resampled(8000, 16000, 11025), 11025);

  // Its own input, by its name beside it (NAME.wav), a hard link or a symbolic link; --force or not.
  ASSERT_EQ(link((dir / "song.wav").c_str(), (dir / "hard.wav").c_str()), 0);
  fs::create_symlink("song.wav", dir / "soft.wav");
  // The first two rows name no output, so it defaults to the input's own name in the working
  // directory, here the input itself. The last reads through the hard link and writes to the
  // original name; comparing names alone would miss the links.
  const std::vector<std::vector<std::string>> own = {
      {"song.wav"}, {"--force", "song.wav"}, {"--force", "-o", "hard.wav", "song.wav"},
      {"--force", "-o", "soft.wav", "song.wav"}, {"--force", "-o", "song.wav", "hard.wav"}};
  for (const auto& args : own) {
    SCOPED_TRACE(args.back() + " " + args.front());
    const RunResult r = prepare(dir.path(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "that is the input itself; name another output with -o")) << r.err;
    EXPECT_EQ(read_file(dir / "song.wav"), song);
  }
  // The exact listing also shows that no refused run left a temporary file behind.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"hard.wav", "out.wav", "soft.wav", "song.wav"}));
}

TEST(Prepare, EveryBadInputIsNamedAndLeavesNothingWhileTheOthersGo) {
  SKIP_UNLESS(PREPARE);
  TempDir dir, out;
  write_file(dir / "text.wav", Bytes(100, 'x'));
  write_file(dir / "empty.wav", {});
  write_file(dir / "header.wav", wav({}));
  // A directory can be opened for reading on Linux, so the name alone does not make this fail as a
  // missing file does.
  fs::create_directory(dir / "folder.wav");
  fs::copy_file(example("speech.wav"), dir / "good.wav");
  const struct {
    std::string input, says;
  } rows[] = {
      {"text.wav", "text.wav: not a recording libsndfile reads: "},
      {"empty.wav", "empty.wav: empty file, not a recording"},
      {"header.wav", "header.wav: holds no samples"},
      {"folder.wav", "folder.wav: Is a directory"},
      {"gone.wav", "gone.wav: No such file or directory"},
  };
  std::vector<std::string> args;
  for (const auto& row : rows) args.push_back((dir / row.input).string());
  // Last on purpose: its output can only appear if the five failures before it did not end the
  // run.
  args.push_back((dir / "good.wav").string());
  const auto before = list_dir(dir.path());
  const RunResult r = prepare(out.path(), args);
  EXPECT_EQ(r.exit_code, 1);
  // Each expected text starts with the file's name, so joining it to dir yields the full path
  // followed by the message.
  for (const auto& row : rows) EXPECT_TRUE(contains(r.err, "brimlet-prepare: " + (dir / row.says).string())) << r.err;
  // Five refusals and one summary, six lines: each input gets exactly one.
  EXPECT_EQ(split_lines(r.err).size(), std::size(rows) + 1) << r.err;
  // Only the good input's output, beside where it ran; the inputs untouched.
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"good.wav"});
  EXPECT_EQ(list_dir(dir.path()), before);

  // Unreadable: run as nobody, who may write the output folder but not read the input.
  SKIP_UNLESS(ANOTHER_USER);
  // Replaces the whole mode, leaving read permission to the owner alone, which nobody is not.
  fs::permissions(dir / "good.wav", fs::perms::owner_read);
  // Open to everyone, so that the output folder cannot be the cause of the refusal.
  fs::permissions(out.path(), fs::perms::all);
  const RunResult denied =
      run_command({prepare_binary(), "-o", "denied.wav", (dir / "good.wav").string()}, out.path(), as_nobody());
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_TRUE(contains(denied.err, "good.wav: Permission denied")) << denied.err;
  // good.wav is left from the run above; denied.wav must not have been created.
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"good.wav"});
}

TEST(Prepare, AnOutputThatCannotBeWrittenLeavesNothing) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(TMPFS);
  TempDir dir;
  // 16 KiB: less than the 37,820 bytes of the speech prepared at its own rate.
  Tmpfs small(dir / "small", "16k");
  ASSERT_EQ(small.error(), "");
  const RunResult full = prepare(dir.path(), {"-o", "small/speech.wav", example("speech.wav").string()});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_TRUE(contains(full.err, "not written to small/speech.wav: No space left on device")) << full.err;
  EXPECT_EQ(list_dir(dir / "small"), std::vector<std::string>{});

  // On the same mount the failure now comes earlier, since a read-only file system refuses to
  // create a file at all.
  ASSERT_TRUE(small.remount_read_only());
  const RunResult read_only = prepare(dir.path(), {"-o", "small/speech.wav", example("speech.wav").string()});
  EXPECT_EQ(read_only.exit_code, 1);
  EXPECT_TRUE(contains(read_only.err, "not written to small/speech.wav: Read-only file system")) << read_only.err;
  EXPECT_EQ(list_dir(dir / "small"), std::vector<std::string>{});
}

// The help tells of the rates the program uses: each method's rate without -r, and the rates
// --fit tries (those FitNeverExceedsItsBudgetAndBeatsEveryChoiceThatFits runs one by one).
TEST(Prepare, HelpNamesTheRatesItUses) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  const RunResult help = prepare(dir.path(), {"--help"});
  ASSERT_EQ(help.exit_code, 0);
  for (const char* method : {"compact", "dense", "hifi"}) {
    SCOPED_TRACE(method);
    const RunResult r = prepare(dir.path(), {"-m", method, "--force", "-o", "a.wav", example("speech.wav").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(help.out, std::string(method) + " " + std::to_string(summary_of(r.err).rate)))
        << help.out;
  }
  EXPECT_TRUE(contains(help.out, "compact at 8000, 11025, 16000, 22050;")) << help.out;
  EXPECT_TRUE(contains(help.out, "dense at 20000, 24000, 30000, 36000;")) << help.out;
  EXPECT_TRUE(contains(help.out, "hifi at 32000, 44100, 64000, 96000 Hz")) << help.out;
}

TEST(Prepare, CommandLine) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  fs::copy_file(example("speech.wav"), dir / "a.wav");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_has, err_has;
  } rows[] = {
      {{"--help"}, 0, "Usage: brimlet-prepare [options] INPUT...", ""},
      {{"-h"}, 0, "--board NAME", ""},
      {{"--version"}, 0, "brimlet-prepare ", ""},
      {{}, 2, "", "no input given"},
      {{"--bogus", "a.wav"}, 2, "", "unknown option '--bogus'"},
      {{"-m", "loud", "a.wav"}, 2, "", "--method is compact, dense or hifi, not 'loud'"},
      {{"-r", "fast", "a.wav"}, 2, "", "--rate takes a whole number"},
      {{"-r", "999", "a.wav"}, 2, "", "--rate takes a whole number"},
      {{"-r", "250001", "a.wav"}, 2, "", "--rate takes a whole number"},
      {{"--fit", "-5", "a.wav"}, 2, "", "--fit takes a number of bytes"},
      {{"--fit", "1000", "--board", "uno", "a.wav"}, 2, "", "give one"},
      {{"-o", "x.wav", "a.wav", "a.wav"}, 2, "", "-o takes one input, not 2"},
      {{"a.wav", "--rate"}, 2, "", "option '--rate' needs a value"},
      {{"a.wav", "--fit"}, 2, "", "option '--fit' needs a value"},
      {{"a.wav", "-b"}, 2, "", "option '-b' needs a value"},
      // Inside a cluster the letter at fault is named, not the cluster.
      {{"-fq", "a.wav"}, 2, "", "unknown option '-q'"},
  };
  for (const auto& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = prepare(dir.path(), row.args);
    EXPECT_EQ(r.exit_code, row.status);
    EXPECT_TRUE(contains(r.out, row.out_has)) << r.out;
    EXPECT_TRUE(contains(r.err, row.err_has)) << r.err;
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.wav"});
}

// A WAV file of any header: `format` 1 for PCM, 3 for IEEE float, the rate as the header says it.
Bytes wav_file(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint16_t format, const Bytes& data) {
  Bytes w;
  auto put = [&](std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) w.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
  for (char c : std::string("RIFF")) w.push_back(static_cast<std::uint8_t>(c));
  put(36 + data.size(), 4);
  for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<std::uint8_t>(c));
  put(16, 4), put(format, 2), put(channels, 2), put(rate, 4), put(std::uint64_t{rate} * block, 4);
  put(block, 2), put(bits, 2);
  for (char c : std::string("data")) w.push_back(static_cast<std::uint8_t>(c));
  put(data.size(), 4);
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

// 32-bit float samples, little-endian.
Bytes floats(const std::vector<float>& samples) {
  Bytes out;
  for (float f : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return out;
}

std::vector<float> sine(std::size_t n, double amplitude, double cycles_per_sample) {
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k)
    out[k] = static_cast<float>(amplitude * std::sin(2 * 3.141592653589793 * cycles_per_sample * static_cast<double>(k)));
  return out;
}

// Each input the header or its samples condemn is named and refused at once, in bounded memory,
// and the run goes on to the next input: a file of 88 KB whose header says 1 Hz once ran for
// minutes into 10 GB, one that resampled to nothing crashed the run.
TEST(Prepare, InputsItCannotPrepareAreRefusedAtOnceAndTheRestGoOn) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(PRLIMIT);
  SKIP_UNLESS(UNSANITIZED);
  TempDir dir;
  std::vector<float> with_nan = sine(8000, 0.5, 440.0 / 8000), with_inf = with_nan;
  with_nan[100] = std::nanf("");
  with_inf[100] = INFINITY;
  const struct {
    const char* name;
    Bytes file;
    std::string says;
  } rows[] = {
      {"one_sample.wav", wav_file(44100, 1, 16, 1, {0x00, 0x10}), "one_sample.wav: too short: less than one sample"},
      {"huge_rate.wav", wav_file(2147483647, 1, 8, 1, Bytes(20, 0x90)), "huge_rate.wav: too short: less than one sample"},
      {"one_hertz.wav", wav_file(1, 1, 8, 1, Bytes(88000, 0x90)),
       "one_hertz.wav: too long: 970,200,000 samples at 11,025 Hz, more than the 41,943,040 brimlet takes"},
      {"no_rate.wav", wav_file(0, 1, 8, 1, Bytes(100, 0x90)), "no_rate.wav: its header gives no sample rate"},
      {"nan.wav", wav_file(8000, 1, 32, 3, floats(with_nan)), "nan.wav: holds a sample that is not a number or is infinite (frame 101)"},
      {"inf.wav", wav_file(8000, 1, 32, 3, floats(with_inf)), "inf.wav: holds a sample that is not a number or is infinite (frame 101)"},
  };
  std::vector<std::string> args{"--core=0", "--as=400000000", prepare_binary()};
  for (const auto& row : rows) {
    write_file(dir / row.name, row.file);
    args.push_back(row.name);
  }
  fs::copy_file(example("speech.wav"), dir / "good.wav");
  args.push_back("good.wav");
  fs::create_directory(dir / "out");
  for (std::string& a : args)
    if (a.size() > 4 && a.substr(a.size() - 4) == ".wav") a = (dir / a).string();
  args.insert(args.begin(), "prlimit");
  RunOptions options;
  options.timeout_ms = 30000;
  const RunResult r = run_command(args, dir / "out", options);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(contains(r.err, "brimlet-prepare: " + (dir / row.says).string())) << r.err;
  }
  EXPECT_FALSE(contains(r.err, "does not vary")) << r.err;
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"good.wav"});
}

// A float recording may hold any finite value: a sine peaking near the largest float, 2^128 times
// one of 0.75 (so that the two round alike), plays as that one does.
TEST(Prepare, FloatSamplesFarBeyondOnePlayAsTheSameShapeWithinIt) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  for (const char* method : {"compact", "dense", "hifi"}) {
    SCOPED_TRACE(method);
    write_file(dir / "half.wav", wav_file(8000, 1, 32, 3, floats(sine(8000, 0.75, 440.0 / 8000))));
    write_file(dir / "huge.wav", wav_file(8000, 1, 32, 3, floats(sine(8000, std::ldexp(0.75, 128), 440.0 / 8000))));
    const RunResult half = prepare(dir.path(), {"-m", method, "--force", "-o", "half.out", "half.wav"});
    const RunResult huge = prepare(dir.path(), {"-m", method, "--force", "-o", "huge.out", "huge.wav"});
    ASSERT_EQ(half.exit_code, 0) << half.err;
    ASSERT_EQ(huge.exit_code, 0) << huge.err;
    // Not silence: a second of silence is some 64 bytes of stream, the tone's edges far more.
    EXPECT_GT(summary_of(huge.err).bytes, 1000u) << huge.err;
    EXPECT_EQ(read_file(dir / "huge.out"), read_file(dir / "half.out"));
  }
}

// Under a memory limit a recording too long for it ends its own try with a line naming it, not
// the run with an abort.
TEST(Prepare, AnInputTheMemoryCannotHoldIsNamedAndTheRunGoesOn) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(SOX);
  SKIP_UNLESS(PRLIMIT);
  SKIP_UNLESS(UNSANITIZED);
  TempDir dir;
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "44100", "-b", "16", "-c", "1", "long.wav", "synth", "120", "pinknoise"}));
  fs::copy_file(example("speech.wav"), dir / "speech.wav");
  fs::create_directory(dir / "out");
  const RunResult r = run_command({"prlimit", "--core=0", "--as=120000000", prepare_binary(), "-m", "hifi",
                                   (dir / "long.wav").string(), (dir / "speech.wav").string()},
                                  dir / "out");
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "long.wav: not enough memory to prepare it")) << r.err;
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"speech.wav"});
}

// Over the sample cap at 96,000 Hz, not at the lower rates: --fit skips the one and says so.
TEST(Prepare, FitSkipsTheTriesTooLongToMakeAndChoosesAmongTheRest) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(SOX);
  TempDir dir;
  // 450 s: 43,200,000 samples at 96,000 Hz, 28,800,000 at 64,000 Hz.
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "8000", "-b", "8", "-c", "1", "long.wav", "synth", "450", "sine", "300", "gain", "-6"}));
  // Some 15 s here, minutes in a sanitized build.
  RunOptions options;
  options.timeout_ms = 900000;
  const RunResult r = run_command({prepare_binary(), "-m", "hifi", "--fit", "100000000", "-o", "fit.wav", "long.wav"},
                                  dir.path(), options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "the best of 3 of 3 tried for speech that fit 100,000,000 bytes (1 try skipped: more samples than brimlet takes)")) << r.err;
  EXPECT_NE(summary_of(r.err).rate, 96000u);
}

// What would refuse the output is found before the input is read: here the input is a FIFO no
// one writes, which a read would wait on for ever.
TEST(Prepare, TheOutputIsCheckedBeforeTheWork) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "stalled.wav").c_str(), 0644), 0);
  write_file(dir / "taken.wav", {'o', 'l', 'd'});
  fs::create_directory(dir / "folder.wav");
  const struct {
    std::vector<std::string> args;
    std::string says;
  } rows[] = {
      {{"-o", "taken.wav"}, "not written to taken.wav: it exists; --force replaces it"},
      {{"-o", "no/such/x.wav"}, "not written to no/such/x.wav: No such file or directory"},
      {{"--force", "-o", "folder.wav"}, "not written to folder.wav: it is a folder; name a file with -o"},
      {{"--force", "-o", "/dev/null"}, "not written to /dev/null: it is not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.says);
    std::vector<std::string> command{prepare_binary()};
    command.insert(command.end(), row.args.begin(), row.args.end());
    command.push_back("stalled.wav");
    RunOptions options;
    options.timeout_ms = 10000;
    const RunResult r = run_command(command, dir.path(), options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "brimlet-prepare: stalled.wav: " + row.says)) << r.err;
  }
  EXPECT_EQ(read_text(dir / "taken.wav"), "old");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Nothing prepared is lost to another input of this run, nor to a recording beside it that
// brimlet would take for the same stream.
TEST(Prepare, NoOutputReplacesAnotherOfTheRunNorSharesItsStreamName) {
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(SOX);
  TempDir dir, out;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "16000", "-b", "16", "a/song.wav", "synth", "0.5", "sine", "300"}));
  ASSERT_TRUE(sox(dir.path(), {"-n", "-r", "16000", "-b", "16", "b/song.wav", "synth", "0.3", "sine", "500"}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{(dir / "a/song.wav").string(), (dir / "b/song.wav").string()},
                                               {"-f", (dir / "a/song.wav").string(), (dir / "b/song.wav").string()}}) {
    SCOPED_TRACE(args.front());
    fs::remove(out / "song.wav");
    const RunResult r = prepare(out.path(), args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "b/song.wav: not written to song.wav: written from another input in this run")) << r.err;
    // The first input's, 0.5 s at 11,025 Hz.
    expect_prepared(out / "song.wav", resampled(8000, 16000, 11025), 11025);
  }

  // song.WAV prepared beside itself would give song.wav, and brimlet one SONG.BIT of the two.
  fs::copy_file(dir / "a/song.wav", out / "Tune.WAV");
  const RunResult twin = prepare(out.path(), {"Tune.WAV"});
  EXPECT_EQ(twin.exit_code, 1);
  EXPECT_TRUE(contains(twin.err, "Tune.WAV: not written to Tune.wav: brimlet would make one TUNE.BIT of Tune.wav and Tune.WAV beside it; name the output with -o")) << twin.err;
  EXPECT_FALSE(fs::exists(out / "Tune.wav"));
  EXPECT_EQ(prepare(out.path(), {"-o", "tune-prepared.wav", "Tune.WAV"}).exit_code, 0);
}

TEST(Prepare, StandardStreamsByDash) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  fs::copy_file(example("speech.wav"), dir / "speech.wav");
  ASSERT_EQ(prepare(dir.path(), {"-o", "file.wav", "speech.wav"}).exit_code, 0);
  RunOptions options;
  options.stdout_path = (dir / "piped.wav").string();
  const RunResult r = run_command({"sh", "-c", "cat speech.wav | \"$0\" -o - -", prepare_binary()}, dir.path(), options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "standard input: compact, 11,025 Hz")) << r.err;
  EXPECT_TRUE(contains(r.err, "-> standard output")) << r.err;
  EXPECT_EQ(read_file(dir / "piped.wav"), read_file(dir / "file.wav"));
  EXPECT_FALSE(fs::exists(dir / "-"));
}

// What the messages say of odd inputs: a cut WAV is taken with a warning, a name's escape
// sequences reach the terminal as '?', a decoder's own lines not at all.
TEST(Prepare, MessagesOfOddInputs) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  const Bytes whole = wav_file(8000, 1, 8, 1, Bytes(8000, 0x90));
  write_file(dir / "cut.wav", Bytes(whole.begin(), whole.begin() + 4000));
  write_file(dir / "red\x1b[31m.wav", Bytes(100, 'x'));
  const RunResult cut = prepare(dir.path(), {"-o", "cut-prepared.wav", "cut.wav"});
  EXPECT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_TRUE(contains(cut.err, "brimlet-prepare: warning: cut.wav is cut short: its header promises more than it holds; the 3,956 frames it holds are prepared")) << cut.err;
  const RunResult escape = prepare(dir.path(), {"-o", "red.wav", "red\x1b[31m.wav"});
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_TRUE(contains(escape.err, "brimlet-prepare: red?[31m.wav: not a recording")) << escape.err;
  EXPECT_FALSE(contains(escape.err, "\x1b")) << escape.err;
  if (!SOX.met()) return;
  if (!sox(dir.path(), {"-n", "-r", "22050", "-c", "1", "tone.mp3", "synth", "1", "sine", "440"})) return;  // no MP3 writer
  const Bytes mp3 = read_file(dir / "tone.mp3");
  write_file(dir / "short.mp3", Bytes(mp3.begin(), mp3.begin() + 100));
  const RunResult short_mp3 = prepare(dir.path(), {"short.mp3"});
  EXPECT_EQ(short_mp3.exit_code, 1);
  EXPECT_EQ(split_lines(short_mp3.err).size(), 1u) << short_mp3.err;
  EXPECT_TRUE(contains(short_mp3.err, "brimlet-prepare: short.mp3: not a recording libsndfile reads: ")) << short_mp3.err;
  EXPECT_FALSE(contains(short_mp3.err, "possibly a pipe")) << short_mp3.err;
}

// libsoxr's vector path gives other bytes than its scalar one; the program takes the scalar one
// whatever the machine offers or the environment asks, so the bytes are every machine's.
TEST(Prepare, TheBytesDoNotHangOnTheVectorUnit) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  Bytes prepared[2];
  for (int simd = 0; simd < 2; ++simd) {
    const RunResult r = run_command({"env", "SOXR_USE_SIMD=" + std::to_string(simd), prepare_binary(), "-m", "hifi",
                                     "--force", "-o", "out.wav", example("speech.wav").string()},
                                    dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    prepared[simd] = read_file(dir / "out.wav");
  }
  EXPECT_EQ(prepared[0], prepared[1]);
}

// A recording that never moves has nothing to play: steady low from its first sample to its last,
// with no buzz where a filter starts from rest and no click where a resampler runs into silence.
TEST(Prepare, AConstantRecordingPlaysSteadyLow) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  for (const float level : {0.5f, -0.3f}) {
    write_file(dir / "dc.wav", wav_file(44100, 1, 32, 3, floats(std::vector<float>(88200, level))));
    for (const char* method : {"compact", "dense", "hifi"}) {
      SCOPED_TRACE(std::string(method) + " at " + std::to_string(level));
      const RunResult r = prepare(dir.path(), {"-m", method, "--force", "-o", "out.wav", "dc.wav"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const Bytes out = read_file(dir / "out.wav");
      ASSERT_GT(out.size(), HEADER_SIZE);
      std::size_t high = 0;
      for (std::size_t n = HEADER_SIZE; n < out.size(); ++n) high += level_of(out[n]) == ONE ? 1u : 0u;
      EXPECT_EQ(high, 0u);
    }
  }
}

// Ten minutes at 8,000 Hz cannot fit the room on an Uno even as silence at the lowest rate tried
// (a record every 255 samples): known from the header, refused before a sample is read, where
// it once took every try's minutes to find out.
TEST(Prepare, ABudgetNotEvenSilenceFitsIsRefusedFromTheHeader) {
  SKIP_UNLESS(PREPARE);
  TempDir dir;
  write_file(dir / "long.wav", wav_file(8000, 1, 8, 1, Bytes(8000 * 600, 0x90)));
  RunOptions options;
  options.timeout_ms = 20000;
  const RunResult r = run_command({prepare_binary(), "--board", "uno", "-o", "uno.wav", "long.wav"}, dir.path(), options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "long.wav: no method and rate tried makes a stream of at most 31,942 bytes, the room on "
                              "uno: even silence takes 37,650 bytes at 8,000 Hz")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "uno.wav"));
}

}  // namespace
}  // namespace brimlet::test
