// Elementary functions from + - * / and sqrt alone, so that every machine computes the same
// doubles. The C library's sin, exp and log differ in the last bit between systems (and between
// code paths of one system, as glibc picks FMA variants at start-up); a filter coefficient one bit
// off flips a one-bit decision sooner or later, and the prepared bytes would then differ. What
// matters is that they are the same everywhere; as for accuracy, each gives the exact value at an
// argument within two units in the last place of its own, give or take four of the result, over
// the range it states (tests/prepare/dsp_test.cpp holds them to it). Their arguments come rounded
// that much already, so it is all the filters need. The relative error alone is larger: the
// reduction by a one-word ln 2 or pi/2 leaves exp about |x| ulps off, and sin and cos next to
// their zeros.
#pragma once

#include <limits>

namespace brimlet::prepare::exact {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double LN2 = 0.69314718055994530942;

// x * 2^k, exactly, for the k that range reduction gives.
inline double scale_by_power_of_two(double x, int k) {
  while (k > 0) {
    const int step = k > 60 ? 60 : k;
    x *= static_cast<double>(1ULL << step);
    k -= step;
  }
  while (k < 0) {
    const int step = -k > 60 ? 60 : -k;
    x /= static_cast<double>(1ULL << step);
    k += step;
  }
  return x;
}

// e^x for |x| below about 700.
inline double exp(double x) {
  const double k_real = x / LN2;
  const int k = static_cast<int>(k_real < 0 ? k_real - 0.5 : k_real + 0.5);
  const double r = x - k * LN2;  // |r| <= ln 2 / 2
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 20; ++n) {
    term = term * r / n;
    sum += term;
  }
  return scale_by_power_of_two(sum, k);
}

// Natural logarithm of a positive finite x; outside that, what the C library gives (-inf for 0,
// inf for inf, NaN below 0), since the halving and doubling below would never end there: an
// energy that underflows to 0 on its way in is no reason to hang.
inline double log(double x) {
  if (!(x > 0)) return x == 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  if (x > std::numeric_limits<double>::max()) return x;
  int e = 0;
  while (x >= 2.0) {
    x /= 2.0;
    ++e;
  }
  while (x < 1.0) {
    x *= 2.0;
    --e;
  }
  if (x > 1.41421356237309504880) {
    x /= 2.0;
    ++e;
  }
  // log x = 2 atanh(s), s = (x - 1) / (x + 1), |s| < 0.172
  const double s = (x - 1.0) / (x + 1.0);
  const double s2 = s * s;
  double power = s, sum = 0.0;
  for (int n = 1; n <= 41; n += 2) {
    sum += power / n;
    power *= s2;
  }
  return 2.0 * sum + e * LN2;
}

inline double log10(double x) { return log(x) / 2.30258509299404568402; }

// sin and cos of r with |r| <= pi/4, by their series.
inline double sin_reduced(double r) {
  const double r2 = r * r;
  double term = r, sum = r;
  for (int n = 1; n <= 12; ++n) {
    term = -term * r2 / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
inline double cos_reduced(double r) {
  const double r2 = r * r;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 12; ++n) {
    term = -term * r2 / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

// For the angles filters use, |x| up to a few times pi.
inline double sin(double x) {
  const double q = x / (PI / 2);
  const int k = static_cast<int>(q < 0 ? q - 0.5 : q + 0.5);
  const double r = x - k * (PI / 2);
  switch (((k % 4) + 4) % 4) {
    case 0: return sin_reduced(r);
    case 1: return cos_reduced(r);
    case 2: return -sin_reduced(r);
    default: return -cos_reduced(r);
  }
}
inline double cos(double x) { return sin(x + PI / 2); }
// |x| below pi/2 by a millionth or more: at the last doubles before it cos rounds to -0.
inline double tan(double x) { return sin(x) / cos(x); }

}  // namespace brimlet::prepare::exact

namespace brimlet::prepare {

// What is left of 1 once `db` decibels down: of an amplitude (20 dB a tenth), and of a power or
// an energy (10 dB a tenth). Two names, because the one figure means either.
inline double amplitude_down_by(double db) { return exact::exp(-db / 20 * exact::log(10.0)); }
inline double power_down_by(double db) { return exact::exp(-db / 10 * exact::log(10.0)); }

}  // namespace brimlet::prepare
