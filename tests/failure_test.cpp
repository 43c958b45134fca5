// Every way a run ends early, each provoked by a real fault: a directory or a FIFO where an input
// should be, a short input, a standard output that refuses, a full or read-only file system, a
// file the user may not write, an interrupt, and (through libfiu) the errors no file system gives
// on demand. Each test runs the built binary and judges the exit status, the report, standard
// output and what is left in the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "bit_stream.h"
#include "support.h"

namespace brimlet::test {
namespace {

constexpr int FAILED_RUN = 217;

// Windows file attributes, as the Windows helper prints them.
constexpr unsigned long FILE_READONLY = 0x1, FILE_HIDDEN = 0x2, FILE_SYSTEM = 0x4;

std::string progress(const std::string& name) { return "Processing file " + shown_name(name) + "\r\n"; }

// The output name of each input these tests make: "<stem>.wav" in either case, the stem without
// a dot or a separator, gives the stem upper-cased with ".BIT". Inputs of any other shape name
// their outputs literally where they are made.
std::string output_name(const std::string& input) {
  const std::size_t dot = input.size() >= 4 ? input.size() - 4 : 0;
  if (dot == 0 || strcasecmp(input.c_str() + dot, ".wav") != 0 ||
      input.find_first_of("./\\:") != dot) {
    ADD_FAILURE() << "no rule here for the output name of \"" << input << "\"";
    return "";
  }
  std::string out = input.substr(0, dot);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out + ".BIT";
}

// The most samples an input contributes: 40 MiB.
constexpr std::size_t MOST_SAMPLES = 41943040;

// Samples whose every neighbour differs: the stream is twice as long as the input, so a few
// MiB of input give an output written in several blocks.
Bytes alternating(std::size_t count) {
  Bytes samples(count);
  for (std::size_t k = 0; k < count; ++k) samples[k] = k % 2 == 0 ? 0x00 : 0x40;
  return samples;
}

Bytes small_samples(std::uint8_t seed) { return {0x80, seed, seed, 0x00, 0x40, 0x40, 0x40}; }

testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
  if (got == want) return testing::AssertionSuccess();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return testing::AssertionFailure() << got.size() << " bytes, expected " << want.size()
                                     << ", first difference at " << (diff.first - got.begin());
}

std::size_t content_hash(const fs::path& file) {
  const Bytes content = read_file(file);
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string visible(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
  return out;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The steps of the road of one file, in the order the driver takes them. Each is checked on a
// line of its own, so a report's location tells them apart.
enum class Step {
  find_first,
  open_input,
  progress_line,
  create_output,
  read_samples,
  write_output,
  close_input,
  close_output,
  find_next,
};

const char* step_name(Step step) {
  constexpr const char* NAMES[] = {"find first entry", "open input",   "progress line",
                                   "create output",    "read samples", "write output",
                                   "close input",      "close output", "find next entry"};
  return NAMES[static_cast<int>(step)];
}

// Where a report said the run failed.
struct Location {
  std::string address;  // the 8 hexadecimal digits
  unsigned line = 0;    // of the driver
};

// The driver line of every step reported in this test program so far: a step is always reported
// at the same line, and the lines of different steps follow the order of the steps.
void expect_step_at(Step step, unsigned line) {
  static std::map<Step, unsigned> lines;
  const auto [at, first] = lines.emplace(step, line);
  EXPECT_EQ(at->second, line) << step_name(step) << " reported at two different lines";
  for (const auto& [other, other_line] : lines) {
    if (other < step) {
      EXPECT_LT(other_line, line) << step_name(other) << " at line " << other_line
                                  << " should come before " << step_name(step);
    } else if (step < other) {
      EXPECT_GT(other_line, line) << step_name(other) << " at line " << other_line
                                  << " should come after " << step_name(step);
    }
  }
}

// The four lines of the report, and the exit status that goes with it. The location must be an
// address in the binary that its own line table puts in main, at the line the report names.
void expect_report(const RunResult& r, const std::string& message, Step step,
                   Location* where = nullptr) {
  EXPECT_FALSE(r.timed_out) << "the run hung";
  EXPECT_EQ(r.term_signal, 0) << "ended by a signal";
  EXPECT_EQ(r.exit_code, FAILED_RUN);
  static const std::regex shape(
      "An unhandled exception occurred at \\$([0-9A-F]{8}):\r\n"
      "EInOutError: ([^\r\n]*)\r\n"
      "  \\$([0-9A-F]{8})  main,  line ([0-9]+) of ([^\r\n]*)\r\n"
      "\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, shape)) << "standard error:\n" << visible(r.err);
  EXPECT_EQ(m[2].str(), message);
  EXPECT_EQ(m[3].str(), m[1].str()) << "lines 1 and 3 name different locations";
  EXPECT_EQ(m[5].str(), "brimlet.cpp");
  const unsigned line = static_cast<unsigned>(std::stoul(m[4].str()));
  expect_step_at(step, line);
  if (where != nullptr) *where = {m[1].str(), line};
  // For the Windows program the location is an offset from the image base, where mingw's tools
  // read addresses.
  const bool windows = target_is_windows();
  const std::string addr2line = windows ? "x86_64-w64-mingw32-addr2line" : "addr2line";
  if (!have_program(addr2line)) {
    ADD_FAILURE() << addr2line << " (binutils) is needed to check the report's location";
    return;
  }
  std::uint64_t address = std::stoull(m[1].str(), nullptr, 16);
  if (windows) {
    const std::string headers = command_output("x86_64-w64-mingw32-objdump -p '" + brimlet_binary() + "'");
    std::smatch base;
    ASSERT_TRUE(std::regex_search(headers, base, std::regex("ImageBase\\s+([0-9a-fA-F]+)"))) << headers;
    address += std::stoull(base[1].str(), nullptr, 16);
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address));
  const std::string resolved = command_output(addr2line + " -f -e '" + brimlet_binary() + "' 0x" + hex);
  EXPECT_TRUE(std::regex_match(
      resolved, std::regex("main\n(.*/)?brimlet\\.cpp:" + m[4].str() + "( \\(discriminator [0-9]+\\))?\n")))
      << "addr2line 0x" << m[1].str() << " gives " << resolved;
}

// A run directory: its inputs with the streams they must give, and a record of every entry in it
// as the run found it, to judge what the run left behind.
class Scene {
 public:
  explicit Scene(fs::path dir) : dir_(std::move(dir)) {}

  const fs::path& dir() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

  // Writes (or rewrites) an input; rewriting keeps its place in the directory order.
  void input(const std::string& name, const Bytes& samples) {
    write_file(dir_ / name, wav(samples));
    expected_[name] = stream_of(samples);
  }
  // A second name for an existing input, without a second copy of its bytes.
  void alias(const std::string& name, const std::string& of) {
    fs::create_hard_link(dir_ / of, dir_ / name);
    expected_[name] = expected_.at(of);
  }
  void file(const std::string& name, const Bytes& content) { write_file(dir_ / name, content); }

  std::vector<std::string> order() const { return input_order(dir_); }

  // Adds small inputs until `entry` has inputs both before and after it in directory order, so a
  // run that stops there shows both what it finished and what it never reached. Where the order
  // is sorted by name (Windows' search under Wine), the names alternate between the two ends.
  void surround(const std::string& entry) {
    for (int k = 0; k < 64; ++k) {
      const auto names = order();
      const auto at = std::find(names.begin(), names.end(), entry);
      if (at != names.end() && at != names.begin() && at + 1 != names.end()) return;
      input((k % 2 == 0 ? "0in" : "~in") + std::to_string(k) + ".wav", small_samples(static_cast<std::uint8_t>(k)));
    }
    FAIL() << "could not place inputs on both sides of " << entry;
  }

  // Records the directory as the run will find it. Call it last, just before the run.
  void freeze() {
    order_ = order();
    before_.clear();
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      before_[name] = e.symlink_status().type() == fs::file_type::regular
                          ? std::optional(content_hash(e.path()))
                          : std::nullopt;
    }
  }
  const std::vector<std::string>& frozen_order() const { return order_; }
  const Bytes& expected_stream(const std::string& input) const { return expected_.at(input); }

  std::size_t position(const std::string& entry) const {
    const auto at = std::find(order_.begin(), order_.end(), entry);
    EXPECT_NE(at, order_.end()) << entry << " is not among the inputs";
    return static_cast<std::size_t>(at - order_.begin());
  }

  std::string progress_of_first(std::size_t count) const {
    std::string out;
    for (std::size_t k = 0; k < count && k < order_.size(); ++k) out += progress(order_[k]);
    return out;
  }

  // The run failed at `failing`: every input before it converted, it and every later one not,
  // its progress line printed only when `announced`.
  void expect_stopped_at(const RunResult& r, const std::string& failing, bool announced,
                         bool stdout_captured = true) const {
    const std::size_t at = position(failing);
    if (stdout_captured) {
      EXPECT_EQ(r.out, progress_of_first(at) + (announced ? progress(failing) : ""));
    }
    expect_files(at, false);
  }

  void expect_all_converted(const RunResult& r) const {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, progress_of_first(order_.size()));
    expect_files(order_.size(), false);
  }

  // The run was ended by `sig` somewhere in the batch: only whole progress lines, every input
  // before the last announced one converted, that one not at all or, when the signal may have
  // come after it was finished (`last_may_be_done`), completely.
  void expect_interrupted(const RunResult& r, int sig, bool last_may_be_done) const {
    EXPECT_EQ(r.term_signal, sig) << "exit status " << r.exit_code;
    expect_cut_short(r, last_may_be_done);
  }

  // The run ended somewhere in the batch, however it was ended: what expect_interrupted asks
  // beyond the signal.
  void expect_cut_short(const RunResult& r, bool last_may_be_done) const {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    std::size_t announced = 0;
    while (announced < order_.size() && r.out.size() > progress_of_first(announced).size()) ++announced;
    EXPECT_EQ(r.out, progress_of_first(announced));
    expect_files(announced > 0 ? announced - 1 : 0, announced > 0 && last_may_be_done);
  }

 private:
  // The first `converted` inputs have their exact streams; when `next_may_be_done`, the one after
  // them has either its exact stream or nothing new. Every other entry is as it was; nothing else
  // appeared, in particular no temporary file.
  void expect_files(std::size_t converted, bool next_may_be_done) const {
    std::map<std::string, const Bytes*> outputs;
    for (std::size_t k = 0; k < converted; ++k) outputs[output_name(order_[k])] = &expected_.at(order_[k]);
    std::string maybe;
    if (next_may_be_done && converted < order_.size()) maybe = output_name(order_[converted]);

    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir_)) after.insert(e.path().filename().string());
    for (const auto& name : after) {
      EXPECT_NE(name.rfind(".brimlet-", 0), 0u) << "temporary file left behind: " << name;
      if (!before_.count(name) && !outputs.count(name) && name != maybe)
        ADD_FAILURE() << "unexpected file " << name;
    }
    for (const auto& [name, want] : outputs) {
      if (!after.count(name)) {
        ADD_FAILURE() << "missing output " << name;
        continue;
      }
      EXPECT_TRUE(same_bytes(read_file(dir_ / name), *want)) << name;
    }
    if (!maybe.empty() && after.count(maybe)) {
      const auto was = before_.find(maybe);
      const bool unchanged = was != before_.end() && was->second && content_hash(dir_ / maybe) == *was->second;
      if (!unchanged) {
        EXPECT_TRUE(same_bytes(read_file(dir_ / maybe), expected_.at(order_[converted])))
            << maybe << " is neither complete nor as it was";
      }
    }
    for (const auto& [name, hash] : before_) {
      if (outputs.count(name) || name == maybe) continue;
      if (!after.count(name)) {
        ADD_FAILURE() << name << " went missing";
        continue;
      }
      if (hash) {
        EXPECT_EQ(content_hash(dir_ / name), *hash) << name << " was changed";
      }
    }
  }

  fs::path dir_;
  std::map<std::string, Bytes> expected_;
  std::vector<std::string> order_;
  std::map<std::string, std::optional<std::size_t>> before_;
};

// Why a test that needs root cannot run here, or "" when it can.
std::string without_root(const std::string& what) {
  return geteuid() == 0 ? "" : "needs root to " + what + "; CI runs as root";
}

std::string without_nobody() {
  if (std::string why = not_under_wine("Wine runs a program only for the owner of its prefix: as nobody it "
                                       "would need a prefix and a wineserver of its own");
      !why.empty())
    return why;
  return without_root_and_setpriv();
}

// A directory the user nobody owns and may write, inside `parent`, which it may enter.
fs::path nobodys_directory(const TempDir& parent, const std::string& name) {
  fs::permissions(parent.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path dir = parent / name;
  fs::create_directory(dir);
  EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0) << std::strerror(errno);
  return dir;
}

// A tmpfs of its own, to fill or to make read-only; unmounted however the test ends.
class Tmpfs {
 public:
  Tmpfs(const fs::path& at, const std::string& size) : at_(at), options_("size=" + size + ",mode=0755") {
    fs::create_directories(at_);
    if (mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::string("mount tmpfs: ") + std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_ && umount(at_.c_str()) != 0) umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::string& error() const { return error_; }
  const fs::path& path() const { return at_; }
  bool remount_read_only() {
    return mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 options_.c_str()) == 0;
  }

 private:
  fs::path at_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

// Two inputs: the first in directory order small (one write of output), the second with a 3 MiB
// stream (more than three writes, blocks being at most 1 MiB) and an earlier output that must
// survive. The calls brimlet makes, counted from the start of the run:
//   open     1 first input, 2 its temporary output, 3 second input, 4 its temporary output
//   read     1 header of the first input, 2 its samples, 3 the end of it; 4, 5, 6 the same of
//            the second
//   write    1 first progress line, 2 first output, 3 second progress line, 4 to 7 (at least)
//            second output
//   close    1, 2 first input and output; 3, 4 second input and output
//   rename   1 second output, which replaces an earlier one (a new output takes its name by a
//            link instead)
//   linkat   1 first output, 2 second output (to a temporary name, before the rename)
Scene two_inputs(const fs::path& dir) {
  Scene scene(dir);
  scene.input("first.wav", small_samples(7));
  scene.input("second.wav", small_samples(8));
  const std::string second = scene.order()[1];
  scene.input(second, alternating(3 * (1 << 20) / 2));
  scene.file(output_name(second), {0x00, 0x03, 0xFF, 0xFF});
  scene.freeze();
  return scene;
}

// --- Entries that cannot be opened as inputs --------------------------------------------------

TEST(FailureUnopenable, EndsTheRunBeforeTheProgressLineOfThatEntry) {
  // Only the directory has a Windows counterpart; Wine shows the POSIX file types as devices
  // (ERROR_NO_SUCH_DEVICE, 433) and leaves dangling or looping links out of its listings.
  const struct {
    const char* name;
    void (*make)(const fs::path&);
    const char* message;
  } rows[] = {
      {"DATA.WAV", [](const fs::path& p) { fs::create_directory(p); }, "Access denied"},
      {"pipe.wav", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "Access denied"},
      {"sock.wav",
       [](const fs::path& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, p.c_str());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
         close(s);
       },
       "Access denied"},
      // A device stalls or floods a reader as readily as a FIFO blocks one.
      {"tty.wav", [](const fs::path& p) { fs::create_symlink("/dev/tty", p); }, "Access denied"},
      {"zero.wav", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Access denied"},
      // A name that resolves to nothing a file can be: the path itself is at fault.
      {"loop.wav", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "Invalid filename"},
      {"gone.wav", [](const fs::path& p) { fs::create_symlink("nowhere.raw", p); }, "File not found"},
  };
  for (const auto& row : rows) {
    if (target_is_windows() && std::string(row.name) != "DATA.WAV") continue;
    SCOPED_TRACE(row.name);
    TempDir dir;
    Scene scene(dir.path());
    row.make(scene / row.name);
    scene.surround(row.name);
    scene.file(output_name(row.name), {'o', 'l', 'd'});
    scene.freeze();
    RunOptions options;
    options.timeout_ms = 20000;  // only so that a blocking open fails the test instead of hanging it
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, row.message, Step::open_input);
    scene.expect_stopped_at(r, row.name, false);
  }
}

// --- Outputs that cannot take their name ---------------------------------------------------------

TEST(FailureOutputName, RefusedAtTheCreateStepAndLeftAsItWas) {
  // An input whose output name is four bytes longer than the longest name a directory holds:
  // after a '\\' the '.' opens a name, so the whole name is kept and ".BIT" added.
  const std::string longest = std::string(255 - 5, 'n') + "\\.wav";
  const struct {
    const char* what;
    std::string input;
    std::string directory;  // made at the output name, or none
    const char* message;
    Step step;
  } rows[] = {
      {"a directory named like the output", "song.wav", "SONG.BIT", "Access denied", Step::create_output},
      {"an output name too long to exist", longest, "", "Invalid filename", Step::create_output},
  };
  for (const auto& row : rows) {
    // A Windows name holds no '\\', so no input's output name is longer than the input's.
    if (target_is_windows() && row.directory.empty()) continue;
    SCOPED_TRACE(row.what);
    TempDir dir;
    Scene scene(dir.path());
    scene.input(row.input, small_samples(3));
    if (!row.directory.empty()) {
      fs::create_directory(scene / row.directory);
      scene.file(row.directory + "/inside", {'k', 'e', 'e', 'p'});
    }
    scene.surround(row.input);
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir());
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, row.input, true);
    if (!row.directory.empty()) {
      EXPECT_EQ(read_text(scene / (row.directory + "/inside")), "keep");
    }
  }
}

// --- An input shorter than its header -----------------------------------------------------------

TEST(FailureShortInput, ReadPastEndOfFileAfterItsProgressLine) {
  for (std::size_t size : {std::size_t{43}, std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    Scene scene(dir.path());
    scene.file("short.wav", Bytes(size, 0x52));
    scene.surround("short.wav");
    // An output of that name from an earlier run must survive the failed conversion.
    scene.file("SHORT.BIT", {0x80, 0x07, 0xFF, 0xFF});
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir());
    expect_report(r, "Read past end of file", Step::read_samples);
    scene.expect_stopped_at(r, "short.wav", true);
  }
}

// --- Standard output that refuses the progress line --------------------------------------------

TEST(FailureStdout, RefusedProgressLineIsDiskFull) {
  RunOptions full, closed_pipe;
  full.stdout_path = "/dev/full";
  // Without care the first write would end the process silently by SIGPIPE.
  closed_pipe.stdout_closed_pipe = true;
  const struct {
    const char* name;
    const RunOptions& options;
  } rows[] = {{"/dev/full", full}, {"closed pipe", closed_pipe}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Scene scene(dir.path());
    scene.input("one.wav", small_samples(1));
    scene.input("two.wav", small_samples(2));
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir(), row.options);
    expect_report(r, "Disk Full", Step::progress_line);
    scene.expect_stopped_at(r, scene.frozen_order().front(), false, false);
  }
}

// --- File systems that refuse the output --------------------------------------------------------

TEST(FailureFileSystem, FullDiskIsDiskFullAndLeavesNothingHalfWritten) {
  if (std::string why = without_root("mount a small tmpfs"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Tmpfs disk(dir / "disk", "2m");
  if (!disk.error().empty()) GTEST_SKIP() << disk.error();
  Scene scene(disk.path());
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) scene.input(name, small_samples(3));
  // The one in the middle of the order becomes too big: its 1.2 MiB of samples fit, their
  // 2.4 MiB stream cannot, and the disk fills part way through it.
  const std::string big = scene.order()[1];
  scene.input(big, alternating(1200 * 1024));
  scene.file(output_name(big), {0x00, 0x01, 0xFF, 0xFF});
  scene.freeze();
  ASSERT_EQ(scene.position(big), 1u);
  const RunResult r = run_brimlet(scene.dir());
  expect_report(r, "Disk Full", Step::write_output);
  scene.expect_stopped_at(r, big, true);
}

TEST(FailureFileSystem, ReadOnlyFileSystemIsWriteProtected) {
  if (std::string why = without_root("mount and remount a tmpfs"); !why.empty()) GTEST_SKIP() << why;
  // Both ways the output can meet the read-only file system: a new name, and an earlier output.
  for (bool earlier_output : {false, true}) {
    SCOPED_TRACE(earlier_output ? "earlier output present" : "no earlier output");
    TempDir dir;
    Tmpfs disk(dir / "disk", "1m");
    if (!disk.error().empty()) GTEST_SKIP() << disk.error();
    Scene scene(disk.path());
    scene.input("one.wav", small_samples(1));
    scene.input("two.wav", small_samples(2));
    const std::string first = scene.order().front();
    if (earlier_output) scene.file(output_name(first), {0x00, 0x05, 0xFF, 0xFF});
    scene.freeze();
    ASSERT_TRUE(disk.remount_read_only()) << std::strerror(errno);
    const RunResult r = run_brimlet(scene.dir());
    // Windows calls a write-protected medium ERROR_WRITE_PROTECT (19, code 150); Wine turns the
    // POSIX read-only file system into access denied instead.
    expect_report(r, target_is_windows() ? "Access denied" : "Unknown Run-Time error : 150", Step::create_output);
    scene.expect_stopped_at(r, first, true);
  }
}

constexpr const char* NO_FILE_SIZE_LIMIT =
    "Windows has no file-size limit; under Wine the POSIX one's signal ends the process before "
    "Windows could see an error";

TEST(FailureFileSystem, FileSizeLimitIsDiskFull) {
  if (std::string why = not_under_wine(NO_FILE_SIZE_LIMIT); !why.empty()) GTEST_SKIP() << why;
  if (!have_program("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  // Past the limit a write is cut short, then refused with EFBIG; unless the process is set for
  // it, the signal that comes with the refusal kills it and its temporary file stays.
  {
    SCOPED_TRACE("an output outgrows the limit");
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    RunOptions options;
    options.wrapper = {"prlimit", "--fsize=65536"};
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, "Disk Full", Step::write_output);
    scene.expect_stopped_at(r, scene.frozen_order()[1], true);
  }
  {
    SCOPED_TRACE("standard output, a file, takes only part of the progress line");
    TempDir dir, elsewhere;
    Scene scene(dir.path());
    scene.input("one.wav", small_samples(9));
    scene.freeze();
    RunOptions options;
    options.wrapper = {"prlimit", "--fsize=10"};
    options.stdout_path = (elsewhere / "out.txt").string();
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, "Disk Full", Step::progress_line);
    EXPECT_EQ(read_text(elsewhere / "out.txt"), progress("one.wav").substr(0, 10));
    scene.expect_stopped_at(r, "one.wav", false, false);
  }
}

// --- The location a report gives ----------------------------------------------------------------

TEST(FailureLocation, EachStepFailsAtALineOfItsOwnInTheOrderOfTheRoad) {
  // One fault for each step that fails without root or libfiu, in the order the driver meets
  // the steps.
  const struct {
    Step step;
    const char* message;
    void (*make)(Scene&, RunOptions&);
  } rows[] = {
      {Step::open_input, "Access denied",
       [](Scene& scene, RunOptions&) { fs::create_directory(scene / "DATA.WAV"); }},
      {Step::progress_line, "Disk Full",
       [](Scene& scene, RunOptions& options) {
         scene.input("one.wav", small_samples(1));
         options.stdout_path = "/dev/full";
       }},
      {Step::create_output, "Access denied",
       [](Scene& scene, RunOptions&) {
         scene.input("song.wav", small_samples(2));
         fs::create_directory(scene / "SONG.BIT");
       }},
      {Step::read_samples, "Read past end of file",
       [](Scene& scene, RunOptions&) { scene.file("short.wav", Bytes(43, 0x52)); }},
      {Step::write_output, "Disk Full",
       [](Scene& scene, RunOptions& options) {
         scene.input("big.wav", alternating(1 << 20));
         options.wrapper = {"prlimit", "--fsize=65536"};
       }},
  };
  std::vector<Location> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(step_name(row.step));
    if (row.step == Step::write_output && !have_program("prlimit")) {
      std::printf("prlimit (util-linux) is not installed: the write step is left out\n");
      continue;
    }
    if (row.step == Step::write_output && target_is_windows()) {
      std::printf("%s: the write step is left out\n", NO_FILE_SIZE_LIMIT);
      continue;
    }
    TempDir dir;
    Scene scene(dir.path());
    RunOptions options;
    row.make(scene, options);
    scene.freeze();
    Location where;
    expect_report(run_brimlet(scene.dir(), options), row.message, row.step, &where);
    seen.push_back(where);
  }
  ASSERT_GE(seen.size(), 4u);
  for (std::size_t k = 1; k < seen.size(); ++k) {
    EXPECT_LT(seen[k - 1].line, seen[k].line) << "steps " << k - 1 << " and " << k;
    for (std::size_t j = 0; j < k; ++j)
      EXPECT_NE(seen[j].address, seen[k].address) << "steps " << j << " and " << k;
  }
}

// --- Out of memory -------------------------------------------------------------------------------

// Why the heap cannot be taken away from brimlet here, or "".
std::string without_no_memory() {
  if (std::string why = not_under_wine("the preloaded allocator would starve Wine itself, not the heap "
                                       "brimlet.exe gets from Windows");
      !why.empty())
    return why;
  if (std::string(BRIMLET_NO_MEMORY).empty())
    return "this build's sanitizer brings its own malloc, which no preload can take away; the "
           "release and clang builds run this test";
  return "";
}

// Runs brimlet with no heap from the start of main on (tests/no_memory.cpp), logging to `log`
// whatever asked for memory all the same.
RunOptions without_heap(const fs::path& log) {
  RunOptions options;
  // Only brimlet goes without a heap, not the shell that starts it.
  options.wrapper = {"sh", "-c",
                     "LD_PRELOAD='" + std::string(BRIMLET_NO_MEMORY) + "' BRIMLET_ALLOC_LOG='" +
                         log.string() + "' exec \"$0\" \"$@\""};
  return options;
}

// What asked for memory while main ran: the function behind each attempt the log names.
struct Attempts {
  bool logged = false;
  unsigned long count = 0;
  std::vector<std::string> askers;
};

Attempts attempts_in(const fs::path& log) {
  Attempts a;
  std::ifstream in(log);
  std::string word;
  if (!(in >> word >> a.count) || word != "attempts") return a;
  a.logged = true;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
    if (tab1 == std::string::npos || tab2 == tab1) {
      a.askers.push_back(line);
      continue;
    }
    std::string name = line.substr(tab2 + 1);
    if (name == "?") {
      name = command_output("addr2line -f -e '" + line.substr(0, tab1) + "' " +
                            line.substr(tab1 + 1, tab2 - tab1 - 1));
      name = name.substr(0, name.find('\n'));
    }
    a.askers.push_back(name);
  }
  return a;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

TEST(FailureOutOfMemory, NoStepNeedsTheHeapNotEvenTheReport) {
  if (std::string why = without_no_memory(); !why.empty()) GTEST_SKIP() << why;
  {
    SCOPED_TRACE("a whole batch");
    TempDir dir, logs;
    const Scene scene = two_inputs(dir.path());
    const RunResult r = run_brimlet(scene.dir(), without_heap(logs / "alloc.log"));
    scene.expect_all_converted(r);
    const Attempts a = attempts_in(logs / "alloc.log");
    EXPECT_TRUE(a.logged) << "the allocation log was not written";
    EXPECT_EQ(a.count, 0u) << "asked by" << listed(a.askers);
  }
  // A failure's message and report are built and written while memory is out; the one request
  // left is the runtime's own for the error object, which it then takes from its emergency
  // reserve.
  const struct {
    const char* what;
    const char* message;
    Step step;
    const char* failing;  // the input the run ends at
    bool announced;       // its progress line printed
    void (*make)(Scene&, RunOptions&);
  } rows[] = {
      {"an input shorter than its header", "Read past end of file", Step::read_samples, "short.wav", true,
       [](Scene& scene, RunOptions&) {
         scene.file("short.wav", Bytes(43, 0x52));
         scene.surround("short.wav");
         scene.file("SHORT.BIT", {0x80, 0x07, 0xFF, 0xFF});
       }},
      {"a progress line refused", "Disk Full", Step::progress_line, "one.wav", false,
       [](Scene& scene, RunOptions& options) {
         scene.input("one.wav", small_samples(5));
         options.stdout_path = "/dev/full";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir, logs;
    Scene scene(dir.path());
    RunOptions options = without_heap(logs / "alloc.log");
    row.make(scene, options);
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, row.failing, row.announced, options.stdout_path.empty());
    const Attempts a = attempts_in(logs / "alloc.log");
    EXPECT_TRUE(a.logged) << "the allocation log was not written";
    EXPECT_LE(a.count, 1u) << "asked by" << listed(a.askers);
    for (const auto& asker : a.askers) EXPECT_EQ(asker, "__cxa_allocate_exception");
  }
}

// --- What an unprivileged user may not do ------------------------------------------------------

TEST(FailurePermissions, ReadOnlyEarlierOutputIsAccessDeniedAndKept) {
  if (std::string why = without_nobody(); !why.empty()) GTEST_SKIP() << why;
  TempDir parent;
  Scene scene(nobodys_directory(parent, "run"));
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) scene.input(name, small_samples(4));
  const std::string blocked = scene.order()[1];
  const fs::path earlier = scene / output_name(blocked);
  scene.file(output_name(blocked), {0x80, 0x09, 0xFF, 0xFF});
  ASSERT_EQ(chown(earlier.c_str(), 65534, 65534), 0);
  fs::permissions(earlier, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  scene.freeze();
  ASSERT_EQ(scene.position(blocked), 1u);
  RunOptions options;
  options.wrapper = NOBODY_WRAPPER;
  const RunResult r = run_brimlet(scene.dir(), options);
  expect_report(r, "Access denied", Step::create_output);
  scene.expect_stopped_at(r, blocked, true);
}

TEST(FailurePermissions, UnreadableDirectoryIsAccessDeniedNotAnEmptyRun) {
  if (std::string why = without_nobody(); !why.empty()) GTEST_SKIP() << why;
  TempDir parent;
  Scene scene(nobodys_directory(parent, "run"));
  scene.input("one.wav", small_samples(5));
  scene.input("two.wav", small_samples(6));
  scene.freeze();
  // Writable and searchable, but its entries cannot be listed.
  fs::permissions(scene.dir(), fs::perms::owner_write | fs::perms::owner_exec);
  RunOptions options;
  options.wrapper = NOBODY_WRAPPER;
  const RunResult r = run_brimlet(scene.dir(), options);
  expect_report(r, "Access denied", Step::find_first);
  scene.expect_stopped_at(r, scene.frozen_order().front(), false);
}

// --- Faults injected with libfiu ----------------------------------------------------------------

// Runs brimlet with libfiu's POSIX wrappers so that call number `call` of failure point `point`
// fails with `action` (an errno) or, for "signal=N", meets that signal.
RunOptions with_fault(const std::string& point, unsigned call, const std::string& action) {
  return with_faults(point + " " + std::to_string(call) + " " + action);
}

TEST(FailureInjected, EachFailingCallEndsTheRunWithItsCode) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* point;
    unsigned call;
    int err;
    const char* message;
    Step step;
    std::size_t failing;  // position of the input the run ends at
    bool announced;       // its progress line printed
  } rows[] = {
      // Three reads an input: its header, its samples, and the one that finds its end.
      {"posix/io/rw/read", 4, EIO, "Unknown Run-Time error : 161", Step::read_samples, 1, true},
      {"posix/io/rw/read", 5, EIO, "Unknown Run-Time error : 161", Step::read_samples, 1, true},
      {"posix/io/rw/read", 3, EIO, "Unknown Run-Time error : 161", Step::read_samples, 0, true},
      {"posix/io/rw/read", 2, EIO, "Unknown Run-Time error : 161", Step::read_samples, 0, true},
      {"posix/io/rw/read", 1, EIO, "Unknown Run-Time error : 161", Step::read_samples, 0, true},
      {"posix/io/oc/open", 1, EMFILE, "Too many open files", Step::open_input, 0, false},
      {"posix/io/oc/open", 3, EMFILE, "Too many open files", Step::open_input, 1, false},
      {"posix/io/oc/open", 4, EMFILE, "Too many open files", Step::create_output, 1, true},
      {"posix/io/oc/open", 4, ENFILE, "Too many open files", Step::create_output, 1, true},
      {"posix/io/oc/open", 3, ENOMEDIUM, "Unknown Run-Time error : 152", Step::open_input, 1, false},
      // In the middle of the second output, after a block of it was written.
      {"posix/io/rw/write", 5, ENOSPC, "Disk Full", Step::write_output, 1, true},
      {"posix/io/rw/write", 5, EDQUOT, "Disk Full", Step::write_output, 1, true},
      {"posix/io/rw/write", 5, EIO, "Unknown Run-Time error : 160", Step::write_output, 1, true},
      {"posix/io/rw/write", 7, ENOSPC, "Disk Full", Step::write_output, 1, true},  // late in it
      // Any failed progress line is a full disk, whatever the error.
      {"posix/io/rw/write", 3, EIO, "Disk Full", Step::progress_line, 1, false},
      // Errors a network file system reports only when the file is closed or renamed.
      {"posix/io/oc/close", 4, EIO, "Unknown Run-Time error : 160", Step::close_output, 1, true},
      {"posix/io/oc/close", 4, EDQUOT, "Disk Full", Step::close_output, 1, true},
      {"posix/io/dir/rename", 1, ENOSPC, "Disk Full", Step::close_output, 1, true},
      {"posix/io/dir/linkat", 1, EDQUOT, "Disk Full", Step::close_output, 0, true},
      {"posix/io/dir/linkat", 2, EIO, "Unknown Run-Time error : 160", Step::close_output, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.point) + " call " + std::to_string(row.call) + " errno " +
                 std::to_string(row.err));
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    const RunResult r = run_brimlet(scene.dir(), with_fault(row.point, row.call, std::to_string(row.err)));
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, scene.frozen_order()[row.failing], row.announced);
  }
}

TEST(FailureInjected, InterruptedCallsAreRetriedNotFailures) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* point;
    unsigned call;
  } rows[] = {
      {"posix/io/oc/open", 3},     {"posix/io/oc/open", 4},     {"posix/io/rw/read", 4},
      {"posix/io/rw/read", 5},
      {"posix/io/rw/write", 3},    {"posix/io/rw/write", 5},    {"posix/io/oc/close", 3},
      {"posix/io/oc/close", 4},    {"posix/io/dir/rename", 1},  {"posix/io/dir/linkat", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.point) + " call " + std::to_string(row.call));
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    const RunResult r = run_brimlet(scene.dir(), with_fault(row.point, row.call, std::to_string(EINTR)));
    scene.expect_all_converted(r);
  }
}

// --- Interrupts ----------------------------------------------------------------------------------

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

TEST(FailureInterrupt, DuringAnOutputWriteRemovesTheTemporaryFile) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  for (int sig : INTERRUPTS) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    // The signal arrives as the second block of the second output is handed over: a temporary
    // file holding one block exists at that moment.
    const RunResult r = run_brimlet(scene.dir(), with_fault("posix/io/rw/write", 5, "signal=" + std::to_string(sig)));
    scene.expect_interrupted(r, sig, false);
    EXPECT_EQ(r.out, scene.progress_of_first(2));
  }
}

// Large inputs so that the batch is still running when it is ended, as soon as the second
// progress line is out; hard links spare the disk all but one copy.
Scene long_batch(const fs::path& dir, int copies) {
  Bytes samples(MOST_SAMPLES);
  for (std::size_t k = 0, run = 1; k < samples.size(); k += run, run = run % 300 + 7)
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(k), std::min(run, samples.size() - k),
                static_cast<std::uint8_t>(run * 37));
  Scene scene(dir);
  scene.input("batch0.wav", samples);
  for (int k = 1; k < copies; ++k) scene.alias("batch" + std::to_string(k) + ".wav", "batch0.wav");
  scene.freeze();
  return scene;
}

TEST(FailureInterrupt, MidBatchLeavesOnlyCompleteOutputs) {
  if (std::string why = not_under_wine("POSIX signals; the Windows program's console events are tested in "
                                       "WindowsProgram");
      !why.empty())
    GTEST_SKIP() << why;
  for (int sig : INTERRUPTS) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const Scene scene = long_batch(dir.path(), 8);
    RunOptions options;
    options.signal = sig;
    options.signal_after_lines = 2;
    const RunResult r = run_brimlet(scene.dir(), options);
    scene.expect_interrupted(r, sig, true);
  }
}

// --- The Windows program ----------------------------------------------------------------------
// Cases of Windows itself, run against brimlet.exe under Wine (preset wine), with the Windows
// helper doing what only a Windows program can: attributes, a file held without sharing, the
// search as Windows sees it.

std::string without_windows_program() {
  return target_is_windows() ? "" : "a case of the Windows program; preset wine runs it under Wine";
}

unsigned long attributes_after(const fs::path& dir, const std::vector<std::string>& args) {
  return std::stoul(run_helper(dir, args).out, nullptr, 16);
}

// The temporary files left in `dir` once Wine is done with a process that ended: they go when
// the wineserver closes the process's last handle, just after the process is gone.
std::vector<fs::path> temporary_files_left(const fs::path& dir) {
  std::vector<fs::path> left;
  for (int k = 0; k < 300; ++k) {
    left.clear();
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".brimlet-", 0) == 0) left.push_back(e.path());
    if (left.empty()) break;
    usleep(10000);
  }
  return left;
}

TEST(WindowsProgram, CodePagesAreTheOnesTheTestsAssume) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  // Standard output is a pipe, not a console: the progress line is in the ANSI code page.
  EXPECT_EQ(run_helper(dir.path(), {"codepages"}).out, "1252 0\n");
}

TEST(WindowsProgram, NoAttributeLeavesAnInputOut) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    std::vector<std::string> flags;
    unsigned long bits;
  } rows[] = {
      {"hidden.wav", {"+h"}, FILE_HIDDEN},
      {"system.wav", {"+s"}, FILE_SYSTEM},
      {"readonly.wav", {"+r"}, FILE_READONLY},
      {"all.wav", {"+h", "+s", "+r"}, FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY},
  };
  TempDir dir;
  Scene scene(dir.path());
  for (const auto& row : rows) scene.input(row.name, small_samples(static_cast<std::uint8_t>(row.bits)));
  for (const auto& row : rows) {
    std::vector<std::string> args = {"attrib", row.name};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    EXPECT_EQ(attributes_after(scene.dir(), args) & row.bits, row.bits) << row.name;
  }
  scene.freeze();
  scene.expect_all_converted(run_brimlet(scene.dir()));
}

// Three small inputs; the one in the middle of the order is the one a case makes fail.
Scene three_inputs(const fs::path& dir) {
  Scene scene(dir);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) scene.input(name, small_samples(4));
  return scene;
}

TEST(WindowsProgram, ReadOnlyEarlierOutputIsAccessDeniedAndKept) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Scene scene = three_inputs(dir.path());
  const std::string blocked = scene.order()[1];
  scene.file(output_name(blocked), {0x80, 0x09, 0xFF, 0xFF});
  ASSERT_EQ(attributes_after(scene.dir(), {"attrib", output_name(blocked), "+r"}) & FILE_READONLY, FILE_READONLY);
  scene.freeze();
  const RunResult r = run_brimlet(scene.dir());
  expect_report(r, "Access denied", Step::create_output);
  scene.expect_stopped_at(r, blocked, true);
}

TEST(WindowsProgram, InputHeldWithoutSharingIsAccessDenied) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Scene scene = three_inputs(dir.path());
  const std::string held = scene.order()[1];
  scene.freeze();
  const Background holder(helper_command({"hold", held}), scene.dir());
  ASSERT_EQ(holder.first_line(), "held");
  const RunResult r = run_brimlet(scene.dir());
  expect_report(r, "Access denied", Step::open_input);
  scene.expect_stopped_at(r, held, false);
}

TEST(WindowsProgram, OnlyTheLongNameMakesAnInput) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Scene scene(dir.path());
  scene.input("real.wav", small_samples(6));
  scene.file("song.wave", wav(small_samples(7)));
  scene.file("x.wavx", wav(small_samples(8)));
  scene.freeze();
  // The trap is real: Windows' own search for "*.WAV" gives both, by their 8.3 short names.
  const std::string matched = run_helper(scene.dir(), {"match", "*.WAV"}).out;
  EXPECT_NE(matched.find("song.wave\n"), std::string::npos) << matched;
  EXPECT_NE(matched.find("x.wavx\n"), std::string::npos) << matched;
  scene.expect_all_converted(run_brimlet(scene.dir()));
}

TEST(WindowsProgram, CtrlCRemovesTheOutputBeingWrittenAndEndsWithStatusControlCExit) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  // Wine delivers SIGINT as the console's Ctrl-C event, and passes on the low byte of the status
  // the process ends with: STATUS_CONTROL_C_EXIT (0xC000013A), as Windows gives.
  RunOptions interrupt;
  interrupt.signal = SIGINT;
  TempDir dir;
  const Scene scene = long_batch(dir.path(), 6);
  interrupt.signal_after_lines = 2;
  const RunResult r = run_brimlet(scene.dir(), interrupt);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0x3A);
  EXPECT_EQ(temporary_files_left(scene.dir()), std::vector<fs::path>{});
  scene.expect_cut_short(r, true);
}

TEST(WindowsProgram, KilledOutrightLeavesNoTemporaryFile) {
  if (std::string why = without_windows_program(); !why.empty()) GTEST_SKIP() << why;
  // SIGKILL ends the Wine process at once, as TerminateProcess would: no handler runs, and only
  // the delete disposition of the temporary file removes it. The kill comes a little after the
  // second progress line, while that input's output is being written: the disposition is set
  // just after the file is created, and a kill between the two would leave it.
  TempDir dir;
  const Scene scene = long_batch(dir.path(), 6);
  RunOptions kill;
  kill.signal = SIGKILL;
  kill.signal_after_lines = 2;
  kill.signal_delay_ms = 40;
  const RunResult r = run_brimlet(scene.dir(), kill);
  EXPECT_EQ(r.term_signal, SIGKILL);
  // The one thing a kill may leave: an output already complete, caught between clearing its
  // disposition and the move onto its name. Never a partial one.
  for (const fs::path& left : temporary_files_left(scene.dir())) {
    EXPECT_TRUE(same_bytes(read_file(left), scene.expected_stream("batch0.wav"))) << left.filename();
    fs::remove(left);
  }
  scene.expect_cut_short(r, true);
}

}  // namespace
}  // namespace brimlet::test
