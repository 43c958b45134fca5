// The x86-64 encoders: SSE2, which every x86-64 processor has, and AVX2, compiled for that
// instruction set function by function so the rest of the build stays baseline and the
// processor is asked at run time before it is used.
#include "level_encoder_detail.h"

#if defined(BRIMLET_X86_ENCODERS)

#include <immintrin.h>

namespace brimlet::detail {
namespace {

char byte_lane(std::uint8_t v) { return static_cast<char>(v); }

std::uint32_t mask_of(int movemask) { return static_cast<std::uint32_t>(movemask); }

// ---- SSE2: 16 samples to a register, 64 to a stretch, one record per change found.

constexpr std::size_t SSE2_STRETCH = 64;

// Bit t set when s[base + t] differs from s[base + t - 1], for the 64 samples from base; and
// in levels[t] the level of s[base + t - 1].
std::uint64_t changes_sse2(const std::uint8_t* s, std::size_t base, std::uint8_t* levels) {
  const __m128i low7 = _mm_set1_epi8(0x7F);
  const __m128i one = _mm_set1_epi8(byte_lane(ONE));
  std::uint64_t same = 0;
  for (std::size_t k = 0; k < SSE2_STRETCH / 16; ++k) {
    const std::uint8_t* p = s + base + 16 * k;
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    same |= std::uint64_t{mask_of(_mm_movemask_epi8(_mm_cmpeq_epi8(now, before)))} << (16 * k);
    const __m128i low = _mm_cmpeq_epi8(_mm_and_si128(before, low7), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 16 * k), _mm_andnot_si128(low, one));
  }
  return ~same;
}

// Past every sample from `base` on that equals s[base - 1], 256 at a time.
std::size_t skip_run_sse2(const std::uint8_t* s, std::size_t n, std::size_t base) {
  const __m128i run = _mm_set1_epi8(byte_lane(s[base - 1]));
  while (n - base >= 256) {
    const auto* p = reinterpret_cast<const __m128i*>(s + base);
    __m128i all = _mm_cmpeq_epi8(_mm_loadu_si128(p), run);
    for (int k = 1; k < 16; ++k) {
      all = _mm_and_si128(all, _mm_cmpeq_epi8(_mm_loadu_si128(p + k), run));
    }
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    base += 256;
  }
  return base;
}

// ---- AVX2: 32 samples to a register and to a stretch. Every position gets the record it would
// carry if a run ended before it; the positions where one does are then packed together eight at
// a time by a byte shuffle, so no branch depends on the samples except the one into a long run.

#define BRIMLET_AVX2 __attribute__((target("avx2,popcnt")))

constexpr std::size_t AVX2_STRETCH = 32;

// For each 8-bit set of changes: the byte pairs of those records, in order, at the front.
struct PackShuffles {
  alignas(16) std::uint8_t pick[256][16];
};

constexpr PackShuffles make_pack_shuffles() {
  PackShuffles t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b) & 1U) {
        t.pick[m][k++] = static_cast<std::uint8_t>(2 * b);
        t.pick[m][k++] = static_cast<std::uint8_t>(2 * b + 1);
      }
    }
    while (k < 16) t.pick[m][k++] = 0x80;
  }
  return t;
}

constexpr PackShuffles PACK = make_pack_shuffles();

// Stores the records of the positions set in `changes` and moves past them. Always writes 16
// bytes, so the stretch reserves room for that overhang.
BRIMLET_AVX2 inline std::uint8_t* pack8(std::uint8_t* at, __m128i records, std::uint32_t changes) {
  const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(PACK.pick[changes]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_shuffle_epi8(records, pick));
  return at + 2 * static_cast<unsigned>(__builtin_popcount(changes));
}

BRIMLET_AVX2 std::size_t skip_run_avx2(const std::uint8_t* s, std::size_t n, std::size_t base) {
  const __m256i run = _mm256_set1_epi8(byte_lane(s[base - 1]));
  while (n - base >= 256) {
    const auto* p = reinterpret_cast<const __m256i*>(s + base);
    const __m256i a = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), run),
                                       _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), run));
    const __m256i b = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 2), run),
                                       _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 3), run));
    const __m256i c = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 4), run),
                                       _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 5), run));
    const __m256i d = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 6), run),
                                       _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 7), run));
    const __m256i all = _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d));
    if (mask_of(_mm256_movemask_epi8(all)) != 0xFFFFFFFFU) break;
    base += 256;
  }
  return base;
}

}  // namespace

bool encode_sse2(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                 ByteSink& sink) {
  return encode_by_stretch<SSE2_STRETCH, changes_sse2, skip_run_sse2>(samples, block, sink);
}

BRIMLET_AVX2 bool encode_avx2(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                              ByteSink& sink) {
  Encoding e(samples, block, sink);
  const std::uint8_t* const s = e.s;
  const std::size_t n = e.n;
  std::size_t start = e.start;
  std::size_t base = e.base;

  const __m256i zero = _mm256_setzero_si256();
  const __m256i low7 = _mm256_set1_epi8(0x7F);
  const __m256i one = _mm256_set1_epi8(byte_lane(ONE));
  const __m256i byte15 = _mm256_set1_epi8(15);
  // Position t within the stretch, and t + 1 so that 0 can mean "no change yet".
  const __m256i t0 = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                      18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i t1 = _mm256_add_epi8(t0, _mm256_set1_epi8(1));

  // The inner loop runs while the block has room for a stretch's records, so it makes no call
  // and the constants above stay in registers.
  for (;;) {
    std::uint8_t* at = e.out.at;
    std::uint8_t* const last_fit = at + (e.out.room() - 2 * AVX2_STRETCH);
    while (base + AVX2_STRETCH <= n && at <= last_fit) {
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + base - 1));
      const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + base));
      const __m256i same = _mm256_cmpeq_epi8(now, before);
      const std::uint32_t changes = ~mask_of(_mm256_movemask_epi8(same));
      if (changes == 0) {
        base = skip_run_avx2(s, n, base + AVX2_STRETCH);
        continue;
      }
      // The run ending before position t holds s[base + t - 1].
      const __m256i low = _mm256_cmpeq_epi8(_mm256_and_si256(before, low7), zero);
      const __m256i level = _mm256_andnot_si256(low, one);

      // latest[t]: 1 + the last change at or before t in this stretch, 0 if none: a running
      // maximum, within each 16-byte lane and then across from the low lane into the high one.
      __m256i latest = _mm256_andnot_si256(same, t1);
      latest = _mm256_max_epu8(latest, _mm256_bslli_epi128(latest, 1));
      latest = _mm256_max_epu8(latest, _mm256_bslli_epi128(latest, 2));
      latest = _mm256_max_epu8(latest, _mm256_bslli_epi128(latest, 4));
      latest = _mm256_max_epu8(latest, _mm256_bslli_epi128(latest, 8));
      const __m256i low_lane_top = _mm256_shuffle_epi8(latest, byte15);
      latest = _mm256_max_epu8(latest, _mm256_permute2x128_si256(low_lane_top, low_lane_top, 0x08));
      // ... and the same one position later: the change that began the run ending before t.
      const __m256i began =
          _mm256_alignr_epi8(latest, _mm256_permute2x128_si256(latest, latest, 0x08), 15);

      // A run that began in this stretch is shorter than 32; one that began earlier may be far
      // longer, and saturating addition caps it at 255.
      const auto carried = static_cast<std::uint8_t>(std::min<std::size_t>(base - start, MAX_RUN));
      const __m256i from_earlier = _mm256_adds_epu8(t0, _mm256_set1_epi8(byte_lane(carried)));
      const __m256i from_here = _mm256_sub_epi8(t1, began);
      const __m256i first = _mm256_cmpeq_epi8(began, zero);
      const __m256i length = _mm256_blendv_epi8(from_here, from_earlier, first);

      const __m256i pairs_lo = _mm256_unpacklo_epi8(level, length);  // positions 0-7, 16-23
      const __m256i pairs_hi = _mm256_unpackhi_epi8(level, length);  // positions 8-15, 24-31
      at = pack8(at, _mm256_castsi256_si128(pairs_lo), changes & 0xFFU);
      at = pack8(at, _mm256_castsi256_si128(pairs_hi), (changes >> 8) & 0xFFU);
      at = pack8(at, _mm256_extracti128_si256(pairs_lo, 1), (changes >> 16) & 0xFFU);
      at = pack8(at, _mm256_extracti128_si256(pairs_hi, 1), changes >> 24);

      start = base + 31 - static_cast<std::size_t>(__builtin_clz(changes));
      base += AVX2_STRETCH;
    }
    e.out.at = at;
    if (base + AVX2_STRETCH > n) break;
    if (!e.out.hand_over()) return false;
  }
  e.start = start;
  e.base = base;
  return finish(e);
}

bool cpu_runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

}  // namespace brimlet::detail

#endif
