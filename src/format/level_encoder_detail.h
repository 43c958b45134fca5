// What the encoders share: the block being filled and the record of one run; and, for the variants
// that compare each sample with the one before it, where an encoding stands and the
// sample-by-sample ending they use for the last samples that fill no stretch.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "level_encoder.h"

namespace brimlet::detail {

// The caller's block with a write position, the one writer of records every encoder uses. The
// reference asks for room record by record; the faster variants check once per stretch of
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

  // The record of a run, handing the block over first when it is full.
  bool add(std::uint8_t value, std::size_t length) {
    if (!reserve(2)) return false;
    record(value, length);
    return true;
  }

  // FEND FEND and the last block.
  bool end() {
    if (!reserve(2)) return false;
    at[0] = FEND;
    at[1] = FEND;
    at += 2;
    return hand_over();
  }

  std::uint8_t* at;  // the next free byte of the block

 private:
  std::uint8_t* begin_;
  std::uint8_t* end_;
  ByteSink& sink_;
};

// An encoding under way, for the variants that compare each sample with the one before it. A
// variant's inner loop may keep `start` and `base` in locals and store them back before finish.
struct Encoding {
  Encoding(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block, ByteSink& sink)
      : s(samples.data()), n(samples.size()), out(block, sink) {}

  // Whether a whole stretch of `stretch` samples is left to compare.
  bool holds(std::size_t stretch) const { return base + stretch <= n; }

  const std::uint8_t* s;  // the samples
  std::size_t n;          // how many
  std::size_t start = 0;  // where the open run began
  std::size_t base = 1;   // the first sample not yet compared with the one before it
  Records out;
};

// Samples base..n-1 one at a time, the record of the run still open, FEND FEND, and the last
// block; for no samples, FEND FEND alone. The open run began at `start` (< base); n - base is
// less than one stretch, so all of it fits in one reserve.
inline bool finish(Encoding& e) {
  if (e.n == 0) return e.out.end();
  const std::uint8_t* s = e.s;
  std::size_t start = e.start;
  if (!e.out.reserve(2 * (e.n - e.base) + 4)) return false;
  for (std::size_t p = e.base; p < e.n; ++p) {
    if (s[p] != s[p - 1]) {
      e.out.record(s[p - 1], p - start);
      start = p;
    }
  }
  e.out.record(s[e.n - 1], e.n - start);
  return e.out.end();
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
  Encoding e(samples, block, sink);
  while (e.holds(STRETCH)) {
    if (!e.out.reserve(2 * STRETCH)) return false;
    alignas(16) std::uint8_t levels[STRETCH];
    const std::uint64_t found = changes(e.s, e.base, levels);
    if (found == 0) {
      e.base = skip(e.s, e.n, e.base + STRETCH);
      continue;
    }
    records_at(found, e.base, levels, e.start, e.out);
    e.base += STRETCH;
  }
  return finish(e);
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
