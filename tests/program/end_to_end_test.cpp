// The built binary run in scratch directories, as a user or a script would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "scene.h"

namespace brimlet::test {
namespace {

// Runs the built brimlet in fresh scratch directories and judges it from outside: how it ended,
// what it printed and which files it left. A test lays out its inputs, calls run_brimlet, then
// checks the RunResult before the outputs. SONG and SONG_BIT are the shared sample data and its
// expected stream, so tests about names, links or modes still verify the converted bytes. Where
// directory order matters it is read before the run, as new outputs may change the listing.
TEST(EndToEnd, RoadOfOneFile) {
  TempDir dir;
  write_file(dir / "song.wav", wav(SONG));
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  EXPECT_EQ(r.out, progress_line("song.wav"));
  EXPECT_EQ(read_file(dir / "SONG.BIT"), SONG_BIT);
  // Comparing the whole listing also catches a stray temporary file and a changed input name.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"SONG.BIT", "song.wav"}));
}

// Near misses on both sides of the pattern: ".wav" not at the end, one letter short, one letter
// long.
TEST(EndToEnd, NoMatchingEntryPrintsAndCreatesNothing) {
  TempDir dir;
  write_file(dir / "notes.txt", {1, 2, 3});
  write_file(dir / "song.wav.bak", wav(SONG));
  write_file(dir / "song.wa", wav(SONG));
  // Their 8.3 short names (SONG~1.WAV, X~1.WAV) do match "*.WAV" on Windows.
  write_file(dir / "song.wave", wav(SONG));
  write_file(dir / "x.wavx", wav(SONG));
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"notes.txt", "song.wa", "song.wav.bak", "song.wave", "x.wavx"}));
}

TEST(EndToEnd, EveryMatchInDirectoryOrderAnyCase) {
  TempDir dir;
  // The five names give five different outputs, so none hides another, and the leading dot shows
  // that hidden entries are matched too.
  for (const char* name : {"one.wav", "two.WAV", "Three.Wav", ".hidden.wav", "c.wAv"})
    write_file(dir / name, wav(SONG));
  std::string expected;
  for (const auto& name : input_order(dir.path())) expected += progress_line(name);
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  EXPECT_EQ(r.out, expected);
  for (const char* out : {"ONE.BIT", "TWO.BIT", "THREE.BIT", ".HIDDEN.BIT", "C.BIT"})
    EXPECT_EQ(read_file(dir / out), SONG_BIT) << out;
}

// Only ASCII letters are raised: the bytes C3 A9 stay, though the capital would be C3 89. The last
// dot starts the extension, so "a.b.wav" gives "A.B.BIT". A dot that opens the name, or follows
// '\\', starts none, so ".wav" keeps everything and becomes ".WAV.BIT".
TEST(EndToEnd, UnusualNamesKeepTheirBytes) {
  TempDir dir;
  const bool windows = target_is_windows();
  const struct {
    const char* input;
    const char* output;
    bool on_windows;  // Windows names hold no '\\' or ':', and are always characters
  } rows[] = {
      {"my song.wav", "MY SONG.BIT", true},
      {"a.b.wav", "A.B.BIT", true},
      {"x..wav", "X..BIT", true},
      {"back\\.wav", "BACK\\.WAV.BIT", false},
      {"c:d.wav", "C:D.BIT", false},
      {"\xC3\xA9lan.wav", "\xC3\xA9LAN.BIT", true},
      // Outside every ANSI code page: the Windows program still opens and names it.
      {"\xE9\x9F\xB3\xE6\xA5\xBD.wav", "\xE9\x9F\xB3\xE6\xA5\xBD.BIT", true},
      {"\xFF\xFE.wav", "\xFF\xFE.BIT", false},  // not even valid UTF-8
      {".wav", ".WAV.BIT", true},
  };
  for (const auto& row : rows)
    if (row.on_windows || !windows) write_file(dir / row.input, wav(SONG));
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  for (const auto& row : rows) {
    if (windows && !row.on_windows) continue;
    // Searched for rather than compared whole, because the order of the lines depends on the
    // directory.
    EXPECT_NE(r.out.find(progress_line(row.input)), std::string::npos) << row.input;
    ASSERT_TRUE(fs::exists(dir / row.output)) << row.output;
    EXPECT_EQ(read_file(dir / row.output), SONG_BIT) << row.output;
  }
}

TEST(EndToEnd, ReplacesAnEarlierOutput) {
  TempDir dir;
  write_file(dir / "song.wav", wav(SONG));
  // Any of this filler left past the end of the new stream would fail the comparison.
  write_file(dir / "SONG.BIT", Bytes(5000, 0xAA));
  expect_succeeded(run_brimlet(dir.path()));
  EXPECT_EQ(read_file(dir / "SONG.BIT"), SONG_BIT);
}

TEST(EndToEnd, NamesDifferingInCaseShareOneOutputTheLaterWins) {
  TempDir dir;
  write_file(dir / "a.wav", wav({0x00}));
  write_file(dir / "A.WAV", wav({0x01}));
  const std::vector<std::string> order = input_order(dir.path());
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  // Both inputs are announced and converted; the second is not skipped because its output exists.
  EXPECT_EQ(r.out, progress_line(order[0]) + progress_line(order[1]));
  // The single sample tells the inputs apart: 0x00 gives a stream starting 0x00, and 0x01 one
  // starting 0x80. If the order is a.wav, A.WAV, the result must start with 0x80.
  const Bytes later = order[1] == "a.wav" ? Bytes{0x00, 1, 0xFF, 0xFF} : Bytes{0x80, 1, 0xFF, 0xFF};
  EXPECT_EQ(read_file(dir / "A.BIT"), later);
}

TEST(EndToEnd, ArgumentsMakeNoDifference) {
  TempDir plain, with_args;
  // Separate directories keep the first run's output out of the second run.
  for (auto* d : {&plain, &with_args}) write_file(*d / "song.wav", wav(SONG));
  const RunResult a = run_brimlet(plain.path());
  RunOptions options;
  // Taken as a pattern, "*.txt" would match nothing here and the output would be missing.
  options.args = {"--help", "-x", "*.txt", "/"};
  const RunResult b = run_brimlet(with_args.path(), options);
  expect_succeeded(a);
  expect_succeeded(b);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(read_file(plain / "SONG.BIT"), read_file(with_args / "SONG.BIT"));
}

TEST(EndToEnd, ReadOnlyInputConverts) {
  TempDir dir;
  write_file(dir / "song.wav", wav(SONG));
  // This replaces the whole mode, leaving 0440 with no write bit.
  fs::permissions(dir / "song.wav", fs::perms::owner_read | fs::perms::group_read);
  expect_succeeded(run_brimlet(dir.path()));
  EXPECT_EQ(read_file(dir / "SONG.BIT"), SONG_BIT);
}

TEST(EndToEnd, SymbolicLinkAtTheOutputNameIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "song.wav", wav(SONG));
  write_file(dir / "precious.txt", {'k', 'e', 'e', 'p'});
  // The relative target resolves beside the link, so writing through it would overwrite
  // precious.txt.
  fs::create_symlink("precious.txt", dir / "SONG.BIT");
  expect_succeeded(run_brimlet(dir.path()));
  EXPECT_FALSE(fs::is_symlink(dir / "SONG.BIT"));
  EXPECT_EQ(read_file(dir / "SONG.BIT"), SONG_BIT);
  EXPECT_EQ(read_text(dir / "precious.txt"), "keep");
}

TEST(EndToEnd, OutputGetsThePlainCreateMode) {
  SKIP_UNLESS(NOT_UNDER_WINE) << ": Windows files have no mode bits, and under Wine the wineserver, not the "
                                  "program, creates them with its own umask";
  TempDir dir;
  write_file(dir / "song.wav", wav(SONG));
  // The child inherits the umask; 027 is unlike the usual 022 so a hard-coded mode shows.
  const mode_t old = umask(027);
  const RunResult r = run_brimlet(dir.path());
  // Restored before any check can leave the test, since the umask belongs to the whole test
  // process.
  umask(old);
  expect_succeeded(r);
  struct stat st;
  ASSERT_EQ(stat((dir / "SONG.BIT").c_str(), &st), 0);
  // 0666 without the bits of 027 is 0640; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(EndToEnd, SymbolicLinkInputIsFollowed) {
  TempDir dir;
  write_file(dir / "real.raw", wav(SONG));
  // The target's own name does not match, so only the link is an input, and the output is named
  // after it.
  fs::create_symlink("real.raw", dir / "link.wav");
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  EXPECT_EQ(read_file(dir / "LINK.BIT"), SONG_BIT);
}

TEST(EndToEnd, BundledExamplesGiveTheirKnownStreams) {
  const fs::path examples = examples_dir();
  TempDir dir;
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(examples)) {
    if (e.path().extension() == ".wav" || e.path().extension() == ".WAV") {
      fs::copy_file(e.path(), dir / e.path().filename().string());
      inputs.push_back(e.path().filename().string());
    }
  }
  // Guards against passing on an empty or misplaced examples directory.
  ASSERT_GE(inputs.size(), 2u);
  const RunResult r = run_brimlet(dir.path());
  expect_succeeded(r);
  const fs::path golden = examples / "expected";
  for (const auto& e : fs::directory_iterator(golden)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(read_file(dir / name), read_file(e.path())) << name;
  }
  // The loop visits only the expected streams, so an example without one would go unnoticed but
  // for this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(golden), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(inputs.size()));
}

}  // namespace
}  // namespace brimlet::test
