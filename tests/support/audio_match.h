// Measures for checking that captured audio holds what was played: its level, and how well its
// loudness contour matches the played clip's (the two may be at different rates and offsets).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace talvex::testing {

double Rms(std::span<const float> samples);

// Root-mean-square loudness per 10 ms frame.
std::vector<double> Envelope(std::span<const float> samples, std::uint32_t rate);

// The best normalised correlation (−1 to 1) of the clip's envelope against the captured
// envelope over every offset at which the clip lies wholly inside the capture.
double BestEnvelopeMatch(std::span<const float> captured, std::uint32_t captured_rate,
                         std::span<const float> clip, std::uint32_t clip_rate);

}  // namespace talvex::testing
