#include "tools/zipcodec/zip_names.h"

#include <cstdint>

#include "platform/cp437.h"

namespace archex::zipcodec {

namespace {

// The length of the well-formed UTF-8 sequence at the start of s that encodes a character other
// than a C1 control (U+0080 to U+009F: a terminal takes U+009B as the start of an escape
// sequence); 0 when there is none.
size_t printable_sequence(std::string_view s) {
  unsigned char lead = static_cast<unsigned char>(s[0]);
  size_t len = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (len == 0 || lead > 0xf4 || s.size() < len) return 0;
  uint32_t cp = lead & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return cp <= 0x9f ? 0 : len;
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    size_t len = 1;
    if (static_cast<unsigned char>(s[0]) >= 0x80) {
      len = printable_sequence(s);
      if (len == 0) return false;
    }
    s.remove_prefix(len);
  }
  return true;
}

}  // namespace

std::string host_name(std::string_view stored, bool utf8_flag) {
  if (utf8_flag && valid_utf8(stored)) return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  for (char c : stored) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      platform::append_cp437_utf8(out, u);
    }
  }
  return out;
}

}  // namespace archex::zipcodec
