/*
 * Compares a degraded signal with its clean original. Intelligibility and pause figures cut both
 * to the shorter length, pair samples of equal index and correct no lag themselves; the lag search
 * is separate and leaves its result to the caller. The clean signal alone decides which frames
 * count as speech or pause, so both signals are judged over the same stretches. An empty optional
 * means too little material for a figure, and no state outlives a call.
 */
#include "measures_oracle.h"

#include <algorithm>
#include <cmath>

#include "filters.h"

namespace brimlet::test::measures {
namespace {

constexpr double PI = 3.14159265358979323846;

// Divides by the size, so an empty vector gives NaN; callers check for that first.
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = mean(a), mb = mean(b);
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ab += (a[k] - ma) * (b[k] - mb);
    aa += (a[k] - ma) * (a[k] - ma);
    bb += (b[k] - mb) * (b[k] - mb);
  }
  // A flat vector has no correlation and counts as 0. Two separate roots keep the product aa * bb
  // from overflowing or underflowing.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa) / std::sqrt(bb) : 0.0;
}

// MATLAB's 1:K:(L - N), counted from 0.
std::vector<std::size_t> frame_starts(std::size_t length, std::size_t n, std::size_t hop) {
  std::vector<std::size_t> starts;
  // The length check comes first because the unsigned subtraction would wrap. The bound leaves out
  // a last frame that would just fit: length 512, n 256, hop 128 give starts 0 and 128, not 256,
  // and length equal to n gives none.
  for (std::size_t s = 1; length >= n && s <= length - n; s += hop) starts.push_back(s - 1);
  return starts;
}

// The 20 ms frames' energies from 100 Hz to 4 kHz.
std::vector<double> band_frames(const std::vector<double>& x, int rate) {
  const auto frame = static_cast<std::size_t>(std::lround(0.02 * rate));
  // One filter runs through all frames, its state carried over their borders. A tail shorter than
  // a frame is dropped.
  prepare::Filter f = prepare::butterworth_bandpass(2, 100, 4000, rate);
  std::vector<double> out;
  for (std::size_t start = 0; start + frame <= x.size(); start += frame) {
    double e = 0;
    for (std::size_t n = start; n < start + frame; ++n) {
      const double v = f.step(x[n]);
      e += v * v;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<bool> quiet_of(const std::vector<double>& energy) {
  const double loudest = energy.empty() ? 0 : *std::max_element(energy.begin(), energy.end());
  std::vector<bool> quiet;
  // Quiet is more than 40 dB under the loudest frame, a factor of 0.0001 in energy. The test for
  // zero marks an all-silent signal quiet, where 0 < 0 would not.
  for (double e : energy) quiet.push_back(e <= 0 || e < loudest * std::pow(10.0, -40.0 / 10));
  return quiet;
}

}  // namespace

std::optional<double> stoi(const std::vector<double>& clean, const std::vector<double>& degraded) {
  const std::size_t N = 256, K = 128, NFFT = 512, J = 15, SEG = 30;
  const std::size_t L = std::min(clean.size(), degraded.size());
  std::vector<double> w(N);
  // Counting from k + 1 over N + 1 leaves out the window's zero end points.
  for (std::size_t k = 0; k < N; ++k) w[k] = 0.5 * (1 - std::cos(2 * PI * double(k + 1) / double(N + 1)));

  // removeSilentFrames
  const std::vector<std::size_t> frames = frame_starts(L, N, K);
  std::vector<double> msk;
  for (std::size_t s : frames) {
    double e = 0;
    for (std::size_t n = 0; n < N; ++n) e += (clean[s + n] * w[n]) * (clean[s + n] * w[n]);
    msk.push_back(20 * std::log10(std::sqrt(e) / std::sqrt(double(N))));
  }
  if (msk.empty()) return std::nullopt;
  const double top = *std::max_element(msk.begin(), msk.end());
  // Digital silence has a level of minus infinity, which leaves no reference for the 40 dB range.
  if (!std::isfinite(top)) return std::nullopt;
  std::vector<double> xs, ys;
  std::size_t count = 0;
  for (std::size_t j = 0; j < frames.size(); ++j) {
    if (!(msk[j] - top + 40 > 0)) continue;
    // Kept frames close up: the next one lands 128 samples after the last kept one, overlap-added,
    // whatever was dropped between. Both signals drop the same frames and stay aligned.
    const std::size_t out = count * K;
    xs.resize(out + N, 0.0);
    ys.resize(out + N, 0.0);
    for (std::size_t n = 0; n < N; ++n) {
      xs[out + n] += clean[frames[j] + n] * w[n];
      ys[out + n] += degraded[frames[j] + n] * w[n];
    }
    ++count;
  }

  // thirdoct
  std::vector<std::size_t> lo(J), hi(J);
  // Band edges are the geometric means of neighbouring third-octave centres, moved to the nearest
  // bin of 10000 / 512 Hz, so input must be at 10 kHz. Band 0 runs from 133.6 to 168.4 Hz: lo 7,
  // hi 9, and as hi is exclusive, bins 7 and 8.
  for (std::size_t i = 0; i < J; ++i) {
    const double fl = std::sqrt(150 * std::pow(2.0, double(i) / 3) * 150 * std::pow(2.0, (double(i) - 1) / 3));
    const double fr = std::sqrt(150 * std::pow(2.0, double(i) / 3) * 150 * std::pow(2.0, (double(i) + 1) / 3));
    double bl = 1e300, br = 1e300;
    for (std::size_t k = 0; k <= NFFT / 2; ++k) {
      const double f = double(k) * 10000.0 / double(NFFT);
      if ((f - fl) * (f - fl) < bl) {
        bl = (f - fl) * (f - fl);
        lo[i] = k;
      }
      if ((f - fr) * (f - fr) < br) {
        br = (f - fr) * (f - fr);
        hi[i] = k;
      }
    }
  }

  // stdft, and the band envelopes
  const std::vector<std::size_t> spectra = frame_starts(xs.size(), N, K);
  // Because frame_starts omits the last fitting frame, 31 kept frames are needed to give 30
  // spectra.
  if (spectra.size() < SEG) return std::nullopt;
  std::vector<double> cos_of(NFFT), sin_of(NFFT);
  for (std::size_t k = 0; k < NFFT; ++k) {
    cos_of[k] = std::cos(-2 * PI * double(k) / double(NFFT));
    sin_of[k] = std::sin(-2 * PI * double(k) / double(NFFT));
  }
  std::vector<std::vector<double>> X(J, std::vector<double>(spectra.size())), Y = X;
  for (std::size_t t = 0; t < spectra.size(); ++t) {
    std::vector<double> px(NFFT / 2 + 1), py(NFFT / 2 + 1);
    for (std::size_t k = 0; k <= NFFT / 2; ++k) {
      double xr = 0, xi = 0, yr = 0, yi = 0;
      for (std::size_t n = 0; n < N; ++n) {
        // The tables hold one full turn, so the phase index wraps. Stopping n at 256 in a
        // 512-point transform amounts to zero padding.
        const std::size_t a = (k * n) % NFFT;
        xr += xs[spectra[t] + n] * w[n] * cos_of[a];
        xi += xs[spectra[t] + n] * w[n] * sin_of[a];
        yr += ys[spectra[t] + n] * w[n] * cos_of[a];
        yi += ys[spectra[t] + n] * w[n] * sin_of[a];
      }
      px[k] = xr * xr + xi * xi;
      py[k] = yr * yr + yi * yi;
    }
    for (std::size_t i = 0; i < J; ++i) {
      double sx = 0, sy = 0;
      for (std::size_t k = lo[i]; k < hi[i]; ++k) {
        sx += px[k];
        sy += py[k];
      }
      X[i][t] = std::sqrt(sx);
      Y[i][t] = std::sqrt(sy);
    }
  }

  const double c = std::pow(10.0, 15.0 / 20);
  double d = 0;
  std::size_t terms = 0;
  // Segments of 30 spectra advance by one: 40 spectra give 11 segments, times 15 bands, 165 terms.
  for (std::size_t m = SEG; m <= spectra.size(); ++m) {
    for (std::size_t j = 0; j < J; ++j) {
      std::vector<double> x(X[j].begin() + long(m - SEG), X[j].begin() + long(m));
      std::vector<double> y(Y[j].begin() + long(m - SEG), Y[j].begin() + long(m));
      double ex = 0, ey = 0;
      for (std::size_t n = 0; n < SEG; ++n) {
        ex += x[n] * x[n];
        ey += y[n] * y[n];
      }
      // Brings the degraded envelope to the clean one's energy; the tiny addend avoids dividing by
      // zero when it is silent. The next line caps it at about 6.62 times the clean value.
      const double alpha = std::sqrt(ex / (ey + 2.220446049250313e-16));
      for (std::size_t n = 0; n < SEG; ++n) y[n] = std::min(alpha * y[n], x[n] + x[n] * c);
      d += pearson(x, y);
      ++terms;
    }
  }
  return d / double(terms);
}

std::optional<double> ncm(const std::vector<double>& clean, const std::vector<double>& degraded, int rate) {
  const std::size_t L = std::min(clean.size(), degraded.size());
  const std::vector<double> x(clean.begin(), clean.begin() + long(L)), y(degraded.begin(), degraded.begin() + long(L));
  const auto frame = static_cast<std::size_t>(std::lround(0.02 * rate));
  const std::vector<bool> quiet = quiet_of(band_frames(x, rate));
  std::vector<double> ti;
  for (double centre : {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0}) {
    // Stops at the first band whose upper edge reaches half the rate: at 8000 Hz the 4000 Hz band
    // is left out.
    if (centre * std::sqrt(2.0) >= rate / 2.0) break;
    prepare::Filter bx = prepare::butterworth_bandpass(3, centre / std::sqrt(2.0), centre * std::sqrt(2.0), rate);
    // Copied before the first step, so both signals start from the same fresh state.
    prepare::Filter by = bx;
    prepare::Filter lx = prepare::butterworth_lowpass(2, 12.5, rate), ly = lx;
    std::vector<double> ex, ey;
    for (std::size_t n = 0; n < L; ++n) {
      // Filters must step through quiet samples too, or their state would jump where pauses are
      // skipped.
      const double a = lx.step(std::fabs(bx.step(x[n]))), b = ly.step(std::fabs(by.step(y[n])));
      if (n / frame < quiet.size() && !quiet[n / frame]) {
        ex.push_back(a);
        ey.push_back(b);
      }
    }
    if (ex.size() < 2) continue;
    const double mx = mean(ex), my = mean(ey);
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t n = 0; n < ex.size(); ++n) {
      xy += (ex[n] - mx) * (ey[n] - my);
      xx += (ex[n] - mx) * (ex[n] - mx);
      yy += (ey[n] - my) * (ey[n] - my);
    }
    // A band whose clean envelope never varies is left out of the mean, while a flat degraded
    // envelope scores 0 and counts.
    if (xx <= 0) continue;
    const double r2 = yy > 0 ? (xy * xy) / (xx * yy) : 0.0;
    // The outer cases avoid dividing by zero and the logarithm of zero. An r2 of 0.5 gives 0 dB
    // and an index of 0.5.
    double snr = r2 >= 1 ? 15 : r2 <= 0 ? -15 : 10 * std::log10(r2 / (1 - r2));
    snr = std::min(15.0, std::max(-15.0, snr));
    ti.push_back((snr + 15) / 30);
  }
  if (ti.empty()) return std::nullopt;
  return mean(ti);
}

std::optional<double> pause_db(const std::vector<double>& clean, const std::vector<double>& degraded, int rate) {
  const std::size_t L = std::min(clean.size(), degraded.size());
  const std::vector<double> x(clean.begin(), clean.begin() + long(L)), y(degraded.begin(), degraded.begin() + long(L));
  const std::vector<bool> quiet = quiet_of(band_frames(x, rate));
  const std::vector<double> played = band_frames(y, rate);
  std::vector<double> in_pauses, active;
  // Equal lengths give equal frame counts, so quiet indexes played safely.
  for (std::size_t f = 0; f < quiet.size(); ++f) (quiet[f] ? in_pauses : active).push_back(played[f]);
  if (in_pauses.empty() || active.empty() || mean(active) <= 0) return std::nullopt;
  const double ratio = mean(in_pauses) / mean(active);
  // Silent pauses would give minus infinity, hence the floor; a ratio of 0.001 gives -30.
  return ratio > 0 ? std::max(-120.0, 10 * std::log10(ratio)) : -120.0;
}

// Positive means degraded is late: a click at 10 in clean and 13 in degraded gives 3. Sums are not
// normalised for overlap.
int delay(const std::vector<double>& clean, const std::vector<double>& degraded, int largest) {
  int best = -largest;
  double best_sum = -1e300;
  for (int lag = -largest; lag <= largest; ++lag) {
    double sum = 0;
    for (long n = 0; n < long(clean.size()); ++n)
      if (n + lag >= 0 && n + lag < long(degraded.size())) sum += clean[std::size_t(n)] * degraded[std::size_t(n + lag)];
    // Strict comparison keeps the smallest lag on a tie, so silent or empty input returns
    // -largest.
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

}  // namespace brimlet::test::measures
