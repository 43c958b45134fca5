// What becomes of an earlier output: replaced, it keeps its permission bits and, as far as the
// user may give them, its owner and group; in a folder that takes no new files (not writable, or
// sticky with someone else's output) it is written in place, as a plain create would, and left
// empty by a run that fails there. Runs as the user nobody, through setpriv.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "oracles.h"
#include "prerequisites.h"
#include "scene.h"

namespace brimlet::test {
namespace {

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner owner_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file << ": " << std::strerror(errno);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

ino_t inode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file << ": " << std::strerror(errno);
  return st.st_ino;
}

void set_owner(const fs::path& file, const Owner& owner) {
  ASSERT_EQ(chown(file.c_str(), owner.uid, owner.gid), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(file.c_str(), owner.mode), 0) << std::strerror(errno);
}

// A folder inside `parent`, which everyone may enter, with the given owner and mode.
fs::path folder(const TempDir& parent, const std::string& name, const Owner& owner) {
  fs::permissions(parent.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path dir = parent / name;
  fs::create_directory(dir);
  set_owner(dir, owner);
  return dir;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

TEST(OutputReplaced, KeepsTheEarlierOutputsModeAndOwnerWhereTheUserMaySetThem) {
  SKIP_UNLESS(ANOTHER_USER);
  const struct {
    const char* what;
    bool by_nobody;
    Owner earlier;
    Owner after;
  } rows[] = {
      // Root may give the output to anyone.
      {"root replaces nobody's output", false, {NOBODY, NOGROUP, 0640}, {NOBODY, NOGROUP, 0640}},
      {"root replaces a private output", false, {0, 0, 0600}, {0, 0, 0600}},
      // The umask would have given 0644.
      {"nobody replaces its own output", true, {NOBODY, NOGROUP, 0602}, {NOBODY, NOGROUP, 0602}},
      // nobody may not give a file to root, but may give it its own group.
      {"nobody replaces root's world-writable output", true, {0, NOGROUP, 0666}, {NOBODY, NOGROUP, 0666}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir parent;
    const fs::path dir = folder(parent, "run", {NOBODY, NOGROUP, 0755});
    Scene scene = two_inputs(dir);
    const std::string second = scene.frozen_order()[1];
    const fs::path earlier = dir / output_name(second);
    scene.file(output_name(second), {0x80, 0x01, 0xFF, 0xFF});
    set_owner(earlier, row.earlier);
    const RunResult r = run_brimlet(dir, row.by_nobody ? as_nobody() : RunOptions{});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(scene.holds_output_of(second));
    const Owner got = owner_of(earlier);
    EXPECT_EQ(got.uid, row.after.uid);
    EXPECT_EQ(got.gid, row.after.gid);
    EXPECT_EQ(mode_text(got.mode), mode_text(row.after.mode));
  }
}

// --- Written in place ------------------------------------------------------------------------------

// Folders in which nobody may not create the output's replacement, though it may write the
// earlier output itself: root's folder without write permission for others, and a sticky
// world-writable one holding root's world-writable output.
struct Refusing {
  const char* what;
  Owner folder;
  Owner earlier;
};
const Refusing REFUSING[] = {
    {"a folder nobody may not write", {0, 0, 0755}, {NOBODY, NOGROUP, 0644}},
    {"a sticky folder, root's output", {0, 0, 01777}, {0, 0, 0666}},
};

TEST(OutputInPlace, WhereNoNewFileMayBeCreatedTheEarlierOutputIsRewritten) {
  SKIP_UNLESS(ANOTHER_USER);
  for (const Refusing& row : REFUSING) {
    SCOPED_TRACE(row.what);
    TempDir parent;
    const fs::path dir = folder(parent, "run", row.folder);
    Scene scene = two_inputs(dir);
    std::vector<ino_t> inodes;
    for (const std::string& input : scene.frozen_order()) {
      scene.file(output_name(input), {0x80, 0x01, 0xFF, 0xFF});
      set_owner(dir / output_name(input), row.earlier);
      inodes.push_back(inode_of(dir / output_name(input)));
    }
    scene.freeze();
    const RunResult r = run_brimlet(dir, as_nobody());
    scene.expect_all_converted(r);
    // The same files, with the same owner and mode.
    const std::vector<std::string>& inputs = scene.frozen_order();
    EXPECT_EQ(inode_of(dir / output_name(inputs[0])), inodes[0]);
    EXPECT_EQ(inode_of(dir / output_name(inputs[1])), inodes[1]);
    EXPECT_EQ(owner_of(dir / output_name(inputs[1])).uid, row.earlier.uid);
  }
}

TEST(OutputInPlace, ARunThatFailsThereLeavesTheOutputEmpty) {
  SKIP_UNLESS(ANOTHER_USER);
  SKIP_UNLESS(FAULT_INJECTION);
  // Part way through the second output: a full disk, and a signal.
  const struct {
    const char* what;
    const char* request;
    int exit_code;
    int term_signal;
  } endings[] = {
      {"disk full", "posix/io/rw/write 5 28", 217, 0},
      {"SIGTERM", "posix/io/rw/write 5 signal=15", -1, SIGTERM},
  };
  for (const Refusing& row : REFUSING) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(std::string(row.what) + ", " + ending.what);
      TempDir parent;
      const fs::path dir = folder(parent, "run", row.folder);
      Scene scene = two_inputs(dir);
      const std::vector<std::string>& inputs = scene.frozen_order();
      for (const std::string& input : inputs) {
        scene.file(output_name(input), {0x80, 0x01, 0xFF, 0xFF});
        set_owner(dir / output_name(input), row.earlier);
      }
      const RunResult r = run_brimlet(dir, as_nobody(with_faults(ending.request)));
      EXPECT_EQ(r.exit_code, ending.exit_code) << r.err;
      EXPECT_EQ(r.term_signal, ending.term_signal);
      EXPECT_TRUE(scene.holds_output_of(inputs[0]));
      EXPECT_EQ(fs::file_size(dir / output_name(inputs[1])), 0u) << "a partial output was left";
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace brimlet::test
