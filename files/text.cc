#include "files/text.h"

#include <cmath>

#include "runtime/runtime_error.h"

namespace archex {

int16_t find_text(const Text& text, const Text& pattern) {
  if (text.empty()) return 0;
  if (pattern.empty()) return 1;
  size_t at = text.find(pattern);
  return at == Text::npos ? 0 : static_cast<int16_t>(at + 1);
}

Text left_part(const Text& text, int16_t count) {
  if (count < 0) raise_error(kIllegalFunctionCall);
  return text.substr(0, static_cast<size_t>(count));
}

Text char_of(int16_t code) {
  if (code < 0 || code > 255) raise_error(kIllegalFunctionCall);
  return Text(1, static_cast<char>(static_cast<unsigned char>(code)));
}

Text concat(const Text& a, const Text& b) {
  if (a.size() + b.size() > kMaxTextLength) raise_error(kIllegalFunctionCall);
  Text out;
  out.reserve(a.size() + b.size());
  out += a;
  out += b;
  return out;
}

float to_single(int16_t value) {
  return static_cast<float>(value);
}

int16_t to_integer(float value) {
  if (std::isnan(value)) raise_error(kOverflow);
  // Round half to even without depending on the floating-point environment's rounding mode.
  double v = value;
  double low = std::floor(v);
  double frac = v - low;
  double r = low;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(low, 2.0) != 0.0)) r = low + 1.0;
  if (!(r >= -32768.0 && r <= 32767.0)) raise_error(kOverflow);
  return static_cast<int16_t>(r);
}

}  // namespace archex
