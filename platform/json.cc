/*
 * Writes JSON text, reads the top level of a JSON object back, and turns host path bytes into a
 * UTF-8 form that can be undone. The quoting, the validity check and the path escape all rely on
 * utf8_length to judge a sequence. JsonObject gathers its members in body_ without the braces,
 * which str adds round a copy. JsonReader moves one position, i_, forward through the text; a
 * failed step is not rewound but ends the whole read with nullopt.
 */
#include "platform/json.h"

#include <cctype>
#include <cstdio>

#include "platform/cp437.h"

namespace archex::platform {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t utf8_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 110 means 2 bytes, 1110 means 3, 11110 means
  // 4. A continuation byte, or 0xF8 and above, gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The mask drops the length bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. E2 82 AC starts as
  // 2, becomes 0x82 and ends as 0x20AC.
  uint32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by length and holds the smallest value that needs it. C0 80 decodes to 0,
  // below 0x80, and is refused.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    size_t len = utf8_length(utf8, i);
    if (len == 0) {
      // Only one byte is passed over, so the scan can pick up valid text right after it. A cut-off
      // E2 82 at the end gives two replacement characters.
      out += "\\ufffd";
      ++i;
      continue;
    }
    char c = utf8[i];
    if (len > 1) {
      out.append(utf8.substr(i, len));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // Six characters and the closing NUL take 7 of the 8 bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string escape_host_bytes(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < path.size();) {
    size_t len = utf8_length(path, i);
    // The percent sign is escaped too, as %25; otherwise a name that really holds %41 would come
    // back as A. A byte 0xFF becomes %FF.
    if (len > 0 && path[i] != '%') {
      out.append(path.substr(i, len));
      i += len;
      continue;
    }
    auto byte = static_cast<unsigned char>(path[i++]);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

std::string unescape_host_bytes(std::string_view escaped) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Both digits must be present and in upper case, as escape_host_bytes writes them. %FF gives
    // 15 * 16 + 15 = 255, while the sign in 100% has no digits after it and stays as it is.
    if (escaped[i] == '%' && i + 2 < escaped.size() && hex(escaped[i + 1]) >= 0 &&
        hex(escaped[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(escaped[i + 1]) * 16 + hex(escaped[i + 2])));
      i += 2;
    } else {
      out.push_back(escaped[i]);
    }
  }
  return out;
}

// The values must already be JSON: they are joined as they stand, with no quoting. No values give
// [].
std::string json_array(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += values[i];
  }
  out.push_back(']');
  return out;
}

void JsonObject::key(std::string_view k) {
  // An added member always leaves text in body_, so an empty body_ means this is the first and
  // needs no comma.
  if (!body_.empty()) body_.push_back(',');
  body_ += json_string(k);
  body_.push_back(':');
}

JsonObject& JsonObject::text(std::string_view k, std::string_view utf8) {
  key(k);
  body_ += json_string(utf8);
  return *this;
}

JsonObject& JsonObject::number(std::string_view k, uint64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::dos(std::string_view k, std::string_view cp437) {
  return text(k, cp437_to_utf8(cp437));
}

JsonObject& JsonObject::host(std::string_view k, std::string_view path) {
  text(k, path);
  // The text field has lost the invalid bytes to replacement characters, so a second field keeps
  // them in escaped form. For the key path it is named path_bytes.
  if (!is_valid_utf8(path)) text(std::string(k) + "_bytes", escape_host_bytes(path));
  return *this;
}

// The value goes in unchecked, so the caller must pass one complete JSON value.
JsonObject& JsonObject::raw(std::string_view k, std::string_view json) {
  key(k);
  body_.append(json);
  return *this;
}

std::string JsonObject::str() const {
  return "{" + body_ + "}";
}

namespace {

// A reader of the JSON written above (and of any well-formed JSON): enough to take the top-level
// fields of an object apart.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : t_(text) {}

  // String values are stored decoded, others as their source text: {"a": [1, 2], "b": "x"} gives
  // [1, 2] for a and x for b. The result does not tell the string "true" from the bare word true.
  std::optional<JsonFields> object() {
    JsonFields fields;
    if (!take('{')) return std::nullopt;
    if (take('}')) return end(fields);
    do {
      std::optional<std::string> key = string();
      if (!key || !take(':')) return std::nullopt;
      // Blanks are skipped before start is noted, so that stored source text does not begin with
      // them.
      skip_blanks();
      size_t start = i_;
      if (peek() == '"') {
        std::optional<std::string> value = string();
        if (!value) return std::nullopt;
        fields[*key] = *value;
      } else {
        if (!value()) return std::nullopt;
        fields[*key] = std::string(t_.substr(start, i_ - start));
      }
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return end(fields);
  }

 private:
  std::optional<JsonFields> end(JsonFields& fields) {
    skip_blanks();
    // Anything but blanks after the closing brace fails the read.
    if (i_ != t_.size()) return std::nullopt;
    return std::move(fields);
  }
  void skip_blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n'))
      ++i_;
  }
  char peek() { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool take(char c) {
    skip_blanks();
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Any value, passed over.
  bool value() {
    skip_blanks();
    char c = peek();
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      // An empty container is dealt with first, because the loop below demands at least one item.
      if (take(close)) return true;
      do {
        if (c == '{' && (!string() || !take(':'))) return false;
        if (!value()) return false;
      } while (take(','));
      return take(close);
    }
    size_t start = i_;
    // Numbers, true, false and null are passed over as one run of characters; what the run spells
    // is not checked.
    while (i_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' ||
                              t_[i_] == '+' || t_[i_] == '.'))
      ++i_;
    return i_ > start;
  }
  uint32_t hex4() {
    // 0xFFFFFFFF can stand for failure because four digits reach 0xFFFF at most.
    if (i_ + 4 > t_.size()) return 0xFFFFFFFF;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[i_++];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return 0xFFFFFFFF;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      char e = t_[i_++];
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp == 0xFFFFFFFF) return std::nullopt;
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < t_.size() && t_[i_] == '\\' &&
              t_[i_ + 1] == 'u') {
            i_ += 2;
            uint32_t low = hex4();
            // The test also catches the failure value of hex4, which lies above 0xDFFF.
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Half of a pair on its own is no character, so the replacement character takes its
            // place.
            cp = 0xFFFD;
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          // The quote, the backslash and the slash stand for themselves, as does any other
          // character without a case above.
          out.push_back(e);
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

std::optional<JsonFields> read_json_object(std::string_view text) {
  return JsonReader(text).object();
}

}  // namespace archex::platform
