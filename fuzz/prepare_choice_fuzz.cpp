// brimlet-prepare from decoded samples and a header's rate through the choice, as the program
// and the page take them: a sample that is not a number is refused, any other is brought within
// -1 to 1; the tries the header's length cannot make are left out before a sample is resampled;
// what is kept is the length the rate gives, within the cap and the budget. Run with an RSS limit
// (fuzz/run.sh): a rate of 1 Hz must never ask for the gigabytes it once did.
//
// Input: 4 bytes of the header's rate (little-endian, 1 to 2^31 - 1), 1 byte of the choice (the
// method, a rate, a budget), then 32-bit floats, any bits: NaN, infinities and 3.4e38 included.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "bit_format.h"
#include "choice.h"
#include "methods.h"
#include "mix.h"

namespace {

using namespace brimlet::prepare;

void require(bool holds) {
  if (!holds) std::abort();
}

// Samples made at most: past it the header's arithmetic has been checked, and the methods'
// time, not their memory, would slow the run.
constexpr std::uint64_t MOST_SAMPLES = 1 << 18;

// The resampler is libsoxr's in the program and the browser's in the page, neither under test
// here: the nearest sample, at the length the choice expects.
std::vector<float> nearest(const std::vector<float>& mono, int from, int to) {
  const std::uint64_t length = resampled_length(mono.size(), from, to);
  std::vector<float> out(static_cast<std::size_t>(length));
  for (std::size_t n = 0; n < out.size(); ++n) {
    const auto k = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(from) /
                                            static_cast<std::uint64_t>(to));
    out[n] = mono[std::min(k, mono.size() - 1)];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t raw_rate = 0;
  std::memcpy(&raw_rate, data, 4);
  const int rate = static_cast<int>(1 + raw_rate % 0x7FFFFFFFu);
  const std::uint8_t choice = data[4];
  std::vector<float> mono((size - 5) / 4);
  if (!mono.empty()) std::memcpy(mono.data(), data + 5, mono.size() * 4);

  // A recording of no samples is refused as it is read, before the choice.
  if (mono.empty()) return 0;
  if (const auto bad = first_non_finite(mono)) {
    require(!std::isfinite(mono[*bad]));
    return 0;
  }
  bring_within_unit(mono);
  for (float v : mono) require(v >= -1.0f && v <= 1.0f);

  Choices choices;
  if (choice & 1) choices.method = methods()[(choice >> 1) % methods().size()].method;
  if (choice & 4) choices.rate = 1000 + (choice >> 3) * 7919;
  if (choice & 8) choices.budget = static_cast<std::size_t>(2 + (choice >> 4) * 997);
  const std::vector<Try> all = tries(choices);
  std::size_t skipped = 0;
  const auto kept = makeable_tries(all, mono.size(), rate, choices, skipped);
  if (!kept) return 0;
  require(kept->size() + skipped <= all.size());
  for (const Try& t : *kept) {
    const std::uint64_t length = resampled_length(mono.size(), rate, t.rate);
    require(length >= 1 && length <= brimlet::MAX_SAMPLES);
    if (length > MOST_SAMPLES) return 0;
  }
  const auto best = prepare_best(*kept, choices, [&](int to) { return nearest(mono, rate, to); });
  if (!best) return 0;
  require(best->samples.size() == resampled_length(mono.size(), rate, best->rate));
  // No stream is smaller than silence, which the header's refusals take for the least.
  require(best->measured.stream_bytes >= smallest_stream(best->samples.size()));
  if (choices.budget) require(best->measured.stream_bytes <= *choices.budget);
  require(!summary_line("a.wav", *best, choices, "b.wav").empty());
  return 0;
}
