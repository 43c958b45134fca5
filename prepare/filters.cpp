#include "filters.h"

#include <cmath>

#include "exact_math.h"

namespace brimlet::prepare {
namespace {

// Complex numbers with nothing from the C library: std::complex's abs and sqrt call it.
struct Complex {
  double re = 0, im = 0;
};
Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Complex operator*(double k, Complex a) { return {k * a.re, k * a.im}; }
Complex operator/(Complex a, Complex b) {
  const double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
double magnitude(Complex a) { return std::sqrt(a.re * a.re + a.im * a.im); }
// The root with a non-negative real part.
Complex square_root(Complex a) {
  const double m = magnitude(a);
  const double re = std::sqrt((m + a.re) / 2);
  const double im = std::sqrt((m - a.re) / 2);
  return {re, a.im < 0 ? -im : im};
}

// Poles of the unit Butterworth low-pass of `order`, left half plane.
std::vector<Complex> prototype_poles(int order) {
  std::vector<Complex> poles;
  for (int k = 0; k < order; ++k) {
    const double angle = exact::PI * (2 * k + order + 1) / (2 * order);
    poles.push_back({exact::cos(angle), exact::sin(angle)});
  }
  return poles;
}

// The bilinear transform s -> z, with the sample rate folded into the prewarped frequencies.
Complex to_digital(Complex s) { return (Complex{1, 0} + s) / (Complex{1, 0} - s); }

double prewarp(double hz, double rate) { return exact::tan(exact::PI * hz / rate); }

// Sections from digital poles (each complex pair once, by its upper member) with the given zero
// of each pole: +1 (high-pass), -1 (low-pass); a band-pass gives each pair one of each.
std::vector<Section> from_poles(const std::vector<Complex>& poles, bool bandpass, double zero) {
  std::vector<Section> f;
  for (const Complex& p : poles) {
    if (p.im < -1e-12) continue;
    Section s;
    if (p.im > 1e-12) {
      s.a1 = -2 * p.re;
      s.a2 = p.re * p.re + p.im * p.im;
      if (bandpass) {
        s.b1 = 0;
        s.b2 = -1;
      } else {
        s.b1 = -2 * zero;
        s.b2 = 1;
      }
    } else {
      s.a1 = -p.re;
      s.b1 = -zero;
    }
    f.push_back(s);
  }
  return f;
}

}  // namespace

Filter Filter::followed_by(const Filter& next) const {
  std::vector<Section> both = sections_;
  both.insert(both.end(), next.sections_.begin(), next.sections_.end());
  return Filter(std::move(both));
}

void Filter::normalise(double hz, double rate) {
  const double g = gain_at(hz, rate);
  sections_.front().b0 /= g;
  sections_.front().b1 /= g;
  sections_.front().b2 /= g;
}

double Filter::gain_at(double hz, double rate) const {
  const double w = 2 * exact::PI * hz / rate;
  const Complex z1{exact::cos(w), -exact::sin(w)};  // z^-1 on the unit circle
  const Complex z2 = z1 * z1;
  double g = 1;
  for (const Section& s : sections_) {
    const Complex num = Complex{s.b0, 0} + s.b1 * z1 + s.b2 * z2;
    const Complex den = Complex{1, 0} + s.a1 * z1 + s.a2 * z2;
    g *= magnitude(num) / magnitude(den);
  }
  return g;
}

Filter butterworth_lowpass(int order, double hz, double rate) {
  const double w = prewarp(hz, rate);
  std::vector<Complex> poles;
  for (const Complex& p : prototype_poles(order)) poles.push_back(to_digital(w * p));
  Filter f(from_poles(poles, false, -1));
  f.normalise(0, rate);
  return f;
}

Filter butterworth_highpass(int order, double hz, double rate) {
  const double w = prewarp(hz, rate);
  std::vector<Complex> poles;
  for (const Complex& p : prototype_poles(order)) poles.push_back(to_digital(Complex{w, 0} / p));
  Filter f(from_poles(poles, false, 1));
  f.normalise(rate / 2, rate);
  return f;
}

Filter butterworth_bandpass(int order, double low_hz, double high_hz, double rate) {
  const double w1 = prewarp(low_hz, rate), w2 = prewarp(high_hz, rate);
  const double centre2 = w1 * w2, width = w2 - w1;
  // Each prototype pole p gives the two roots of s^2 - p B s + w0^2.
  std::vector<Complex> poles;
  for (const Complex& p : prototype_poles(order)) {
    const Complex pb = width * p;
    const Complex root = square_root(pb * pb - Complex{4 * centre2, 0});
    poles.push_back(to_digital(0.5 * (pb + root)));
    poles.push_back(to_digital(0.5 * (pb - root)));
  }
  Filter f(from_poles(poles, true, 0));
  f.normalise(std::sqrt(low_hz * high_hz), rate);
  return f;
}

std::vector<double> butterworth_highpass_poles(int order, double fraction) {
  const double w = exact::tan(exact::PI * fraction);
  // Multiply out the product of (1 - p z^-1) over the digital poles.
  std::vector<Complex> poly{{1, 0}};
  for (const Complex& p : prototype_poles(order)) {
    const Complex z = to_digital(Complex{w, 0} / p);
    std::vector<Complex> next(poly.size() + 1);
    for (std::size_t k = 0; k < poly.size(); ++k) {
      next[k] = next[k] + poly[k];
      next[k + 1] = next[k + 1] - z * poly[k];
    }
    poly = next;
  }
  std::vector<double> d;
  for (const Complex& c : poly) d.push_back(c.re);
  return d;
}

}  // namespace brimlet::prepare
