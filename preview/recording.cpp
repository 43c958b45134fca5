#include "recording.h"

#include <fcntl.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bit_format.h"
#include "output_name.h"

namespace brimlet::preview {
namespace {

bool ends_in_wav(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0;
}

std::string output_name_of(const std::string& input) {
  std::string out(input.size() + OUTPUT_EXTENSION.size() + 1, '\0');
  out.resize(form_output_name(input, out.data(), out.size()));
  return out;
}

// libsndfile reads through these, so the offset of the first sample is seen as it seeks there.
struct ReadOnlyFile {
  int fd;
  sf_count_t size;
  sf_count_t position = 0;
};

sf_count_t file_length(void* user) { return static_cast<ReadOnlyFile*>(user)->size; }

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<ReadOnlyFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->size;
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
    if (n <= 0) break;
    done += n;
    f->position += n;
  }
  return done;
}

sf_count_t file_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t file_tell(void* user) { return static_cast<ReadOnlyFile*>(user)->position; }

// Opens `path` for reading and tells its size; -1 with `error` set when either fails.
int open_sized(const fs::path& path, off_t& size, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    size = st.st_size;
    return fd;
  }
  error = std::strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

std::optional<fs::path> find_recording(const fs::path& stream) {
  const std::string wanted = stream.filename().string();
  const fs::path folder = stream.has_parent_path() ? stream.parent_path() : fs::path(".");
  std::optional<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ends_in_wav(name) || output_name_of(name) != wanted) continue;
    std::error_code not_regular;
    if (fs::is_regular_file(it->path(), not_regular))
      found = stream.has_parent_path() ? it->path() : fs::path(name);
  }
  return found;
}

std::optional<RecordingFormat> read_format(const fs::path& recording, std::string& error) {
  off_t size = 0;
  const int fd = open_sized(recording, size, error);
  if (fd < 0) return std::nullopt;
  ReadOnlyFile file{fd, size};
  SF_VIRTUAL_IO io{file_length, file_seek, file_read, file_write, file_tell};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (sound == nullptr) {
    error = sf_strerror(nullptr);
    close(fd);
    return std::nullopt;
  }
  RecordingFormat format;
  format.rate = info.samplerate;
  format.channels = info.channels;
  format.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  format.file_size = static_cast<std::uint64_t>(size);
  // Seeking to the first frame puts the reader where the samples start, after every chunk
  // before them.
  const sf_count_t first = sf_seek(sound, 0, SEEK_SET);
  format.data_offset = static_cast<std::uint64_t>(first == 0 ? file.position : 0);
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  format.unsigned_8bit = subtype == SF_FORMAT_PCM_U8;
  int sample_bytes = 0;
  switch (subtype) {
    case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_S8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
      sample_bytes = 1;
      break;
    case SF_FORMAT_PCM_16: sample_bytes = 2; break;
    case SF_FORMAT_PCM_24: sample_bytes = 3; break;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: sample_bytes = 4; break;
    case SF_FORMAT_DOUBLE: sample_bytes = 8; break;
    default: break;  // compressed: bytes a second from the file's size instead
  }
  format.frame_bytes = sample_bytes * info.channels;
  SF_FORMAT_INFO named{};
  named.format = subtype;
  format.encoding = sf_command(nullptr, SFC_GET_FORMAT_INFO, &named, sizeof named) == 0 && named.name
                        ? named.name
                        : "an unknown encoding";
  sf_close(sound);
  close(fd);
  return format;
}

std::optional<Comparison> compare_with_stream(const fs::path& recording,
                                              std::span<const std::uint8_t> records,
                                              std::string& error) {
  off_t size = 0;
  const int fd = open_sized(recording, size, error);
  if (fd < 0) return std::nullopt;
  RecordingFormat sizes;
  sizes.file_size = static_cast<std::uint64_t>(size);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(sizes.taken()));
  std::size_t got = 0;
  while (got < samples.size()) {
    const ssize_t n = pread(fd, samples.data() + got, samples.size() - got,
                            static_cast<off_t>(HEADER_SIZE + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  samples.resize(got);

  Comparison c;
  std::size_t record = 0;
  for (std::size_t start = 0; start < samples.size();) {
    const std::uint8_t value = samples[start];
    std::size_t end = start + 1;
    while (end < samples.size() && samples[end] == value) ++end;
    const std::size_t length = end - start;
    const std::size_t kept = std::min<std::size_t>(length, MAX_RUN);
    if (2 * record >= records.size() || records[2 * record] != level_of(value) ||
        records[2 * record + 1] != kept) {
      c.first_difference = record;
      return c;
    }
    if (length > MAX_RUN) {
      c.cut += length - MAX_RUN;
      ++c.long_runs;
    }
    ++record;
    start = end;
  }
  c.matches = 2 * record == records.size();
  c.first_difference = record;
  return c;
}

}  // namespace brimlet::preview
