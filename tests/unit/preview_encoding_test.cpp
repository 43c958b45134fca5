// The names brimlet-preview gives encodings are libsndfile's, though the page, which has no
// libsndfile, takes them from the same table: every encoding libsndfile lists is named and sized
// there as libsndfile names it.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_format.h"

namespace brimlet::preview {
namespace {

TEST(Encodings, EveryOneLibsndfileListsIsNamedAsItNamesIt) {
  int count = 0;
  ASSERT_EQ(sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count), 0);
  ASSERT_GT(count, 0);
  for (int k = 0; k < count; ++k) {
    SF_FORMAT_INFO listed{};
    listed.format = k;
    ASSERT_EQ(sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &listed, sizeof listed), 0);
    SCOPED_TRACE(listed.name);
    EXPECT_EQ(std::string(companion::encoding_of(static_cast<std::uint32_t>(listed.format)).name), listed.name);
  }
  EXPECT_EQ(std::string(companion::encoding_of(0xFFFF).name), "an unknown encoding");
}

// A file in memory, as libsndfile writes it.
struct Memory {
  std::string bytes;
  sf_count_t at = 0;
};

sf_count_t memory_size(void* m) { return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes.size()); }

sf_count_t memory_seek(sf_count_t offset, int whence, void* m) {
  auto* f = static_cast<Memory*>(m);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : memory_size(m);
  return f->at = base + offset;
}

sf_count_t memory_read(void*, sf_count_t, void*) { return 0; }

sf_count_t memory_write(const void* from, sf_count_t count, void* m) {
  auto* f = static_cast<Memory*>(m);
  const auto at = static_cast<std::size_t>(f->at), n = static_cast<std::size_t>(count);
  if (f->bytes.size() < at + n) f->bytes.resize(at + n);
  f->bytes.replace(at, n, static_cast<const char*>(from), n);
  f->at += count;
  return count;
}

sf_count_t memory_tell(void* m) { return static_cast<Memory*>(m)->at; }

// The size of a stereo WAV file of `frames` silent frames in `subtype`, as libsndfile writes it.
std::size_t written_size(int subtype, int frames) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | subtype;
  Memory memory;
  SF_VIRTUAL_IO io{memory_size, memory_seek, memory_read, memory_write, memory_tell};
  SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
  if (sound == nullptr) return 0;
  const std::vector<float> silence(2 * static_cast<std::size_t>(frames));
  EXPECT_EQ(sf_writef_float(sound, silence.data(), frames), frames);
  sf_close(sound);
  return memory.bytes.size();
}

// Where an encoding has a size, the table's is what libsndfile writes a sample in: the byte rate
// brimlet-preview plays at rests on it.
TEST(Encodings, FixedSizesAreTheBytesLibsndfileWritesASampleIn) {
  for (const int subtype : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                            SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_ULAW, SF_FORMAT_ALAW}) {
    SCOPED_TRACE(companion::encoding_of(static_cast<std::uint32_t>(subtype)).name);
    RecordingFormat format;
    format.channels = 2;
    set_encoding(format, static_cast<std::uint32_t>(subtype));
    // The headers of the two files are alike: what differs is 100 frames.
    EXPECT_EQ(written_size(subtype, 200) - written_size(subtype, 100),
              static_cast<std::size_t>(format.frame_bytes) * 100);
  }
}

}  // namespace
}  // namespace brimlet::preview
