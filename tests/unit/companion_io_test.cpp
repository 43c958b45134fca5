// The companions' writer and reader on real files, on every system companion_io is built for
// (under Wine for the Windows one): a file appears whole under its name or not at all, replaces
// an earlier one only when asked, never the input, and leaves no temporary behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "input.h"
#include "output.h"

namespace brimlet::companion {
namespace {

using test::Bytes;
using test::TempDir;

// The zero at index 4 would cut this to four bytes in anything that handled it as a C string.
const Bytes CONTENT = {'R', 'I', 'F', 'F', 0, 1, 2, 3, 0xFF, 0x80};

std::string at(const TempDir& dir, const std::string& name) { return (dir.path() / name).string(); }

// The second name is 251 + 4 = 255 bytes long, so a temporary named by adding a suffix to it could
// not be created. Existing::keep must still write here, since nothing holds the name yet.
TEST(CompanionWriter, AFileAppearsWholeUnderItsNameAndNothingElseIsLeft) {
  // The longest name a directory entry holds: the temporary's is short whatever the output's.
  for (const std::string& name : {std::string("out.wav"), std::string(251, 'n') + ".wav"}) {
    SCOPED_TRACE(name.size());
    TempDir dir;
    const Done written = write_whole_file(at(dir, name), CONTENT, Existing::keep);
    ASSERT_TRUE(written) << written.why();
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(test::read_file(dir.path() / name), CONTENT);
  }
}

TEST(CompanionWriter, AnEarlierFileIsReplacedOnlyWhenAskedAndOtherwiseKeptAsItWas) {
  const Bytes earlier = {'o', 'l', 'd'};
  const struct {
    const char* what;
    Existing existing;
    bool written;
    Bytes after;
  } rows[] = {
      {"replace", Existing::replace, true, CONTENT},
      {"keep", Existing::keep, false, earlier},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh folder for each row, so the file replaced in the first cannot affect the second.
    TempDir dir;
    test::write_file(dir.path() / "out.wav", earlier);
    const Done written = write_whole_file(at(dir, "out.wav"), CONTENT, row.existing);
    EXPECT_EQ(static_cast<bool>(written), row.written) << written.why();
    EXPECT_EQ(test::read_file(dir.path() / "out.wav"), row.after);
    // Checked for both outcomes: a refused write must clean up its temporary just as a successful
    // one does.
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"out.wav"});
  }
}

// The rows share one folder and run in order: other.wav has to be refused before the forced row
// overwrites it. For in.wav the identity check comes first, so forcing does not help and the
// reason is the same with or without it.
TEST(CompanionWriter, ANewFileIsNeverTheInputNorOverAnotherUnlessForced) {
  TempDir dir;
  const Bytes input = {'i', 'n'};
  test::write_file(dir.path() / "in.wav", input);
  test::write_file(dir.path() / "other.wav", {'o'});
  const auto identity = identity_of(at(dir, "in.wav"));
  ASSERT_TRUE(identity.has_value());
  // Were two files to share an identity, other.wav would be refused as the input.
  EXPECT_NE(identity_of(at(dir, "other.wav")), identity);
  EXPECT_FALSE(identity_of(at(dir, "missing.wav")).has_value());

  const struct {
    const char* name;
    bool replace;
    std::string why;  // empty: written
  } rows[] = {
      {"in.wav", true, "that is the input itself; name another output with -o"},
      {"in.wav", false, "that is the input itself; name another output with -o"},
      {"other.wav", false, "it exists; --force replaces it"},
      {"other.wav", true, ""},
      {"new.wav", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.replace ? " forced" : ""));
    const Done written = write_new_file(at(dir, row.name), CONTENT, row.replace, identity);
    // A successful write has an empty reason, so this one comparison covers both success and the
    // exact refusal.
    EXPECT_EQ(written.why(), row.why);
    if (row.why.empty()) {
      EXPECT_EQ(test::read_file(dir.path() / row.name), CONTENT);
    }
  }
  // Read after all the rows, so it also shows that the forced attempt left the input's bytes
  // alone.
  EXPECT_EQ(test::read_file(dir.path() / "in.wav"), input);
  EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"in.wav", "new.wav", "other.wav"}));
}

// With Existing::replace the refusal can only come from the absent folder, and the empty listing
// shows that "no" was not created on the way.
TEST(CompanionWriter, AFolderThatIsNotThereFailsAndMakesNothing) {
  TempDir dir;
  const Done written = write_whole_file(at(dir, "no/such/out.wav"), CONTENT, Existing::replace);
  EXPECT_FALSE(written);
  EXPECT_FALSE(written.why().empty());
  EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

TEST(CompanionReader, ReadsAFileWholeOrSaysWhyNot) {
  TempDir dir;
  Bytes large(300000);
  // Since 7 is odd, the bytes run through all 256 values before repeating, so a block read twice
  // or out of place shows unless it is shifted by a multiple of 256.
  for (std::size_t k = 0; k < large.size(); ++k) large[k] = static_cast<std::uint8_t>(k * 7);
  test::write_file(dir.path() / "a.bit", large);
  const auto read = read_whole_input(at(dir, "a.bit"));
  ASSERT_TRUE(read) << read.why();
  EXPECT_EQ(*read, large);
  const auto missing = read_whole_input(at(dir, "missing.bit"));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.why().empty());
}

}  // namespace
}  // namespace brimlet::companion
