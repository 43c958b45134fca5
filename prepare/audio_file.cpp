/*
 * Decodes an audio file to mono floats through libsndfile and converts mono samples between rates
 * with soxr. read_recording refuses what it cannot decode to the end, giving nullopt and a reason
 * in error that does not name the file. resampled_length fixes the length that resample's output
 * has, so a caller can know it before converting.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mix.h"

namespace brimlet::prepare {

std::optional<Recording> read_recording(const std::filesystem::path& file, std::string& error) {
  // Checks and decoding share one descriptor, so the device and inode kept below belong to the
  // very file that was decoded, even if the path changes meanwhile.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::strerror(errno);
    close(fd);
    return std::nullopt;
  }
  // Only a regular file's size says it is empty; a pipe may report 0 and still deliver data.
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    error = "empty file, not a recording";
    close(fd);
    return std::nullopt;
  }
  SF_INFO info{};
  // SF_TRUE hands the descriptor over: sf_close closes it too.
  SNDFILE* sound = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (sound == nullptr) {
    error = std::string("not a recording libsndfile reads: ") + sf_strerror(nullptr);
    return std::nullopt;
  }
  Recording r;
  r.rate = info.samplerate;
  r.channels = info.channels;
  r.device = st.st_dev;
  r.inode = st.st_ino;
  std::vector<float> frames(static_cast<std::size_t>(4096 * info.channels));
  const auto channels = static_cast<std::size_t>(info.channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(sound, frames.data(), 4096);
    if (got <= 0) break;
    // got counts frames, not floats: a last block of 100 stereo frames passes 200 values, leaving
    // out what the previous block left behind.
    mix_to_mono(std::span(frames).first(static_cast<std::size_t>(got) * channels), channels, r.mono);
  }
  const int failure = sf_error(sound);
  // Copied before sf_close, as the message is looked up through the handle. The loop ends alike on
  // an error and at the end of the file; only sf_error tells them apart.
  const std::string why = failure ? sf_strerror(sound) : "";
  sf_close(sound);
  if (failure) {
    error = "cannot be read to its end: " + why;
    return std::nullopt;
  }
  if (r.mono.empty()) {
    error = "holds no samples";
    return std::nullopt;
  }
  if (r.rate <= 0) {
    error = "has no sample rate";
    return std::nullopt;
  }
  return r;
}

std::uint64_t resampled_length(std::uint64_t frames, int from, int to) {
  const auto f = static_cast<std::uint64_t>(from), t = static_cast<std::uint64_t>(to);
  // Adding f / 2 rounds to nearest: 1001 frames from 44100 to 48000 are 1089.5 and give 1090. from
  // must not be 0.
  return (frames * t + f / 2) / f;
}

std::vector<float> resample(const std::vector<float>& mono, int from, int to) {
  if (from == to) return mono;
  std::vector<float> out(static_cast<std::size_t>(resampled_length(mono.size(), from, to)));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t done = 0;
  soxr_oneshot(from, to, 1, mono.data(), mono.size(), nullptr, out.data(), out.size(), &done, &io,
               &quality, nullptr);
  // Never longer; the filter's tail may leave the last sample or two unwritten, as silence.
  out.resize(done);
  out.resize(static_cast<std::size_t>(resampled_length(mono.size(), from, to)), 0.0f);
  return out;
}

}  // namespace brimlet::prepare
