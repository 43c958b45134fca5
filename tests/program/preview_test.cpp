// brimlet-preview run as a user runs it: streams made by the built brimlet, previews read back
// by a WAV decoder of the test's own and by sox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "bit_format.h"
#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "run.h"

namespace brimlet::test {
namespace {

// Goes through run_brimlet with the program swapped for the preview, so a preview gets the same
// working directory handling and RunResult as brimlet itself. Tests that leave `stdout_path` empty
// read the sound back from `out`; a path such as /dev/full sends it there instead.
RunResult run_preview(const fs::path& dir, std::vector<std::string> args,
                      const std::string& stdout_path = "") {
  RunOptions options;
  options.program = preview_binary();
  options.args = std::move(args);
  options.stdout_path = stdout_path;
  return run_brimlet(dir, options);
}

// The two levels a preview plays, as its manual gives them.
constexpr std::int16_t LOW = -8192;
constexpr std::int16_t HIGH = 8192;

// What a one-bit player plays for a BIT stream, one sample a period; written from the format,
// not from the preview.
std::vector<std::int16_t> play(const Bytes& stream) {
  std::vector<std::int16_t> out;
  // Steps by whole records, so FEND is looked for only where a level byte stands and a run length
  // of 0xFF is never taken for the end. The bound on k + 1 drops a lone last byte. Records of 2
  // and 1 give three samples: two at one level, one at the other.
  for (std::size_t k = 0; k + 1 < stream.size() && stream[k] != FEND; k += 2)
    out.insert(out.end(), stream[k + 1], stream[k] == ONE ? HIGH : LOW);
  return out;
}

// Little-endian, as RIFF stores its numbers. The at() calls are bounds-checked, so a header cut
// short throws and fails the test instead of reading past the buffer.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | b.at(at + 3) << 24);
}
std::uint16_t u16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
// Overwrites four bytes in place without a bounds check: the caller must pass an offset inside a
// header that already exists. The length of the file, and so its RIFF size, stays as it was.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// What decode_wav read from the header, kept beside the samples so that a test can check both. A
// caller never sees the zero defaults for want of a chunk, because decode_wav throws unless it met
// both fmt and data.
struct Decoded {
  std::uint32_t rate = 0;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

// Walks the RIFF chunks of a WAV file; throws when it is not one.
Decoded decode_wav(const Bytes& wav) {
  // The length test comes first and short-circuits, so the comparisons never read past a buffer
  // shorter than the 12 bytes they cover.
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    throw std::runtime_error("not a RIFF WAVE file");
  // The RIFF size leaves out its own field and the tag before it, hence the 8. Two 16-bit samples
  // behind a 44-byte header make 48 bytes and a RIFF size of 40. A tail left over from a longer
  // earlier file fails here too.
  if (u32(wav, 4) + 8 != wav.size()) throw std::runtime_error("RIFF size is not the file size");
  Decoded d;
  bool have_fmt = false, have_data = false;
  // Starts behind the 12-byte RIFF header and goes on while a whole 8-byte chunk header fits;
  // fewer bytes than that at the end are passed over.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string id(wav.begin() + static_cast<std::ptrdiff_t>(at), wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::uint32_t size = u32(wav, at + 4);
    // Must come before the contents are read: the data loop trusts `size` for its bound.
    if (at + 8 + size > wav.size()) throw std::runtime_error("chunk " + id + " runs past the end");
    if (id == "fmt ") {
      // Offsets count from the chunk's start, so its 8-byte header is included: format at 8 + 0,
      // channels at 8 + 2, rate at 8 + 4, bits at 8 + 14. The byte rate and frame size in between
      // are not kept.
      d.format = u16(wav, at + 8);
      d.channels = u16(wav, at + 10);
      d.rate = u32(wav, at + 12);
      d.bits = u16(wav, at + 22);
      have_fmt = true;
    } else if (id == "data") {
      // The bound on k + 1 leaves out an odd last byte, which would be half a sample.
      for (std::size_t k = 0; k + 1 < size; k += 2)
        d.samples.push_back(static_cast<std::int16_t>(u16(wav, at + 8 + k)));
      // A flag, not a look at `samples`, so a data chunk of no bytes still counts as present.
      have_data = true;
    }
    // RIFF pads a chunk of odd size with one byte that its size does not count. A chunk of 5 bytes
    // thus moves the walk on by 8 + 5 + 1 = 14; without the pad the next id would be read one byte
    // early.
    at += 8 + size + (size & 1);
  }
  if (!have_fmt || !have_data) throw std::runtime_error("no fmt or no data chunk");
  return d;
}

// Standard output of several previews: whole WAV files one after another.
std::vector<Bytes> split_wavs(const std::string& out) {
  const Bytes all(out.begin(), out.end());
  std::vector<Bytes> files;
  // Finds each boundary from the RIFF size alone: files of 48 and 46 bytes put `at` at 0, 48 and
  // 96. Tags are not checked here, which is left to whoever decodes the pieces. Empty output gives
  // an empty list.
  for (std::size_t at = 0; at < all.size();) {
    if (at + 8 > all.size()) throw std::runtime_error("a partial file at the end");
    // Read only after the check above has made sure that the size field is there.
    const std::size_t size = u32(all, at + 4) + 8u;
    if (at + size > all.size()) throw std::runtime_error("a partial file at the end");
    files.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return files;
}

// An empty `part` is found in any text, so a table row that leaves its expected text empty asserts
// nothing by it.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A canonical recording at another rate than the support's 8,000 Hz.
Bytes wav_at(std::uint32_t rate, const Bytes& samples) {
  Bytes w = wav(samples);
  // Offset 24 is the frame rate and 28 the byte rate. They get the same value because a frame of
  // one 8-bit channel is one byte; setting just one would leave the header at odds with itself.
  put32(w, 24, rate);
  put32(w, 28, rate);
  return w;
}

// The examples copied into `dir`: each recording with the stream brimlet made of it.
std::map<std::string, std::string> copy_examples(const fs::path& dir) {
  // The streams come from the examples' `expected` folder, not from a run of brimlet here. A
  // recording without its expected stream makes copy_file throw, which fails the test that asked
  // for the copies.
  const fs::path examples = examples_dir();
  std::map<std::string, std::string> stream_to_recording;
  for (const auto& e : fs::directory_iterator(examples)) {
    const std::string name = e.path().filename().string();
    // Both spellings are compared because path extensions are case-sensitive; this also passes
    // over the `expected` folder itself.
    if (e.path().extension() != ".wav" && e.path().extension() != ".WAV") continue;
    fs::copy_file(e.path(), dir / name);
    const std::string stream = output_name(name);
    fs::copy_file(examples / "expected" / stream, dir / stream);
    stream_to_recording[stream] = name;
  }
  // Keyed by stream name, so callers go through the examples in sorted order whatever order the
  // directory gives them in.
  return stream_to_recording;
}

TEST(Preview, BundledExamplesPlayTheirRecordsAtTheRecordingsRate) {
  SKIP_UNLESS(PREVIEW);
  // The records of each bundled stream, as the statistics line groups their count.
  const std::map<std::string, std::string> runs = {
      {"SPEECH.BIT", "19,943 runs"}, {"STEREO.BIT", "12,713 runs"}, {"VOICE22K.BIT", "28,888 runs"}};
  // Previews go to a second directory, so that `dir` can be compared before and after as a whole.
  TempDir dir, out;
  const auto examples = copy_examples(dir.path());
  // A bundled example added or removed stops the test here until `runs` is brought into line with
  // it.
  ASSERT_EQ(examples.size(), runs.size());
  const auto before = list_dir(dir.path());
  for (const auto& [stream, recording] : examples) {
    SCOPED_TRACE(stream);
    const fs::path target = out / (stream + ".wav");
    const RunResult r = run_preview(dir.path(), {"-o", target.string(), stream});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes bit = read_file(dir / stream);
    // Asserted before `runs.at`, which would throw on a name the table lacks.
    ASSERT_EQ(runs.count(stream), 1u);
    EXPECT_TRUE(contains(r.err, stream + ": " + runs.at(stream) + ", ")) << r.err;
    const Decoded d = decode_wav(read_file(target));
    // The byte rate (byte 28): brimlet took every byte as a sample.
    EXPECT_EQ(d.rate, u32(read_file(dir / recording), 28));
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.bits, 16);
    // Compares sample by sample with the test's own player, so the levels, the lengths and the end
    // of the stream are all covered at once.
    EXPECT_EQ(d.samples, play(bit));
  }
  // Nothing new beside the inputs: brimlet would take a new *.wav there for an input.
  EXPECT_EQ(list_dir(dir.path()), before);
}

TEST(Preview, StandardOutputGetsTheSameFileAsOutputOption) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir, out;
  copy_examples(dir.path());
  const auto before = list_dir(dir.path());
  // No --rate is given in either run: the rate comes from the recording that copy_examples put
  // beside the stream.
  const RunResult piped = run_preview(dir.path(), {"SPEECH.BIT"});
  const RunResult to_file = run_preview(dir.path(), {"--output", (out / "s.wav").string(), "SPEECH.BIT"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  // Equality of all bytes covers the header as well, so the sizes in it must be as right on
  // standard output as in a named file.
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), read_file(out / "s.wav"));
  // The same text both ways, so the statistics may not depend on where the sound goes and must
  // stay out of the sound itself.
  EXPECT_EQ(piped.err, to_file.err);
  EXPECT_EQ(list_dir(dir.path()), before);
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"s.wav"});
}

TEST(Preview, SoxReadsEveryPreviewAsTheStreamPlays) {
  SKIP_UNLESS(PREVIEW);
  SKIP_UNLESS(SOX);
  TempDir dir, out;
  const auto examples = copy_examples(dir.path());
  std::vector<std::string> streams;
  for (const auto& entry : examples) streams.push_back(entry.first);
  // Every way a preview is written: to a file, to a pipe, several in a row.
  std::vector<std::pair<fs::path, Bytes>> previews;
  for (const auto& stream : streams) {
    const fs::path target = out / (stream + ".wav");
    ASSERT_EQ(run_preview(dir.path(), {"-o", target.string(), stream}).exit_code, 0);
    previews.emplace_back(target, read_file(dir / stream));
  }
  // One run with all the streams as arguments. The previews must come out in argument order, since
  // piped[k] is paired with streams[k] below.
  const RunResult all = run_preview(dir.path(), streams);
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const auto piped = split_wavs(all.out);
  // Has to stop the test on a mismatch: the loop indexes `streams` by the position in `piped`.
  ASSERT_EQ(piped.size(), streams.size());
  for (std::size_t k = 0; k < piped.size(); ++k) {
    const fs::path target = out / ("piped" + std::to_string(k) + ".wav");
    write_file(target, piped[k]);
    previews.emplace_back(target, read_file(dir / streams[k]));
  }
  for (const auto& [file, bit] : previews) {
    SCOPED_TRACE(file.string());
    // One scratch file for all previews; sox writes it anew each time, and it is read back before
    // the next round.
    const fs::path raw = out / "samples.raw";
    // Raw output in the layout u16 reads: signed 16-bit, one channel, little-endian (-L). The
    // paths stand in single quotes, so a path with a quote in it would break the command.
    const std::string command = "sox '" + file.string() + "' -t raw -e signed-integer -b 16 -c 1 -L '" +
                                raw.string() + "' 2>&1";
    // std::system hands back the wait status, which is 0 only if the shell, and so sox, ended with
    // exit code 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes bytes = read_file(raw);
    std::vector<std::int16_t> samples;
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) samples.push_back(static_cast<std::int16_t>(u16(bytes, k)));
    EXPECT_EQ(samples, play(bit));
  }
}

TEST(Preview, StatsLineCountsRunsTimesAndWhatLongRunsLost) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  // 1,500 runs of 300 samples, levels alternating: each keeps 255 and loses 45.
  Bytes samples;
  // Neighbours must differ in level, or brimlet would join them into one longer run and the count
  // of 1,500 would not hold.
  for (int k = 0; k < 1500; ++k) samples.insert(samples.end(), 300, k % 2 ? 0x00 : 0x40);
  write_file(dir / "song.wav", wav(samples));
  write_file(dir / "one.wav", wav({0x80}));
  // A run of exactly 255 loses nothing; one of 256 loses one sample.
  Bytes edge(255, 0x40);
  edge.insert(edge.end(), 256, 0x00);
  write_file(dir / "edge.wav", wav(edge));
  ASSERT_EQ(run_brimlet(dir.path()).exit_code, 0);
  fs::create_directory(dir / "out");
  // SONG has 1,500 x 300 = 450,000 samples, of which 1,500 x 255 = 382,500 are kept. At 8,000 Hz
  // that is 56.25 s and 47.81 s, with 67,500 samples or 8.44 s cut; at 44,100 Hz the same counts
  // give 10.20, 8.67 and 1.53 s. EDGE keeps 510 of 511 samples, and the one lost rounds to 0.00 s
  // while its run still counts as long.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{"SONG.BIT"},
       "SONG.BIT: 1,500 runs, 47.81 s of 56.25 s recorded (8.44 s cut from 1,500 long runs), 8,000 Hz"},
      {{"--rate", "44100", "SONG.BIT"},
       "SONG.BIT: 1,500 runs, 8.67 s of 10.20 s recorded (1.53 s cut from 1,500 long runs), 44,100 Hz"},
      {{"EDGE.BIT"},
       "EDGE.BIT: 2 runs, 0.06 s of 0.06 s recorded (0.00 s cut from 1 long run), 8,000 Hz"},
      {{"-r", "8000", "./ONE.BIT"},
       "./ONE.BIT: 1 run, 0.00 s of 0.00 s recorded (0.00 s cut from 0 long runs), 8,000 Hz"},
  };
  for (const auto& row : rows) {
    // The rows share one output file, so from the second row on --force is needed.
    std::vector<std::string> args = {"--force", "-o", "out/p.wav"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult r = run_preview(dir.path(), args);
    EXPECT_EQ(r.exit_code, 0);
    // Compared whole, not searched: a warning or any second line would fail it. The name must also
    // appear as it was typed, "./" included.
    EXPECT_EQ(r.err, row.line + "\n");
  }
}

TEST(Preview, RateFoundBesideTheStreamOverriddenOrMissing) {
  SKIP_UNLESS(PREVIEW);
  // With a recording to compare, the line can say what was recorded; without one it can only say
  // what is played, and how many runs reached 255 and so may have been longer.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;  // in the stream's folder "in"
    std::vector<std::string> options;
    std::uint32_t rate;  // 0: refused
    std::string says;
  } rows[] = {
      {"beside it", {{"song.wav", wav_at(22050, SONG)}}, {}, 22050,
       "in/SONG.BIT: 3 runs, 0.00 s of 0.00 s recorded (0.00 s cut from 0 long runs), 22,050 Hz"},
      {"beside it in any case", {{"Song.Wav", wav_at(11025, SONG)}}, {}, 11025, "11,025 Hz"},
      {"overridden", {{"song.wav", wav_at(22050, SONG)}}, {"--rate", "4000"}, 4000, "4,000 Hz"},
      {"overridden with no recording", {}, {"--rate=4000"}, 4000,
       "in/SONG.BIT: 3 runs, 0.00 s played, time recorded unknown (0 runs of 255 may have been longer), 4,000 Hz"},
      {"missing", {}, {}, 0, "--rate"},
      {"only another recording", {{"other.wav", wav_at(22050, SONG)}}, {}, 0, "--rate"},
      {"a folder by that name", {{"song.wav/", {}}}, {}, 0, "--rate"},
      {"unreadable as a WAV file", {{"song.wav", Bytes(60, 0x20)}}, {}, 0, "cannot be read as a WAV file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    fs::create_directory(dir / "in");
    write_file(dir / "in" / "SONG.BIT", SONG_BIT);
    for (const auto& [name, content] : row.files) {
      // A name ending in a slash stands for a folder, and its content is ignored.
      if (name.back() == '/') fs::create_directory(dir / "in" / name);
      else write_file(dir / "in" / name, content);
    }
    // A recording in the current folder must not count: the stream's own folder does.
    write_file(dir / "song.wav", wav_at(16000, SONG));
    // The recording in the current folder has a rate of 16,000, which no row expects. Taking it by
    // mistake gives a wrong rate, or a success where the row wants a refusal.
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-o", "p.wav", "in/SONG.BIT"});
    const RunResult r = run_preview(dir.path(), args);
    EXPECT_TRUE(contains(r.err, row.says)) << r.err;
    // A refusal needs all three: exit code 1, the stream named in the message, and no output file.
    if (row.rate == 0) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(contains(r.err, "in/SONG.BIT")) << r.err;
      EXPECT_FALSE(fs::exists(dir / "p.wav"));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      const Decoded d = decode_wav(read_file(dir / "p.wav"));
      EXPECT_EQ(d.rate, row.rate);
      EXPECT_EQ(d.samples, play(SONG_BIT));
    }
  }
}

TEST(Preview, MalformedStreamsAreRefusedAtTheirOffsetAndTheOthersStillGo) {
  SKIP_UNLESS(PREVIEW);
  const Bytes GOOD_A = {0x00, 0x02, 0x80, 0x01, 0xFF, 0xFF};
  // The first run has length 0xFF, the same byte as the end marker's. It must be read as a count
  // of 255: the stream has three runs, 255 + 7 + 1 = 263 samples.
  const Bytes GOOD_B = {0x80, 0xFF, 0x00, 0x07, 0x80, 0x01, 0xFF, 0xFF};
  // The offset is that of the first byte that cannot be right. A record cut in half counts from
  // its level byte (three bytes: 2), a zero length from the length byte (3), a missing marker from
  // the end of the file (4), and a stray byte from just behind the marker (4).
  const struct {
    const char* what;
    Bytes stream;
    std::size_t offset;
  } rows[] = {
      {"empty", {}, 0},
      {"odd length", {0x00, 0x02, 0x80}, 2},
      {"odd length, one byte", {0x80}, 0},
      {"no end marker", {0x00, 0x02, 0x80, 0x01}, 4},
      {"half an end marker", {0x00, 0x02, 0xFF}, 2},
      {"end marker FF then another byte", {0x00, 0x02, 0xFF, 0x00}, 3},
      {"level byte 0x01", {0x00, 0x02, 0x01, 0x05, 0xFF, 0xFF}, 2},
      {"level byte 0x7F first", {0x7F, 0x05, 0xFF, 0xFF}, 0},
      {"zero length", {0x00, 0x02, 0x80, 0x00, 0xFF, 0xFF}, 3},
      {"bytes after the end marker", {0x00, 0x02, 0xFF, 0xFF, 0x00, 0x01}, 4},
      {"a second end marker", {0xFF, 0xFF, 0xFF, 0xFF}, 2},
      {"a wav file", wav({0x10, 0x20}), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_file(dir / "A.BIT", GOOD_A);
    write_file(dir / "BAD.BIT", row.stream);
    write_file(dir / "B.BIT", GOOD_B);
    // The bad stream stands between two good ones, which shows that it neither undoes the one
    // before nor stops the one after.
    const RunResult r = run_preview(dir.path(), {"--rate", "8000", "A.BIT", "BAD.BIT", "B.BIT"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "BAD.BIT: not a BIT stream: ")) << r.err;
    // The line break is part of the search, so that an offset of 2 is not satisfied by one of 20.
    EXPECT_TRUE(contains(r.err, "at offset " + std::to_string(row.offset) + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "A.BIT: 2 runs, ")) << r.err;
    EXPECT_TRUE(contains(r.err, "B.BIT: 3 runs, ")) << r.err;
    // One line for each input: the refused stream gets its message and no statistics.
    EXPECT_EQ(split_lines(r.err).size(), 3u) << r.err;
    const auto previews = split_wavs(r.out);
    // Exactly two whole files on standard output: a refused stream may not have sent even a
    // header, or the split would go wrong.
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(decode_wav(previews[0]).samples, play(GOOD_A));
    EXPECT_EQ(decode_wav(previews[1]).samples, play(GOOD_B));

    // Alone with -o: nothing written, an earlier file of that name kept as it was.
    write_file(dir / "keep.wav", {'o', 'l', 'd'});
    const auto before = list_dir(dir.path());
    const RunResult alone = run_preview(dir.path(), {"-r", "8000", "-o", "keep.wav", "BAD.BIT"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(read_text(dir / "keep.wav"), "old");
    EXPECT_EQ(list_dir(dir.path()), before);
  }
}

TEST(Preview, MissingOrUnreadableInputIsRefusedAndTheOthersStillGo) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  write_file(dir / "A.BIT", {0x00, 0x02, 0xFF, 0xFF});
  // On Linux a folder can be opened for reading, and it is the read that then fails with "Is a
  // directory".
  fs::create_directory(dir / "D.BIT");
  const RunResult r = run_preview(dir.path(), {"-r", "8000", "GONE.BIT", "D.BIT", "A.BIT"});
  // The last input succeeds, so the exit code has to remember the earlier failures and not just
  // report the last result.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "GONE.BIT: No such file or directory")) << r.err;
  EXPECT_TRUE(contains(r.err, "D.BIT: Is a directory")) << r.err;
  EXPECT_TRUE(contains(r.err, "A.BIT: 1 run, ")) << r.err;
  EXPECT_EQ(split_wavs(r.out).size(), 1u);
}

TEST(Preview, ReplacesAnOutputOnlyWithAWholeFileAndLeavesNoTemporaryFile) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  write_file(dir / "A.BIT", {0x00, 0x02, 0xFF, 0xFF});
  // Far longer than the preview that replaces it, which is 44 + 2 x 2 = 48 bytes. Were the file
  // overwritten without being cut, the old tail would make decode_wav reject it by its RIFF size.
  write_file(dir / "p.wav", Bytes(100000, 0xAA));
  fs::create_symlink("p.wav", dir / "link.wav");
  const RunResult r = run_preview(dir.path(), {"-r", "8000", "--force", "-o", "p.wav", "A.BIT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(decode_wav(read_file(dir / "p.wav")).samples, play({0x00, 0x02, 0xFF, 0xFF}));
  // The exact listing is what would show a temporary file left behind.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.BIT", "link.wav", "p.wav"}));

  const RunResult missing_folder = run_preview(dir.path(), {"-r", "8000", "-o", "no/such/p.wav", "A.BIT"});
  EXPECT_EQ(missing_folder.exit_code, 1);
  EXPECT_TRUE(contains(missing_folder.err, "no/such/p.wav: No such file or directory")) << missing_folder.err;
}

TEST(Preview, FullStandardOutputIsAFailure) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  write_file(dir / "A.BIT", {0x00, 0x02, 0xFF, 0xFF});
  // Writes to /dev/full fail with ENOSPC, the error of a full disk, without a disk having to be
  // filled.
  const RunResult r = run_preview(dir.path(), {"-r", "8000", "A.BIT"}, "/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "A.BIT: standard output: No space left on device")) << r.err;
  // The statistics line stands for a preview that was delivered, so it may not be printed before
  // the failure of the write is known.
  EXPECT_FALSE(contains(r.err, "1 run")) << r.err;
}

TEST(Preview, RefusesToWriteSoundToATerminal) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  write_file(dir / "A.BIT", {0x00, 0x02, 0xFF, 0xFF});
  int master = -1, slave = -1;
  // The child needs a real terminal as its standard output, which run_preview does not give it;
  // hence the pseudo-terminal and the fork by hand. Standard error goes to a pipe so that the
  // message can be read apart from any sound.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit, not exit, so that the child does not run the test program's exit handlers or flush
    // its copies of buffered output. Codes 126 and 127 keep a failed start apart from the 2
    // expected of the preview.
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(slave, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(master);
    execl(preview_binary().c_str(), "brimlet-preview", "--rate", "8000", "A.BIT", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  // The parent's copy of the write end has to go, or the read loop below would never see the end
  // of the pipe and the test would hang.
  close(err_pipe[1]);
  std::string err;
  char buf[4096];
  // Reads to the end before waiting for the child, so the child cannot block on a full pipe while
  // the parent waits for it.
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 2 is the code for a command line that cannot be carried out, as in the CommandLine test;
  // inputs that fail give 1.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(contains(err, "terminal")) << err;
  EXPECT_TRUE(contains(err, "-o")) << err;
  EXPECT_TRUE(contains(err, "pipe")) << err;
  // Not a byte of sound reached the terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  const ssize_t got = read(master, buf, sizeof buf);
  EXPECT_LE(got, 0);
  close(master);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"A.BIT"});
}

TEST(Preview, WarnsWhenTheRecordingIsNotWhatBrimletExpects) {
  SKIP_UNLESS(PREVIEW);
  const Bytes samples = {0x10, 0x10, 0x80, 0x80, 0x80, 0x20, 0x30, 0x30, 0x00, 0x00};
  // The canonical header altered field by field; a LIST chunk goes in front of the data.
  auto altered = [&](std::uint16_t channels, std::uint16_t bits) {
    Bytes w = wav(samples);
    // Bytes a frame: 1 x 16 / 8 = 2 for 16-bit mono and 2 x 8 / 8 = 2 for 8-bit stereo. The 10
    // data bytes are then 5 frames, while brimlet takes 10 samples, which gives the "2.0 times" of
    // the rows.
    const auto frame = static_cast<std::uint16_t>(channels * bits / 8);
    put16(w, 22, channels);
    put32(w, 28, 8000u * frame);
    put16(w, 32, frame);
    put16(w, 34, bits);
    return w;
  };
  auto list_chunk = [&] {
    Bytes w = wav(samples);
    // 8 bytes of chunk header and 12 of content, 20 in all. Put in at 36, where the data chunk
    // began, they move the samples from byte 44 to byte 64.
    const Bytes list = {'L', 'I', 'S', 'T', 12, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0, 0, 0};
    w.insert(w.begin() + 36, list.begin(), list.end());
    // The RIFF size must grow with the file, or the recording would be malformed instead of merely
    // unusual.
    put32(w, 4, static_cast<std::uint32_t>(w.size() - 8));
    return w;
  };
  const struct {
    const char* what;
    Bytes recording;
    std::vector<std::string> says;  // empty: no warning
  } rows[] = {
      {"as brimlet expects", wav(samples), {}},
      {"16-bit", altered(1, 16), {"Signed 16 bit PCM", "each sample's bytes play as separate samples", "2.0 times as many samples as the recording has frames"}},
      {"stereo", altered(2, 8), {"2 channels", "the channels play one after another", "2.0 times as many samples as the recording has frames"}},
      {"a LIST chunk", list_chunk(), {"samples start at byte 64", "header bytes 44 to 63 play as sound"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir, out;
    write_file(dir / "rec.wav", row.recording);
    ASSERT_EQ(run_brimlet(dir.path()).exit_code, 0);
    const RunResult r = run_preview(dir.path(), {"-o", (out / "p.wav").string(), "REC.BIT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto said = split_lines(r.err);
    // One line of statistics, with one warning in front of it where the row expects one. Asserted,
    // since said.back() and said[0] need those lines to be there.
    ASSERT_EQ(said.size(), row.says.empty() ? 1u : 2u) << r.err;
    EXPECT_TRUE(contains(said.back(), "REC.BIT: ")) << r.err;
    // brimlet made the stream of this very file, so what it recorded is known.
    EXPECT_TRUE(contains(said.back(), " recorded (")) << r.err;
    if (row.says.empty()) continue;
    EXPECT_TRUE(contains(said[0], "warning: rec.wav is not what brimlet expects")) << said[0];
    for (const auto& part : row.says) EXPECT_TRUE(contains(said[0], part)) << part << "\n" << said[0];
    EXPECT_TRUE(contains(said[0], "brimlet-prepare -o rec-prepared.wav rec.wav")) << said[0];
  }
}

TEST(Preview, SaysWhenTheStreamWasNotMadeFromTheRecordingAsItIsNow) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  write_file(dir / "song.wav", wav({0x10, 0x10, 0x00, 0x20}));
  ASSERT_EQ(run_brimlet(dir.path()).exit_code, 0);
  // The stream stays as made from the first version: runs of 2, 1 and 1. The new recording would
  // give runs of 2 and 2, so they part at the second record, counted from 1.
  write_file(dir / "song.wav", wav({0x10, 0x10, 0x00, 0x00}));
  fs::create_directory(dir / "out");
  const RunResult r = run_preview(dir.path(), {"-o", "out/p.wav", "SONG.BIT"});
  // A mismatch is a notice, not a failure: the preview is still written, and the rate is still
  // taken from the recording. Only the time recorded can no longer be told.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "SONG.BIT is not what brimlet makes of song.wav as it is now (they part at record 2)"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "SONG.BIT: 3 runs, 0.00 s played, time recorded unknown")) << r.err;
  EXPECT_EQ(decode_wav(read_file(dir / "out/p.wav")).rate, 8000u);
}

TEST(Preview, CommandLine) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  write_file(dir / "A.BIT", {0x00, 0x02, 0xFF, 0xFF});
  write_file(dir / "B.BIT", {0x00, 0x02, 0xFF, 0xFF});
  // An empty out_has or err_has leaves that stream unchecked; for the failing rows the check on
  // `out` at the end of the loop closes part of that gap.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_has, err_has;
  } rows[] = {
      {{"--help"}, 0, "Usage: brimlet-preview [options] FILE.BIT...", ""},
      {{"-h", "A.BIT"}, 0, "--rate HZ", ""},
      {{"--version"}, 0, "brimlet-preview ", ""},
      {{}, 2, "", "no BIT file given"},
      {{"--bogus", "A.BIT"}, 2, "", "unknown option '--bogus'"},
      {{"-x", "A.BIT"}, 2, "", "unknown option"},
      {{"A.BIT", "--rate"}, 2, "", "needs a value"},
      {{"--rate", "fast", "A.BIT"}, 2, "", "--rate takes a whole number"},
      {{"--rate", "0", "A.BIT"}, 2, "", "--rate takes a whole number"},
      {{"--rate", "8000x", "A.BIT"}, 2, "", "--rate takes a whole number"},
      // Digits alone, as brimlet-prepare reads its numbers: a sign or a blank was once taken.
      {{"--rate", "+5", "A.BIT"}, 2, "", "--rate takes a whole number"},
      {{"--rate", " 8000", "A.BIT"}, 2, "", "--rate takes a whole number"},
      {{"--rate", "1000001", "A.BIT"}, 2, "", "--rate takes a whole number"},
      {{"-r", "8000", "-o", "p.wav", "A.BIT", "B.BIT"}, 2, "", "-o takes one input, not 2"},
  };
  for (const auto& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = run_preview(dir.path(), row.args);
    EXPECT_EQ(r.exit_code, row.status);
    EXPECT_TRUE(contains(r.out, row.out_has)) << r.out;
    EXPECT_TRUE(contains(r.err, row.err_has)) << r.err;
    if (row.status != 0) {
      // Standard output is where the sound goes, so a usage error must leave it empty for whatever
      // is reading it.
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.BIT", "B.BIT"}));
}

// -o replaces nothing unasked: not the stream itself (by any name), not the recording beside it
// without --force, never a device or a folder; each refused before the stream is read.
TEST(Preview, AnOutputIsNeverTheStreamNorADeviceNorAFileWithoutForce) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  const Bytes stream = {0x00, 0x02, 0x80, 0x03, 0xFF, 0xFF};
  write_file(dir / "SONG.BIT", stream);
  write_file(dir / "song.wav", wav(Bytes(5, 0x80)));
  // A second name for the same file, with nothing in the name to tell. Only comparing the files
  // themselves, and not their paths, can find it out.
  ASSERT_EQ(link((dir / "SONG.BIT").c_str(), (dir / "hard.wav").c_str()), 0);
  fs::create_directory(dir / "folder.wav");
  const struct {
    std::vector<std::string> args;
    std::string says;
  } rows[] = {
      {{"-o", "SONG.BIT", "SONG.BIT"}, "SONG.BIT: that is the input itself; name another output with -o"},
      {{"--force", "-o", "SONG.BIT", "SONG.BIT"}, "SONG.BIT: that is the input itself"},
      {{"--force", "-o", "hard.wav", "SONG.BIT"}, "hard.wav: that is the input itself"},
      {{"--force", "-o", "./SONG.BIT", "-"}, "./SONG.BIT: that is the input itself"},
      {{"-o", "song.wav", "SONG.BIT"}, "song.wav: it exists; --force replaces it"},
      {{"--force", "-o", "/dev/null", "SONG.BIT"}, "/dev/null: it is not a regular file"},
      {{"--force", "-o", "folder.wav", "SONG.BIT"}, "folder.wav: it is a folder; name a file with -o"},
  };
  const auto before = list_dir(dir.path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.says);
    // Run through a shell so that standard input can be the stream, which the row with "-" reads.
    // The binary is passed as $0, and exec puts it in the shell's place, so the exit code is the
    // preview's own. The arguments stand in single quotes and must not hold one.
    std::string command = "exec \"$0\"";
    for (const auto& a : row.args) command += " '" + a + "'";
    command += " < SONG.BIT";
    const RunResult r = run_command({"sh", "-c", command, preview_binary()}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, row.says)) << r.err;
  }
  EXPECT_EQ(read_file(dir / "SONG.BIT"), stream);
  EXPECT_EQ(read_file(dir / "song.wav"), wav(Bytes(5, 0x80)));
  // A replacement by renaming a finished file over the name would have left a regular file here.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(list_dir(dir.path()), before);
}

// Memory stays within the stream plus a fixed buffer: an endless input of no stream is refused at
// its first record, and a valid 16 MB stream, which plays for 4 GB of WAV file, is written as it
// is rendered.
TEST(Preview, MemoryIsTheStreamsNotTheInputsNorTheRenderings) {
  SKIP_UNLESS(PREVIEW);
  SKIP_UNLESS(PRLIMIT);
  // A sanitizer's runtime reserves far more address space than the limit set below, so such a
  // build could not even start under it.
  SKIP_UNLESS(UNSANITIZED);
  TempDir dir;
  RunOptions options;
  options.timeout_ms = 30000;
  // --as caps the address space at 200,000,000 bytes, so reading the endless input whole would run
  // into the cap; --core=0 keeps a crash from leaving a core file. The first record is 00 00, a
  // run of length zero, which is enough to refuse it.
  const RunResult zero = run_command({"prlimit", "--core=0", "--as=200000000", preview_binary(), "-r", "8000",
                                      "-o", "zero.wav", "/dev/zero"}, dir.path(), options);
  // A run that never ends shows here and one that crashes in the next line, so neither can pass
  // for the orderly refusal.
  EXPECT_FALSE(zero.timed_out);
  EXPECT_EQ(zero.term_signal, 0);
  EXPECT_EQ(zero.exit_code, 1) << zero.err;
  EXPECT_TRUE(contains(zero.err, "/dev/zero: not a BIT stream: ")) << zero.err;
  EXPECT_FALSE(fs::exists(dir / "zero.wav"));

  // 8,388,608 records of 255: 2,139,095,040 samples, a WAV file of 4,278,190,124 bytes.
  Bytes big;
  // Two bytes for each of the 8 x 1,024 x 1,024 records, and two for the end marker.
  big.reserve(16 * 1024 * 1024 + 2);
  for (std::size_t k = 0; k < 8 * 1024 * 1024; ++k) {
    // The levels alternate as in a real stream, and each run has the greatest length a record can
    // hold. The WAV file is then nearly as large as its 32-bit size fields allow, but still fits
    // them.
    big.push_back(k % 2 == 0 ? 0x80 : 0x00);
    big.push_back(255);
  }
  big.push_back(0xFF);
  big.push_back(0xFF);
  write_file(dir / "BIG.BIT", big);
  // Discards the sound; with no path set, all 4 GB would be collected in the result.
  options.stdout_path = "/dev/null";
  const RunResult r = run_command({"prlimit", "--core=0", "--as=200000000", preview_binary(), "-r", "8000",
                                   "BIG.BIT"}, dir.path(), options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 2,139,095,040 samples at 8,000 a second are 267,386.88 s. It says "played", not "recorded", as
  // there is no recording beside the stream.
  EXPECT_TRUE(contains(r.err, "BIG.BIT: 8,388,608 runs, 267,386.88 s played")) << r.err;
}

// A header's rate times its frame's bytes overflowed an int (a rate of 1,073,741,824 frames a
// second of 4 bytes): now computed whole, and a rate no player plays is refused.
TEST(Preview, AByteRateNoPlayerPlaysIsRefused) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  Bytes recording = wav(Bytes(400, 0x80));
  // 1,073,741,824 frames of 4 bytes make 4,294,967,296, which is 2 to the power of 32: kept in 32
  // bits it would come out as 0. The message below must show it in full.
  put32(recording, 24, 1u << 30);  // frames a second
  put16(recording, 22, 2);         // stereo
  put16(recording, 34, 16);        // 16-bit
  put16(recording, 32, 4);         // bytes a frame
  put32(recording, 28, 0);         // the header's own byte rate, which no reader trusts
  write_file(dir / "odd.wav", recording);
  write_file(dir / "ODD.BIT", {0x80, 0x10, 0xFF, 0xFF});
  const RunResult r = run_preview(dir.path(), {"--force", "-o", "p.wav", "ODD.BIT"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "ODD.BIT: no sample rate a player plays: odd.wav gives a byte rate of 4,294,967,296 a second"))
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "p.wav"));
  // The same files with a rate given: it now succeeds, which shows that the rate alone was the
  // reason for the refusal.
  const RunResult given = run_preview(dir.path(), {"-r", "8000", "--force", "-o", "p.wav", "ODD.BIT"});
  EXPECT_EQ(given.exit_code, 0) << given.err;
}

// A name's escape sequences reach the terminal as '?', as brimlet shows names; a count of one is
// one record, one byte.
TEST(Preview, NamesAreShownSafelyAndCountsOfOneAreSingular) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  // The hex escape ends at the bracket, which is not a hex digit, so the name holds the single
  // byte 1B followed by "[31m".
  write_file(dir / "red\x1b[31m.BIT", {0x00, 0x02, 0xFF, 0xFF});
  write_file(dir / "ONE.BIT", {0x00, 0x02});
  // The marker takes offsets 2 and 3, so the one byte too many is at 4.
  write_file(dir / "AFTER.BIT", {0x00, 0x02, 0xFF, 0xFF, 0x00});
  const RunResult escape = run_preview(dir.path(), {"-r", "8000", "-o", "a.wav", "red\x1b[31m.BIT"});
  EXPECT_EQ(escape.exit_code, 0) << escape.err;
  EXPECT_TRUE(contains(escape.err, "red?[31m.BIT: 1 run, ")) << escape.err;
  // Searches the whole of standard error, so the raw byte may not slip through in any other place
  // where the name is shown.
  EXPECT_FALSE(contains(escape.err, "\x1b")) << escape.err;
  const RunResult one = run_preview(dir.path(), {"-r", "8000", "-o", "b.wav", "ONE.BIT"});
  EXPECT_TRUE(contains(one.err, "ONE.BIT: not a BIT stream: no end marker FF FF: the file ends after 1 record at offset 2"))
      << one.err;
  const RunResult after = run_preview(dir.path(), {"-r", "8000", "-o", "c.wav", "AFTER.BIT"});
  EXPECT_TRUE(contains(after.err, "AFTER.BIT: not a BIT stream: bytes after the end marker at offset 4")) << after.err;
}

}  // namespace
}  // namespace brimlet::test
