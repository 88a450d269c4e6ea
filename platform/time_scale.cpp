/*
 * Keeps one factor in a function static and multiplies positive waits by it, dropping fractions
 * but never reaching zero.
 */
#include "platform/time_scale.h"

#include <cstdlib>

#include "platform/test_seams.h"

namespace px {

double test_time_scale() {
  static const double scale = [] {
    const char* v = seam::Value(seam::kTimeScale);
    const double s = v != nullptr ? std::atof(v) : 1.0;
    return s > 0 && s <= 1.0 ? s : 1.0;
  }();
  return scale;
}

long long test_scaled_ms(long long ms) {
  const double scale = test_time_scale();
  if (ms <= 0 || scale == 1.0) return ms;
  // At a factor of 0.01, 250 becomes 2, while 50 is cut to 0 and returned as 1.
  const auto scaled = static_cast<long long>(static_cast<double>(ms) * scale);
  return scaled > 0 ? scaled : 1;
}

}  // namespace px
