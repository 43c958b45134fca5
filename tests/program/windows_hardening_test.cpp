// The Windows program against what a hostile folder gives it, run under Wine
// (preset wine): names that are paths, devices or another file's 8.3 short name, a folder that
// takes no new file, an earlier output's attributes, a folder whose path is near MAX_PATH. The
// Windows helper does what only a Windows program can; how Ctrl-C ends the run is in
// windows_program_test.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "run.h"
#include "scene.h"
#include "target.h"

namespace brimlet::test {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The Windows path of a file on this machine: Wine's drive Z: is the root.
std::string windows_path(const fs::path& path) {
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// --- A name is one entry of the folder ----------------------------------------------------------

// Under Wine a search gives Linux names as they are. One holding a backslash or a colon was
// taken as a path: "..\victim.wav" was read from the folder above and its output replaced there,
// "Z:\...\song.wav" in another folder altogether. Each ends the run before its progress line,
// and nothing outside the folder is touched.
TEST(WindowsNames, ASearchResultThatIsAPathIsRefused) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  struct Row {
    const char* what;
    std::function<std::string(const fs::path& elsewhere)> entry;  // the hostile entry's name
  };
  const Row rows[] = {
      {"the folder above", [](const fs::path&) { return std::string("..\\victim.wav"); }},
      {"another folder by its drive",
       [](const fs::path& elsewhere) { return windows_path(elsewhere / "victim.wav"); }},
      {"an alternate data stream", [](const fs::path&) { return std::string("victim:x.wav"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir top;
    const fs::path folder = top / "recordings";
    const fs::path elsewhere = top / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    // What a path would reach: an input and an earlier output in the folder above and elsewhere.
    for (const fs::path& dir : {top.path(), elsewhere}) {
      write_file(dir / "victim.wav", wav(small_samples(0x21)));
      write_file(dir / "VICTIM.BIT", text("keep me"));
    }
    const std::string entry = row.entry(elsewhere);
    write_file(folder / entry, wav(small_samples(0x22)));
    ASSERT_EQ(input_order(folder), std::vector<std::string>{entry}) << "the search does not give the name as it is";

    const RunResult r = run_brimlet(folder);
    expect_report(r, "Invalid filename", Step::open_input);
    EXPECT_EQ(r.out, "");
    for (const fs::path& dir : {top.path(), elsewhere}) {
      EXPECT_EQ(read_file(dir / "VICTIM.BIT"), text("keep me")) << dir;
      EXPECT_EQ(read_file(dir / "victim.wav"), wav(small_samples(0x21))) << dir;
    }
    EXPECT_EQ(list_dir(folder), std::vector<std::string>{entry});
    EXPECT_EQ(list_dir(top.path()), sorted({"VICTIM.BIT", "elsewhere", "recordings", "victim.wav"}));
  }
}

// A path turns these names into devices, whatever follows the device's name: each ended the run
// at its open with a report of its own, and com1.wav opened the serial port. As entries of the
// folder they are files like any other, read and written, new and replaced.
TEST(WindowsNames, DeviceNamesAreFilesOfTheFolder) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  const struct {
    const char* input;
    const char* output;
  } rows[] = {
      {"con.wav", "CON.BIT"},   {"nul.wav", "NUL.BIT"},   {"aux.WAV", "AUX.BIT"},     {"com1.wav", "COM1.BIT"},
      {"lpt1.wav", "LPT1.BIT"}, {"prn.wav", "PRN.BIT"},   {"CON .wav", "CON .BIT"},   {"nul.x.wav", "NUL.X.BIT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    TempDir dir;
    write_file(dir / row.input, wav(small_samples(0x31)));
    const RunResult first = run_brimlet(dir.path());
    expect_succeeded(first);
    EXPECT_EQ(first.out, progress_line(row.input));
    EXPECT_TRUE(holds_stream(dir / row.output, small_samples(0x31)));
    // Again, over the output the first run made.
    write_file(dir / row.input, wav(small_samples(0x32)));
    const RunResult second = run_brimlet(dir.path());
    expect_succeeded(second);
    EXPECT_TRUE(holds_stream(dir / row.output, small_samples(0x32)));
    EXPECT_EQ(list_dir(dir.path()), sorted({row.output, row.input}));
  }
}

// --- An output never replaces another file by its short name ------------------------------------

// The 8.3 short name Wine (like NTFS) gave an entry, asked of Windows itself.
std::string short_name_of(const fs::path& dir, const std::string& name) {
  std::string out = run_helper(dir, {"short", name}).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The input whose output name is `output`, an 8.3 name "STEM.BIT".
std::string input_for(const std::string& output) { return lower(output.substr(0, output.size() - 4)) + ".wav"; }

TEST(WindowsShortNames, AnOutputNamedAsAnotherFilesShortNameLeavesThatFile) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  const std::string victim = "my important data.bitmap";
  write_file(dir / victim, text("irreplaceable"));
  const std::string alias = short_name_of(dir.path(), victim);
  ASSERT_EQ(alias.size(), 12u) << "no short name \"" << alias << "\": Wine makes one for every long name";
  ASSERT_EQ(alias.substr(8), ".BIT");
  const std::string input = input_for(alias);
  write_file(dir / input, wav(small_samples(0x41)));

  const RunResult r = run_brimlet(dir.path());
  expect_report(r, "Access denied", Step::create_output);
  EXPECT_EQ(r.out, progress_line(input));
  EXPECT_EQ(read_file(dir / victim), text("irreplaceable"));
  EXPECT_EQ(list_dir(dir.path()), sorted({input, victim}));
}

TEST(WindowsShortNames, AnOutputMadeEarlierInTheRunIsNotReplacedByItsShortName) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  const std::string first = "drum loop one.wav";
  // The short name the first output will have: the same long name always gets the same one.
  write_file(dir / output_name(first), Bytes{});
  const std::string alias = short_name_of(dir.path(), output_name(first));
  fs::remove(dir / output_name(first));
  ASSERT_EQ(alias.size(), 12u) << alias;
  const std::string second = input_for(alias);
  write_file(dir / first, wav(small_samples(0x51)));
  write_file(dir / second, wav(small_samples(0x52)));
  ASSERT_EQ(input_order(dir.path()), (std::vector<std::string>{first, second})) << "the case needs this order";

  const RunResult r = run_brimlet(dir.path());
  expect_report(r, "Access denied", Step::create_output);
  EXPECT_EQ(r.out, progress_line(first) + progress_line(second));
  EXPECT_TRUE(holds_stream(dir / output_name(first), small_samples(0x51)));
  EXPECT_EQ(list_dir(dir.path()), sorted({output_name(first), first, second}));
}

// The file system compares names without regard to case: an earlier "song.bit" is the output's
// own, and is replaced.
TEST(WindowsShortNames, AnEarlierOutputInAnotherCaseIsReplaced) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  write_file(dir / "song.bit", text("old"));
  write_file(dir / "song.wav", wav(small_samples(0x61)));
  expect_succeeded(run_brimlet(dir.path()));
  const std::vector<std::string> names = list_dir(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(lower(names[0]), "song.bit");
  EXPECT_TRUE(holds_stream(dir / names[0], small_samples(0x61)));
}

// --- A folder that takes no new file ------------------------------------------------------------

// Sets or clears a folder's immutable flag (chattr +i, -i): in an immutable folder not even root can
// create, remove or rename an entry, yet may write the files it holds. False where the file
// system has no such flag.
bool set_immutable(const fs::path& dir, bool immutable) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

// The folder immutable for as long as this lives.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& dir) : dir_(dir), made_(set_immutable(dir, true)) {}
  ~ImmutableFolder() {
    if (made_) set_immutable(dir_, false);
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool made() const { return made_; }

 private:
  fs::path dir_;
  bool made_;
};

// A folder can be made immutable here: root, on a file system with the flag.
const Prerequisite IMMUTABLE_FOLDER("IMMUTABLE_FOLDER", [] {
  if (!ROOT.met()) return ROOT.unmet();
  TempDir probe;
  ImmutableFolder frozen(probe.path());
  return std::string(frozen.made() ? "" : "the temporary directory's file system has no immutable flag (chattr +i)");
});

// Where the folder refuses the temporary file, an earlier output the user may write is rewritten
// where it is, as the Linux build does; with the same checks of the entry, and what cannot be
// atomic about it.
TEST(WindowsInPlace, AFolderThatTakesNoNewFileHasItsEarlierOutputRewritten) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  SKIP_UNLESS(IMMUTABLE_FOLDER);
  TempDir dir;
  write_file(dir / "song.wav", wav(alternating(5000)));
  write_file(dir / "SONG.BIT", Bytes(20000, 0x80));
  RunResult r;
  {
    ImmutableFolder frozen(dir.path());
    r = run_brimlet(dir.path());
  }
  expect_succeeded(r);
  EXPECT_EQ(r.out, progress_line("song.wav"));
  EXPECT_TRUE(holds_stream(dir / "SONG.BIT", alternating(5000)));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"SONG.BIT", "song.wav"}));
}

TEST(WindowsInPlace, WhatCannotBeRewrittenInPlaceIsLeftAsItWas) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  SKIP_UNLESS(IMMUTABLE_FOLDER);
  const Bytes input = wav(small_samples(0x72));
  const struct {
    const char* what;
    std::function<void(const fs::path&)> earlier;  // what stands under SONG.BIT, if anything
  } rows[] = {
      {"no earlier output", [](const fs::path&) {}},
      // Rewriting it would empty the input before a byte of it was read.
      {"the earlier output is a hard link to its input",
       [](const fs::path& dir) { fs::create_hard_link(dir / "song.wav", dir / "SONG.BIT"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_file(dir / "song.wav", input);
    row.earlier(dir.path());
    const std::vector<std::string> before = list_dir(dir.path());
    RunResult r;
    {
      ImmutableFolder frozen(dir.path());
      r = run_brimlet(dir.path());
    }
    expect_report(r, "Access denied", Step::create_output);
    EXPECT_EQ(r.out, progress_line("song.wav"));
    EXPECT_EQ(read_file(dir / "song.wav"), input);
    EXPECT_EQ(list_dir(dir.path()), before);
  }
}

// The session's wineserver, which makes every open a Wine process asks for: found by the prefix
// that the session's wine-run keeps (BRIMLET_COMMAND names the session).
pid_t session_wineserver() {
  std::string session;
  for (const std::string& word : brimlet_command())
    if (word.rfind("--session=", 0) == 0) session = word.substr(10);
  if (session.empty() || !fs::exists(fs::path(session) / "prefix")) return -1;
  std::string prefix = read_text(fs::path(session) / "prefix");
  while (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm, environment;
    try {
      comm = read_text(entry.path() / "comm");
      environment = read_text(entry.path() / "environ");
    } catch (const std::exception&) {
      continue;
    }
    if (comm.rfind("wineserver", 0) != 0) continue;
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, end - at, "WINEPREFIX=" + prefix) == 0) return std::stoi(pid);
      at = end + 1;
    }
  }
  return -1;
}

const Prerequisite STRACE("STRACE", [] { return program_on_path("strace", "strace", "hardening"); });

// strace attached to a process, holding its first openat of `path` (as the process spells it)
// for a while at its entry, and saying so in its output file as it stops there.
class HeldOpen {
 public:
  HeldOpen(pid_t process, const std::string& path, const fs::path& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      const std::string target = std::to_string(process);
      execlp("strace", "strace", "-p", target.c_str(), "-o", log.c_str(), "-P", path.c_str(), "-e", "trace=openat",
             "-e", "inject=openat:delay_enter=2000000:when=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Attached once the process names strace as its tracer.
    const std::string status = "/proc/" + std::to_string(process) + "/status";
    for (int k = 0; k < 1000 && !attached_; ++k) {
      attached_ = read_text(status).find("TracerPid:\t" + std::to_string(pid_) + "\n") != std::string::npos;
      if (!attached_) usleep(10000);
    }
  }
  ~HeldOpen() {
    kill(pid_, SIGINT);  // strace detaches and ends
    int status;
    waitpid(pid_, &status, 0);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool attached() const { return attached_; }
  // Waits until the process stands at the held call.
  bool wait_until_held() const {
    for (int k = 0; k < 3000; ++k) {
      if (fs::exists(log_) && read_text(log_).find("openat(") != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool attached_ = false;
};

// The entry opened must be the entry looked up. Here another file takes the earlier output's name
// just as its open for writing goes out (the folder made writable for that moment): rewriting it
// would destroy that file.
TEST(WindowsInPlace, AnEntrySwappedBeforeItsOpenIsLeftAlone) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  SKIP_UNLESS(IMMUTABLE_FOLDER);
  SKIP_UNLESS(STRACE);
  const pid_t server = session_wineserver();
  if (server < 0) GTEST_SKIP() << "WINESERVER: no wineserver of this session to hold (BRIMLET_COMMAND names no wine-run session)";
  TempDir top;
  const fs::path dir = top / "recordings";
  fs::create_directories(dir);
  // A name no other test's folder has: the held call is the first open of it anywhere.
  const std::string input = "swapped" + std::to_string(getpid()) + ".wav";
  const std::string output = output_name(input);
  write_file(dir / input, wav(small_samples(0x73)));
  write_file(dir / output, text("earlier"));
  write_file(dir / "precious.dat", text("precious"));
  RunResult r;
  bool swapped = false;
  {
    ImmutableFolder frozen(dir);
    // The server opens an entry relative to its folder, as "./NAME".
    HeldOpen held(server, "./" + output, top / "strace.log");
    ASSERT_TRUE(held.attached()) << "strace could not attach to the wineserver";
    std::thread swapper([&] {
      if (!held.wait_until_held()) return;
      swapped = set_immutable(dir, false);
      if (swapped) fs::rename(dir / "precious.dat", dir / output);
      set_immutable(dir, true);
    });
    r = run_brimlet(dir);
    swapper.join();
  }
  ASSERT_TRUE(swapped) << "the open was never held";
  expect_report(r, "Access denied", Step::create_output);
  EXPECT_EQ(r.out, progress_line(input));
  EXPECT_EQ(read_file(dir / output), text("precious"));
  EXPECT_EQ(list_dir(dir), sorted({input, output}));
}

// It cannot be atomic: a run that fails once the earlier output was taken leaves it empty.
TEST(WindowsInPlace, AFailedRewriteLeavesTheEarlierOutputEmpty) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  SKIP_UNLESS(IMMUTABLE_FOLDER);
  TempDir dir;
  write_file(dir / "short.wav", Bytes(30, 0x80));  // shorter than its header: fails after the create
  write_file(dir / "SHORT.BIT", text("earlier"));
  RunResult r;
  {
    ImmutableFolder frozen(dir.path());
    r = run_brimlet(dir.path());
  }
  expect_report(r, "Read past end of file", Step::read_samples);
  EXPECT_EQ(read_file(dir / "SHORT.BIT"), Bytes{});
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"SHORT.BIT", "short.wav"}));
}

// --- A replaced output keeps its attributes -------------------------------------------------------

std::vector<std::string> with_flags(std::vector<std::string> args, const std::vector<std::string>& flags) {
  args.insert(args.end(), flags.begin(), flags.end());
  return args;
}

// The attribute every rewritten file has, as the Windows helper prints it (run.h has the others).
constexpr unsigned long FILE_ARCHIVE = 0x20;

TEST(WindowsAttributes, AReplacedOutputKeepsHiddenAndSystem) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  const struct {
    std::vector<std::string> set;
    unsigned long kept;
  } rows[] = {
      {{"+h"}, FILE_HIDDEN},
      {{"+s"}, FILE_SYSTEM},
      {{"+h", "+s"}, FILE_HIDDEN | FILE_SYSTEM},
      {{}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kept);
    TempDir dir;
    write_file(dir / "song.wav", wav(small_samples(0x81)));
    write_file(dir / "SONG.BIT", text("old"));
    ASSERT_EQ(attributes_after(dir.path(), with_flags({"attrib", "SONG.BIT"}, row.set)) & (FILE_HIDDEN | FILE_SYSTEM), row.kept);
    expect_succeeded(run_brimlet(dir.path()));
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", small_samples(0x81)));
    // Marked for the next backup, as every rewritten file is.
    EXPECT_EQ(attributes_after(dir.path(), {"attrib", "SONG.BIT"}) & (FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVE), row.kept | FILE_ARCHIVE);
  }
}

TEST(WindowsAttributes, ANewOutputIsNeitherHiddenNorSystem) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  write_file(dir / "song.wav", wav(small_samples(0x82)));
  ASSERT_EQ(attributes_after(dir.path(), {"attrib", "song.wav", "+h", "+s"}) & (FILE_HIDDEN | FILE_SYSTEM), FILE_HIDDEN | FILE_SYSTEM);
  expect_succeeded(run_brimlet(dir.path()));
  EXPECT_EQ(attributes_after(dir.path(), {"attrib", "SONG.BIT"}) & (FILE_HIDDEN | FILE_SYSTEM), 0u);
}

// --- Long paths -------------------------------------------------------------------------------------

// The temporary name is longer than the output's, so a path made of the folder's and the
// temporary name could pass MAX_PATH (260) where the input's and the output's do not: here the
// folder's path and "\\a.wav" come to 250 units. Files are made relative to the folder's handle,
// and no path is made.
TEST(WindowsLongPaths, ATemporaryNameNeverPushesAPathOverTheLimit) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir top;
  fs::path folder = top.path();
  while (windows_path(folder).size() + 16 < 244) folder /= "recordings";
  folder += std::string(244 - windows_path(folder).size(), 'x');
  ASSERT_EQ(windows_path(folder / "a.wav").size(), 250u);
  fs::create_directories(folder);
  write_file(folder / "a.wav", wav(small_samples(0x91)));
  write_file(folder / "b.wav", wav(small_samples(0x92)));
  write_file(folder / "B.BIT", text("old"));
  expect_succeeded(run_brimlet(folder));
  EXPECT_TRUE(holds_stream(folder / "A.BIT", small_samples(0x91)));
  EXPECT_TRUE(holds_stream(folder / "B.BIT", small_samples(0x92)));
}

}  // namespace
}  // namespace brimlet::test
