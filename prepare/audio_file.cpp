#include "audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <algorithm>

#include "mix.h"

namespace brimlet::prepare {
namespace {

using companion::Failure;

struct SoundCloser {
  void operator()(SNDFILE* sound) const { sf_close(sound); }
};

// While a decoder under libsndfile (mpg123) runs, its own lines, which name none of brimlet-prepare
// nor the file, go nowhere: what it found is said by the failure, on a line of the program's.
class DecoderQuiet {
 public:
  DecoderQuiet() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~DecoderQuiet() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  DecoderQuiet(const DecoderQuiet&) = delete;
  DecoderQuiet& operator=(const DecoderQuiet&) = delete;

 private:
  int saved_;
};

// libsndfile's words for a file it will not open: its own line when it has one that says more
// than that it could not.
std::string refusal_of(bool regular) {
  const std::string words = sf_strerror(nullptr);
  if (!regular || words.find("possibly a pipe") == std::string::npos) return words;
  return "its format is not one libsndfile knows (WAV, FLAC, Ogg, MP3 and more), or it is cut short";
}

// Whether libsndfile found the file shorter than its header says: it then reads what is there,
// and its log says of the data chunk "data : 8000 (should be 3956)".
bool cut_short(SNDFILE* sound) {
  char log[8192] = {};
  sf_command(sound, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; line != nullptr && *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
    if (text.rfind("data", 0) == 0 && text.find("should be") != std::string::npos) return true;
    line = end ? end + 1 : nullptr;
  }
  return false;
}

}  // namespace

companion::Outcome<Recording> read_recording(const std::string& file, const HeaderCheck& check) {
  const bool standard_input = file == "-";
  const int fd = standard_input ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{std::strerror(errno)};
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const Failure failure{S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::strerror(errno)};
    if (!standard_input) close(fd);
    return failure;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    if (!standard_input) close(fd);
    return Failure{"empty file, not a recording"};
  }
  DecoderQuiet quiet;
  SF_INFO info{};
  // libsndfile closes a descriptor of its own; standard input stays open.
  std::unique_ptr<SNDFILE, SoundCloser> sound(sf_open_fd(fd, SFM_READ, &info, standard_input ? SF_FALSE : SF_TRUE));
  if (!sound) {
    const std::string words = sf_strerror(nullptr);
    if (words.find("SF_INFO") != std::string::npos) return Failure{"its header gives no sample rate or no channels"};
    return Failure{"not a recording libsndfile reads: " + refusal_of(S_ISREG(st.st_mode))};
  }
  RecordingHeader header;
  header.rate = info.samplerate;
  header.channels = info.channels;
  header.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  if (S_ISREG(st.st_mode)) header.identity = companion::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (header.rate <= 0) return Failure{"has no sample rate (its header says " + std::to_string(header.rate) + " Hz)"};
  if (header.channels <= 0) return Failure{"has no channels"};
  if (const companion::Done fits = check(header); !fits) return Failure{fits.why()};

  Recording r;
  r.rate = header.rate;
  r.channels = header.channels;
  r.identity = header.identity;
  // The header's count, once it has passed the check, is what the samples will take (a pipe's
  // count may be unknown: then the vector grows).
  if (header.frames > 0 && header.frames < (std::uint64_t{1} << 34)) r.mono.reserve(static_cast<std::size_t>(header.frames));
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(4096 * channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(sound.get(), frames.data(), 4096);
    if (got <= 0) break;
    mix_to_mono(std::span(frames).first(static_cast<std::size_t>(got) * channels), channels, r.mono);
  }
  if (sf_error(sound.get())) return Failure{std::string("cannot be read to its end: ") + sf_strerror(sound.get())};
  r.cut_short = cut_short(sound.get());
  sound.reset();
  if (r.mono.empty()) return Failure{"holds no samples"};
  if (const auto at = first_non_finite(r.mono))
    return Failure{"holds a sample that is not a number or is infinite (frame " + std::to_string(*at + 1) +
                   "); such a file has no level to play"};
  bring_within_unit(r.mono);
  return r;
}

std::vector<float> resample(const std::vector<float>& mono, int from, int to) {
  if (from == to) return mono;
  // libsoxr's vector path gives other bytes than its scalar one: take the scalar one everywhere.
  // libsoxr reads this when a resampler is made, and nothing else of the program asks it.
  setenv("SOXR_USE_SIMD", "0", 1);
  const std::size_t length = static_cast<std::size_t>(resampled_length(mono.size(), from, to));
  std::vector<float> out;
  out.reserve(length);
  if (mono.empty() || length == 0) return std::vector<float>(length, 0.0f);

  // Either side of the recording, its edge sample held for a while, rather than the silence a
  // resampler assumes there: a recording that starts or ends away from zero (a constant one most
  // of all) would otherwise ramp from and to zero, a click the methods play. The hold is a whole
  // number of periods of both rates, so that the recording's samples keep their places exactly.
  const auto common = static_cast<std::uint64_t>(std::gcd(from, to));
  const std::uint64_t period_in = static_cast<std::uint64_t>(from) / common;
  const std::uint64_t period_out = static_cast<std::uint64_t>(to) / common;
  constexpr std::uint64_t HOLD = 8192;  // input samples, longer than the filter's reach
  const std::uint64_t periods = period_in <= HOLD * 8 ? (HOLD + period_in - 1) / period_in : 0;
  const std::vector<float> start(static_cast<std::size_t>(periods * period_in), mono.front());
  const std::vector<float> end(start.size(), mono.back());
  std::size_t to_drop = static_cast<std::size_t>(periods * period_out);

  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  const soxr_t resampler = soxr_create(from, to, 1, &error, &io, &quality, nullptr);
  if (resampler == nullptr || error != nullptr) throw std::bad_alloc();
  std::vector<float> chunk(1 << 16);
  // Feeds `n` samples (none: the end), keeping what comes out after the hold up to the length.
  auto feed = [&](const float* in, std::size_t n, bool last) {
    std::size_t used = 0;
    for (;;) {
      std::size_t taken = 0, made = 0;
      soxr_process(resampler, in == nullptr ? nullptr : in + used, n - used, &taken, chunk.data(), chunk.size(), &made);
      used += taken;
      const std::size_t dropped = std::min(made, to_drop);
      to_drop -= dropped;
      const std::size_t keep = std::min(made - dropped, length - out.size());
      out.insert(out.end(), chunk.begin() + static_cast<std::ptrdiff_t>(dropped),
                 chunk.begin() + static_cast<std::ptrdiff_t>(dropped + keep));
      if (out.size() == length) return;
      if (last ? made == 0 : used == n && made < chunk.size()) return;
    }
  };
  feed(start.data(), start.size(), false);
  feed(mono.data(), mono.size(), false);
  feed(end.data(), end.size(), false);
  feed(nullptr, 0, true);
  soxr_delete(resampler);
  // Never longer; without a hold the filter's tail may leave the last sample or two unwritten.
  out.resize(length, end.empty() ? 0.0f : mono.back());
  return out;
}

}  // namespace brimlet::prepare
