/*
 * Reduces audio to a loudness contour and slides the clip's contour along the capture's to find
 * the closest fit. Working in frames of equal duration, not in samples, is what makes different
 * sample rates comparable.
 */
#include "support/audio_match.h"

#include <algorithm>
#include <cmath>

namespace talvex::testing {

double Rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<double> Envelope(std::span<const float> samples, std::uint32_t rate) {
  // At 48000 Hz a frame is 480 samples. The minimum of 1 keeps the loop advancing at rates below
  // 100, and a last partial frame is dropped.
  const std::size_t frame = std::max<std::size_t>(rate / 100, 1);
  std::vector<double> out;
  for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
    out.push_back(Rms(samples.subspan(at, frame)));
  }
  return out;
}

double BestEnvelopeMatch(std::span<const float> captured, std::uint32_t captured_rate,
                         std::span<const float> clip, std::uint32_t clip_rate) {
  const auto a = Envelope(captured, captured_rate);
  const auto b = Envelope(clip, clip_rate);
  if (b.empty() || a.size() < b.size()) return -1;
  double mean_b = 0;
  for (double v : b) mean_b += v;
  mean_b /= static_cast<double>(b.size());
  double var_b = 0;
  for (double v : b) var_b += (v - mean_b) * (v - mean_b);
  double best = -1;
  for (std::size_t lag = 0; lag + b.size() <= a.size(); ++lag) {
    double mean_a = 0;
    for (std::size_t i = 0; i < b.size(); ++i) mean_a += a[lag + i];
    mean_a /= static_cast<double>(b.size());
    double cov = 0, var_a = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      cov += (a[lag + i] - mean_a) * (b[i] - mean_b);
      var_a += (a[lag + i] - mean_a) * (a[lag + i] - mean_a);
    }
    // Dividing by both spreads makes the score independent of volume. A flat stretch has no spread
    // and is skipped, which avoids dividing by zero.
    if (var_a > 0 && var_b > 0) best = std::max(best, cov / std::sqrt(var_a * var_b));
  }
  return best;
}

}  // namespace talvex::testing
