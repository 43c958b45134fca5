// The file layer against a hostile neighbour, a container operator and a file server: names
// looked up again after they were checked, sticky folders, folders that keep their names, a /proc
// that is not procfs, leases, long names, full pipes, ACLs. Each fault comes from its real
// mechanism: another user (setpriv, or a child process given that user's ids), strace holding
// brimlet at one system call or making that call fail, libfiu, tmpfs, FUSE, chattr, setfacl, user
// and mount namespaces. Where a neighbour has to act in the middle of a run, brimlet is stopped at
// the exact call (strace injects SIGSTOP there) and the neighbour acts while it is stopped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "faults.h"
#include "files.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "run.h"
#include "scene.h"
#include "target.h"

// Set by the build where libfuse 3 was found.
#ifndef BRIMLET_LONG_NAMES_FS
#define BRIMLET_LONG_NAMES_FS ""
#endif

namespace brimlet::test {
namespace {

// Two users without an account: the neighbour owns the folder brimlet works in, or plants names
// there; the bystander owns a file that is at stake. Each has a group of the same number.
constexpr uid_t NEIGHBOUR = 1234;
constexpr uid_t BYSTANDER = 1235;

const Bytes PRECIOUS = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
const Bytes EARLIER = {0x80, 0x01, 0xFF, 0xFF};

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

struct stat stat_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file << ": " << std::strerror(errno);
  return st;
}

void set_owner(const fs::path& file, const Owner& owner) {
  ASSERT_EQ(lchown(file.c_str(), owner.uid, owner.gid), 0) << file << ": " << std::strerror(errno);
  ASSERT_EQ(chmod(file.c_str(), owner.mode), 0) << file << ": " << std::strerror(errno);
}

// A scratch directory that every user may enter, for folders and files of several owners.
class Street {
 public:
  Street() { EXPECT_EQ(chmod(root_.path().c_str(), 0755), 0) << std::strerror(errno); }
  fs::path operator/(const std::string& name) const { return root_ / name; }
  fs::path folder(const std::string& name, const Owner& owner) const {
    fs::create_directory(root_ / name);
    set_owner(root_ / name, owner);
    return root_ / name;
  }

 private:
  TempDir root_;
};

void write_owned(const fs::path& file, const Bytes& content, const Owner& owner) {
  write_file(file, content);
  set_owner(file, owner);
}

// The one input most cases need, "song.wav", written into `dir`; answers its samples.
Bytes song_in(const fs::path& dir) {
  const Bytes samples = {0x10, 0x10, 0x80};
  write_file(dir / "song.wav", wav(samples));
  return samples;
}

// Runs `act` in a child process with the ids of `uid` (its group the same number, no other
// groups): what that user could do at that moment. True when `act` succeeded.
bool as_user(uid_t uid, const std::function<bool()>& act) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What these cases need beyond the support's prerequisites.
// brimlet runs on this machine itself, not under an emulator: strace, namespaces, FUSE and
// /proc then see its own calls.
const Prerequisite NATIVE("NATIVE", []() -> std::string {
  if (emulator().empty()) return "";
  return "brimlet runs under " + emulator().front() + ", whose calls are not its own";
});
const Prerequisite STRACE("STRACE", []() -> std::string {
  if (std::string why = NATIVE.unmet(); !why.empty()) return why;
  return program_on_path("strace", "strace", "hardening");
});
// chattr +a and +i can be set (root, for CAP_LINUX_IMMUTABLE).
const Prerequisite CHATTR("CHATTR", []() -> std::string {
  if (std::string why = NATIVE.unmet(); !why.empty()) return why;
  if (std::string why = ROOT.unmet(); !why.empty()) return why;
  return program_on_path("chattr", "e2fsprogs", "hardening");
});

// strace in front of brimlet, tampering with call number `when` of `syscalls` (strace's syntax,
// e.g. "close" or "faccessat,faccessat2"), counted among the calls on the file `name` in the run
// directory only (any call when `name` is empty), as `tamper` says: "error=EIO", "signal=SIGSTOP"
// (brimlet stops once the call has returned), or both. The tracer runs detached (-D), so brimlet
// stays the test's own child and RunOptions::when_stopped sees it stop. Run it with run_traced.
std::vector<std::string> strace_at(const std::string& syscalls, const std::string& name, int when,
                                   const std::string& tamper) {
  std::vector<std::string> command = {"strace", "-D", "-qq", "-o", "/dev/null"};
  // The name as brimlet passes it, relative to the run directory; strace also finds it behind
  // a descriptor.
  if (!name.empty()) command.insert(command.end(), {"-P", name});
  command.insert(command.end(), {"-e", "trace=" + syscalls, "-e",
                                 "inject=" + syscalls + ":" + tamper + ":when=" + std::to_string(when)});
  // The sanitizer's leak check cannot run in a traced process, and would end it at exit.
  if (!UNSANITIZED.met()) command.insert(command.end(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
  return command;
}

// run_brimlet, with strace's note on how it resolved a name taken out of standard error.
RunResult run_traced(const fs::path& dir, const RunOptions& options) {
  RunResult r = run_brimlet(dir, options);
  static const std::regex note("strace: Requested path \"[^\n]*\" resolved into \"[^\n]*\"\n");
  r.err = std::regex_replace(r.err, note, "");
  return r;
}

// `options` with `front` run before the rest of its wrapper.
RunOptions wrapped(const std::vector<std::string>& front, RunOptions options = {}) {
  options.wrapper.insert(options.wrapper.begin(), front.begin(), front.end());
  return options;
}

// Whether a row that needs libfiu is left out here, saying so; the rest of its test still runs.
bool left_out(bool needs_fault_control, const char* what) {
  const std::string why = needs_fault_control ? FAULT_INJECTION.unmet() : "";
  if (why.empty()) return false;
  std::printf("%s: %s is left out\n", why.c_str(), what);
  return true;
}

// libfiu refuses the run's first unnamed file as a file system without them would, so that the
// first output is written under a temporary name.
const std::string FIRST_OUTPUT_NAMED = "posix/io/oc/open 2 95";

// --- Rewritten in place: emptied only through its own descriptor --------------------------------

// The neighbour's folder, which nobody may not write: brimlet, run as nobody, rewrites nobody's
// earlier outputs of its two inputs in place. Beside it, a bystander's file that nobody may write
// (a shared log, say).
struct NeighboursFolder {
  Street street;
  fs::path dir = street.folder("run", {NEIGHBOUR, NEIGHBOUR, 0755});
  Scene scene = two_inputs(dir);
  const std::string first = scene.frozen_order()[0];
  const std::string second = scene.frozen_order()[1];
  fs::path victim = street / "victim";
  NeighboursFolder() {
    for (const std::string& input : {first, second})
      write_owned(dir / output_name(input), EARLIER, {NOBODY, NOGROUP, 0644});
    write_owned(victim, PRECIOUS, {BYSTANDER, BYSTANDER, 0666});
  }
  fs::path second_output() const { return dir / output_name(second); }

  // Runs brimlet as nobody, held by `strace` (strace_at) at a call on the second output; while it
  // is stopped there, the neighbour puts the entry `make` makes in that output's place, as the
  // owner of the folder may.
  RunResult run_swapping(const std::vector<std::string>& strace,
                         const std::function<bool(const fs::path&)>& make) const {
    RunOptions options = as_nobody(wrapped(strace));
    bool swapped = false;
    options.when_stopped = [&](pid_t) {
      const fs::path swap = dir / ".swap";
      const fs::path target = second_output();
      swapped = as_user(NEIGHBOUR, [&] { return make(swap) && rename(swap.c_str(), target.c_str()) == 0; });
    };
    const RunResult r = run_traced(dir, options);
    EXPECT_TRUE(swapped) << "brimlet never stopped there, or the neighbour could not swap";
    return r;
  }
};

TEST(HardenedInPlace, AFailingCloseEmptiesTheOutputItWroteNotWhatTheNameNowLeadsTo) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(STRACE);
  // The close of the second output fails (a network file system's late write error), and brimlet
  // stops there; meanwhile the neighbour puts a symbolic link to the bystander's file in the
  // output's place. The folder is not sticky: no sysctl guards the link.
  NeighboursFolder scene;
  const RunResult r = scene.run_swapping(
      strace_at("close", output_name(scene.second), 1, "error=EIO:signal=SIGSTOP"),
      [&](const fs::path& swap) { return symlink(scene.victim.c_str(), swap.c_str()) == 0; });
  expect_report(r, "Unknown Run-Time error : 160", Step::close_output);
  EXPECT_EQ(read_file(scene.victim), PRECIOUS) << "the bystander's file was changed";
  EXPECT_TRUE(fs::is_symlink(scene.second_output()));
  EXPECT_TRUE(scene.scene.holds_output_of(scene.first));
}

TEST(HardenedInPlace, AnEarlierOutputThatIsItsOwnInputIsRefusedBeforeAnythingIsEmptied) {
  SKIP_UNLESS(ANOTHER_USER);
  // nobody's input, and its earlier output a second name of the same file, in the neighbour's
  // folder: rewriting the output in place would empty the input being read.
  Street street;
  const fs::path dir = street.folder("run", {NEIGHBOUR, NEIGHBOUR, 0755});
  const Bytes input = wav({0x10, 0x10, 0x80});
  write_owned(dir / "song.wav", input, {NOBODY, NOGROUP, 0644});
  fs::create_hard_link(dir / "song.wav", dir / "SONG.BIT");
  const RunResult r = run_brimlet(dir, as_nobody());
  expect_report(r, "Access denied", Step::create_output);
  EXPECT_EQ(read_file(dir / "song.wav"), input);
}

TEST(HardenedInPlace, AFileSwappedInAfterTheCheckIsNeitherTruncatedNorWritten) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(STRACE);
  // brimlet stops once it has checked that it may write the second output; the neighbour, who
  // owns the folder, then puts a second name of the bystander's file in the output's place. The
  // folder is not sticky, and the bystander's file is one the neighbour may read and write, so no
  // sysctl guards the link.
  NeighboursFolder scene;
  const RunResult r = scene.run_swapping(
      strace_at("faccessat,faccessat2", output_name(scene.second), 1, "signal=SIGSTOP"),
      [&](const fs::path& swap) { return link(scene.victim.c_str(), swap.c_str()) == 0; });
  expect_report(r, "Access denied", Step::create_output);
  EXPECT_EQ(read_file(scene.victim), PRECIOUS) << "the bystander's file was changed";
  EXPECT_TRUE(scene.scene.holds_output_of(scene.first));
}

// --- Sticky folders ----------------------------------------------------------------------------

// What becomes of an earlier output.
enum class Outcome {
  refused,   // the run ends with Access denied at the create step, the output as it was
  in_place,  // the same file, rewritten
  replaced,  // a new file under its name
};

// One input, "song.wav", and its earlier output in `dir`; runs brimlet with `options` and judges
// what became of the output.
void expect_outcome(const fs::path& dir, const Owner& earlier, Outcome outcome, const RunOptions& options) {
  const Bytes samples = song_in(dir);
  write_owned(dir / "SONG.BIT", EARLIER, earlier);
  const ino_t inode = stat_of(dir / "SONG.BIT").st_ino;
  const RunResult r = run_traced(dir, options);
  if (outcome == Outcome::refused) {
    expect_report(r, "Access denied", Step::create_output);
    EXPECT_EQ(read_file(dir / "SONG.BIT"), EARLIER);
  } else {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  }
  if (outcome == Outcome::replaced) {
    EXPECT_NE(stat_of(dir / "SONG.BIT").st_ino, inode) << "written in place";
  } else {
    EXPECT_EQ(stat_of(dir / "SONG.BIT").st_ino, inode) << "replaced";
  }
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST(HardenedSticky, AFileOfNeitherTheUserNorTheFoldersOwnerIsNeverWrittenInto) {
  SKIP_UNLESS(ANOTHER_USER);
  // nobody may replace only its own files in a sticky folder. Anyone may leave a file there under
  // a name not yet taken, so one that is neither nobody's nor the folder owner's may have been
  // planted, and is refused rather than written in place, whatever fs.protected_regular says.
  const struct {
    const char* what;
    Owner folder, earlier;
    Outcome outcome;
  } rows[] = {
      {"root's sticky folder, a bystander's file",
       {0, 0, 01777}, {BYSTANDER, BYSTANDER, 0666}, Outcome::refused},
      {"the neighbour's sticky folder, a bystander's file",
       {NEIGHBOUR, NEIGHBOUR, 01777}, {BYSTANDER, BYSTANDER, 0666}, Outcome::refused},
      {"the neighbour's sticky folder, the neighbour's own file",
       {NEIGHBOUR, NEIGHBOUR, 01777}, {NEIGHBOUR, NEIGHBOUR, 0666}, Outcome::in_place},
      {"root's sticky folder, nobody's own output",
       {0, 0, 01777}, {NOBODY, NOGROUP, 0644}, Outcome::replaced},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Street street;
    expect_outcome(street.folder("run", row.folder), row.earlier, row.outcome, as_nobody());
  }
}

// A user namespace of its own can be made here (unshare -r).
const Prerequisite USER_NAMESPACE("USER_NAMESPACE", []() -> std::string {
  if (std::string why = NATIVE.unmet(); !why.empty()) return why;
  if (std::string why = program_on_path("unshare", "util-linux", "tests"); !why.empty()) return why;
  if (std::system("unshare -r true >/dev/null 2>&1") != 0)
    return "no user namespace can be made here (user.max_user_namespaces is 0, or the kernel forbids "
           "them): the case means nothing without one";
  return "";
});

TEST(HardenedSticky, RootOfAUserNamespaceDecidesBeforeWritingByWhatItMayDoThere) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(USER_NAMESPACE);
  // In a user namespace of its own (unshare -r) the user is root, but CAP_FOWNER there covers only
  // files whose owner and group the namespace maps: in the neighbour's sticky folder it may not
  // replace the bystander's file, and must find that out before writing the output, not at the
  // rename. Started by root, and by nobody.
  // The refusal is the same Access denied either way; only the step it is reported at tells
  // before from after. A directory named like the output fixes, for expect_report, the line the
  // create step is reported at.
  {
    TempDir known;
    song_in(known.path());
    fs::create_directory(known / "SONG.BIT");
    expect_report(run_brimlet(known.path()), "Access denied", Step::create_output);
  }
  const std::vector<std::string> in_namespace = {"unshare", "-r"};
  const struct {
    const char* what;
    bool by_nobody;
    Owner earlier;
    Outcome outcome;
  } rows[] = {
      {"root, a bystander's file", false, {BYSTANDER, BYSTANDER, 0666}, Outcome::refused},
      {"root, its own file", false, {0, 0, 0644}, Outcome::replaced},
      {"nobody, a bystander's file", true, {BYSTANDER, BYSTANDER, 0666}, Outcome::refused},
      {"nobody, its own file", true, {NOBODY, NOGROUP, 0644}, Outcome::replaced},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Street street;
    const fs::path dir = street.folder("run", {NEIGHBOUR, NEIGHBOUR, 01777});
    const RunOptions options = wrapped(in_namespace);
    expect_outcome(dir, row.earlier, row.outcome, row.by_nobody ? as_nobody(options) : options);
  }
}

// --- Folders that keep their names ---------------------------------------------------------------

// A chattr flag on a folder ("a", append-only, or "i", immutable), taken off again however the test
// ends, so that the folder can be removed.
class FolderFlag {
 public:
  FolderFlag(fs::path dir, std::string flag) : dir_(std::move(dir)), flag_(std::move(flag)) {
    set_ = run_command({"chattr", "+" + flag_, dir_.string()}, dir_).exit_code == 0;
  }
  ~FolderFlag() {
    if (set_) run_command({"chattr", "-" + flag_, dir_.string()}, dir_);
  }
  FolderFlag(const FolderFlag&) = delete;
  FolderFlag& operator=(const FolderFlag&) = delete;
  bool set() const { return set_; }

 private:
  fs::path dir_;
  std::string flag_;
  bool set_ = false;
};

TEST(HardenedFolderFlags, AppendOnlyAndImmutableFoldersRewriteAnEarlierOutputInPlace) {
  SKIP_UNLESS(CHATTR);
  // Neither folder lets a name be removed or replaced, so no rename can replace the output and no
  // temporary name could be removed again; an immutable one takes no new name either. A plain
  // truncation of the earlier output works in both.
  for (const char* flag : {"a", "i"}) {
    SCOPED_TRACE(std::string("chattr +") + flag);
    TempDir dir;
    const Bytes samples = song_in(dir.path());
    write_file(dir / "SONG.BIT", EARLIER);
    const ino_t inode = stat_of(dir / "SONG.BIT").st_ino;
    const FolderFlag flagged(dir.path(), flag);
    if (!flagged.set()) GTEST_SKIP() << "CHATTR: this file system takes no chattr +" << flag << " on a folder";
    const RunResult r = run_brimlet(dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
    EXPECT_EQ(stat_of(dir / "SONG.BIT").st_ino, inode);
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

TEST(HardenedFolderFlags, ANewOutputThereIsLinkedOrRefusedAndNoTemporaryNameIsLeft) {
  SKIP_UNLESS(CHATTR);
  const struct {
    const char* what;
    const char* flag;
    bool unnamed;  // the file system has unnamed files (else libfiu refuses the first)
    bool converted;
  } rows[] = {
      // The finished output takes its new name by one link: a name added, none removed.
      {"append-only", "a", true, true},
      // A file under a temporary name could be neither renamed nor removed there: none is made.
      {"append-only, no unnamed files", "a", false, false},
      // Takes no new name at all: as a plain create would, the run ends with access denied.
      {"immutable", "i", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (left_out(!row.unnamed, row.what)) continue;
    TempDir dir;
    const Bytes samples = song_in(dir.path());
    const FolderFlag flagged(dir.path(), row.flag);
    if (!flagged.set()) GTEST_SKIP() << "CHATTR: this file system takes no chattr +" << row.flag << " on a folder";
    const RunResult r = run_brimlet(dir.path(), row.unnamed ? RunOptions{} : with_faults(FIRST_OUTPUT_NAMED));
    if (row.converted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
    } else {
      expect_report(r, "Access denied", Step::create_output);
      EXPECT_FALSE(fs::exists(dir / "SONG.BIT"));
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

// --- A replaced output's owner, mode and ACL ---------------------------------------------------------

// The umask a test's runs start with, put back when the test ends.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

TEST(HardenedAttributes, APrivateOutputIsNeverOpenToOthersWhileItIsWritten) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(STRACE);
  SKIP_UNLESS(FAULT_INJECTION);
  // Root replaces the bystander's private output under a temporary name. brimlet stops as soon as
  // the new file has been given the earlier one's owner; the neighbour, watching the folder (as
  // inotify would tell it of the new name), tries to read it then.
  const Umask plain(022);
  Street street;
  const fs::path dir = street.folder("run", {0, 0, 0755});
  const Bytes samples = song_in(dir);
  write_owned(dir / "SONG.BIT", EARLIER, {BYSTANDER, BYSTANDER, 0600});
  RunOptions options = wrapped(strace_at("fchown", "", 1, "signal=SIGSTOP"), with_faults(FIRST_OUTPUT_NAMED));
  std::vector<std::string> seen;
  bool read_by_neighbour = false;
  options.when_stopped = [&](pid_t) {
    seen = temporaries(dir);
    for (const std::string& name : seen) {
      const fs::path temporary = dir / name;
      read_by_neighbour = read_by_neighbour || as_user(NEIGHBOUR, [&] {
                            const int fd = open(temporary.c_str(), O_RDONLY);
                            return fd >= 0 && close(fd) == 0;
                          });
    }
  };
  const RunResult r = run_traced(dir, options);
  ASSERT_EQ(seen.size(), 1u) << "brimlet was not seen stopped with its temporary file";
  EXPECT_FALSE(read_by_neighbour) << "the neighbour opened the private output while it was written";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  const struct stat st = stat_of(dir / "SONG.BIT");
  EXPECT_EQ(st.st_uid, BYSTANDER);
  EXPECT_EQ(mode_text(st.st_mode), "0600");
}

TEST(HardenedAttributes, AModeThatCannotBeKeptEndsTheRunWithTheEarlierOutputKept) {
  SKIP_UNLESS(ROOT) << ": outputs of both routes are judged";
  SKIP_UNLESS(STRACE);
  // The new file is made 0644 (the umask's) unnamed, or 0600 under a temporary name; the earlier
  // output's mode is another, and setting it on the new file fails (strace makes fchmod fail, as
  // a file server may refuse it).
  const Umask plain(022);
  const struct {
    const char* what;
    bool named;
    mode_t earlier;
    const char* error;
    const char* message;
  } rows[] = {
      {"unnamed file", false, 0600, "EPERM", "Access denied"},
      {"under a temporary name", true, 0640, "EIO", "Unknown Run-Time error : 160"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (left_out(row.named, row.what)) continue;
    TempDir dir;
    song_in(dir.path());
    write_owned(dir / "SONG.BIT", EARLIER, {0, 0, row.earlier});
    const RunOptions options = wrapped(strace_at("fchmod", "", 1, std::string("error=") + row.error),
                                       row.named ? with_faults(FIRST_OUTPUT_NAMED) : RunOptions{});
    const RunResult r = run_traced(dir.path(), options);
    expect_report(r, row.message, Step::create_output);
    EXPECT_EQ(read_file(dir / "SONG.BIT"), EARLIER);
    EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), mode_text(row.earlier));
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

TEST(HardenedAttributes, ANewOutputUnderATemporaryNameComesOutAsAPlainCreateWouldGiveIt) {
  SKIP_UNLESS(FAULT_INJECTION);
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(mode_text(mask));
    const Umask run_with(mask);
    TempDir dir;
    song_in(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults(FIRST_OUTPUT_NAMED));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), mode_text(0666 & ~mask));
  }
}

// setfacl and getfacl are there to give a file an ACL and to show it.
const Prerequisite ACL_TOOLS("ACL_TOOLS", []() -> std::string {
  if (have_program("setfacl") && have_program("getfacl")) return "";
  return "setfacl and getfacl are not installed" + installed_by("acl", "hardening");
});

// Gives the earlier output "SONG.BIT" in `dir` an ACL: the neighbour may also write it, its group
// may only read it, so that the mode's group bits (the ACL's mask, rw-) are not the group's own
// entry (r--). Why it could not, or "".
std::string give_acl(const fs::path& dir) {
  const RunResult set =
      run_command({"setfacl", "-m", "u:" + std::to_string(NEIGHBOUR) + ":rw,g::r", "SONG.BIT"}, dir);
  return set.exit_code == 0 ? "" : "ACL_TOOLS: this file system has no ACLs: " + set.err;
}

// The access ACL of `file` as getfacl shows it, without its header.
std::string access_acl(const fs::path& file) {
  const RunResult r = run_command({"getfacl", "-cp", file.string()}, file.parent_path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(HardenedAttributes, AReplacedOutputKeepsItsAccessAclButNotItsOtherAttributes) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(ACL_TOOLS);
  // give_acl's ACL makes the mode's group bits differ from the group's own entry. What the
  // earlier output's other extended attributes said was about its old content.
  const struct {
    const char* what;
    bool by_nobody;
    bool named;
  } rows[] = {
      {"root, unnamed file", false, false},
      {"root, under a temporary name", false, true},
      {"nobody, its own output", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (left_out(row.named, row.what)) continue;
    Street street;
    const Owner owner = row.by_nobody ? Owner{NOBODY, NOGROUP, 0644} : Owner{0, 0, 0644};
    const fs::path dir = street.folder("run", {owner.uid, owner.gid, 0755});
    song_in(dir);
    write_owned(dir / "SONG.BIT", EARLIER, owner);
    if (std::string why = give_acl(dir); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(lsetxattr((dir / "SONG.BIT").c_str(), "user.origin", "old", 3, 0), 0) << std::strerror(errno);
    const std::string acl = access_acl(dir / "SONG.BIT");
    RunOptions options = row.named ? with_faults(FIRST_OUTPUT_NAMED) : RunOptions{};
    const RunResult r = run_brimlet(dir, row.by_nobody ? as_nobody(options) : options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(access_acl(dir / "SONG.BIT"), acl);
    EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), "0664");
    char value[8];
    EXPECT_LT(lgetxattr((dir / "SONG.BIT").c_str(), "user.origin", value, sizeof value), 0)
        << "an attribute of the earlier content was carried over";
  }
}

TEST(HardenedAttributes, AnAclThatCannotBeCopiedEndsTheRunWithTheEarlierOutputKept) {
  SKIP_UNLESS(ROOT) << ": the output's ACL is judged";
  SKIP_UNLESS(STRACE);
  SKIP_UNLESS(ACL_TOOLS);
  // Without the ACL the new output's group could write it; strace makes the copy fail.
  TempDir dir;
  song_in(dir.path());
  write_file(dir / "SONG.BIT", EARLIER);
  if (std::string why = give_acl(dir.path()); !why.empty()) GTEST_SKIP() << why;
  const std::string acl = access_acl(dir / "SONG.BIT");
  const RunResult r = run_traced(dir.path(), wrapped(strace_at("fsetxattr", "", 1, "error=EIO")));
  expect_report(r, "Unknown Run-Time error : 160", Step::create_output);
  EXPECT_EQ(read_file(dir / "SONG.BIT"), EARLIER);
  EXPECT_EQ(access_acl(dir / "SONG.BIT"), acl);
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

// --- /proc that is not procfs, and leases ----------------------------------------------------------

// A tmpfs can be mounted over /proc in a mount namespace of brimlet's own.
const Prerequisite FAKE_PROC("FAKE_PROC", []() -> std::string {
  if (std::string why = NATIVE.unmet(); !why.empty()) return why;
  if (std::string why = ROOT.unmet(); !why.empty()) return why;
  if (std::string why = program_on_path("unshare", "util-linux", "tests"); !why.empty()) return why;
  if (!UNSANITIZED.met())
    return "the sanitizer's runtime needs /proc itself (it reads its options and the leak check's "
           "threads there); the release and clang builds run this case";
  if (std::system("unshare -m sh -c 'mount -t tmpfs fake /proc' >/dev/null 2>&1") != 0)
    return "no tmpfs can be mounted over /proc in a mount namespace here";
  return "";
});

// brimlet in a mount namespace of its own with a tmpfs over /proc, as a container's operator may
// give it one: empty, or with each /proc/self/fd/N from 3 to 63 a symbolic link to `planted`.
std::vector<std::string> with_fake_proc(const fs::path& planted = {}) {
  std::string script = "mount -t tmpfs fake /proc || exit 125; ";
  if (!planted.empty())
    script += "mkdir -p /proc/self/fd && n=3 && while [ $n -lt 64 ]; do ln -s \"$0\" /proc/self/fd/$n "
              "|| exit 125; n=$((n + 1)); done; ";
  script += "exec \"$@\"";
  return {"unshare", "-m", "sh", "-c", script, planted.empty() ? "sh" : planted.string()};
}

TEST(HardenedProc, AnOutputIsNeverNamedThroughAProcThatIsNotProcfs) {
  SKIP_UNLESS(FAKE_PROC);
  // Every /proc/self/fd/N leads to a decoy in the run's own folder: an output linked through one
  // would become a second name of the decoy.
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "replacing an earlier output" : "a new output");
    TempDir dir;
    const Bytes samples = song_in(dir.path());
    if (earlier) write_file(dir / "SONG.BIT", EARLIER);
    write_file(dir / "decoy.raw", PRECIOUS);
    const RunResult r = run_brimlet(dir.path(), wrapped(with_fake_proc(dir / "decoy.raw")));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
    EXPECT_EQ(read_file(dir / "decoy.raw"), PRECIOUS);
    EXPECT_EQ(stat_of(dir / "decoy.raw").st_nlink, 1u);
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}


// A process that holds a lease on `file`, as a file server does for an oplock: a write lease
// (F_WRLCK), which any open of the file waits for, or a read lease (F_RDLCK), which an open for
// writing waits for. Told that someone wants the file, it gives the lease up a little later.
class LeaseHolder {
 public:
  LeaseHolder(const fs::path& file, int type) {
    int ready[2];
    if (pipe(ready) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_ = fork();
    if (pid_ == 0) {
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      sigprocmask(SIG_BLOCK, &io, nullptr);
      const int fd = open(file.c_str(), O_RDONLY);
      const int err = fd >= 0 && fcntl(fd, F_SETLEASE, type) == 0 ? 0 : errno;
      (void)!write(ready[1], &err, sizeof err);
      if (err != 0) _exit(2);
      const timespec patience{20, 0};
      if (sigtimedwait(&io, nullptr, &patience) != SIGIO) _exit(1);
      usleep(300 * 1000);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(0);
    }
    close(ready[1]);
    int err = EIO;
    if (read(ready[0], &err, sizeof err) != static_cast<ssize_t>(sizeof err)) err = EIO;
    close(ready[0]);
    if (err != 0) error_ = std::strerror(err);
  }
  ~LeaseHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  // Why no lease could be taken, or "".
  const std::string& error() const { return error_; }
  // Waits for the holder to end: true when it was told that the file was wanted.
  bool was_asked() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string error_;
};

TEST(HardenedLease, AnInputUnderALeaseIsWaitedForWithoutProc) {
  SKIP_UNLESS(FAKE_PROC);
  // Without procfs the lease is waited for another way; a /proc/self/fd/N planted to lead to a
  // decoy recording is never opened in the input's place.
  for (bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "/proc a tmpfs with links planted" : "/proc an empty tmpfs");
    TempDir dir;
    const Bytes samples = song_in(dir.path());
    write_file(dir / "decoy.raw", wav({0x80, 0x80, 0x80, 0x80}));
    LeaseHolder holder(dir / "song.wav", F_WRLCK);
    if (!holder.error().empty()) GTEST_SKIP() << "FILE_LEASE: no write lease could be taken here: " << holder.error();
    const fs::path decoy = planted ? dir / "decoy.raw" : fs::path();
    const RunResult r = run_brimlet(dir.path(), wrapped(with_fake_proc(decoy)));
    EXPECT_TRUE(holder.was_asked()) << "the lease holder was never asked";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  }
}

TEST(HardenedLease, AnOutputRewrittenInPlaceIsWaitedForWithAndWithoutProc) {
  SKIP_UNLESS(ANOTHER_USER);
  // nobody rewrites its earlier output in place in the neighbour's folder, while root holds a read
  // lease on it: the open for writing has to wait until the lease is given up.
  for (bool fake_proc : {false, true}) {
    SCOPED_TRACE(fake_proc ? "/proc an empty tmpfs" : "/proc procfs");
    if (fake_proc) {
      if (!FAKE_PROC.met()) {
        std::printf("%s: left out\n", FAKE_PROC.unmet().c_str());
        continue;
      }
    }
    Street street;
    const fs::path dir = street.folder("run", {NEIGHBOUR, NEIGHBOUR, 0755});
    const Bytes samples = song_in(dir);
    write_owned(dir / "SONG.BIT", EARLIER, {NOBODY, NOGROUP, 0644});
    LeaseHolder holder(dir / "SONG.BIT", F_RDLCK);
    if (!holder.error().empty()) GTEST_SKIP() << "FILE_LEASE: no read lease could be taken here: " << holder.error();
    const RunOptions options = as_nobody();
    const RunResult r = run_brimlet(dir, fake_proc ? wrapped(with_fake_proc(), options) : options);
    EXPECT_TRUE(holder.was_asked()) << "the lease holder was never asked";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  }
}

// --- Long names ------------------------------------------------------------------------------------

// A mount of tests/long_names_fs, unmounted (and so ended) however the test ends.
class LongNamesMount {
 public:
  explicit LongNamesMount(const fs::path& at)
      : at_(at), server_(serve(at), at.parent_path()) {}
  ~LongNamesMount() {
    if (mounted() && umount(at_.c_str()) != 0) umount2(at_.c_str(), MNT_DETACH);
  }
  LongNamesMount(const LongNamesMount&) = delete;
  LongNamesMount& operator=(const LongNamesMount&) = delete;
  bool mounted() const { return server_.first_line() == "mounted"; }

 private:
  // The server's command, once the mount point is made.
  static std::vector<std::string> serve(const fs::path& at) {
    fs::create_directory(at);
    return {BRIMLET_LONG_NAMES_FS, at.string()};
  }

  fs::path at_;
  Background server_;
};

TEST(HardenedNames, NamesAsLongAsFuseAllowsAreConvertedNotPassedOver) {
  SKIP_UNLESS(NATIVE);
  SKIP_UNLESS(ROOT) << ": a FUSE file system is mounted";
  if (std::string(BRIMLET_LONG_NAMES_FS).empty())
    GTEST_SKIP() << "FUSE: libfuse 3 was not found when this build was configured"
                 << installed_by("fuse3, libfuse3-dev and pkg-config", "hardening", true);
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "FUSE: there is no /dev/fuse here";
  // FUSE allows names of 1,024 bytes; 255 UTF-16 units of exFAT, NTFS or SMB can be 765 bytes of
  // UTF-8. No entry is ever passed over.
  TempDir dir;
  const LongNamesMount mount(dir / "mnt");
  if (!mount.mounted()) GTEST_SKIP() << "FUSE: the FUSE file system could not be mounted here";
  const fs::path mnt = dir / "mnt";
  std::string utf8_255;
  for (int k = 0; k < 251; ++k) utf8_255 += "\xe6\x97\xa5";  // U+65E5, one UTF-16 unit in three bytes
  const std::vector<std::string> names = {"short.wav", std::string(296, 'n') + ".wav", utf8_255 + ".wav",
                                          std::string(1020, 'm') + ".wav"};
  std::vector<Bytes> samples;
  for (std::size_t k = 0; k < names.size(); ++k) {
    samples.push_back({static_cast<std::uint8_t>(k), 0x80, 0x80});
    write_file(mnt / names[k], wav(samples.back()));
  }
  const RunResult r = run_brimlet(mnt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (const std::string& name : input_order(mnt)) want += progress_line(name);
  // The names are too long to show whole in a failure.
  EXPECT_TRUE(r.out == want) << split_lines(r.out).size() << " progress lines of " << names.size();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string output = names[k].substr(0, names[k].size() - 4) + ".BIT";
    std::string upper = output;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(holds_stream(mnt / upper, samples[k])) << names[k].size() << "-byte name";
  }
}

// --- Standard error --------------------------------------------------------------------------------

// Whether the process `pid` is in poll (or ppoll), waiting, as /proc/PID/syscall tells.
bool waiting_in_poll(pid_t pid) {
  char now[64] = {};
  const int fd = open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY);
  if (fd < 0) return false;
  const ssize_t got = read(fd, now, sizeof now - 1);
  close(fd);
  if (got <= 0) return false;  // the process has ended
  const long number = std::strtol(now, nullptr, 10);
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

TEST(HardenedStreams, AFailureReportMeetingAFullNonBlockingPipeWaitsForRoom) {
  // /proc/PID/syscall numbers the calls of this machine, which an emulator's guest does not share.
  SKIP_UNLESS(NATIVE);
  // Standard error is a non-blocking pipe, full before brimlet starts; it is read only once
  // brimlet has ended or is waiting for room, so that the report's first write meets it full.
  TempDir dir;
  write_file(dir / "short.wav", Bytes(10, 0x52));  // the run fails: Read past end of file
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
  std::size_t prefilled = 0;
  for (const char block[4096] = {};;) {
    const ssize_t n = write(err[1], block, sizeof block);
    if (n <= 0) break;
    prefilled += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(errno, EAGAIN);
  std::vector<std::string> command = brimlet_command();
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (chdir(dir.path().c_str()) != 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err[1], 2) < 0)
      _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  int status = 0;
  bool ended = false;
  for (int look = 0; look < 30000 && !ended && !waiting_in_poll(pid); ++look) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(1000);
  }
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  close(err[0]);
  if (!ended) waitpid(pid, &status, 0);
  ASSERT_GE(text.size(), prefilled);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.err = text.substr(prefilled);
  expect_report(r, "Read past end of file", Step::read_samples);
}

// --- Killed outright ---------------------------------------------------------------------------------

TEST(HardenedKilled, OnTheReplacePathOnlyTheLastInstantLeavesTheFinishedFileUnderATemporaryName) {
  SKIP_UNLESS(FAULT_INJECTION);
  // The finished output replaces an earlier one by a link under a temporary name and a rename. A
  // SIGKILL as it is closed (a file server writes it back then, which may take long) leaves
  // nothing; only one between the link and the rename leaves the complete file under that name.
  const struct {
    const char* what;
    const char* request;
    bool leaves_temporary;
  } rows[] = {
      {"as the output is closed", "posix/io/oc/close 2 signal=9", false},
      {"at the rename", "posix/io/dir/rename 1 signal=9", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const Bytes samples = song_in(dir.path());
    write_file(dir / "SONG.BIT", EARLIER);
    const RunResult r = run_brimlet(dir.path(), with_faults(row.request));
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_EQ(read_file(dir / "SONG.BIT"), EARLIER);
    const std::vector<std::string> left = temporaries(dir.path());
    ASSERT_EQ(left.size(), row.leaves_temporary ? 1u : 0u);
    if (row.leaves_temporary) {
      EXPECT_TRUE(std::regex_match(left[0], std::regex("\\.brimlet-[0-9a-f]{16}\\.tmp"))) << left[0];
      EXPECT_TRUE(holds_stream(dir / left[0], samples));
    }
  }
}

TEST(HardenedKilled, InPlaceAKillLeavesTheBlocksWrittenSoFar) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(FAULT_INJECTION);
  // A SIGKILL runs no clean-up: the output rewritten in place keeps what was written of it, the
  // first block of the second output's stream, without its end marker.
  const NeighboursFolder scene;
  const RunResult r = run_brimlet(scene.dir, as_nobody(with_faults("posix/io/rw/write 5 signal=9")));
  EXPECT_EQ(r.term_signal, SIGKILL);
  const Bytes left = read_file(scene.second_output());
  const Bytes& whole = scene.scene.expected_stream(scene.second);
  EXPECT_EQ(left.size(), std::size_t{1} << 20);
  ASSERT_LT(left.size(), whole.size());
  EXPECT_TRUE(std::equal(left.begin(), left.end(), whole.begin())) << "not the start of the stream";
}

// --- Smaller things --------------------------------------------------------------------------------

TEST(HardenedSmaller, AnIoErrorFromFstatAfterOpeningIsTheFaultItIsNotAccessDenied) {
  SKIP_UNLESS(STRACE);
  // The second status call on the file is the fstat of what was opened: of the input after its
  // stat, of the output rewritten in place after its lstat.
  const struct {
    const char* what;
    const char* file;
    bool in_place;
    const char* message;
    Step step;
  } rows[] = {
      {"the input", "song.wav", false, "Unknown Run-Time error : 161", Step::open_input},
      {"an output rewritten in place", "SONG.BIT", true, "Unknown Run-Time error : 160", Step::create_output},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.in_place && !ANOTHER_USER.met()) {
      std::printf("%s: %s is left out\n", ANOTHER_USER.unmet().c_str(), row.what);
      continue;
    }
    // In place: nobody's output in the neighbour's folder. Else any folder of the user's own.
    Street street;
    const fs::path dir = row.in_place ? street.folder("run", {NEIGHBOUR, NEIGHBOUR, 0755}) : street / "run";
    fs::create_directory(dir);
    song_in(dir);
    write_file(dir / "SONG.BIT", EARLIER);
    if (row.in_place) set_owner(dir / "SONG.BIT", {NOBODY, NOGROUP, 0644});
    const RunOptions options = wrapped(strace_at("newfstatat,fstat", row.file, 2, "error=EIO"));
    const RunResult r = run_traced(dir, row.in_place ? as_nobody(options) : options);
    expect_report(r, row.message, row.step);
    EXPECT_EQ(read_file(dir / "SONG.BIT"), EARLIER);
  }
}

TEST(HardenedSmaller, ReplacingNeedsAFreeInodeAndKeepsTheEarlierOutputWithoutOne) {
  SKIP_UNLESS(TMPFS);
  // A tmpfs of three inodes: its folder, the input and the earlier output. The replacement is a
  // second file, as it has to be to be atomic; a plain truncation would have needed none.
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,nr_inodes=3,mode=0755") != 0)
    GTEST_SKIP() << "TMPFS: mount tmpfs: " << std::strerror(errno);
  song_in(disk);
  write_file(disk / "SONG.BIT", EARLIER);
  const RunResult r = run_brimlet(disk);
  expect_report(r, "Disk Full", Step::create_output);
  EXPECT_EQ(read_file(disk / "SONG.BIT"), EARLIER);
  EXPECT_EQ(temporaries(disk), std::vector<std::string>{});
  umount2(disk.c_str(), MNT_DETACH);
}

TEST(HardenedSmaller, OnATerminalBidirectionalControlsAreShownAsQuestionMarks) {
  // Each would reorder what a terminal shows after it: a name could pass for another. These are
  // every character Unicode calls a bidirectional control.
  const char* controls[] = {
      "\xd8\x9c",                                                                    // U+061C
      "\xe2\x80\x8e", "\xe2\x80\x8f",                                             // U+200E, U+200F
      "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",  // U+202A to U+202E
      "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9",            // U+2066 to U+2069
  };
  TempDir dir;
  std::map<std::string, std::string> shown;
  for (std::size_t k = 0; k < std::size(controls); ++k) {
    const std::string name = "n" + std::to_string(k) + controls[k] + "vaw.wav";
    write_file(dir / name, wav({0x10}));
    shown[name] = "n" + std::to_string(k) + "?vaw.wav";
  }
  // Characters next to them stay: U+2010 (a hyphen) and U+202F (a narrow no-break space).
  for (const std::string name : {"hyphen\xe2\x80\x90.wav", "space\xe2\x80\xaf.wav"}) {
    write_file(dir / name, wav({0x10}));
    shown[name] = name;
  }
  RunOptions options;
  options.stdout_terminal = true;
  const RunResult r = run_brimlet(dir.path(), options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (const std::string& name : input_order(dir.path())) want += progress_line_showing(shown.at(name));
  EXPECT_EQ(r.out, want);
}

// --- Media that set modes their own way: FAT, bindfs -------------------------------------------

// FUSE file systems can be mounted here (root, /dev/fuse).
const Prerequisite FUSE_MOUNTS("FUSE_MOUNTS", []() -> std::string {
  if (std::string why = NATIVE.unmet(); !why.empty()) return why;
  if (std::string why = ROOT.unmet(); !why.empty()) return why;
  if (!fs::exists("/dev/fuse")) return "there is no /dev/fuse here";
  return "";
});
// A FAT image can be made and mounted through FUSE, as an SD card or a USB stick is.
const Prerequisite FUSEFAT("FUSEFAT", []() -> std::string {
  if (std::string why = FUSE_MOUNTS.unmet(); !why.empty()) return why;
  if (std::string why = program_on_path("fusefat", "fusefat", "hardening"); !why.empty()) return why;
  return program_on_path("mkfs.fat", "dosfstools", "hardening");
});
const Prerequisite BINDFS("BINDFS", []() -> std::string {
  if (std::string why = FUSE_MOUNTS.unmet(); !why.empty()) return why;
  return program_on_path("bindfs", "bindfs", "hardening");
});

// A file system mounted by `command` at `at`, unmounted however the test ends.
class Mounted {
 public:
  Mounted(const std::vector<std::string>& command, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    const RunResult r = run_command(command, at.parent_path());
    struct stat here {}, above {};
    mounted_ = r.exit_code == 0 && stat(at.c_str(), &here) == 0 &&
               stat(at.parent_path().c_str(), &above) == 0 && here.st_dev != above.st_dev;
    if (!mounted_) error_ = "exit status " + std::to_string(r.exit_code) + ": " + r.err.substr(0, r.err.find('\n'));
  }
  ~Mounted() {
    if (mounted_ && umount(at_.c_str()) != 0) umount2(at_.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  // Why it could not be mounted, or "".
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// An empty FAT image of 8 MiB at `image`; mkfs.fat's complaint, or "".
std::string make_fat_image(const fs::path& image) {
  write_file(image, {});
  fs::resize_file(image, 8u << 20);
  const RunResult r = run_command({"mkfs.fat", image.string()}, image.parent_path());
  return r.exit_code == 0 ? "" : "mkfs.fat: " + r.err;
}

// The kernel's vfat can be mounted from a loop device here.
const Prerequisite LOOP_VFAT("LOOP_VFAT", []() -> std::string {
  if (std::string why = NATIVE.unmet(); !why.empty()) return why;
  if (std::string why = ROOT.unmet(); !why.empty()) return why;
  if (std::string why = program_on_path("mkfs.fat", "dosfstools", "hardening"); !why.empty()) return why;
  TempDir probe;
  if (std::string why = make_fat_image(probe / "fat.img"); !why.empty()) return why;
  const Mounted fat({"mount", "-t", "vfat", "-o", "loop", "fat.img", "mnt"}, probe / "mnt");
  if (!fat.error().empty()) return "the kernel's vfat cannot be loop-mounted here: " + fat.error();
  return "";
});

// The mode `touch` gives a new file in `dir`: what a plain create gives there.
mode_t touched_mode(const fs::path& dir) {
  const fs::path probe = dir / "touched";
  EXPECT_EQ(run_command({"touch", probe.string()}, dir).exit_code, 0);
  const mode_t mode = stat_of(probe).st_mode & 07777;
  fs::remove(probe);
  return mode;
}

// In `dir`, where a file system may refuse every chmod: a new output, then an earlier one
// replaced, each with the mode a plain create gives there.
void expect_new_and_replaced(const fs::path& dir) {
  const mode_t plain = touched_mode(dir);
  const Bytes samples = song_in(dir);
  RunResult r = run_brimlet(dir);
  EXPECT_EQ(r.exit_code, 0) << "a new output: " << r.err;
  EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), mode_text(plain));
  write_file(dir / "SONG.BIT", EARLIER);
  r = run_brimlet(dir);
  EXPECT_EQ(r.exit_code, 0) << "an earlier output: " << r.err;
  EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), mode_text(plain));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST(HardenedModes, OnFatThroughFuseOutputsAreMadeAndReplacedThoughNoModeCanBeSet) {
  SKIP_UNLESS(FUSEFAT);
  // fusefat shows every file 0700 and answers every chmod ENOSYS, where touch works: an SD card
  // or a USB stick as a desktop mounts it for its user.
  const Umask plain(022);
  TempDir dir;
  if (std::string why = make_fat_image(dir / "fat.img"); !why.empty()) GTEST_SKIP() << "FUSEFAT: " << why;
  const Mounted fat({"fusefat", "-o", "rw+", "fat.img", "mnt"}, dir / "mnt");
  if (!fat.error().empty()) GTEST_SKIP() << "FUSEFAT: fusefat could not mount the image: " << fat.error();
  expect_new_and_replaced(dir / "mnt");
}

TEST(HardenedModes, OnTheKernelsVfatOutputsAreMadeAndReplaced) {
  SKIP_UNLESS(LOOP_VFAT);
  // vfat shows the modes its mount options give (umask, fmask) and refuses, EPERM, a chmod to a
  // mode it cannot represent; `quiet` makes that refusal a silent success.
  for (const char* options : {"loop", "loop,quiet", "loop,fmask=0133"}) {
    SCOPED_TRACE(options);
    const Umask plain(022);
    TempDir dir;
    ASSERT_EQ(make_fat_image(dir / "fat.img"), "");
    const Mounted fat({"mount", "-t", "vfat", "-o", options, "fat.img", "mnt"}, dir / "mnt");
    ASSERT_EQ(fat.error(), "");
    expect_new_and_replaced(dir / "mnt");
  }
}

// A bindfs mount of `dir / "under"` at `dir / "mnt"` with `options`.
struct BindfsMount {
  BindfsMount(const fs::path& dir, const std::vector<std::string>& options)
      : under(dir / "under"), mnt(dir / "mnt"), mount(command(under, mnt, options), mnt) {}
  static std::vector<std::string> command(const fs::path& under, const fs::path& mnt,
                                          const std::vector<std::string>& options) {
    fs::create_directories(under);
    std::vector<std::string> words = {"bindfs"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {under.string(), mnt.string()});
    return words;
  }
  fs::path under, mnt;
  Mounted mount;
};

TEST(HardenedModes, WhereChmodIsRefusedTheRunGoesOnOnlyWhereTheFileHasItsModeAlready) {
  SKIP_UNLESS(BINDFS);
  // bindfs --chmod-deny refuses every chmod (EPERM) and has no unnamed files: the output is made
  // under a temporary name 0600. A new output there is made as a plain create makes it; an
  // earlier output's mode is kept where the new file shows it already, and where it does not,
  // the run ends with the earlier output kept rather than narrower or wider.
  const Umask plain(022);
  const struct {
    const char* what;
    bool earlier;
    mode_t mode;  // of the earlier output
    bool converted;
  } rows[] = {
      {"a new output", false, 0, true},
      {"an earlier 0600 output", true, 0600, true},
      {"an earlier 0644 output", true, 0644, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const BindfsMount bound(dir.path(), {"--chmod-deny"});
    if (!bound.mount.error().empty()) GTEST_SKIP() << "BINDFS: bindfs could not mount: " << bound.mount.error();
    const Bytes samples = song_in(bound.mnt);
    if (row.earlier) write_owned(bound.under / "SONG.BIT", EARLIER, {0, 0, row.mode});
    const mode_t want = row.earlier ? row.mode : touched_mode(bound.mnt);
    const RunResult r = run_brimlet(bound.mnt);
    if (row.converted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(holds_stream(bound.mnt / "SONG.BIT", samples));
    } else {
      expect_report(r, "Access denied", Step::create_output);
      EXPECT_EQ(read_file(bound.mnt / "SONG.BIT"), EARLIER);
    }
    EXPECT_EQ(mode_text(stat_of(bound.under / "SONG.BIT").st_mode), mode_text(want));
    EXPECT_EQ(temporaries(bound.under), std::vector<std::string>{});
  }
}

TEST(HardenedModes, UnderMappedModesTheShownModeIsSetOnAFileMadeNarrower) {
  SKIP_UNLESS(BINDFS);
  // bindfs --perms=0640 shows every file 0640: the earlier 0644 output and the new file made 0600
  // alike, so no difference tells that the new file is narrower than it should be. The mode
  // shown is set, which bindfs passes on. Under --chmod-ignore no chmod takes effect, and the
  // replaced output stays as it was made: 0600, narrower than the earlier one, never wider.
  const Umask plain(022);
  const struct {
    const char* option;
    mode_t shown, under;  // the output's mode, through the mount and in the folder beneath it
  } rows[] = {
      {"--perms=0640", 0640, 0640},
      {"--chmod-ignore", 0600, 0600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    TempDir dir;
    const BindfsMount bound(dir.path(), {row.option});
    if (!bound.mount.error().empty()) GTEST_SKIP() << "BINDFS: bindfs could not mount: " << bound.mount.error();
    const Bytes samples = song_in(bound.mnt);
    write_owned(bound.under / "SONG.BIT", EARLIER, {0, 0, 0644});
    const RunResult r = run_brimlet(bound.mnt);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(holds_stream(bound.mnt / "SONG.BIT", samples));
    EXPECT_EQ(mode_text(stat_of(bound.mnt / "SONG.BIT").st_mode), mode_text(row.shown));
    EXPECT_EQ(mode_text(stat_of(bound.under / "SONG.BIT").st_mode), mode_text(row.under));
  }
}

// --- Refused renames -------------------------------------------------------------------------------

TEST(HardenedRename, WhereTheRenameIsRefusedTheConvertedOutputIsWrittenInPlace) {
  SKIP_UNLESS(BINDFS);
  // bindfs --rename-deny refuses every rename (EPERM) where a plain create or truncation works.
  // In a sticky folder EPERM may mean a file someone else planted under the name, which is never
  // written into: there the run ends, the earlier output kept.
  const struct {
    const char* what;
    mode_t folder;
    bool earlier;
    bool converted;
  } rows[] = {
      {"a new output", 0755, false, true},
      {"an earlier output", 0755, true, true},
      {"an earlier output in a sticky folder", 01777, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const BindfsMount bound(dir.path(), {"--rename-deny"});
    if (!bound.mount.error().empty()) GTEST_SKIP() << "BINDFS: bindfs could not mount: " << bound.mount.error();
    ASSERT_EQ(chmod(bound.under.c_str(), row.folder), 0);
    const Bytes samples = song_in(bound.mnt);
    ino_t inode = 0;
    if (row.earlier) {
      write_owned(bound.under / "SONG.BIT", EARLIER, {0, 0, 0640});
      inode = stat_of(bound.under / "SONG.BIT").st_ino;
    }
    const RunResult r = run_brimlet(bound.mnt);
    if (row.converted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(holds_stream(bound.under / "SONG.BIT", samples));
    } else {
      expect_report(r, "Access denied", Step::close_output);
      EXPECT_EQ(read_file(bound.under / "SONG.BIT"), EARLIER);
    }
    if (row.earlier) {
      EXPECT_EQ(stat_of(bound.under / "SONG.BIT").st_ino, inode);
      EXPECT_EQ(mode_text(stat_of(bound.under / "SONG.BIT").st_mode), "0640");
    }
    EXPECT_EQ(temporaries(bound.under), std::vector<std::string>{});
  }
}

TEST(HardenedRename, AnOutputThatIsABindMountedFileIsWrittenInPlaceIfItIsTheUsers) {
  SKIP_UNLESS(NATIVE);
  SKIP_UNLESS(ROOT) << ": a file is bind-mounted";
  // A rename over a mount point answers EBUSY. The file is written in place only where it is
  // still the one checked before the conversion and the user's own.
  const struct {
    const char* what;
    Owner file;
    bool converted;
  } rows[] = {
      {"root's own file", {0, 0, 0644}, true},
      {"a bystander's file", {BYSTANDER, BYSTANDER, 0666}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    fs::create_directory(dir / "run");
    const Bytes samples = song_in(dir / "run");
    write_owned(dir / "source.bit", EARLIER, row.file);
    write_file(dir / "run" / "SONG.BIT", {});
    if (mount((dir / "source.bit").c_str(), (dir / "run" / "SONG.BIT").c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "ROOT: a file cannot be bind-mounted here: " << std::strerror(errno);
    const RunResult r = run_brimlet(dir / "run");
    umount2((dir / "run" / "SONG.BIT").c_str(), MNT_DETACH);
    if (row.converted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(holds_stream(dir / "source.bit", samples));
    } else {
      expect_report(r, "Access denied", Step::close_output);
      EXPECT_EQ(read_file(dir / "source.bit"), EARLIER);
    }
    EXPECT_EQ(temporaries(dir / "run"), std::vector<std::string>{});
  }
}

// --- Shared folders and their default ACLs -------------------------------------------------------------

// The group a team shares its folder through; A (the neighbour) and B (the bystander) are in it.
constexpr gid_t TEAM = 1300;

// `options` with brimlet run as `uid` (its group the same number) with the team's group too.
RunOptions as_teammate(uid_t uid, RunOptions options = {}) {
  const std::vector<std::string> setpriv = {"setpriv", "--reuid=" + std::to_string(uid),
                                            "--regid=" + std::to_string(uid), "--groups=" + std::to_string(TEAM)};
  options.wrapper.insert(options.wrapper.begin(), setpriv.begin(), setpriv.end());
  options.from_copies_nobody_reaches = true;
  return options;
}

// Whether `uid`, in the team, may open `file` for reading.
bool teammate_reads(uid_t uid, const fs::path& file) {
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t team = TEAM;
    if (setgroups(1, &team) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = open(file.c_str(), O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets `acl` (setfacl's words) on `file`; why it could not, or "".
std::string set_acl(const fs::path& file, const std::vector<std::string>& acl) {
  std::vector<std::string> command = {"setfacl"};
  command.insert(command.end(), acl.begin(), acl.end());
  command.push_back(file.string());
  const RunResult r = run_command(command, file.parent_path());
  return r.exit_code == 0 ? "" : "ACL_TOOLS: this file system has no ACLs: " + r.err;
}

// A folder the team shares by a default ACL, not setgid, and A's output there: A:A 0660 with the
// team's entry, its mask rw-.
struct SharedFolder {
  Street street;
  fs::path dir = street.folder("shared", {0, 0, 0755});
  Bytes samples;
  // Why the folder could not be shared, or "".
  std::string set_up() {
    const std::string team = std::to_string(TEAM);
    if (std::string why = set_acl(dir, {"-m", "g:" + team + ":rwx,d:g:" + team + ":rwx"}); !why.empty()) return why;
    samples = song_in(dir);
    write_owned(dir / "SONG.BIT", EARLIER, {NEIGHBOUR, NEIGHBOUR, 0660});
    return set_acl(dir / "SONG.BIT", {"--set", "u::rw-,g::rw-,g:" + team + ":rwx,m::rw-,o::---"});
  }
};

TEST(HardenedSharedFolder, ATeammatesRunOverAnOutputKeepsTheTeamsEntriesWhereTheGroupCannotBeKept) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(ACL_TOOLS);
  // B, in the team but not in A's group, converts over A's output. The owner and the group cannot
  // be kept; the team's entry and the mask can, and A can still read the output and run over it
  // again. The group the file has instead gets what others had.
  SharedFolder shared;
  if (std::string why = shared.set_up(); !why.empty()) GTEST_SKIP() << why;
  const fs::path& dir = shared.dir;
  const Bytes& samples = shared.samples;
  const RunResult r = run_brimlet(dir, as_teammate(BYSTANDER));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
  const struct stat st = stat_of(dir / "SONG.BIT");
  EXPECT_EQ(st.st_gid, BYSTANDER);
  EXPECT_EQ(access_acl(dir / "SONG.BIT"), "user::rw-\ngroup::---\ngroup:" + std::to_string(TEAM) +
                                              ":rwx\t#effective:rw-\nmask::rw-\nother::---\n\n");
  EXPECT_TRUE(teammate_reads(NEIGHBOUR, dir / "SONG.BIT")) << "the team was shut out";
  const RunResult again = run_brimlet(dir, as_teammate(NEIGHBOUR));
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

TEST(HardenedSharedFolder, WhereTheTeamsEntriesCannotBeKeptTheRunEndsWithTheEarlierOutputKept) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(STRACE);
  SKIP_UNLESS(ACL_TOOLS);
  // As above, but the file system refuses the ACL (strace makes fsetxattr fail as a file system
  // without ACLs on new files would).
  SharedFolder shared;
  if (std::string why = shared.set_up(); !why.empty()) GTEST_SKIP() << why;
  const fs::path& dir = shared.dir;
  const std::string acl = access_acl(dir / "SONG.BIT");
  const RunResult r =
      run_traced(dir, as_teammate(BYSTANDER, wrapped(strace_at("fsetxattr", "", 1, "error=EOPNOTSUPP"))));
  expect_report(r, "Access denied", Step::create_output);
  EXPECT_EQ(read_file(dir / "SONG.BIT"), EARLIER);
  EXPECT_EQ(access_acl(dir / "SONG.BIT"), acl);
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST(HardenedSharedFolder, AFoldersDefaultAclNeitherWidensAReplacedOutputNorNarrowsANewOne) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(ACL_TOOLS);
  // The folder's default ACL lets the neighbour read and write what is made in it. An earlier
  // 0640 output with no ACL stays closed to the neighbour; a new output gets the ACL a plain
  // create gives (the default ACL, not the umask, decides its mask), on both routes.
  const Umask plain(022);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "under a temporary name" : "unnamed file");
    if (left_out(named, named ? "under a temporary name" : "unnamed file")) continue;
    const RunOptions options = named ? with_faults(FIRST_OUTPUT_NAMED) : RunOptions{};
    Street street;
    const fs::path dir = street.folder("run", {0, 0, 0755});
    if (std::string why = set_acl(dir, {"-d", "-m", "u:" + std::to_string(NEIGHBOUR) + ":rw"}); !why.empty())
      GTEST_SKIP() << why;
    const Bytes samples = song_in(dir);
    RunResult r = run_brimlet(dir, options);
    EXPECT_EQ(r.exit_code, 0) << "a new output: " << r.err;
    ASSERT_EQ(run_command({"touch", "touched"}, dir).exit_code, 0);
    EXPECT_EQ(access_acl(dir / "SONG.BIT"), access_acl(dir / "touched")) << "a new output";
    EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), mode_text(stat_of(dir / "touched").st_mode));
    fs::remove(dir / "SONG.BIT");
    write_owned(dir / "SONG.BIT", EARLIER, {0, 0, 0640});
    ASSERT_EQ(set_acl(dir / "SONG.BIT", {"-b"}), "");
    r = run_brimlet(dir, options);
    EXPECT_EQ(r.exit_code, 0) << "an earlier output: " << r.err;
    EXPECT_TRUE(holds_stream(dir / "SONG.BIT", samples));
    EXPECT_EQ(access_acl(dir / "SONG.BIT"), "user::rw-\ngroup::r--\nother::---\n\n");
    EXPECT_EQ(mode_text(stat_of(dir / "SONG.BIT").st_mode), "0640");
    EXPECT_FALSE(teammate_reads(NEIGHBOUR, dir / "SONG.BIT")) << "the earlier output was widened";
  }
}

// --- A non-blocking terminal ---------------------------------------------------------------------

TEST(HardenedStreams, OnANonBlockingTerminalAShortWriteWaitsAndCompletesTheLine) {
  // Standard output is a terminal set O_NONBLOCK whose reader pauses: its buffer fills part way
  // through a progress line, and the rest of the line waits for room as a full one does.
  // Long names, so that the lines outgrow the terminal's buffer soon.
  TempDir dir;
  for (int k = 0; k < 600; ++k)
    write_file(dir / ("take-" + std::to_string(k) + std::string(200, '-') + ".wav"), wav({0x10}));
  RunOptions options;
  options.stdout_terminal = true;
  options.stdout_nonblocking = true;
  options.stdout_read_delay_ms = 1500;
  const RunResult r = run_brimlet(dir.path(), options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (const std::string& name : input_order(dir.path())) want += progress_line(name);
  EXPECT_TRUE(r.out == want) << split_lines(r.out).size() << " progress lines of 600";
}

}  // namespace
}  // namespace brimlet::test
