// The battery (prepare/fidelity.h) validated as measures are: against a second implementation
// written from the definitions (tests/support/measures_oracle.h) on a table of signals, and by the
// properties any such measure must have: an identical signal scores 1, noise lowers the scores in
// order, a gain or added silence changes nothing, a delay of up to 20 ms is taken out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exact_math.h"
#include "fidelity.h"
#include "measure.h"
#include "measures_oracle.h"
#include "methods.h"

namespace brimlet::prepare {
namespace {

// Five syllables, a voiced buzz whose pitch glides and whose two formants move, each 250 ms with
// a smooth rise and fall, 150 ms of silence between them and around them.
std::vector<double> syllables(int rate) {
  const double formants[][2] = {{700, 1200}, {300, 2300}, {500, 900}, {400, 1900}, {650, 1700}};
  const double syllable = 0.25, gap = 0.15;
  const auto n = static_cast<std::size_t>((gap + 5 * (syllable + gap)) * rate);
  std::vector<double> x(n, 0.0);
  for (int s = 0; s < 5; ++s) {
    const double start = gap + s * (syllable + gap);
    double phase = 0;
    for (auto k = static_cast<std::size_t>(start * rate); k < static_cast<std::size_t>((start + syllable) * rate); ++k) {
      const double t = static_cast<double>(k) / rate - start;
      const double f0 = 110 + 40 * t / syllable + 10 * s;
      phase += f0 / rate;
      const double envelope = 0.5 * (1 - std::cos(2 * exact::PI * t / syllable));
      double v = 0;
      for (int h = 1; f0 * h < 4500; ++h) {
        double gain = 0;
        for (double f : formants[s]) gain += 1 / (1 + std::pow((f0 * h - f * (1 + 0.2 * t)) / 120, 2));
        v += gain * std::sin(2 * exact::PI * h * phase) / h;
      }
      x[k] = 0.3 * envelope * v;
    }
  }
  return x;
}

std::vector<double> noise(std::size_t n, std::uint32_t seed) {
  std::vector<double> out(n);
  for (double& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  }
  return out;
}

double power(const std::vector<double>& x) {
  double p = 0;
  for (double v : x) p += v * v;
  return p / static_cast<double>(x.size());
}

// `x` plus white noise `snr_db` below it.
std::vector<double> with_noise(const std::vector<double>& x, double snr_db, std::uint32_t seed = 7) {
  std::vector<double> e = noise(x.size(), seed);
  const double scale = std::sqrt(power(x) / power(e) / std::pow(10.0, snr_db / 10));
  std::vector<double> out(x);
  for (std::size_t k = 0; k < x.size(); ++k) out[k] += scale * e[k];
  return out;
}

std::vector<float> floats(const std::vector<double>& x) { return {x.begin(), x.end()}; }

std::vector<std::int16_t> sixteen_bit(const std::vector<double>& x) {
  std::vector<std::int16_t> out;
  for (double v : x) out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
  return out;
}

// What compact makes of `x`, as the preview plays it.
std::vector<std::int16_t> compact_rendering(const std::vector<double>& x, int rate) {
  return rendering_of(prepare_samples(Method::compact, floats(x), rate));
}

std::vector<double> delayed(const std::vector<double>& x, std::size_t by) {
  std::vector<double> out(x.size(), 0.0);
  for (std::size_t k = by; k < x.size(); ++k) out[k] = x[k - by];
  return out;
}

TEST(Measures, AgreeWithASecondImplementation) {
  using Make = std::function<std::vector<double>(const std::vector<double>&, int)>;
  const struct {
    const char* what;
    Make degraded;
  } rows[] = {
      {"the signal itself", [](const std::vector<double>& x, int) { return x; }},
      {"white noise at 0 dB", [](const std::vector<double>& x, int) { return with_noise(x, 0); }},
      {"a third the level, noise at +10 dB", [](const std::vector<double>& x, int) {
         std::vector<double> y = with_noise(x, 10, 3);
         for (double& v : y) v /= 3;
         return y;
       }},
      {"clipped to its sign", [](const std::vector<double>& x, int) {
         std::vector<double> y(x);
         for (double& v : y) v = v > 0 ? 0.2 : v < 0 ? -0.2 : 0;
         return y;
       }},
      {"compact's rendering", [](const std::vector<double>& x, int rate) {
         std::vector<double> y;
         for (std::int16_t v : compact_rendering(x, rate)) y.push_back(v / 32768.0);
         return y;
       }},
      {"7 ms late", [](const std::vector<double>& x, int rate) {
         return delayed(x, static_cast<std::size_t>(0.007 * rate));
       }},
      {"silence", [](const std::vector<double>& x, int) { return std::vector<double>(x.size(), 0.0); }},
  };
  const std::vector<double> clean10 = syllables(STOI_RATE), clean16 = syllables(ANALYSIS_RATE);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<double> d10 = row.degraded(clean10, STOI_RATE), d16 = row.degraded(clean16, ANALYSIS_RATE);
    const auto ours = stoi(clean10, d10), theirs = test::measures::stoi(clean10, d10);
    ASSERT_EQ(ours.has_value(), theirs.has_value());
    if (ours) {
      EXPECT_NEAR(*ours, *theirs, 1e-6);
    }
    const auto our_ncm = ncm(clean16, d16, ANALYSIS_RATE), their_ncm = test::measures::ncm(clean16, d16, ANALYSIS_RATE);
    ASSERT_EQ(our_ncm.has_value(), their_ncm.has_value());
    if (our_ncm) {
      EXPECT_NEAR(*our_ncm, *their_ncm, 1e-6);
    }
    const auto our_pause = pause_db(clean16, d16, ANALYSIS_RATE);
    const auto their_pause = test::measures::pause_db(clean16, d16, ANALYSIS_RATE);
    ASSERT_EQ(our_pause.has_value(), their_pause.has_value());
    if (our_pause) {
      EXPECT_NEAR(*our_pause, *their_pause, 1e-6);
    }
    EXPECT_EQ(delay_of(clean10, d10, 200), test::measures::delay(clean10, d10, 200));
  }
  // The signal against itself, exactly.
  EXPECT_NEAR(*stoi(clean10, clean10), 1.0, 1e-9);
  EXPECT_NEAR(*ncm(clean16, clean16, ANALYSIS_RATE), 1.0, 1e-9);
}

TEST(Measures, ResamplingKeepsTheBandAndHoldsWhatIsHeld) {
  const auto sine = [](double hz, int rate, double seconds) {
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(2 * exact::PI * hz * static_cast<double>(k) / rate);
    return x;
  };
  // The amplitude of `hz` (at `rate`) in the middle half of `y`, where no edge reaches; and of
  // everything else there.
  const auto amplitude_at = [](const std::vector<double>& y, double hz, int rate) {
    double re = 0, im = 0;
    const std::size_t first = y.size() / 4, end = 3 * y.size() / 4;
    for (std::size_t k = first; k < end; ++k) {
      re += y[k] * std::cos(2 * exact::PI * hz * static_cast<double>(k) / rate);
      im += y[k] * std::sin(2 * exact::PI * hz * static_cast<double>(k) / rate);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(end - first);
  };
  const auto rms = [](const std::vector<double>& y) {
    double p = 0;
    for (std::size_t k = y.size() / 4; k < 3 * y.size() / 4; ++k) p += y[k] * y[k];
    return std::sqrt(p / static_cast<double>(y.size() / 2));
  };
  const std::vector<double> down = resample_points(sine(1000, 44100, 0.5), 44100, STOI_RATE);
  EXPECT_EQ(down.size(), 5000u);
  EXPECT_NEAR(amplitude_at(down, 1000, STOI_RATE), 1.0, 0.002);
  EXPECT_NEAR(amplitude_at(resample_points(sine(1000, 8000, 0.5), 8000, ANALYSIS_RATE), 1000, ANALYSIS_RATE), 1.0, 0.002);
  // Above the new rate's band: gone (60 dB down), rather than folded back into it.
  EXPECT_LT(rms(resample_points(sine(7000, 44100, 0.5), 44100, STOI_RATE)), 1e-3);
  // A held 1 kHz wave at 8 kHz droops as the hold does, by sinc(1/8), and lasts as long.
  const std::vector<double> held = resample_held(sine(1000, 8000, 0.5), 8000, ANALYSIS_RATE);
  EXPECT_EQ(held.size(), 8000u);
  EXPECT_NEAR(amplitude_at(held, 1000, ANALYSIS_RATE), std::sin(exact::PI / 8) / (exact::PI / 8), 0.002);
}

// The battery of `rendering` at `rate` against `clean` at the same rate.
Scores battery(const std::vector<double>& clean, const std::vector<std::int16_t>& rendering, int rate) {
  return judge(reference_of(floats(clean), rate), rendering, rate);
}

TEST(Measures, AnIdenticalSignalScoresOneAndNoiseLowersEveryScore) {
  const int rate = 22050;
  const std::vector<double> x = syllables(rate);
  const Scores same = battery(x, sixteen_bit(x), rate);
  ASSERT_TRUE(same.stoi && same.ncm && same.pause_db);
  // 1 but for the 16-bit rounding of the copy.
  EXPECT_NEAR(*same.stoi, 1.0, 1e-4);
  EXPECT_NEAR(*same.ncm, 1.0, 1e-4);
  EXPECT_EQ(same.delay_ms, 0);
  Scores last = same;
  for (double snr : {10.0, 0.0, -10.0}) {
    SCOPED_TRACE(snr);
    const Scores s = battery(x, sixteen_bit(with_noise(x, snr)), rate);
    ASSERT_TRUE(s.stoi && s.ncm && s.pause_db);
    EXPECT_LT(*s.stoi, *last.stoi - 0.02);
    EXPECT_LT(*s.ncm, *last.ncm - 0.02);
    EXPECT_GT(*s.pause_db, *last.pause_db + 3);  // the noise plays on in the pauses
    last = s;
  }
}

// The bench's thump figure counts what a rendering adds below 200 Hz around the edges of the
// pauses between sounds: a copy adds nothing, a rendering whose level shifts as each syllable
// starts and stops adds a thump at every edge, and one that shifts only before the first
// syllable and after the last (where a pin leaves and returns to rest) is not judged there.
TEST(Measures, TheThumpIsWhatARenderingAddsBelow200HzAtAPausesEdges) {
  const int rate = 16000;
  const std::vector<double> x = syllables(rate);
  const auto frames = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
  // The syllables lie from 0.15 s, 0.4 s apart, each 0.25 s long.
  const auto in_syllable = [&](std::size_t n) {
    const double t = static_cast<double>(n) / rate - 0.15;
    return t >= 0 && t < 2.0 && std::fmod(t, 0.4) < 0.25;
  };
  const struct {
    const char* what;
    std::function<double(std::size_t)> offset;
    bool thumps;
  } rows[] = {
      {"a copy", [](std::size_t) { return 0.0; }, false},
      {"a step at every edge", [&](std::size_t n) { return in_syllable(n) ? 0.1 : 0.0; }, true},
      {"a step before the first and after the last",
       [&](std::size_t n) { return n >= frames(0.15) && n < frames(1.95) ? 0.1 : 0.0; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<double> played(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) played[n] = 0.5 * x[n] + row.offset(n);
    const Scores s = battery(x, sixteen_bit(played), rate);
    ASSERT_TRUE(s.thump_db.has_value());
    if (row.thumps) {
      EXPECT_GT(*s.thump_db, -15.0);
    } else {
      // Not the floor: the rendering is resampled as held samples, half a sample later than
      // the recording's points, and what differs below 200 Hz is some 45 dB down.
      EXPECT_LT(*s.thump_db, -35.0);
    }
  }
  // Without a pause between sounds there is no edge to judge.
  const std::vector<double> one(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(frames(0.5)));
  EXPECT_FALSE(battery(one, sixteen_bit(one), rate).thump_db.has_value());
}

TEST(Measures, AGainOrAddedSilenceChangesNothing) {
  const int rate = 16000;
  const std::vector<double> x = syllables(rate);
  const std::vector<std::int16_t> r = compact_rendering(x, rate);
  const Scores base = battery(x, r, rate);
  ASSERT_TRUE(base.stoi && base.ncm && base.pause_db);

  // A quarter the level: every level of the rendering exactly so.
  std::vector<std::int16_t> quieter;
  for (std::int16_t v : r) quieter.push_back(static_cast<std::int16_t>(v / 4));
  for (std::int16_t v : r) ASSERT_EQ(v % 4, 0);
  const Scores q = battery(x, quieter, rate);
  EXPECT_NEAR(*q.stoi, *base.stoi, 1e-9);
  EXPECT_NEAR(*q.ncm, *base.ncm, 1e-9);
  EXPECT_NEAR(*q.pause_db, *base.pause_db, 1e-9);

  // 0.32 s of silence before and after both (a whole number of every frame and hop), the
  // rendering idle at its first level.
  const auto pad = static_cast<std::size_t>(0.32 * rate);
  std::vector<double> longer(pad, 0.0);
  longer.insert(longer.end(), x.begin(), x.end());
  longer.insert(longer.end(), pad, 0.0);
  std::vector<std::int16_t> played(pad, r.front());
  played.insert(played.end(), r.begin(), r.end());
  played.insert(played.end(), pad, r.back());
  const Scores s = battery(longer, played, rate);
  ASSERT_TRUE(s.stoi && s.ncm);
  EXPECT_NEAR(*s.stoi, *base.stoi, 1e-6);
  EXPECT_NEAR(*s.ncm, *base.ncm, 1e-6);
  EXPECT_EQ(s.delay_ms, base.delay_ms);
}

TEST(Measures, ADelayOfUpTo20msIsTakenOut) {
  const int rate = 22050;
  const std::vector<double> x = syllables(rate);
  const std::vector<double> noisy = with_noise(x, 5);
  const Scores on_time = battery(x, sixteen_bit(noisy), rate);
  ASSERT_TRUE(on_time.stoi && on_time.ncm);
  for (double ms : {-20.0, -4.5, 3.0, 11.0, 20.0}) {
    SCOPED_TRACE(ms);
    const auto by = static_cast<std::size_t>(std::abs(ms) * rate / 1000 + 0.5);
    // Late: the rendering starts later; early: the recording does.
    const Scores s = ms > 0 ? battery(x, sixteen_bit(delayed(noisy, by)), rate)
                            : battery(delayed(x, by), sixteen_bit(noisy), rate);
    ASSERT_TRUE(s.stoi && s.ncm);
    EXPECT_NEAR(s.delay_ms, ms, 0.1);
    EXPECT_NEAR(*s.stoi, *on_time.stoi, 0.01);
    EXPECT_NEAR(*s.ncm, *on_time.ncm, 0.01);
  }
}

// What brimlet-prepare measures its streams by (their records, never rendered) scores exactly as
// the rendering the preview plays does: every method at its lowest and highest rate, streams
// whose pauses are longer than one record carries.
TEST(Measures, AStreamScoresAsItsRenderingDoes) {
  for (const MethodInfo& m : methods()) {
    for (const int rate : {m.fit_rates.front(), m.fit_rates.back()}) {
      SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(rate));
      const std::vector<float> x = floats(syllables(rate));
      const Reference reference = reference_of(x, rate);
      const std::vector<std::uint8_t> samples = prepare_samples(m.method, x, rate);
      const Scores rendered = judge(reference, rendering_of(samples), rate);
      const Measured measured = measure(samples, rate, reference);
      ASSERT_TRUE(rendered.stoi && rendered.ncm && rendered.pause_db);
      ASSERT_TRUE(measured.scores.stoi && measured.scores.ncm && measured.scores.pause_db);
      EXPECT_EQ(*measured.scores.stoi, *rendered.stoi);
      EXPECT_EQ(*measured.scores.ncm, *rendered.ncm);
      EXPECT_EQ(*measured.scores.pause_db, *rendered.pause_db);
      EXPECT_EQ(measured.scores.delay_ms, rendered.delay_ms);
      EXPECT_EQ(measured.played, samples.size());
    }
  }
}

}  // namespace
}  // namespace brimlet::prepare
