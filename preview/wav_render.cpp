/*
 * Renders records to 16-bit samples and has libsndfile encode them as a WAV held in memory. The
 * length is measured first, so a stream too long for the format is turned away before anything is
 * allocated. Samples then go chunk by chunk from the player through libsndfile into the memory
 * callbacks, which share one buffer and position. The bytes are complete only after sf_close.
 */
#include "wav_render.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "stream_render.h"

namespace brimlet::preview {
namespace {

// libsndfile writes the file into memory, so a pipe and a file get the same finished bytes,
// header sizes included, and a file can be renamed into place whole.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  sf_count_t position = 0;
};

MemoryFile& memory(void* user) { return *static_cast<MemoryFile*>(user); }

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(memory(user).bytes.size()); }

// A target before the start is refused with the position unchanged; one past the end is accepted.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile& m = memory(user);
  const sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? m.position
                                               : static_cast<sf_count_t>(m.bytes.size());
  if (base + offset < 0) return -1;
  m.position = base + offset;
  return m.position;
}

sf_count_t memory_read(void* to, sf_count_t count, void* user) {
  MemoryFile& m = memory(user);
  const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
  // With 100 bytes and position 90, a request for 20 gives 10; at or past the end it gives 0.
  const sf_count_t n = std::clamp<sf_count_t>(size - m.position, 0, count);
  std::memcpy(to, m.bytes.data() + m.position, static_cast<std::size_t>(n));
  m.position += n;
  return n;
}

sf_count_t memory_write(const void* from, sf_count_t count, void* user) {
  MemoryFile& m = memory(user);
  const std::size_t end = static_cast<std::size_t>(m.position + count);
  // Grows but never shrinks, so rewriting the header after a seek back keeps the samples behind
  // it.
  if (end > m.bytes.size()) m.bytes.resize(end);
  std::memcpy(m.bytes.data() + m.position, from, static_cast<std::size_t>(count));
  m.position += count;
  return count;
}

sf_count_t memory_tell(void* user) { return memory(user).position; }

// What libsndfile writes before the samples of a mono 16-bit PCM file.
constexpr std::uint64_t WAV_HEADER = 44;

}  // namespace

std::vector<std::uint8_t> render_wav(std::span<const std::uint8_t> records, int rate,
                                     std::string& error) {
  // At most 2,147,483,625 samples pass: 44 + 2 * 2,147,483,625 = 4,294,967,294, and one more
  // exceeds the limit.
  const std::uint64_t frames = played_length(records);
  // A RIFF file counts its bytes in 32 bits.
  if (WAV_HEADER + 2 * frames > 0xFFFFFFFFu) {
    error = "it plays " + std::to_string(frames) + " samples, more than a WAV file holds";
    return {};
  }

  MemoryFile file;
  file.bytes.reserve(static_cast<std::size_t>(WAV_HEADER + 2 * frames));
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (sound == nullptr) {
    error = sf_strerror(nullptr);
    return {};
  }
  RecordPlayer player(records);
  std::vector<std::int16_t> chunk(65536);
  bool ok = true;
  while (ok) {
    const auto n = static_cast<sf_count_t>(player.render(chunk));
    if (n == 0) break;
    ok = sf_writef_short(sound, chunk.data(), n) == n;
  }
  // Must come before sf_close, which frees the handle that holds the message.
  if (!ok) error = sf_strerror(sound);
  // Closes even after a failed write, but then keeps the earlier error.
  if (sf_close(sound) != 0 && ok) {
    error = "libsndfile could not finish the file";
    ok = false;
  }
  if (!ok) return {};
  // A member is not moved implicitly on return; without std::move the whole file would be copied.
  return std::move(file.bytes);
}

}  // namespace brimlet::preview
