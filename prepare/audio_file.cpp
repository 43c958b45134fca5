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

companion::Outcome<Recording> read_recording(const std::filesystem::path& file) {
  using companion::Failure;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{std::strerror(errno)};
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const Failure failure{S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::strerror(errno)};
    close(fd);
    return failure;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    close(fd);
    return Failure{"empty file, not a recording"};
  }
  SF_INFO info{};
  SNDFILE* sound = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (sound == nullptr) return Failure{std::string("not a recording libsndfile reads: ") + sf_strerror(nullptr)};
  Recording r;
  r.rate = info.samplerate;
  r.channels = info.channels;
  r.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  std::vector<float> frames(static_cast<std::size_t>(4096 * info.channels));
  const auto channels = static_cast<std::size_t>(info.channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(sound, frames.data(), 4096);
    if (got <= 0) break;
    mix_to_mono(std::span(frames).first(static_cast<std::size_t>(got) * channels), channels, r.mono);
  }
  const int failure = sf_error(sound);
  const std::string why = failure ? sf_strerror(sound) : "";
  sf_close(sound);
  if (failure) return Failure{"cannot be read to its end: " + why};
  if (r.mono.empty()) return Failure{"holds no samples"};
  if (r.rate <= 0) return Failure{"has no sample rate"};
  return r;
}

std::uint64_t resampled_length(std::uint64_t frames, int from, int to) {
  const auto f = static_cast<std::uint64_t>(from), t = static_cast<std::uint64_t>(to);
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
