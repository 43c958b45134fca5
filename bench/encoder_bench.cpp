// How fast each encoder variant turns a full buffer of samples into the BIT stream, for the four
// kinds of content that bound it: real speech, white noise, the worst case (every sample its own
// run) and silence (one run). The stream goes to a sink that only counts, so what is measured is
// the encoder reading the samples and filling its block. Beside them, a plain scan of the same
// buffer (memchr for a byte it does not hold) shows what reading the input alone costs.
//
// Run: build/bench/bench/encoder_bench [--benchmark_filter=REGEX]
// The speech is examples/speech.wav; BRIMLET_EXAMPLES names another examples directory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bit_format.h"
#include "level_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using brimlet::HEADER_SIZE;
using brimlet::level_of;

// The most samples one input holds.
constexpr std::size_t SAMPLES = brimlet::MAX_SAMPLES;

// The block size the converter itself uses.
constexpr std::size_t BLOCK = 1 << 20;

// Counts what it is handed, and touches it so that nothing is left unwritten.
struct CountingSink final : brimlet::ByteSink {
  std::uint64_t bytes = 0;
  bool put(std::span<const std::uint8_t> b) override {
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    bytes += b.size();
    return true;
  }
};

Bytes speech() {
  const char* dir = std::getenv("BRIMLET_EXAMPLES");
  const std::string path = std::string(dir != nullptr ? dir : BRIMLET_EXAMPLES_DIR) + "/speech.wav";
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() <= HEADER_SIZE) throw std::runtime_error("no samples in " + path);
  const auto first = file.begin() + static_cast<std::ptrdiff_t>(HEADER_SIZE);
  Bytes s;
  s.reserve(SAMPLES);
  while (s.size() < SAMPLES) {
    const std::size_t take = std::min(file.size() - HEADER_SIZE, SAMPLES - s.size());
    s.insert(s.end(), first, first + static_cast<std::ptrdiff_t>(take));
  }
  return s;
}

Bytes noise() {
  Bytes s(SAMPLES);
  std::mt19937_64 rng(42);
  for (std::size_t k = 0; k < SAMPLES; k += 8) {
    const std::uint64_t w = rng();
    std::memcpy(s.data() + k, &w, 8);
  }
  return s;
}

// Mid-scale, the silence of an 8-bit recording, and the value just below it: one of each level.
constexpr std::uint8_t MID = 0x80;
constexpr std::uint8_t BELOW_MID = 0x7F;
static_assert(level_of(MID) != level_of(BELOW_MID));

Bytes alternating() {
  Bytes s(SAMPLES);
  for (std::size_t k = 0; k < SAMPLES; ++k) s[k] = (k & 1) ? MID : BELOW_MID;
  return s;
}

Bytes silence() { return Bytes(SAMPLES, MID); }

struct ContentClass {
  const char* name;
  Bytes samples;
};

void encode_class(benchmark::State& state, const brimlet::EncoderVariant* variant,
                  const ContentClass* content) {
  Bytes block(BLOCK);
  CountingSink sink;
  for (auto _ : state) {
    const bool ok = variant->run(content->samples, block, sink);
    benchmark::DoNotOptimize(ok);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content->samples.size()));
  state.counters["out_MiB"] = static_cast<double>(sink.bytes) / runs / 1048576.0;
}

// Reading the whole buffer once, as fast as the C library can: what bounds the encoder when the
// content makes its own work small.
void scan_class(benchmark::State& state, const ContentClass* content) {
  const Bytes& s = content->samples;
  for (auto _ : state) {
    // Silence holds no BELOW_MID, so memchr reads every byte.
    const void* found = std::memchr(s.data(), BELOW_MID, s.size());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  static const ContentClass classes[] = {
      {"speech", speech()},
      {"noise", noise()},
      {"alternating", alternating()},
      {"silence", silence()},
  };

  benchmark::AddCustomContext("encode() uses", brimlet::chosen_encoder().name);
  for (const ContentClass& c : classes) {
    for (const brimlet::EncoderVariant& v : brimlet::encoder_variants()) {
      if (!v.usable) continue;
      benchmark::RegisterBenchmark((std::string("encode/") + c.name + "/" + v.name).c_str(),
                                   encode_class, &v, &c)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("read_floor/silence/memchr", scan_class, &classes[3])
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
