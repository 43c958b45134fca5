#include "dense.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "exact_math.h"
#include "filters.h"

namespace brimlet::prepare {
namespace {

// How far behind the newest sample a level is settled: the search looks this far ahead before it
// commits to one, which is what lets it place a toggle where a later stretch of the target needs
// it rather than where the error first grows.
constexpr int SETTLED_AFTER = 48;
constexpr std::size_t MAX_SECTIONS = 2;
constexpr std::size_t MAX_PATHS = 32;
constexpr double DENSE_TOGGLE_COST = 0.05;

// One candidate: the levels it has played lately (the newest in bit 0), its level now, the state
// of the error's weighting and what it has cost so far.
struct Path {
  double cost = 0;
  double last_error = 0;  // the error one sample ago, for the emphasis
  double s1[MAX_SECTIONS] = {}, s2[MAX_SECTIONS] = {};
  std::uint64_t played = 0;
  std::uint8_t level = 0;
};

// Cheapest first; among equal costs, by what was played, so that the paths kept are the same on
// every machine whatever order a sort leaves equals in.
bool cheaper(const Path& a, const Path& b) {
  if (a.cost != b.cost) return a.cost < b.cost;
  if (a.played != b.played) return a.played < b.played;
  return a.level < b.level;
}

}  // namespace

DenseSettings dense_settings(int rate) { return {DENSE_TOGGLE_COST * 32000.0 / rate, 0.85, 4000, 8}; }

std::vector<std::uint8_t> dense_search(std::span<const double> target, int rate, const DenseSettings& settings) {
  std::vector<std::uint8_t> out(target.size(), 0);
  if (target.empty()) return out;
  const Filter heard = butterworth_lowpass(2 * MAX_SECTIONS, std::min(settings.heard_hz, 0.45 * rate), rate);
  // A fourth-order design is two sections.
  std::array<Section, MAX_SECTIONS> sections{};
  std::copy_n(heard.sections().begin(), std::min<std::size_t>(heard.sections().size(), MAX_SECTIONS), sections.begin());
  // The emphasis weighs 1 kHz as the error itself, so that the price of a toggle means the same
  // whatever the emphasis.
  const double w = 2 * exact::PI * 1000 / rate;
  const double scale = 1 / std::sqrt(1 - 2 * settings.emphasis * exact::cos(w) + settings.emphasis * settings.emphasis);
  // The filter is linear: a high level changes what a low one would leave by the same amount
  // whatever the state, so that change is worked out once.
  Path raised;
  double raised_out = -scale;
  for (std::size_t k = 0; k < MAX_SECTIONS; ++k) {
    Section s = sections[k];
    s.s1 = s.s2 = 0;
    raised_out = s.step(raised_out);
    raised.s1[k] = s.s1;
    raised.s2[k] = s.s2;
  }
  // The paths kept, half of them low now and half high: a toggle costs at once and pays back
  // only later, so kept by cost alone the paths that just toggled would be the first to go, and
  // the search would never toggle at all.
  const std::size_t half = std::clamp<std::size_t>(static_cast<std::size_t>(settings.paths) / 2, 1, MAX_PATHS / 2);
  std::array<Path, MAX_PATHS> paths{}, children[2]{};
  std::array<std::size_t, MAX_PATHS> order{};
  std::size_t kept = 1;
  const std::size_t settled = SETTLED_AFTER;
  for (std::size_t n = 0; n < target.size(); ++n) {
    for (std::size_t i = 0; i < kept; ++i) {
      const Path& p = paths[i];
      Path& low = children[0][i];
      Path& high = children[1][i];
      const double error = target[n];
      double v = (error - settings.emphasis * p.last_error) * scale;
      for (std::size_t k = 0; k < MAX_SECTIONS; ++k) {
        const Section& c = sections[k];
        const double y = c.b0 * v + p.s1[k];
        low.s1[k] = c.b1 * v - c.a1 * y + p.s2[k];
        low.s2[k] = c.b2 * v - c.a2 * y;
        high.s1[k] = low.s1[k] + raised.s1[k];
        high.s2[k] = low.s2[k] + raised.s2[k];
        v = y;
      }
      low.last_error = error;
      high.last_error = error - 1;
      low.played = p.played << 1;
      high.played = low.played | 1;
      low.level = 0;
      high.level = 1;
      const double u = v + raised_out;
      low.cost = p.cost + v * v + (p.level ? settings.toggle_cost : 0.0);
      high.cost = p.cost + u * u + (p.level ? 0.0 : settings.toggle_cost);
    }
    // The cheapest `half` of each level's children, by insertion: there are a handful.
    std::size_t next = 0;
    for (const auto& level : children) {
      for (std::size_t i = 0; i < kept; ++i) {
        std::size_t at = std::min(i, half);
        if (at == half && !cheaper(level[i], level[order[half - 1]])) continue;
        if (at == half) --at;
        while (at > 0 && cheaper(level[i], level[order[at - 1]])) {
          order[at] = order[at - 1];
          --at;
        }
        order[at] = i;
      }
      const std::size_t taken = std::min(kept, half);
      for (std::size_t j = 0; j < taken; ++j) paths[next + j] = level[order[j]];
      next += taken;
    }
    kept = next;
    // Costs only grow: taking the cheapest's off every path keeps them small, and so exact.
    const Path& cheapest = *std::min_element(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(kept), cheaper);
    const double base = cheapest.cost;
    const std::uint64_t played = cheapest.played;
    if (n + 1 >= settled) {
      // The cheapest path settles the level of SETTLED_AFTER samples ago; those that played
      // otherwise there are dropped.
      const auto bit = static_cast<std::uint8_t>((played >> (settled - 1)) & 1);
      out[n + 1 - settled] = bit;
      std::size_t left = 0;
      for (std::size_t i = 0; i < kept; ++i)
        if (((paths[i].played >> (settled - 1)) & 1) == bit) paths[left++] = paths[i];
      kept = left;
    }
    for (std::size_t i = 0; i < kept; ++i) paths[i].cost -= base;
  }
  // The rest, as the cheapest path played them.
  const std::uint64_t played =
      std::min_element(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(kept), cheaper)->played;
  const std::size_t open = std::min(target.size(), settled - 1);
  for (std::size_t k = 0; k < open; ++k) out[target.size() - 1 - k] = static_cast<std::uint8_t>((played >> k) & 1);
  return out;
}

}  // namespace brimlet::prepare
