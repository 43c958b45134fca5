// What the encoder variants share: the block being filled, the record of one run, and the
// sample-by-sample ending every variant uses for the last samples that fill no stretch.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "level_encoder.h"

namespace brimlet::detail {

// The caller's block with a write position. Variants check for room once per stretch of
// samples, for the most that stretch can produce, and store without checks inside it.
class Records {
 public:
  Records(std::span<std::uint8_t> block, ByteSink& sink)
      : at(block.data()), begin_(block.data()), end_(block.data() + block.size()), sink_(sink) {}

  // Room for `need` more bytes, handing the block over first when it has less.
  bool reserve(std::size_t need) {
    return room() >= need || hand_over();
  }

  std::size_t room() const { return static_cast<std::size_t>(end_ - at); }

  bool hand_over() {
    const bool ok = sink_.put({begin_, at});
    at = begin_;
    return ok;
  }

  // The record of a run of `length` samples of `value`; its room is already reserved.
  void record(std::uint8_t value, std::size_t length) {
    at[0] = level_of(value);
    at[1] = static_cast<std::uint8_t>(std::min<std::size_t>(length, MAX_RUN));
    at += 2;
  }

  std::uint8_t* at;  // the next free byte of the block

 private:
  std::uint8_t* begin_;
  std::uint8_t* end_;
  ByteSink& sink_;
};

// Samples from..n-1 one at a time, the record of the run still open, FEND FEND, and the last
// block. The open run began at `start` (< from); 1 <= from <= n, and n - from is less than
// one stretch, so all of it fits in one reserve.
inline bool finish(const std::uint8_t* s, std::size_t n, std::size_t from, std::size_t start,
                   Records& out) {
  if (!out.reserve(2 * (n - from) + 4)) return false;
  for (std::size_t p = from; p < n; ++p) {
    if (s[p] != s[p - 1]) {
      out.record(s[p - 1], p - start);
      start = p;
    }
  }
  out.record(s[n - 1], n - start);
  out.at[0] = FEND;
  out.at[1] = FEND;
  out.at += 2;
  return out.hand_over();
}

inline bool finish_empty(Records& out) {
  if (!out.reserve(2)) return false;
  out.at[0] = FEND;
  out.at[1] = FEND;
  out.at += 2;
  return out.hand_over();
}

// The records of one stretch of at most 64 samples from `base`, which holds at least one
// change: bit t of `changes` says sample base+t differs from the one before it, so a run ends
// there, and levels[t] is the level of that run's value. Only the first run can have begun
// before the stretch and be long enough to need the cap. Works on local copies: the byte stores
// could otherwise alias `start` and the write position and force a reload after each one.
inline void records_at(std::uint64_t changes, std::size_t base, const std::uint8_t* levels,
                       std::size_t& start, Records& out) {
  std::uint8_t* at = out.at;
  auto t = static_cast<unsigned>(std::countr_zero(changes));
  at[0] = levels[t];
  at[1] = static_cast<std::uint8_t>(std::min<std::size_t>(base + t - start, MAX_RUN));
  at += 2;
  unsigned last = t;
  changes &= changes - 1;
  while (changes != 0) {
    t = static_cast<unsigned>(std::countr_zero(changes));
    at[0] = levels[t];
    at[1] = static_cast<std::uint8_t>(t - last);
    at += 2;
    last = t;
    changes &= changes - 1;
  }
  out.at = at;
  start = base + last;
}

// The encoder loop of the variants that work a fixed stretch at a time: `changes(s, base, levels)`
// gives the change bits of the STRETCH samples from base and their levels, and `skip(s, n, base)`
// moves past a run that outlasts a stretch.
template <std::size_t STRETCH, auto changes, auto skip>
bool encode_by_stretch(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                       ByteSink& sink) {
  Records out(block, sink);
  const std::size_t n = samples.size();
  if (n == 0) return finish_empty(out);
  const std::uint8_t* s = samples.data();
  std::size_t start = 0;  // where the open run began
  std::size_t base = 1;   // the first sample not yet compared with the one before it
  while (n - base >= STRETCH) {
    if (!out.reserve(2 * STRETCH)) return false;
    alignas(16) std::uint8_t levels[STRETCH];
    const std::uint64_t found = changes(s, base, levels);
    if (found == 0) {
      base = skip(s, n, base + STRETCH);
      continue;
    }
    records_at(found, base, levels, start, out);
    base += STRETCH;
  }
  return finish(s, n, base, start, out);
}

#if defined(__x86_64__)
#define BRIMLET_X86_ENCODERS 1
bool encode_sse2(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                 ByteSink& sink);
bool encode_avx2(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                 ByteSink& sink);
bool cpu_runs_avx2();
#endif

}  // namespace brimlet::detail
