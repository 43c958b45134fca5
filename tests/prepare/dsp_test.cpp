// The arithmetic under the methods, against the standard library: the project's own elementary
// functions over the arguments they are given, and the Butterworth designs through their gain.
// The methods may not call the C library (its last bit differs between machines); a test may, as
// the reference. Runs on every target, the cross builds under qemu, since it is each machine's
// own arithmetic that makes the coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "exact_math.h"
#include "fidelity.h"
#include "filters.h"

namespace brimlet::prepare {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The gap from |v| to the next double up: one unit in the last place of v.
double ulp(double v) {
  const double a = std::abs(v);
  return std::nextafter(a, INF) - a;
}

// Each function must give the exact value at an argument within ARGUMENT_ULPS of the one it is
// given, give or take RESULT_ULPS of the result:
//
//   |mine(x) - f(x)| <= RESULT_ULPS ulp(f(x)) + ARGUMENT_ULPS ulp(x) |f'(x)|
//
// That is what the filters and the decibel figures need of them: their arguments (pi f / rate, a
// figure in decibels times ln 10 / 20) are themselves rounded to half an ulp on the way in, so an
// error within an ulp or two of the argument is one the caller already has, and four ulps of the
// result leave room for the reference's own half ulp and the series' roundings. A plain bound on
// the relative error would not be honest about these functions: exp and the trigonometric ones
// reduce their argument by a one-word ln 2 or pi/2, so their relative error grows with |x| (about
// |x| ulps for exp), and no reduction without more precision than a double keeps sin's relative
// error bounded next to a multiple of pi. Both figures are printed for every row.
constexpr double RESULT_ULPS = 4;
constexpr double ARGUMENT_ULPS = 2;

// The arguments of one row: evenly spaced over the range (in x, or in log2 x), and each point
// where the range reduction changes its choice, with the doubles either side of it, where an
// off-by-one in the reduction shows.
std::vector<double> arguments(double low, double high, bool logarithmic, double reduction_step) {
  constexpr int EVEN = 100000;
  std::vector<double> xs;
  for (int i = 0; i <= EVEN; ++i) {
    const double t = low + (high - low) * i / EVEN;
    xs.push_back(logarithmic ? std::exp2(t) : t);
  }
  std::vector<double> turns;
  if (logarithmic) {
    // log halves or doubles x into [1, 2), then halves it again above sqrt 2.
    for (double e = std::ceil(low); e < high; ++e) {
      turns.push_back(std::exp2(e));
      turns.push_back(std::sqrt(2.0) * std::exp2(e));
    }
  } else {
    for (double k = std::ceil(low / reduction_step); k * reduction_step <= high; ++k)
      turns.push_back(k * reduction_step);
  }
  for (double turn : turns) {
    double below = turn, above = turn;
    xs.push_back(turn);
    for (int i = 0; i < 2; ++i) {
      below = std::nextafter(below, -INF);
      above = std::nextafter(above, INF);
      xs.push_back(below);
      xs.push_back(above);
    }
  }
  const double lowest = logarithmic ? std::exp2(low) : low, highest = logarithmic ? std::exp2(high) : high;
  std::erase_if(xs, [&](double x) { return !(x >= lowest && x <= highest); });
  return xs;
}

TEST(ExactMath, EachFunctionOverItsRangeAgainstTheStandardLibrary) {
  constexpr double HALF_PI = exact::PI / 2;
  const struct {
    const char* name;
    double (*mine)(double);
    double (*reference)(double);
    double (*slope)(double);  // f'
    double low, high;         // of x, or of log2 x where logarithmic
    bool logarithmic;
    double reduction_step;  // where the reduction turns, for a linear row
  } rows[] = {
      // Its whole domain as the header gives it; the methods ask e^x for decibels down to -66 dB
      // of an amplitude (x = -7.6) and 60 dB of a power (-13.8), and for time constants near 0.
      {"exp", [](double x) { return exact::exp(x); }, [](double x) { return std::exp(x); },
       [](double x) { return std::exp(x); }, -700, 700, false, exact::LN2 / 2},
      // Every positive finite double, the subnormal ones included.
      {"log", [](double x) { return exact::log(x); }, [](double x) { return std::log(x); },
       [](double x) { return 1 / x; }, -1074, 1023.999, true, 0},
      // Densely around 1, where log's result passes through zero.
      {"log near 1", [](double x) { return exact::log(x); }, [](double x) { return std::log(x); },
       [](double x) { return 1 / x; }, 0.99, 1.01, false, 1},
      // The largest angles the methods ask are 4 pi (a noise filter's gain, four taps at up to pi).
      {"sin", [](double x) { return exact::sin(x); }, [](double x) { return std::sin(x); },
       [](double x) { return std::cos(x); }, -4 * exact::PI, 4 * exact::PI, false, exact::PI / 4},
      {"cos", [](double x) { return exact::cos(x); }, [](double x) { return std::cos(x); },
       [](double x) { return -std::sin(x); }, -4 * exact::PI, 4 * exact::PI, false, exact::PI / 4},
      // Pre-warping asks tan(pi f / rate) for corners below half the rate. The range stops a
      // millionth short of pi/2: at the double nearest pi/2 and the one below it cos gives -0
      // and tan -inf (the true values are 1.6e16 and 3.5e15), which no corner a design is asked
      // for comes near.
      {"tan", [](double x) { return exact::tan(x); }, [](double x) { return std::tan(x); },
       [](double x) { return 1 + std::tan(x) * std::tan(x); }, -HALF_PI * (1 - 1e-6), HALF_PI * (1 - 1e-6), false,
       exact::PI / 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    double worst_share = 0, worst_share_at = 0, worst_ulps = 0, worst_ulps_at = 0;
    int beyond = 0;
    for (double x : arguments(row.low, row.high, row.logarithmic, row.reduction_step)) {
      const double mine = row.mine(x), want = row.reference(x);
      const double error = std::abs(mine - want);
      const double allowed = RESULT_ULPS * ulp(want) + ARGUMENT_ULPS * ulp(x) * std::abs(row.slope(x));
      if (!(error <= allowed) && ++beyond <= 5)
        ADD_FAILURE() << std::setprecision(17) << "x = " << x << ": " << mine << " against " << want;
      if (error / allowed > worst_share) worst_share = error / allowed, worst_share_at = x;
      if (error / ulp(want) > worst_ulps) worst_ulps = error / ulp(want), worst_ulps_at = x;
    }
    EXPECT_EQ(beyond, 0) << "arguments beyond the bound, the first five above";
    std::printf("%-10s worst %.3g of the bound (x = %.17g), %.3g ulps of the result (x = %.17g)\n", row.name,
                worst_share, worst_share_at, worst_ulps, worst_ulps_at);
  }
}

// log outside the positive finite doubles, as the C library has it: an energy that underflows to
// 0 (a denormal one divided by a frame's length) must give -inf, not a halving loop without end.
TEST(ExactMath, LogOutsideItsRangeIsTheLibrarys) {
  EXPECT_EQ(exact::log(0.0), -INF);
  EXPECT_EQ(exact::log(-0.0), -INF);
  EXPECT_EQ(exact::log(INF), INF);
  EXPECT_TRUE(std::isnan(exact::log(-1.0)));
  EXPECT_TRUE(std::isnan(exact::log(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(exact::log10(std::numeric_limits<double>::denorm_min() / 256), -INF);
}

// The two decibel scales, each against its definition and against the other: the amplitude that
// a figure leaves is the square root of the power it leaves.
TEST(ExactMath, DecibelsDownOfAnAmplitudeAndOfAPower) {
  for (double db : {0.0, 3.0, 6.0, 20.0, 40.0, 46.0, 50.0, 60.0, 66.0}) {
    SCOPED_TRACE(db);
    EXPECT_NEAR(amplitude_down_by(db), std::pow(10.0, -db / 20), 1e-14 * std::pow(10.0, -db / 20));
    EXPECT_NEAR(power_down_by(db), std::pow(10.0, -db / 10), 1e-14 * std::pow(10.0, -db / 10));
    EXPECT_NEAR(amplitude_down_by(db) * amplitude_down_by(db), power_down_by(db), 1e-14 * power_down_by(db));
  }
}

// |H(e^jw)| from the sections themselves, with std::complex, at `hz` of `rate`.
double response(const Filter& f, double hz, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);  // z^-1
  std::complex<double> h = 1;
  for (const Section& s : f.sections())
    h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
  return std::abs(h);
}

double decibels(double gain) { return 20 * std::log10(gain); }

// The analogue Butterworth prototypes at analogue frequency w, for the pre-warped corner w1 of a
// low- or high-pass or the corners w1 to w2 of a band-pass: what the bilinear transform must map
// onto the unit circle unchanged.
enum class Kind { lowpass, highpass, bandpass };
double prototype(Kind kind, int order, double w, double w1, double w2) {
  double x = 0;  // the prototype low-pass's frequency that w maps to
  switch (kind) {
    case Kind::lowpass: x = w / w1; break;
    case Kind::highpass: x = w1 / w; break;
    case Kind::bandpass: x = (w * w - w1 * w2) / ((w2 - w1) * w); break;
  }
  return 1 / std::sqrt(1 + std::pow(x, 2 * order));
}

struct Design {
  const char* what;
  Kind kind;
  int order;
  double low_hz, high_hz;  // a low- or high-pass has its corner in low_hz
  Filter filter;
};

// Every Butterworth filter the methods and the figure run at `rate`, with its corners.
std::vector<Design> designs_at(int rate) {
  const double top = std::min(3400.0, 0.42 * rate);
  std::vector<Design> out{
      {"compact's high-pass", Kind::highpass, 2, 100, 0, butterworth_highpass(2, 100, rate)},
      {"compact's low-pass", Kind::lowpass, 2, top, 0, butterworth_lowpass(2, top, rate)},
      {"hifi's high-pass", Kind::highpass, 1, 20, 0, butterworth_highpass(1, 20, rate)},
  };
  const std::vector<BandEdges> edges = band_edges(rate);
  const std::vector<Filter> bank = band_filters(rate);
  EXPECT_EQ(edges.size(), bank.size());
  for (std::size_t k = 0; k < std::min(edges.size(), bank.size()); ++k)
    out.push_back({"the figure's band", Kind::bandpass, BAND_ORDER, edges[k].low_hz, edges[k].high_hz, bank[k]});
  return out;
}

// Within 1 % of 1/sqrt 2 at each corner, and within 0.1 dB of the analogue prototype from a
// decade below the (pre-warped) corner to a decade above it, a band-pass's two corners bounding
// the span. The analogue frequency w sits at the digital frequency rate atan(w) / pi.
TEST(Filters, ButterworthDesignsThroughTheirGain) {
  constexpr double CORNER_SHARE = 0.01, PROTOTYPE_DB = 0.1;
  for (int rate : {8000, 96000}) {
    const std::vector<Design> designs = designs_at(rate);
    // The three of the methods, and the figure's bands from 99 Hz to 4 kHz, less the 4 kHz one
    // at 8 kHz, whose upper edge (4490 Hz) is above half the rate.
    EXPECT_EQ(designs.size(), 3u + (rate == 8000 ? 16u : 17u));
    for (const Design& d : designs) {
      SCOPED_TRACE(testing::Message() << d.what << ", order " << d.order << ", " << d.low_hz << " Hz"
                                      << (d.kind == Kind::bandpass ? " to " + std::to_string(d.high_hz) + " Hz" : "")
                                      << " at " << rate);
      const auto warp = [&](double hz) { return std::tan(std::numbers::pi * hz / rate); };
      const double w1 = warp(d.low_hz), w2 = d.kind == Kind::bandpass ? warp(d.high_hz) : w1;
      double worst_corner = 0, worst_db = 0, worst_db_hz = 0;
      for (double corner : {d.low_hz, d.kind == Kind::bandpass ? d.high_hz : d.low_hz}) {
        const double g = response(d.filter, corner, rate);
        EXPECT_NEAR(g * std::sqrt(2.0), 1, CORNER_SHARE) << "at " << corner << " Hz";
        // The design's own gain, which scales it, is the same |H|.
        EXPECT_NEAR(d.filter.gain_at(corner, rate), g, 1e-9 * g);
        worst_corner = std::max(worst_corner, std::abs(g * std::sqrt(2.0) - 1));
      }
      constexpr int STEPS = 400;
      int beyond = 0;
      for (int i = 0; i <= STEPS; ++i) {
        const double w = w1 / 10 * std::pow(100 * w2 / w1, static_cast<double>(i) / STEPS);
        const double hz = rate * std::atan(w) / std::numbers::pi;
        const double off = decibels(response(d.filter, hz, rate)) - decibels(prototype(d.kind, d.order, w, w1, w2));
        if (!(std::abs(off) <= PROTOTYPE_DB) && ++beyond <= 5) ADD_FAILURE() << off << " dB off at " << hz << " Hz";
        if (std::abs(off) > std::abs(worst_db)) worst_db = off, worst_db_hz = hz;
      }
      EXPECT_EQ(beyond, 0) << "frequencies beyond " << PROTOTYPE_DB << " dB, the first five above";
      std::printf("%5d Hz  %-20s order %d  %8.2f %8.2f Hz: corner %.2e off 1/sqrt2, %+.2e dB off the prototype "
                  "(at %.1f Hz)\n",
                  rate, d.what, d.order, d.low_hz, d.high_hz, worst_corner, worst_db, worst_db_hz);
    }
  }
}

// A chain is the one filter, then the other, sample by sample to the last bit: the methods'
// prepared bytes depend on it.
TEST(Filters, FollowedByRunsOneThenTheOther) {
  const int rate = 11025;
  Filter first = butterworth_highpass(2, 100, rate), second = butterworth_lowpass(2, 3400, rate);
  Filter chain = first.followed_by(second);
  ASSERT_EQ(chain.sections().size(), first.sections().size() + second.sections().size());
  std::uint32_t seed = 99;
  for (int n = 0; n < 2000; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double x = n == 0 ? 1.0 : static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    const double through_both = second.step(first.step(x));
    ASSERT_EQ(chain.step(x), through_both) << "sample " << n;
  }
  // A chain of filters that had already run starts where they were, and each keeps its own.
  Filter later = first.followed_by(second);
  EXPECT_EQ(later.step(0.25), second.step(first.step(0.25)));
  chain.reset();
  Filter fresh = butterworth_highpass(2, 100, rate).followed_by(butterworth_lowpass(2, 3400, rate));
  EXPECT_EQ(chain.step(1.0), fresh.step(1.0));
}

}  // namespace
}  // namespace brimlet::prepare
