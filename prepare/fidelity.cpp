#include "fidelity.h"

#include <algorithm>
#include <cmath>

#include "exact_math.h"
#include "filters.h"

namespace brimlet::prepare {
namespace {

template <typename Sample>
BandEnergies energies_of(std::span<const Sample> samples, int rate, double scale) {
  BandEnergies out;
  out.rate = rate;
  out.frame = static_cast<std::size_t>(FRAME_SECONDS * rate + 0.5);
  std::vector<Filter> bank = band_filters(rate);
  out.bands = bank.size();
  if (out.frame == 0 || out.bands == 0) return out;
  const std::size_t frames = samples.size() / out.frame;
  out.energy.assign(frames * out.bands, 0.0);
  // Measured from the first sample's value: the bands pass no constant, and a filter at rest
  // that met a rendering's first level as a step would ring where nothing sounds.
  const double start = samples.empty() ? 0.0 : static_cast<double>(samples[0]);
  for (std::size_t b = 0; b < out.bands; ++b) {
    Filter& f = bank[b];
    for (std::size_t t = 0; t < frames; ++t) {
      double sum = 0;
      for (std::size_t n = t * out.frame; n < (t + 1) * out.frame; ++n) {
        const double y = f.step((static_cast<double>(samples[n]) - start) * scale);
        sum += y * y;
      }
      out.energy[t * out.bands + b] = sum;
    }
  }
  return out;
}

// Log energies, each no lower than the floor of the same signal.
std::vector<double> floored_logs(std::span<const double> energy) {
  const double floor = energy_floor(energy);
  std::vector<double> logs(energy.size());
  for (std::size_t k = 0; k < energy.size(); ++k) {
    const double e = std::max(energy[k], floor);
    logs[k] = e > 0 ? exact::log(e) : 0.0;
  }
  return logs;
}

}  // namespace

std::vector<BandEdges> band_edges(int rate) {
  std::vector<BandEdges> edges;
  for (int k = FIRST_BAND; k <= LAST_BAND; ++k) {
    const double centre = 1000 * exact::exp(k / 3.0 * exact::LN2);
    const double edge = exact::exp(exact::LN2 / 6);
    if (centre * edge >= rate / 2.0) break;
    edges.push_back({centre / edge, centre * edge});
  }
  return edges;
}

std::vector<Filter> band_filters(int rate) {
  std::vector<Filter> bank;
  for (const BandEdges& band : band_edges(rate))
    bank.push_back(butterworth_bandpass(BAND_ORDER, band.low_hz, band.high_hz, rate));
  return bank;
}

BandEnergies band_energies(std::span<const float> samples, int rate) {
  return energies_of(samples, rate, 1.0);
}

BandEnergies band_energies(std::span<const std::uint8_t> levels, int rate) {
  return energies_of(levels, rate, 0.5);
}

std::vector<std::uint8_t> judged_frames(const BandEnergies& source, std::size_t frames) {
  const std::size_t bands = source.bands;
  std::vector<double> frame_energy(frames, 0.0);
  double loudest = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t k = 0; k < bands; ++k) frame_energy[t] += source.energy[t * bands + k];
    loudest = std::max(loudest, frame_energy[t]);
  }
  const double quiet = loudest * power_down_by(QUIET_FRAME_DB);
  std::vector<std::uint8_t> judged(frames);
  for (std::size_t t = 0; t < frames; ++t) judged[t] = frame_energy[t] > 0 && frame_energy[t] >= quiet ? 1 : 0;
  return judged;
}

double energy_floor(std::span<const double> energy) {
  double loudest = 0;
  for (double e : energy) loudest = std::max(loudest, e);
  return loudest * power_down_by(FLOOR_DB);
}

std::optional<double> fidelity(const BandEnergies& source, std::span<const std::int16_t> rendering) {
  const BandEnergies rendered = energies_of(rendering, source.rate, 1.0 / 32768);
  const std::size_t bands = source.bands;
  const std::size_t frames = std::min(source.energy.size(), rendered.energy.size()) / std::max<std::size_t>(bands, 1);
  if (bands == 0 || frames < 2) return std::nullopt;
  const std::span<const double> a(source.energy.data(), frames * bands);
  const std::span<const double> b(rendered.energy.data(), frames * bands);

  const std::vector<std::uint8_t> judged = judged_frames(source, frames);
  const std::vector<double> la = floored_logs(a), lb = floored_logs(b);
  double n = 0, sa = 0, sb = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    if (!judged[t]) continue;
    for (std::size_t k = 0; k < bands; ++k) {
      sa += la[t * bands + k];
      sb += lb[t * bands + k];
      n += 1;
    }
  }
  if (n < 2) return std::nullopt;
  const double ma = sa / n, mb = sb / n;
  double cab = 0, caa = 0, cbb = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    if (!judged[t]) continue;
    for (std::size_t k = 0; k < bands; ++k) {
      const double da = la[t * bands + k] - ma, db = lb[t * bands + k] - mb;
      cab += da * db;
      caa += da * da;
      cbb += db * db;
    }
  }
  if (caa <= 0 || cbb <= 0) return std::nullopt;
  return cab / std::sqrt(caa * cbb);
}

std::optional<double> fidelity(std::span<const float> source, std::span<const std::int16_t> rendering,
                               int rate) {
  const std::size_t common = std::min(source.size(), rendering.size());
  return fidelity(band_energies(source.first(common), rate), rendering.first(common));
}

}  // namespace brimlet::prepare
