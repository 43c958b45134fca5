/*
 * Reads a recording in two ways: its header through libsndfile, for the format, and its raw bytes,
 * to compare them with a stream. read_format gives libsndfile callbacks over a ReadOnlyFile, whose
 * position then shows where the samples start. compare_with_stream ignores the header's contents
 * and takes the bytes after HEADER_SIZE, as many as taken() allows, for compare_samples to judge.
 * Both open the file through open_sized, close it before each return, and hand back a Failure with
 * the reason in words.
 */
#include "recording.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bit_format.h"

namespace brimlet::preview {
namespace {

// The encodings named alike by libsndfile and by the page's reader of WAV files.
namespace subtype = companion::subtype;
// read_format passes libsndfile's number straight to set_encoding, so a difference between the two
// sets must stop the build rather than misname an encoding.
static_assert(subtype::PCM_S8 == SF_FORMAT_PCM_S8 && subtype::PCM_16 == SF_FORMAT_PCM_16 &&
              subtype::PCM_24 == SF_FORMAT_PCM_24 && subtype::PCM_32 == SF_FORMAT_PCM_32 &&
              subtype::PCM_U8 == SF_FORMAT_PCM_U8 && subtype::FLOAT == SF_FORMAT_FLOAT &&
              subtype::DOUBLE == SF_FORMAT_DOUBLE && subtype::ULAW == SF_FORMAT_ULAW &&
              subtype::ALAW == SF_FORMAT_ALAW && subtype::IMA_ADPCM == SF_FORMAT_IMA_ADPCM &&
              subtype::MS_ADPCM == SF_FORMAT_MS_ADPCM && subtype::GSM610 == SF_FORMAT_GSM610);

// libsndfile reads through these, so the offset of the first sample is seen as it seeks there.
struct ReadOnlyFile {
  // Owned by read_format, which closes it; the callbacks only borrow it.
  int fd;
  sf_count_t size;
  // The only record of where reading stands, since pread leaves the descriptor's own offset alone.
  sf_count_t position = 0;
};

sf_count_t file_length(void* user) { return static_cast<ReadOnlyFile*>(user)->size; }

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<ReadOnlyFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->size;
  // A seek before the start is refused and the position kept. One past the end is allowed, and a
  // read there gets nothing.
  if (base + offset < 0) return -1;
  f->position = base + offset;
  return f->position;
}

sf_count_t file_read(void* to, sf_count_t count, void* user) {
  auto* f = static_cast<ReadOnlyFile*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = pread(f->fd, static_cast<char*>(to) + done, static_cast<std::size_t>(count - done),
                            f->position);
    if (n < 0 && errno == EINTR) continue;
    // The end of the file and an error both end the loop; libsndfile sees just a count smaller
    // than it asked for.
    if (n <= 0) break;
    done += n;
    f->position += n;
  }
  return done;
}

// Fills the slot in the callback table; the file is opened with SFM_READ, and this reports that
// nothing was written.
sf_count_t file_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t file_tell(void* user) { return static_cast<ReadOnlyFile*>(user)->position; }

// Opens `path` for reading and tells its size; -1 with `error` set when either fails.
int open_sized(const fs::path& path, off_t& size, companion::Failure& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    size = st.st_size;
    return fd;
  }
  // Taken before close, which may change errno.
  error.why = std::strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

companion::Outcome<RecordingFormat> read_format(const fs::path& recording) {
  off_t size = 0;
  companion::Failure error;
  const int fd = open_sized(recording, size, error);
  if (fd < 0) return error;
  ReadOnlyFile file{fd, size};
  SF_VIRTUAL_IO io{file_length, file_seek, file_read, file_write, file_tell};
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (sound == nullptr) {
    // There is no handle after a failed open, so the reason is asked for with a null one.
    error.why = sf_strerror(nullptr);
    close(fd);
    return error;
  }
  RecordingFormat format;
  format.rate = info.samplerate;
  format.channels = info.channels;
  format.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  format.file_size = static_cast<std::uint64_t>(size);
  // Seeking to the first frame puts the reader where the samples start, after every chunk
  // before them.
  const sf_count_t first = sf_seek(sound, 0, SEEK_SET);
  // Stays 0 when the seek failed.
  format.data_offset = static_cast<std::uint64_t>(first == 0 ? file.position : 0);
  // The mask drops the container type and byte order, leaving the sample encoding.
  const auto samples_are = static_cast<std::uint32_t>(info.format & SF_FORMAT_SUBMASK);
  format.unsigned_8bit = samples_are == subtype::PCM_U8;
  // Must follow the setting of channels, which the size of a frame is computed from.
  set_encoding(format, samples_are);
  // Before close, as libsndfile may still use the callbacks, and so the descriptor, until this
  // returns.
  sf_close(sound);
  close(fd);
  return format;
}

companion::Outcome<Comparison> compare_with_stream(const fs::path& recording,
                                                   std::span<const std::uint8_t> records) {
  off_t size = 0;
  companion::Failure error;
  const int fd = open_sized(recording, size, error);
  if (fd < 0) return error;
  // Only the file size is filled in, which is all that taken() needs.
  RecordingFormat sizes;
  sizes.file_size = static_cast<std::uint64_t>(size);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(sizes.taken()));
  std::size_t got = 0;
  while (got < samples.size()) {
    const ssize_t n = pread(fd, samples.data() + got, samples.size() - got,
                            static_cast<off_t>(HEADER_SIZE + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error.why = std::strerror(errno);
      close(fd);
      return error;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // The file may have shrunk since its size was taken; only bytes really read are compared.
  samples.resize(got);
  return compare_samples(samples, records);
}

}  // namespace brimlet::preview
