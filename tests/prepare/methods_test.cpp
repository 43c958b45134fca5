// The methods, the fidelity figure and the choice among them, from memory: what every prepared
// recording must be for brimlet, what each method must keep of its source, and which is kept. Runs on every target, the cross builds
// under qemu, where the bytes must come out as on x86-64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "bit_format.h"
#include "bit_stream.h"
#include "boards.h"
#include "choice.h"
#include "dense.h"
#include "exact_math.h"
#include "fidelity.h"
#include "filters.h"
#include "measure.h"
#include "methods.h"
#include "mix.h"
#include "pitch.h"
#include "refine.h"
#include "refine_sums.h"
#include "stream_render.h"

namespace brimlet::prepare {
namespace {

// Each sample's phase is computed from its index, so no rounding error builds up along the tone,
// and exact::sin keeps the values the same on every machine. The length is cut down to whole
// samples: 0.5 seconds at 11025 gives 5512.
std::vector<float> tone(double hz, double seconds, int rate, double amplitude = 0.5) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] = static_cast<float>(amplitude * exact::sin(2 * exact::PI * hz * static_cast<double>(n) / rate));
  return x;
}

// The two vectors must not be the same one, since insert may not read from the vector it is
// growing.
void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

// A signal with something of everything, the same on every machine: a chord that swells and
// fades, a pause, a rising sweep, and noise from a fixed generator. Made shorter, it keeps every
// part, each in proportion.
std::vector<float> busy_signal(int rate, double seconds = 1.5) {
  std::vector<float> x;
  std::uint32_t seed = 12345;
  const auto n = static_cast<std::size_t>(seconds * rate);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / rate * (1.5 / seconds);
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
    double v = noise;
    if (t < 0.6) {
      const double swell = t < 0.3 ? t / 0.3 : (0.6 - t) / 0.3;
      v += swell * 0.3 * (exact::sin(2 * exact::PI * 262 * t) + exact::sin(2 * exact::PI * 330 * t));
    } else if (t > 0.9) {
      v += 0.4 * exact::sin(2 * exact::PI * (200 + 800 * (t - 0.9)) * (t - 0.9));
    }
    x.push_back(static_cast<float>(v));
  }
  return x;
}


// Compares byte values, not levels. A level held for longer than one record passes only if its
// bytes change between two values that mean the same level. Empty input gives 0.
std::size_t longest_equal_run(std::span<const std::uint8_t> v) {
  std::size_t longest = 0, run = 0;
  for (std::size_t n = 0; n < v.size(); ++n) {
    run = n > 0 && v[n] == v[n - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// The rows sit on both sides of the record limit: 255 equal levels, then 256, where the value has
// to change although the level does not.
TEST(SampleValues, KeepEveryLevelAndNeverHoldAValueBeyondOneRecord) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> levels;
  } rows[] = {
      {"one sample", {1}},
      {"exactly one record low", std::vector<std::uint8_t>(255, 0)},
      {"one more than a record", std::vector<std::uint8_t>(256, 0)},
      {"a long high stretch", std::vector<std::uint8_t>(1000, 1)},
      {"alternating", {0, 1, 0, 1, 0, 1}},
      {"empty", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::uint8_t> v = sample_values(row.levels);
    // The sizes must match before the loop below may index both vectors with one counter.
    ASSERT_EQ(v.size(), row.levels.size());
    for (std::size_t n = 0; n < v.size(); ++n) {
      EXPECT_EQ(level_of(v[n]), row.levels[n] ? ONE : ZERO) << n;
      // The cast to int makes a failure print the byte as a number instead of a character.
      EXPECT_TRUE(v[n] == 0x80 || v[n] == 0x00 || v[n] == 0xFF || v[n] == 0xFE) << int(v[n]);
    }
    EXPECT_LE(longest_equal_run(v), MAX_RUN);
    // The stream plays every sample: nothing is cut from a record.
    const std::vector<std::uint8_t> stream = stream_of(v);
    // For the empty row nothing is left once the final two bytes are taken off, and the played
    // length must be 0.
    EXPECT_EQ(played_length(std::span(stream).first(stream.size() - 2)), v.size());
  }
}

// Covers each method at each of its fit rates, since a held level lasts more samples at a higher
// rate and so reaches the record limit sooner.
TEST(Methods, PreparedSamplesAreWhatBrimletPlaysWhole) {
  for (const MethodInfo& m : methods()) {
    for (int rate : m.fit_rates) {
      SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(rate));
      const std::vector<float> x = busy_signal(rate);
      const std::vector<std::uint8_t> v = prepare_samples(m.method, x, rate);
      ASSERT_EQ(v.size(), x.size());
      EXPECT_LE(longest_equal_run(v), MAX_RUN);
      // ASSERT rather than EXPECT: the first bad byte ends the test instead of reporting
      // thousands.
      for (std::uint8_t b : v) ASSERT_TRUE(b == 0x80 || b == 0x00 || b == 0xFF || b == 0xFE) << int(b);
      const std::vector<std::uint8_t> stream = stream_of(v);
      EXPECT_EQ(played_length(std::span(stream).first(stream.size() - 2)), v.size());
    }
  }
}

TEST(Methods, AToneComesOutAtItsPitch) {
  for (double hz : {220.0, 440.0, 1000.0}) {
    SCOPED_TRACE(hz);
    // The compact wave is the tone's zero crossings with its edges moved and pulses added to
    // quiet the clipping's overtones: whatever it toggles, its power is strongest at the pitch.
    const int compact_rate = 11025;
    const auto compact = rendering_of(prepare_samples(Method::compact, tone(hz, 1, compact_rate), compact_rate));
    EXPECT_NEAR(test::strongest_frequency<std::int16_t>(compact, compact_rate, 50, 4000, 2), hz, hz * 0.02);
    // The pulse density follows the tone: its power stands far above its neighbours'.
    const int hifi_rate = 64000;
    const auto hifi = rendering_of(prepare_samples(Method::hifi, tone(hz, 1, hifi_rate), hifi_rate));
    const double at = test::power_at<std::int16_t>(hifi, hz, hifi_rate);
    for (double other : {hz * 0.75, hz * 1.25, hz * 1.5})
      EXPECT_GT(at, 100 * test::power_at<std::int16_t>(hifi, other, hifi_rate)) << other;
  }
}

// In a pause the pin plays nothing a speaker passes: compact and dense hold it low, and hifi, whose loop
// plays at half density, idles at that density toggling at half the rate, so that neither the
// pause nor its ends are a step.
TEST(Methods, APausePlaysNothingASpeakerPasses) {
  for (const MethodInfo& m : methods()) {
    const int rate = m.default_rate;
    SCOPED_TRACE(m.name);
    // A tone, then silence with a trace of noise 70 dB down, then the tone again.
    std::vector<float> x = tone(300, 0.5, rate);
    std::vector<float> hush = tone(3000, 1.0, rate, 0.5 * 0.0003);
    append(x, hush);
    append(x, tone(300, 0.5, rate));
    const std::vector<std::uint8_t> lv = levels(m.method, x, rate);
    // Once the gate has closed (the tone's fall and the hold: a quarter second) and before the
    // tone returns.
    const auto from = static_cast<std::size_t>(0.75 * rate), to = static_cast<std::size_t>(1.45 * rate);
    for (std::size_t n = from; n < to; ++n) {
      if (m.method != Method::hifi) {
        ASSERT_EQ(lv[n], 0) << n;
      } else {
        ASSERT_NE(lv[n], lv[n - 1]) << n;
      }
    }
    // The tones themselves play.
    const auto highs = std::count(lv.begin(), lv.begin() + rate / 2, 1);
    EXPECT_GT(highs, rate / 20);
    // Total silence never toggles at all: with nothing to play there is no idling either.
    const std::vector<std::uint8_t> quiet = levels(m.method, std::vector<float>(static_cast<std::size_t>(rate), 0.0f), rate);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 1), 0);
  }
}

// Entering or leaving a pause is no thump for hifi: what a speaker plays below 200 Hz in the 50 ms
// around each edge of a pause is at least 25 dB below what plays in the sounding stretches, for
// tone bursts that have nothing below 200 Hz themselves. The first sound's start and the last
// one's end, where the pin goes from rest to its idle density and back (a 30 ms rise, which the
// sound masks), are held to 15 dB. (compact's pulses, all on one side of the rest level, carry
// their loudness as a level below 200 Hz, and only ease it in and out: the test after this.)
TEST(Methods, HifiMakesNoThumpWhereAPauseStartsOrEnds) {
  for (const int rate : info(Method::hifi).fit_rates) {
    SCOPED_TRACE(rate);
    const MethodInfo& m = info(Method::hifi);
    std::vector<float> x(static_cast<std::size_t>(0.3 * rate), 0.0f);
    std::vector<std::size_t> edges;
    for (int k = 0; k < 3; ++k) {
      edges.push_back(x.size());
      append(x, tone(1000, 0.3, rate));
      edges.push_back(x.size());
      x.resize(x.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);
    }
    const std::vector<std::int16_t> played = rendering_of(prepare_samples(m.method, x, rate));
    ASSERT_EQ(played.size(), x.size());
    // As a speaker has it: from rest, AC-coupled at 30 Hz; then what lies below 200 Hz.
    Filter coupling = butterworth_highpass(1, AC_COUPLING_HZ, rate);
    Filter low = butterworth_lowpass(4, 200, rate);
    std::vector<double> all(played.size()), below(played.size());
    for (std::size_t n = 0; n < played.size(); ++n) {
      all[n] = coupling.step((played[n] - played[0]) / 32768.0);
      below[n] = low.step(all[n]);
    }
    const auto energy = [](const std::vector<double>& v, std::size_t from, std::size_t to) {
      double e = 0;
      for (std::size_t n = from; n < to; ++n) e += v[n] * v[n];
      return e / static_cast<double>(to - from);
    };
    double sounding = 0;
    for (std::size_t k = 0; k < edges.size(); k += 2) sounding += energy(all, edges[k], edges[k + 1]) / 3;
    const auto half = static_cast<std::size_t>(0.025 * rate);
    for (std::size_t k = 0; k < edges.size(); ++k) {
      SCOPED_TRACE(edges[k]);
      const bool outer = k == 0 || k + 1 == edges.size();
      EXPECT_LT(10 * std::log10(energy(below, edges[k] - half, edges[k] + half) / sounding), outer ? -15.0 : -25.0);
    }
  }
}

// compact plays pulses on one side of the pin's rest, so each burst's share of highs is a level
// below 200 Hz, which would step at every edge of a pause (10 to 15 dB under the bursts for these,
// at full density from the first millisecond): its bursts ease in and out instead. Bursts of a
// tone and of a vowel-like chord (whose own 180 Hz the figure allows for) that set in and break
// off at full loudness, with pauses of 300 ms and of 60 ms between them, at every rate compact is
// offered at, by the bench's thump figure: what plays below 200 Hz around the pauses' edges
// beyond the recording's own there. (An easing that reached the 25 dB asked of hifi would take
// too much of each word's onset: 14 is what a short rise buys.)
TEST(Methods, CompactEasesInAndOutOfAPause) {
  const auto chord = [](double seconds, int rate) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double t = static_cast<double>(n) / rate;
      x[n] = static_cast<float>(0.2 * (exact::sin(2 * exact::PI * 180 * t) + 0.5 * exact::sin(2 * exact::PI * 720 * t) +
                                       0.3 * exact::sin(2 * exact::PI * 2400 * t)));
    }
    return x;
  };
  const struct {
    const char* what;
    bool vowel;
    double pause_s;
  } shapes[] = {
      {"1 kHz tone, long pauses", false, 0.3},
      {"1 kHz tone, short pauses", false, 0.06},
      {"vowel-like chord, long pauses", true, 0.3},
      {"vowel-like chord, short pauses", true, 0.06},
  };
  for (const auto& shape : shapes) {
    for (const int rate : info(Method::compact).fit_rates) {
      SCOPED_TRACE(std::string(shape.what) + " at " + std::to_string(rate));
      std::vector<float> x(static_cast<std::size_t>(0.3 * rate), 0.0f);
      for (int k = 0; k < 4; ++k) {
        append(x, shape.vowel ? chord(0.3, rate) : tone(1000, 0.3, rate));
        x.resize(x.size() + static_cast<std::size_t>((k < 3 ? shape.pause_s : 0.3) * rate), 0.0f);
      }
      const Scores s = judge(reference_of(x, rate), rendering_of(prepare_samples(Method::compact, x, rate)), rate);
      ASSERT_TRUE(s.thump_db.has_value());
      EXPECT_LT(*s.thump_db, -14.0);
    }
  }
}

// A pause is quiet as a whole, the way a listener (and the pause figure, over 20 ms frames, 40 dB
// under the loudest) hears it, even where a few of its milliseconds are not: a word rising out of
// it or sinking back, or a tick (a lip, a breath, a click on the line) in it. Those milliseconds
// must not carry the loop's noise, which at the lower rates lies only a few dB under the sound
// itself and would be heard in the pause. Bursts of a vowel-like chord whose loudness rises in dB
// from a faint hiss and falls back, with ticks of a few milliseconds in the pauses between them,
// at every rate hifi is offered at.
TEST(Methods, HifiPlaysNothingInAPauseBesideAWordOrATick) {
  const struct {
    const char* what;
    double rise_s, fall_s, tick_s, tick_db;  // tick_db: its peak under the words' loudest
  } shapes[] = {
      {"quick rise, slow fall", 0.02, 0.08, 0, 0},
      {"slow rise, quick fall", 0.08, 0.02, 0, 0},
      {"ticks of 5 ms, 22 dB down", 0.04, 0.04, 0.005, 22},
      {"ticks of 5 ms, 25 dB down", 0.04, 0.04, 0.005, 25},
      {"ticks of 5 ms, 28 dB down", 0.04, 0.04, 0.005, 28},
      {"ticks of 3 ms, 22 dB down", 0.04, 0.04, 0.003, 22},
  };
  for (const auto& shape : shapes) {
    for (const int rate : info(Method::hifi).fit_rates) {
      SCOPED_TRACE(std::string(shape.what) + " at " + std::to_string(rate));
      std::vector<float> x;
      std::uint32_t seed = 99;
      const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
      };
      const auto level = [](double db) { return exact::exp(-db / 20 * exact::log(10.0)); };
      const auto pause = [&] {
        const auto count = static_cast<std::size_t>(0.3 * rate), tick = static_cast<std::size_t>(shape.tick_s * rate);
        for (std::size_t n = 0; n < count; ++n) {
          const bool in_tick = n >= count / 2 && n < count / 2 + tick;
          x.push_back(static_cast<float>(noise() * 0.4 * (level(70) + (in_tick ? 2 * level(shape.tick_db) : 0))));
        }
      };
      for (int word = 0; word < 4; ++word) {
        pause();
        const double length = 0.3;
        const auto count = static_cast<std::size_t>(length * rate);
        for (std::size_t n = 0; n < count; ++n) {
          const double t = static_cast<double>(n) / rate;
          // Loudness in dB rises linearly from 60 dB down, as a voice's does, and falls again.
          const double db = t < shape.rise_s                ? 60 * (1 - t / shape.rise_s)
                            : t > length - shape.fall_s ? 60 * (t - (length - shape.fall_s)) / shape.fall_s
                                                            : 0.0;
          const double v = exact::sin(2 * exact::PI * 180 * t) + 0.5 * exact::sin(2 * exact::PI * 720 * t) +
                           0.3 * exact::sin(2 * exact::PI * 2400 * t);
          x.push_back(static_cast<float>(0.4 * level(db) * v + noise() * 0.4 * level(70)));
        }
      }
      pause();
      const Measured m = measure(prepare_samples(Method::hifi, x, rate), rate, reference_of(x, rate));
      ASSERT_TRUE(m.scores.pause_db.has_value());
      EXPECT_LE(*m.scores.pause_db, -25.0);
      // And the words themselves still play (where there are ticks, STOI hears them too, and
      // the rendering leaves them out).
      ASSERT_TRUE(m.scores.stoi.has_value());
      if (shape.tick_s == 0) {
        EXPECT_GT(*m.scores.stoi, 0.5);
      }
    }
  }
}

// hifi's loop amplifies its noise up to 1.8 out of band, near where a one-bit loop of its order
// stops being stable, and full-scale, square or broadband input drives it past its range. It must
// come back every time, at every rate it is offered at: what a speaker plays below 1 kHz
// follows what it was given (hifi's own 20 Hz high-pass, at the gain that best matches the two),
// with the loop's error at least 10 dB down (a loop that runs away plays its own oscillation
// there, and scores about 0 dB), and nothing is lost or added in time. Silence leaves the pin at
// rest.
TEST(Methods, HifiStaysStableUnderFullScaleInput) {
  const auto square = [](double hz, double seconds, int rate) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < x.size(); ++n)
      x[n] = std::fmod(hz * static_cast<double>(n) / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
    return x;
  };
  const auto white = [](double seconds, int rate) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    std::uint32_t seed = 777;
    for (float& v : x) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
    return x;
  };
  const auto step = [](double seconds, int rate) {
    // A tone whose level jumps from the bottom of the range to its top and stays there.
    std::vector<float> x = tone(440, seconds, rate);
    for (std::size_t n = 0; n < x.size(); ++n) x[n] += n < x.size() / 3 ? -0.5f : 0.5f;
    return x;
  };
  for (const int rate : info(Method::hifi).fit_rates) {
    SCOPED_TRACE(rate);
    const struct {
      const char* name;
      std::vector<float> x;
    } inputs[] = {
        {"square at 100 Hz", square(100, 0.5, rate)},
                {"square at 700 Hz", square(700, 0.5, rate)},
        {"white noise", white(0.5, rate)},
        {"a tone on a step", step(0.5, rate)},
        {"a square into a tone", [&] {
           std::vector<float> x = square(50, 0.25, rate);
           append(x, tone(440, 0.25, rate, 1.0));
           return x;
         }()},
    };
    for (const auto& input : inputs) {
      SCOPED_TRACE(input.name);
      const std::vector<std::int16_t> played = rendering_of(prepare_samples(Method::hifi, input.x, rate));
      ASSERT_EQ(played.size(), input.x.size());
      Filter given = butterworth_highpass(1, 20, rate).followed_by(butterworth_lowpass(4, 1000, rate));
      Filter heard = butterworth_highpass(1, AC_COUPLING_HZ, rate).followed_by(butterworth_lowpass(4, 1000, rate));
      Filter coupled = butterworth_highpass(1, AC_COUPLING_HZ, rate);
      std::vector<double> a(played.size()), b(played.size());
      const double before = input.x[0];
      for (std::size_t n = 0; n < played.size(); ++n) {
        a[n] = coupled.step(given.step(input.x[n] - before));
        b[n] = heard.step((played[n] - played[0]) / 32768.0);
      }
      // From 30 ms in (the rise from rest) to 30 ms before the end (the fall back to it).
      const auto from = static_cast<std::size_t>(0.03 * rate), to = played.size() - from;
      double ab = 0, aa = 0;
      for (std::size_t n = from; n < to; ++n) {
        ab += a[n] * b[n];
        aa += a[n] * a[n];
      }
      ASSERT_GT(aa, 0);
      const double g = ab / aa;
      double error = 0, wanted = 0;
      for (std::size_t n = from; n < to; ++n) {
        error += (b[n] - g * a[n]) * (b[n] - g * a[n]);
        wanted += g * a[n] * g * a[n];
      }
      EXPECT_GT(g, 0);
      EXPECT_LT(10 * std::log10(error / wanted), -10.0);
    }
    const std::vector<std::uint8_t> still = levels(Method::hifi, std::vector<float>(static_cast<std::size_t>(rate / 4), 0.0f), rate);
    ASSERT_EQ(still.size(), static_cast<std::size_t>(rate / 4));
    EXPECT_EQ(std::count(still.begin(), still.end(), 1), 0);
  }
}

// hifi's pin goes from rest to its idle density inside a sound, over 30 ms. A sound shorter than
// that before the first long one, or after the last, is left out rather than have the rise play
// in the quiet beside it; the long sound between plays.
TEST(Methods, HifiLeavesOutASoundTooShortForItsRiseFromRest) {
  const int rate = info(Method::hifi).default_rate;
  const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
  std::vector<float> x(at(0.2), 0.0f);
  append(x, tone(2000, 0.01, rate));  // a click, 10 ms
  x.resize(at(0.4), 0.0f);
  append(x, tone(300, 0.4, rate));
  x.resize(at(1.0), 0.0f);
  append(x, tone(2000, 0.01, rate));
  x.resize(at(1.2), 0.0f);
  const std::vector<std::uint8_t> lv = levels(Method::hifi, x, rate);
  EXPECT_EQ(std::count(lv.begin(), lv.begin() + static_cast<std::ptrdiff_t>(at(0.39)), 1), 0);
  EXPECT_EQ(std::count(lv.begin() + static_cast<std::ptrdiff_t>(at(0.81)), lv.end(), 1), 0);
  const auto highs = std::count(lv.begin() + static_cast<std::ptrdiff_t>(at(0.45)), lv.begin() + static_cast<std::ptrdiff_t>(at(0.75)), 1);
  EXPECT_GT(highs, static_cast<std::ptrdiff_t>(at(0.1)));
  // Nothing but such sounds, the first of them at the very start: the pin rests throughout.
  std::vector<float> clicks = tone(2000, 0.01, rate);
  clicks.resize(at(0.3), 0.0f);
  append(clicks, tone(2000, 0.01, rate));
  clicks.resize(at(0.5), 0.0f);
  const std::vector<std::uint8_t> still = levels(Method::hifi, clicks, rate);
  ASSERT_EQ(still.size(), clicks.size());
  EXPECT_EQ(std::count(still.begin(), still.end(), 1), 0);
}

// Where a sound too short for the rise from rest comes before the first long one or after the
// last (a click, a stop's release), the pause between them is heard, and the rise or fall at
// the long sound's edge would thump in it: there the density changes over up to 150 ms, most of
// it inside the long sound, and flattens out at its edge. By the bench's thump figure, at every
// rate hifi is offered at, a 1 kHz tone with a 10 ms click before it, after it or both, 80 ms
// away.
TEST(Methods, HifiRisesFromRestAwayFromAPauseBesideAShortSound) {
  const struct {
    const char* what;
    bool before, after;
  } cases[] = {{"a click before", true, false}, {"a click after", false, true}, {"a click on each side", true, true}};
  for (const auto& c : cases) {
    for (const int rate : info(Method::hifi).fit_rates) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate));
      std::vector<float> x(static_cast<std::size_t>(0.2 * rate), 0.0f);
      const auto gap = [&] { x.resize(x.size() + static_cast<std::size_t>(0.08 * rate), 0.0f); };
      if (c.before) {
        append(x, tone(2000, 0.01, rate));
        gap();
      }
      append(x, tone(1000, 0.5, rate));
      if (c.after) {
        gap();
        append(x, tone(2000, 0.01, rate));
      }
      x.resize(x.size() + static_cast<std::size_t>(0.2 * rate), 0.0f);
      const Scores s = judge(reference_of(x, rate), rendering_of(prepare_samples(Method::hifi, x, rate)), rate);
      ASSERT_TRUE(s.thump_db.has_value());
      EXPECT_LT(*s.thump_db, -25.0);
    }
  }
}

// The figure judges 20 ms frames, and its bands ring on after a sound stops: a compact wave made
// to please it could click in a pause too short for the gate to close. Bursts of a vowel-like
// chord with pauses of exact silence between them, at every rate compact is offered at.
TEST(Methods, CompactStaysSilentInAShortPause) {
  for (int rate : info(Method::compact).fit_rates) {
    SCOPED_TRACE(rate);
    const auto burst = [rate] {
      std::vector<float> b = tone(220, 0.15, rate, 0.3);
      const std::vector<float> upper = tone(1300, 0.15, rate, 0.15);
      for (std::size_t n = 0; n < b.size(); ++n) b[n] += upper[n];
      return b;
    };
    std::vector<float> x;
    std::vector<std::pair<std::size_t, std::size_t>> pauses;
    for (double pause : {0.015, 0.03, 0.05, 0.2}) {
      append(x, burst());
      const std::size_t start = x.size();
      x.resize(start + static_cast<std::size_t>(pause * rate), 0.0f);
      pauses.emplace_back(start, x.size());
    }
    const std::vector<std::uint8_t> lv = levels(Method::compact, x, rate);
    for (const auto& [start, end] : pauses) {
      // The last pulse (8 ms at most) ends, and the band rings briefly, as the burst stops; after
      // that, nothing.
      const std::size_t quiet_from = start + static_cast<std::size_t>(0.01 * rate);
      for (std::size_t n = quiet_from + 1; n < end; ++n)
        ASSERT_EQ(lv[n], lv[quiet_from]) << "a toggle " << (n - start) * 1000 / static_cast<std::size_t>(rate)
                                          << " ms into a pause of " << (end - start) * 1000 / static_cast<std::size_t>(rate) << " ms";
    }
  }
}

std::size_t toggles(std::span<const std::uint8_t> lv) {
  std::size_t count = 0;
  for (std::size_t n = 1; n < lv.size(); ++n) count += lv[n] != lv[n - 1] ? 1u : 0u;
  return count;
}

// dense's search on targets whose best levels are plain: it plays what it can, rests where there
// is nothing, and the levels it settles late (the last 47, straight from the cheapest path) are
// in the right order.
TEST(Dense, TheSearchPlaysWhatItCanOfItsTarget) {
  const int rate = 32000;
  const auto square = [](std::size_t period, std::size_t length) {
    std::vector<double> t(length);
    for (std::size_t n = 0; n < length; ++n) t[n] = (n / (period / 2)) % 2 ? 1.0 : 0.0;
    return t;
  };
  const struct {
    const char* what;
    std::vector<double> target;
    std::size_t most_wrong, least_toggles, most_toggles;
  } rows[] = {
      {"nothing to play", std::vector<double>(4000, 0.0), 0, 0, 0},
      {"below low: low is as near as the pin gets", std::vector<double>(4000, -0.7), 0, 0, 0},
      {"held high, to the last sample", std::vector<double>(4000, 1.0), 8, 0, 1},
      {"a square the pin can play exactly: edge for edge", square(800, 8000), 0, 19, 19},
      {"shorter than the look-ahead", std::vector<double>(20, 0.0), 0, 0, 0},
      {"high for less than the look-ahead at the end", [] {
         std::vector<double> t(4000, 0.0);
         std::fill(t.end() - 30, t.end(), 1.0);
         return t;
       }(), 8, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::uint8_t> lv = dense_search(row.target, rate, dense_settings(rate));
    ASSERT_EQ(lv.size(), row.target.size());
    std::size_t wrong = 0;
    for (std::size_t n = 0; n < lv.size(); ++n) wrong += lv[n] != (row.target[n] >= 0.5 ? 1 : 0) ? 1u : 0u;
    EXPECT_LE(wrong, row.most_wrong);
    EXPECT_GE(toggles(lv), row.least_toggles);
    EXPECT_LE(toggles(lv), row.most_toggles);
    EXPECT_EQ(lv.back(), row.target.back() >= 0.5 ? 1 : 0);
  }
  EXPECT_TRUE(dense_search({}, rate, dense_settings(rate)).empty());
}

// The price of a toggle is what keeps dense's streams small: the dearer it is, the fewer it buys,
// and the nearer the pin plays its target the cheaper toggles are.
TEST(Dense, ADearerToggleBuysFewer) {
  const int rate = 32000;
  const std::vector<double> target = dense_target(busy_signal(rate), rate, DENSE_SHAPE);
  std::optional<std::size_t> before;
  for (const double price : {0.002, 0.01, 0.05, 0.25, 1.0}) {
    SCOPED_TRACE(price);
    DenseSettings settings = dense_settings(rate);
    settings.toggle_cost = price;
    const std::size_t bought = toggles(dense_search(target, rate, settings));
    if (before) {
      EXPECT_LT(bought, *before);
    }
    before = bought;
  }
  EXPECT_GT(*before, 0u);
}

// dense's rates are its density: each buys more toggles a second than the one below, and all lie
// between compact at its own rate and hifi at its lowest, so that --fit has something between.
TEST(Dense, EachRateBuysMoreBytesBetweenCompactAndHifi) {
  const auto bytes_per_second = [](Method method, int rate) {
    const std::vector<float> x = busy_signal(rate);
    return static_cast<double>(stream_of(prepare_samples(method, x, rate)).size()) / 1.5;
  };
  double below = bytes_per_second(Method::compact, info(Method::compact).default_rate);
  for (int rate : info(Method::dense).fit_rates) {
    SCOPED_TRACE(rate);
    const double here = bytes_per_second(Method::dense, rate);
    EXPECT_GT(here, below);
    below = here;
  }
  EXPECT_LT(below, bytes_per_second(Method::hifi, info(Method::hifi).fit_rates.front()));
}

// FNV-1a over the prepared bytes.
std::uint64_t digest(std::span<const std::uint8_t> bytes) {
  // The value for no bytes at all. Each byte is mixed in before the multiplication, which wraps at
  // 64 bits, so the order of the bytes counts as well as their values.
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Taken on x86-64; arm64 and s390x, under qemu, must make the very same bytes, as must the page.
// A change to a method changes these on purpose: take them again from the failure message.
TEST(Methods, TheSameBytesOnEveryMachine) {
  const struct {
    Method method;
    int rate;
    std::uint64_t expected;
  } rows[] = {
      {Method::compact, 11025, 16258412113132074845ull},
      {Method::hifi, 64000, 9839617367274170713ull},
      {Method::dense, 30000, 122303230238918201ull},
      {Method::dense, 20000, 14574054986575186215ull},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(info(row.method).name) + " at " + std::to_string(row.rate));
    EXPECT_EQ(digest(prepare_samples(row.method, busy_signal(row.rate), row.rate)), row.expected);
  }
  EXPECT_NEAR(exact::exp(1.0), 2.718281828459045, 1e-15);
  EXPECT_NEAR(exact::log(10.0), 2.302585092994046, 1e-15);
  EXPECT_NEAR(exact::sin(1.0), 0.8414709848078965, 1e-15);
}

// compact's refinement scores a move by the few cells it changes: the score it predicts, the one
// it keeps once the cells change, and one taken afresh from the changed energies must agree; its
// slopes must be what a small change does; and, as the ear follows each band on its own, making one
// band of the rendering louder throughout must change nothing.
TEST(Refinement, ScoresAMoveAsItWouldScoreTheWholeAfresh) {
  const int rate = 11025;
  const std::vector<float> x = busy_signal(rate);
  const BandEnergies source = band_energies(x, rate, REFINE_FRAME_SECONDS);
  const std::vector<std::uint8_t> lv = levels(Method::compact, x, rate);
  const std::vector<double> rendered = band_energies(lv, rate, REFINE_FRAME_SECONDS).energy;
  const std::size_t bands = source.bands, frames = std::min(source.energy.size(), rendered.size()) / bands;
  const auto fresh = [&](const std::vector<double>& energy) {
    FigureSums s;
    EXPECT_TRUE(s.take_source(source, frames));
    EXPECT_TRUE(s.take_rendering(energy));
    return s;
  };
  FigureSums sums = fresh(rendered);
  const double before = sums.figure();
  EXPECT_GT(before, 0.3);
  EXPECT_LE(before, 1 + FigureSums::WHOLE_WEIGHT);

  // Frames 25 to 35 straddle a stretch's end: every band in them grows or shrinks.
  const std::size_t t0 = 25, t1 = 35;
  ASSERT_LT(t1, frames);
  std::vector<double> change((t1 - t0) * bands), changed = rendered;
  for (std::size_t i = 0; i < change.size(); ++i) {
    const double e = rendered[t0 * bands + i];
    change[i] = (i % 3 == 0 ? 0.8 : i % 3 == 1 ? -0.5 : 2.0) * e + (i % 5 == 0 ? 1e-4 : 0.0);
    changed[t0 * bands + i] = e + change[i];
  }
  const double predicted = sums.figure_with(t0, t1, change);
  EXPECT_GT(std::abs(predicted - before), 1e-6);
  for (std::size_t t = t0; t < t1; ++t)
    for (std::size_t k = 0; k < bands; ++k) sums.set_cell(t, t * bands + k, changed[t * bands + k]);
  EXPECT_NEAR(sums.figure(), predicted, 1e-9);
  EXPECT_NEAR(fresh(changed).figure(), predicted, 1e-9);

  std::vector<double> slope;
  sums.slopes(0, frames, slope);
  // Above the floor, where the slope is the figure's own, and where a small change is more than
  // rounding.
  const double floor = energy_floor(std::span(changed).first(frames * bands));
  int compared = 0;
  for (std::size_t c = 0; c < frames * bands; c += 7) {
    const std::size_t t = c / bands;
    EXPECT_TRUE(std::isfinite(slope[c]));
    EXPECT_LE(std::abs(slope[c]) * floor, 1.0) << "cell " << c;
    const double h = 1e-3 * sums.energy(c);
    if (!sums.kept(t) || sums.energy(c) <= floor || std::abs(slope[c] * h) < 1e-8) continue;
    std::vector<double> up(bands, 0.0), down(bands, 0.0);
    up[c % bands] = h;
    down[c % bands] = -h;
    const double moved = sums.figure_with(t, t + 1, up) - sums.figure_with(t, t + 1, down);
    EXPECT_NEAR(moved / (2 * h), slope[c], 1e-2 * std::abs(slope[c])) << "cell " << c;
    ++compared;
  }
  EXPECT_GT(compared, 20);

  std::vector<double> louder = changed;
  for (std::size_t c = 0; c < louder.size(); ++c)
    if (c % bands == bands / 2) louder[c] *= 9;
  EXPECT_NEAR(fresh(louder).figure(), sums.figure(), 1e-9);
}

// Nothing within 20 ms of a pause moves, on either side of it: what a move there adds rings on
// into the pause and plays as a click or a thump. Further in, the sound is the refinement's.
TEST(Refinement, LeavesTheFramesBesideAPauseAsTheyAre) {
  const int rate = 16000;
  std::vector<float> x(static_cast<std::size_t>(rate * 1.2), 0.0f);
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    if (t < 0.5 || t >= 0.8) x[n] = static_cast<float>(0.5 * exact::sin(2 * exact::PI * 440 * t));
  }
  const BandEnergies source = band_energies(x, rate, REFINE_FRAME_SECONDS);
  const std::size_t frames = source.energy.size() / source.bands;
  FigureSums sums;
  ASSERT_TRUE(sums.take_source(source, frames));
  const std::vector<std::uint8_t> sound = judged_frames(source, frames, FigureSums::SOUND_FRAME_DB);
  // The pause as the sums see it: from the first frame after the tone that is not sound, to the
  // first that is again.
  std::size_t begins = 1;
  while (begins < frames && sound[begins]) ++begins;
  std::size_t ends = begins;
  while (ends < frames && !sound[ends]) ++ends;
  ASSERT_GT(begins, 10u);
  ASSERT_LT(ends + 10, frames);
  const std::size_t guard = FigureSums::PAUSE_GUARD;
  EXPECT_DOUBLE_EQ(static_cast<double>(guard) * REFINE_FRAME_SECONDS, 0.02);
  for (std::size_t t = begins; t < ends; ++t) EXPECT_FALSE(sums.movable(t)) << "frame " << t;
  for (std::size_t d = 1; d <= guard; ++d) {
    EXPECT_FALSE(sums.movable(begins - d)) << d << " before";
    EXPECT_FALSE(sums.movable(ends - 1 + d)) << d << " after";
  }
  EXPECT_TRUE(sums.movable(begins - guard - 1));
  EXPECT_TRUE(sums.movable(ends + guard));
}

// Each pass refines the pattern as the passes before left it: a later one still finds moves that
// raise the objective, none gives back what an earlier one bought, and no pass at all leaves the
// pattern as it was. A pass that started from the pattern it was given, or lost the filters' states
// between blocks, would score no higher than the one before.
TEST(Refinement, EachPassBuildsOnTheLast) {
  const int rate = 11025;
  const std::vector<float> x = busy_signal(rate);
  const BandEnergies source = band_energies(x, rate, REFINE_FRAME_SECONDS);
  std::vector<std::uint8_t> crossings(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) crossings[n] = x[n] > 0 ? 1 : 0;
  const auto objective = [&](const std::vector<std::uint8_t>& lv) {
    const std::vector<double> rendered = band_energies(lv, rate, REFINE_FRAME_SECONDS).energy;
    FigureSums s;
    EXPECT_TRUE(s.take_source(source, std::min(source.energy.size(), rendered.size()) / source.bands));
    EXPECT_TRUE(s.take_rendering(rendered));
    return s.figure();
  };
  double last = objective(crossings);
  std::vector<std::uint8_t> before = crossings;
  for (int passes : {0, 1, 2, 4, 8}) {
    SCOPED_TRACE(std::to_string(passes) + " passes");
    std::vector<std::uint8_t> lv = crossings;
    Refining how;
    how.passes = passes;
    refine(x, rate, lv, {}, how);
    const double now = objective(lv);
    if (passes == 0) {
      EXPECT_EQ(lv, crossings);
    } else {
      EXPECT_NE(lv, before);
      EXPECT_GT(now, last + 1e-4);
    }
    last = now;
    before = lv;
  }
}

// The bands heard in shorter frames are the same bands: the filters run on across a frame's end,
// so two frames of half the length hold between them what one whole frame holds, for a recording
// and for a two-level rendering alike. A length taken as the figure's, or filters restarted at
// each frame, would break the sum.
TEST(Fidelity, ShorterFramesSplitTheSameEnergy) {
  for (const int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    const std::vector<float> x = busy_signal(rate);
    std::vector<std::uint8_t> lv(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) lv[n] = x[n] > 0 ? 1 : 0;
    const BandEnergies whole[] = {band_energies(x, rate), band_energies(lv, rate)};
    const BandEnergies halves[] = {band_energies(x, rate, FRAME_SECONDS / 2), band_energies(lv, rate, FRAME_SECONDS / 2)};
    for (std::size_t i = 0; i < 2; ++i) {
      const BandEnergies &w = whole[i], &h = halves[i];
      ASSERT_EQ(h.frame * 2, w.frame);
      ASSERT_EQ(h.bands, w.bands);
      const std::size_t frames = w.energy.size() / w.bands;
      ASSERT_GE(h.energy.size(), 2 * frames * h.bands);
      double largest = 0;
      for (double e : w.energy) largest = std::max(largest, e);
      ASSERT_GT(largest, 0);
      for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t k = 0; k < w.bands; ++k)
          EXPECT_NEAR(h.energy[2 * t * w.bands + k] + h.energy[(2 * t + 1) * w.bands + k], w.energy[t * w.bands + k],
                      1e-9 * largest)
              << "frame " << t << " band " << k;
    }
  }
}

TEST(Fidelity, RanksRenderingsByWhatTheyKeep) {
  const int rate = 11025;
  const std::vector<float> x = busy_signal(rate);
  // The three renderings are as long as the source; the constant one is well away from zero, so it
  // is its lack of change that is tested and not silence.
  std::vector<std::int16_t> exact_copy(x.size()), noisy(x.size()), constant(x.size(), 8192);
  std::uint32_t seed = 7;
  for (std::size_t n = 0; n < x.size(); ++n) {
    // A factor of 16384 keeps the signal, which stays below about 0.61, near 10000 at most. That
    // leaves room for the noise added below without overflowing 16 bits. The copy must still score
    // almost 1, so a plain change of scale may cost nothing.
    exact_copy[n] = static_cast<std::int16_t>(x[n] * 16384);
    seed = seed * 1664525u + 1013904223u;
    // Adds noise of up to 2000 either way, from a different seed than the noise already in the
    // source.
    noisy[n] = static_cast<std::int16_t>(x[n] * 16384 + (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 4000);
  }
  const auto same = fidelity(x, exact_copy, rate);
  ASSERT_TRUE(same.has_value());
  EXPECT_GT(*same, 0.999);
  const auto with_noise = fidelity(x, noisy, rate);
  ASSERT_TRUE(with_noise.has_value());
  // Noise must cost a clear amount, at least 0.05, yet the next check wants the figure to stay
  // well above zero because the signal is still there.
  EXPECT_LT(*with_noise, *same - 0.05);
  EXPECT_GT(*with_noise, 0.3);
  // A constant rendering has no correlation with anything.
  EXPECT_FALSE(fidelity(x, constant, rate).has_value());
  // Nor has a source too short for two frames.
  EXPECT_FALSE(fidelity(std::span(x).first(200), std::span<const std::int16_t>(exact_copy).first(200), rate).has_value());
  // The figure is taken over the samples both have: a rendering cut short is measured on what it plays.
  const auto half = fidelity(x, std::span<const std::int16_t>(exact_copy).first(x.size() / 2), rate);
  // Half the samples match exactly, so the missing half must not pull the figure down.
  ASSERT_TRUE(half.has_value());
  EXPECT_GT(*half, 0.999);
}

TEST(Boards, TheTableGivesEachBoardsRoom) {
  const auto boards = parse_boards(
      "# notes first\nboard\tplayer\tstream_room\nuno\tavr\t32006\n\nmega\tavr\t253544\r\n");
  ASSERT_TRUE(boards) << boards.why();
  ASSERT_EQ(boards->size(), 2u);
  EXPECT_EQ((*boards)[0].name, "uno");
  EXPECT_EQ((*boards)[0].stream_room, 32006u);
  EXPECT_EQ((*boards)[1].name, "mega");
  EXPECT_EQ((*boards)[1].stream_room, 253544u);
  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"", "no table"},
      {"# only notes\n", "no table"},
      {"name\troom\nuno\t1\n", "board and stream_room"},
      {"board\tstream_room\nuno\n", "line 2 has too few columns"},
      {"board\tstream_room\nuno\tlots\n", "'lots' is not a number"},
      {"board\tstream_room\nuno\t\n", "is not a number"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.text);
    const auto refused = parse_boards(row.text);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.why().find(row.says), std::string::npos) << refused.why();
  }
}

// Reduces each try to values that compare and print easily, keeping the order, so tests compare
// the sequence as well as the contents.
std::vector<std::pair<Method, int>> pairs(const std::vector<Try>& tried) {
  std::vector<std::pair<Method, int>> out;
  for (const Try& t : tried) out.emplace_back(t.method, t.rate);
  return out;
}

std::vector<std::pair<Method, int>> at_fit_rates(Method method) {
  std::vector<std::pair<Method, int>> out;
  for (int rate : info(method).fit_rates) out.emplace_back(method, rate);
  return out;
}

TEST(Choice, WhatIsTriedFollowsTheChoices) {
  const int compact_rate = info(Method::compact).default_rate, hifi_rate = info(Method::hifi).default_rate;
  std::vector<std::pair<Method, int>> every = at_fit_rates(Method::compact);
  for (const auto& p : at_fit_rates(Method::dense)) every.push_back(p);
  for (const auto& p : at_fit_rates(Method::hifi)) every.push_back(p);
  const std::size_t budget = 30000;
  const struct {
    const char* what;
    Choices choices;
    std::vector<std::pair<Method, int>> tried;
  } rows[] = {
      {"nothing asked: compact at its rate", {}, {{Method::compact, compact_rate}}},
      {"a method at its rate", {Method::hifi, {}, {}, ""}, {{Method::hifi, hifi_rate}}},
      {"compact at a rate", {{}, 16000, {}, ""}, {{Method::compact, 16000}}},
      {"a budget: every method at each of its rates", {{}, {}, budget, ""}, every},
      {"a budget and a method", {Method::hifi, {}, budget, ""}, at_fit_rates(Method::hifi)},
      {"a budget and a rate: every method at it", {{}, 16000, budget, ""},
       {{Method::compact, 16000}, {Method::dense, 16000}, {Method::hifi, 16000}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(pairs(tries(row.choices)), row.tried);
  }
}

TEST(Choice, KeepsTheBestThatFitsAskingForEachRateOnce) {
  // Every try is made three times over: short, since the emulated builds run this too.
  const auto signal_at = [](int rate) { return busy_signal(rate, 0.5); };
  Choices choices{{}, {}, SIZE_MAX, ""};
  const std::vector<Try> tried = tries(choices);
  // Each try measured on its own, as the choice must rank them.
  int highest = 0;
  for (const Try& t : tried) highest = std::max(highest, t.rate);
  const Reference recording = reference_of(signal_at(highest), highest);
  std::vector<Measured> each;
  for (const Try& t : tried)
    each.push_back(measure(prepare_samples(t.method, signal_at(t.rate), t.rate), t.rate, recording));
  std::vector<std::size_t> sizes;
  for (const Measured& m : each) sizes.push_back(m.stream_bytes);
  std::sort(sizes.begin(), sizes.end());

  for (const std::size_t budget : {SIZE_MAX, sizes[sizes.size() / 2]}) {
    SCOPED_TRACE(budget);
    choices.budget = budget;
    std::map<int, int> asked;
    const SourceAt source = [&](int rate) {
      ++asked[rate];
      return signal_at(rate);
    };
    const auto best = prepare_best(tried, choices, source);
    ASSERT_TRUE(best) << best.why();
    // One rate's source is held at a time: each is asked for once, the highest once more for the
    // recording the tries are judged against, and the one kept once more where it is made again.
    for (const Try& t : tried) {
      EXPECT_GE(asked[t.rate], 1) << t.rate;
      EXPECT_LE(asked[t.rate], t.rate == highest ? 3 : 2) << t.rate;
    }
    EXPECT_LE(best->measured.stream_bytes, budget);
    ASSERT_TRUE(best->measured.scores.stoi.has_value());
    // Within 0.02 of the best that fits, and the first such in the order tried.
    std::vector<std::size_t> fitting;
    for (std::size_t k = 0; k < tried.size(); ++k)
      if (each[k].stream_bytes <= budget) fitting.push_back(k);
    std::optional<std::size_t> first;
    double top = -2;
    for (std::size_t k : fitting) {
      ASSERT_TRUE(each[k].scores.stoi.has_value());
      top = std::max(top, *each[k].scores.stoi);
    }
    for (std::size_t k : fitting)
      if (!first && *each[k].scores.stoi >= top - 0.02) first = k;
    ASSERT_TRUE(first);
    EXPECT_EQ(best->method, tried[*first].method);
    EXPECT_EQ(best->rate, tried[*first].rate);
    EXPECT_GE(*best->measured.scores.stoi, top - 0.02);
    EXPECT_EQ(best->fitting, fitting.size());
    EXPECT_EQ(best->tried, tried.size());
    // What is kept is the try it names, made again.
    const std::vector<float> source_at = signal_at(best->rate);
    EXPECT_EQ(best->samples, prepare_samples(best->method, source_at, best->rate));
  }
}

TEST(Choice, RefusalsSayWhy) {
  const auto tone_at = [](int rate) { return tone(440, 1.0, rate); };
  const auto nothing = [](int) { return std::vector<float>(); };
  const struct {
    const char* what;
    Choices choices;
    SourceAt source;
    std::string starts;
    std::string ends;
  } rows[] = {
      {"nothing fits", {{}, 8000, 2, ", the room on a pin"}, tone_at,
       "no method and rate tried makes a stream of at most 2 bytes, the room on a pin: the smallest is ",
       " Hz)"},
      {"no sample at the rate", {}, nothing, "too short: less than one sample at 11,025 Hz", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto refused = prepare_best(tries(row.choices), row.choices, row.source);
    EXPECT_FALSE(refused);
    const std::string& refusal = refused.why();
    EXPECT_EQ(refusal.rfind(row.starts, 0), 0u) << refusal;
    EXPECT_TRUE(refusal.size() >= row.ends.size() &&
                refusal.compare(refusal.size() - row.ends.size(), row.ends.size(), row.ends) == 0)
        << refusal;
  }
}

TEST(Choice, ThePreparedNameIsTheInputsFileNameAsWav) {
  // Folders are dropped and only the last extension is replaced, so a.b.ogg keeps its a.b. A name
  // whose only dot comes first has no extension, and .wav is added to it.
  const struct {
    const char* input;
    const char* name;
  } rows[] = {
      {"song.flac", "song.wav"},         {"music/Take 1.MP3", "Take 1.wav"},
      {"/tmp/a.b.ogg", "a.b.wav"},       {"noise", "noise.wav"},
      {".hidden", ".hidden.wav"},        {"song.wav", "song.wav"},
  };
  for (const auto& row : rows) EXPECT_EQ(prepared_name(row.input), row.name) << row.input;
}

TEST(Mix, EachFrameIsTheMeanOfItsChannels) {
  // The expected means are worked out by hand: for the second stereo frame, (-0.5 - 0.25) / 2 is
  // -0.375. Three values in two channels make one frame, and the last value is not used.
  const struct {
    const char* what;
    std::vector<float> interleaved;
    std::size_t channels;
    std::vector<float> mono;
  } rows[] = {
      {"mono stays", {0.5f, -0.25f}, 1, {0.5f, -0.25f}},
      {"stereo", {1.0f, 0.0f, -0.5f, -0.25f}, 2, {0.5f, -0.375f}},
      {"three channels", {0.3f, 0.3f, 0.3f, 1.0f, -1.0f, 0.0f}, 3,
       {static_cast<float>((static_cast<double>(0.3f) + 0.3f + 0.3f) / 3), 0.0f}},
      // Summed in double: in float, 2^24 + 1 is 2^24 again and the mean would lose the one.
      {"no sum rounded on the way", {16777216.0f, 1.0f, 1.0f}, 3, {static_cast<float>(16777218.0 / 3)}},
      {"a frame cut short is left out", {0.5f, 0.5f, 0.25f}, 2, {0.5f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<float> mono = {7.0f};  // appended to, as block after block is read
    mix_to_mono(row.interleaved, row.channels, mono);
    // One more than the row's frames, for the value that was there before and must still stand
    // first.
    ASSERT_EQ(mono.size(), row.mono.size() + 1);
    EXPECT_EQ(mono[0], 7.0f);
    // Compared exactly, not within a tolerance, so a sum rounded to float along the way would
    // show.
    for (std::size_t n = 0; n < row.mono.size(); ++n) EXPECT_EQ(mono[n + 1], row.mono[n]) << n;
  }
}

}  // namespace
}  // namespace brimlet::prepare
