// The ways of turning a recording into samples whose BIT stream plays well on a one-bit pin.
// Pure: mono samples at the target rate in (about -1 to 1), 8-bit samples out, the same bytes on
// every machine, so that the program, the tests and the page all prepare alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brimlet::prepare {

enum class Method { compact, dense, hifi };

struct MethodInfo {
  Method method;
  const char* name;
  int default_rate;
  std::span<const int> fit_rates;  // the rates --fit tries, lowest first
};

// Every method, compact first.
std::span<const MethodInfo> methods();
const MethodInfo& info(Method method);
std::optional<Method> method_named(std::string_view name);

// The pin's level for each sample: 1 high, 0 low.
std::vector<std::uint8_t> levels(Method method, std::span<const float> samples, int rate);

// Sample values that play `levels` and lose no time in brimlet's stream: within a stretch of one
// level the value changes at least every 255 samples (0x80 and 0x00 while low, 0xFF and 0xFE
// while high), so no run of equal values is longer than a record can carry.
std::vector<std::uint8_t> sample_values(std::span<const std::uint8_t> levels);

// Both steps.
std::vector<std::uint8_t> prepare_samples(Method method, std::span<const float> samples, int rate);

// The highest rate a method is offered at: the player's limit.
inline constexpr int MAX_RATE = 250000;

}  // namespace brimlet::prepare
