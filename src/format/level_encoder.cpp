#include "level_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "level_encoder_detail.h"

namespace brimlet {

bool encode_reference(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                      ByteSink& sink) {
  detail::Records out(block, sink);
  const std::size_t BR = samples.size();
  if (BR == 0) return out.end();
  std::size_t I = 1;
  std::uint8_t BO = samples[0];
  for (std::size_t J = 1; J < BR; ++J) {
    const std::uint8_t BN = samples[J];
    if (BN == BO) {
      ++I;
    } else {
      if (!out.add(BO, I)) return false;
      I = 1;
      BO = BN;
    }
  }
  if (!out.add(BO, I)) return false;
  return out.end();
}

namespace {

// The encoder for any processor: eight samples to a 64-bit word, 64 to a stretch.
constexpr std::size_t WORD_STRETCH = 64;

std::uint64_t load_le64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  } else {
    std::uint64_t w = 0;
    for (int k = 7; k >= 0; --k) w = (w << 8) | p[k];
    return w;
  }
}

constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t HIGH = 0x8080808080808080ULL;

// Bit t set when byte t of `d` is not zero.
std::uint64_t nonzero_bytes(std::uint64_t d) {
  const std::uint64_t tops = (((d & LOW7) + LOW7) | d) & HIGH;
  // Gathers the top bit of byte t into bit 56 + t; no two products meet, so nothing carries.
  return ((tops >> 7) * 0x0102040810204080ULL) >> 56;
}

void store_le64(std::uint8_t* p, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, sizeof w);
  } else {
    for (int k = 0; k < 8; ++k, w >>= 8) p[k] = static_cast<std::uint8_t>(w);
  }
}

// Bit t set when s[base + t] differs from s[base + t - 1], for the 64 samples from base; and
// in levels[t] the level of s[base + t - 1], eight at a time.
std::uint64_t changes_words(const std::uint8_t* s, std::size_t base, std::uint8_t* levels) {
  std::uint64_t changes = 0;
  for (std::size_t k = 0; k < WORD_STRETCH / 8; ++k) {
    const std::uint8_t* p = s + base + 8 * k;
    const std::uint64_t before = load_le64(p - 1);
    changes |= nonzero_bytes(load_le64(p) ^ before) << (8 * k);
    store_le64(levels + 8 * k, ((before & LOW7) + LOW7) & HIGH);
  }
  return changes;
}

// Past every sample from `base` on that equals s[base - 1], 256 at a time (possibly stopping
// a little short of the run's end: the stretch loop finds the exact end).
std::size_t skip_run_words(const std::uint8_t* s, std::size_t n, std::size_t base) {
  const std::uint64_t run = 0x0101010101010101ULL * s[base - 1];
  while (n - base >= 256) {
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k < 256; k += 8) differ |= load_le64(s + base + k) ^ run;
    if (differ != 0) break;
    base += 256;
  }
  return base;
}

bool encode_words(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                  ByteSink& sink) {
  return detail::encode_by_stretch<WORD_STRETCH, changes_words, skip_run_words>(samples, block, sink);
}

struct Variants {
  std::array<EncoderVariant, 4> all{};
  std::size_t count = 0;
  std::size_t chosen = 0;

  Variants() {
    all[count++] = {"reference", encode_reference, true};
    all[count++] = {"words", encode_words, true};
#if defined(BRIMLET_X86_ENCODERS)
    all[count++] = {"sse2", detail::encode_sse2, true};
    all[count++] = {"avx2", detail::encode_avx2, detail::cpu_runs_avx2()};
#endif
    for (std::size_t k = 0; k < count; ++k) {
      if (all[k].usable) chosen = k;
    }
  }
};

const Variants& variants() {
  static const Variants built;
  return built;
}

}  // namespace

std::span<const EncoderVariant> encoder_variants() {
  const Variants& v = variants();
  return {v.all.data(), v.count};
}

const EncoderVariant& chosen_encoder() {
  const Variants& v = variants();
  return v.all[v.chosen];
}

bool encode(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block, ByteSink& sink) {
  static const EncodeFn chosen = chosen_encoder().run;
  return chosen(samples, block, sink);
}

}  // namespace brimlet
