#include "sample_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "files.h"

namespace brimlet {
namespace {

using test::Bytes;

class SampleInput : public ::testing::Test {
 protected:
  // The file layer takes the names of entries of the current directory (on Windows it opens that
  // folder at its first use and keeps it), so every case reads its input there, in one folder.
  static void SetUpTestSuite() {
    dir = new test::TempDir;
    previous = new test::fs::path(test::fs::current_path());
    test::fs::current_path(dir->path());
  }
  static void TearDownTestSuite() {
    test::fs::current_path(*previous);
    delete previous;
    delete dir;
  }

  // Reads `content` as an input file through the file layer.
  IoCode read(const Bytes& content) {
    test::write_file(dir->path() / "in.wav", content);
    FileRecord input;
    EXPECT_EQ(bind_name(input, "in.wav"), IO_OK);
    EXPECT_EQ(open_existing(input), IO_OK);
    const IoCode code = read_samples(input);
    EXPECT_EQ(close_input(input), IO_OK);
    return code;
  }

  static inline test::TempDir* dir = nullptr;
  static inline test::fs::path* previous = nullptr;
};

TEST_F(SampleInput, HeaderAloneGivesNoSamples) {
  BR = 1234;
  ASSERT_EQ(read(Bytes(HEADER_SIZE, 0x11)), IO_OK);
  EXPECT_EQ(BR, 0);
}

TEST_F(SampleInput, ShortHeaderIsReadPastEndOfFile) {
  for (std::size_t size : {0u, 1u, 43u}) {
    EXPECT_EQ(read(Bytes(size, 0x22)), IO_READ_PAST_EOF) << size << " bytes";
  }
}

TEST_F(SampleInput, SkipsTheHeaderUnread) {
  Bytes content(HEADER_SIZE + 5, 0xEE);
  for (std::uint8_t k = 1; k <= 5; ++k) content[HEADER_SIZE + k - 1] = k;
  ASSERT_EQ(read(content), IO_OK);
  ASSERT_EQ(BR, 5);
  EXPECT_EQ(Bytes(samples().begin(), samples().end()), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(SampleInput, StopsAtTheCapWithoutComplaint) {
  Bytes content(HEADER_SIZE + MAX_SAMPLES + 1000);
  for (std::size_t k = 0; k < content.size(); ++k) content[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
  ASSERT_EQ(read(content), IO_OK);
  ASSERT_EQ(BR, static_cast<std::int32_t>(MAX_SAMPLES));
  EXPECT_TRUE(std::equal(samples().begin(), samples().end(), content.begin() + HEADER_SIZE));
}

}  // namespace
}  // namespace brimlet
