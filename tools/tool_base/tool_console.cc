/*
 * Converts host and DOS text into one displayable form, shown text, and from there into console
 * bytes or the report's code page 437. shown_host and shown_dos escape a literal '<' too, so that
 * a '<' in their output starts an escape, which escape_at then recognises. ConsoleCharset puts '?'
 * for what the terminal cannot show and so loses information, while report_text keeps it in
 * escapes that from_report turns back. Text has to pass through shown_host or shown_dos exactly
 * once before either path.
 */
#include "tools/tool_base/tool_console.h"

#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "platform/cp437.h"

namespace archex::tools {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The character encoded at the start of s and its length; length 0 when s does not start with
// well-formed UTF-8 (overlong forms and surrogates are not).
struct Decoded {
  char32_t ch = 0;
  size_t length = 0;
};

// s must not be empty. The bytes E2 82 AC give length 3: the lead leaves 2, and the next two add
// six bits each, making U+20AC.
Decoded decode_utf8(std::string_view s) {
  auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {lead, 1};
  // C0 and C1 could only start overlong forms, and F5 upward only values above 10FFFF, so they get
  // length 0, as stray continuation bytes do.
  size_t len = lead >= 0xc2 && lead <= 0xdf   ? 2
               : lead >= 0xe0 && lead <= 0xef ? 3
               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                              : 0;
  if (len == 0 || s.size() < len) return {};
  char32_t ch = lead & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xc0) != 0x80) return {};
    ch = (ch << 6) | (c & 0x3f);
  }
  // Indexed by length, the smallest value that needs that many bytes: E0 80 80 decodes to 0, below
  // 0x800, and is refused.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (ch < kLeast[len] || ch > 0x10ffff || (ch >= 0xd800 && ch <= 0xdfff)) return {};
  return {ch, len};
}

// A character a terminal acts on rather than shows, or one that reorders what is shown around it.
bool is_control(char32_t ch) {
  if (ch < 0x20 || (ch >= 0x7f && ch <= 0x9f)) return true;
  // These are the bidirectional marks, embeddings, overrides and isolates, which could make a file
  // name read as another.
  return ch == 0x061c || ch == 0x200e || ch == 0x200f || (ch >= 0x202a && ch <= 0x202e) ||
         (ch >= 0x2066 && ch <= 0x2069);
}

void append_char_escape(std::string& out, char32_t ch) {
  out += "<U+";
  // Four digits at least: 0x1B gives <U+001B>, 0x1F600 gives <U+1F600>. escape_at accepts four to
  // six, so the two must change together.
  int digits = ch > 0xfffff ? 6 : ch > 0xffff ? 5 : 4;
  for (int d = digits - 1; d >= 0; --d) out.push_back(kHex[(ch >> (4 * d)) & 0xf]);
  out.push_back('>');
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "<0x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xf]);
  out.push_back('>');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code page 437 byte of a character, when the code page has it as a printable character and
// reading the byte back gives the same character; -1 otherwise.
int report_byte(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7f) return static_cast<int>(ch);
  // The code page's upper half by character, for a binary search.
  struct Glyph {
    char32_t ch;
    uint8_t byte;
  };
  // Built once, on first use, and sorted because the code page's order is not that of the
  // characters.
  static const std::array<Glyph, 128> kByChar = [] {
    std::array<Glyph, 128> t{};
    for (int b = 0x80; b < 0x100; ++b)
      t[b - 0x80] = {platform::cp437_to_unicode(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)};
    std::sort(t.begin(), t.end(), [](const Glyph& x, const Glyph& y) { return x.ch < y.ch; });
    return t;
  }();
  auto it = std::lower_bound(kByChar.begin(), kByChar.end(), ch,
                             [](const Glyph& g, char32_t c) { return g.ch < c; });
  return it != kByChar.end() && it->ch == ch ? it->byte : -1;
}

locale_t as_locale(void* p) {
  return static_cast<locale_t>(p);
}

}  // namespace

// ---- Shown text --------------------------------------------------------------------------------

std::string shown_host(std::string_view host_text) {
  std::string out;
  out.reserve(host_text.size());
  while (!host_text.empty()) {
    Decoded d = decode_utf8(host_text);
    // Only one byte is dropped before decoding resumes, so what follows a bad byte survives: FF 41
    // gives <0xFF>A.
    if (d.length == 0) {
      append_byte_escape(out, static_cast<unsigned char>(host_text[0]));
      host_text.remove_prefix(1);
      continue;
    }
    // Without the test for '<', a file literally named <U+0041> would later be read as the letter
    // A.
    if (is_control(d.ch) || d.ch == '<') {
      append_char_escape(out, d.ch);
    } else {
      out.append(host_text.substr(0, d.length));
    }
    host_text.remove_prefix(d.length);
  }
  return out;
}

std::string shown_dos(std::string_view dos_text) {
  std::string out;
  out.reserve(dos_text.size());
  for (char c : dos_text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || b == '<') {
      append_char_escape(out, b);
    } else if (b < 0x80) {
      out.push_back(c);
    } else {
      platform::append_cp437_utf8(out, b);
    }
  }
  return out;
}

std::optional<Escape> escape_at(std::string_view text) {
  // Six is the length of the shortest escape, <0x1B>, so text[5] can be read from here on.
  if (text.size() < 6 || text[0] != '<') return std::nullopt;
  if (text.substr(1, 2) == "0x") {
    int hi = hex_value(text[3]);
    int lo = text.size() > 4 ? hex_value(text[4]) : -1;
    if (hi < 0 || lo < 0 || text[5] != '>') return std::nullopt;
    return Escape{6, static_cast<char32_t>(hi * 16 + lo), true};
  }
  if (text.substr(1, 2) != "U+") return std::nullopt;
  char32_t value = 0;
  size_t i = 3;
  // At most six digits are read, so value cannot overflow; a seventh stands where '>' is required
  // and the escape is refused.
  while (i < text.size() && i < 9 && hex_value(text[i]) >= 0)
    value = value * 16 + hex_value(text[i++]);
  size_t digits = i - 3;
  if (digits < 4 || i >= text.size() || text[i] != '>') return std::nullopt;
  if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return Escape{i + 1, value, false};
}

// ---- The console -------------------------------------------------------------------------------

const ConsoleCharset& ConsoleCharset::of_environment() {
  static const ConsoleCharset charset("");
  return charset;
}

ConsoleCharset::ConsoleCharset(const char* locale_name) {
  // A locale of our own rather than setlocale: the rest of the program keeps the C locale.
  locale_t loc = newlocale(LC_CTYPE_MASK, locale_name, static_cast<locale_t>(nullptr));
  // An unknown locale name falls back to "C". If that fails too, locale_ is null and append_char
  // gives '?' for everything beyond ASCII.
  if (loc == static_cast<locale_t>(nullptr)) {
    loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }
  locale_ = loc;
  utf8_ = loc != static_cast<locale_t>(nullptr) &&
          std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
}

ConsoleCharset::~ConsoleCharset() {
  if (as_locale(locale_) != static_cast<locale_t>(nullptr)) freelocale(as_locale(locale_));
}

size_t ConsoleCharset::append_char(std::string& out, char32_t ch) const {
  // Control characters pass here untested, so the caller has to sort them out first, as fit does.
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
    return 1;
  }
  locale_t loc = as_locale(locale_);
  if (loc == static_cast<locale_t>(nullptr)) {
    out.push_back('?');
    return 1;
  }
  // wcwidth and wcrtomb follow the calling thread's locale, so it is switched for them and put
  // back before the function returns.
  locale_t previous = uselocale(loc);
  int width = wcwidth(static_cast<wchar_t>(ch));
  bool shown = width >= 0;
  if (shown && utf8_) {
    platform::append_utf8(out, ch);
  } else if (shown) {
    char bytes[MB_LEN_MAX];
    mbstate_t state{};
    size_t n = wcrtomb(bytes, static_cast<wchar_t>(ch), &state);
    shown = n != static_cast<size_t>(-1);
    if (shown) out.append(bytes, n);
  }
  uselocale(previous);
  if (!shown) {
    out.push_back('?');
    return 1;
  }
  // This can be 0 for a combining mark or 2 for a wide East Asian character, which is why fit
  // counts columns, not characters.
  return static_cast<size_t>(width);
}

std::string ConsoleCharset::encode(std::string_view shown) const {
  // The largest size_t stands for no limit: nothing is cut and no padding is added.
  return fit(shown, static_cast<size_t>(-1));
}

std::string ConsoleCharset::fit(std::string_view shown, size_t width) const {
  std::string out;
  out.reserve(shown.size());
  size_t columns = 0;
  const bool bounded = width != static_cast<size_t>(-1);
  while (!shown.empty()) {
    // Printable ASCII other than '<' stands for itself, a column each.
    if (auto b = static_cast<unsigned char>(shown[0]); b >= 0x20 && b < 0x7f && b != '<') {
      if (bounded && columns == width) break;
      out.push_back(shown[0]);
      ++columns;
      shown.remove_prefix(1);
      continue;
    }
    std::string piece;
    size_t piece_columns = 1;
    size_t length;
    // Tried before decoding, since '<' is valid UTF-8 by itself. An escape takes one column
    // whatever its length.
    if (std::optional<Escape> e = escape_at(shown)) {
      piece = !e->is_byte && e->value == '<' ? "<" : "?";
      length = e->length;
    } else if (Decoded d = decode_utf8(shown); d.length == 0 || is_control(d.ch)) {
      piece = "?";  // raw bytes that did not come as shown text: never passed on as they are
      length = d.length == 0 ? 1 : d.length;
    } else {
      piece_columns = append_char(piece, d.ch);
      length = d.length;
    }
    // A piece goes in whole or not at all. With width 5, four columns used and a two-column
    // character next, the loop stops and one space fills the field.
    if (bounded && columns + piece_columns > width) break;
    out += piece;
    columns += piece_columns;
    shown.remove_prefix(length);
  }
  if (bounded && columns < width) out.append(width - columns, ' ');
  return out;
}

std::string ConsoleCharset::encode_dos(std::string_view dos_text) const {
  std::string out;
  out.reserve(dos_text.size());
  while (!dos_text.empty()) {
    // shown_dos would escape CR and LF, so only the stretches between line ends are encoded and
    // the line ends are copied as they stand.
    size_t end = dos_text.find_first_of("\r\n");
    if (end == std::string_view::npos) end = dos_text.size();
    out += encode(shown_dos(dos_text.substr(0, end)));
    while (end < dos_text.size() && (dos_text[end] == '\r' || dos_text[end] == '\n'))
      out.push_back(dos_text[end++]);
    dos_text.remove_prefix(end);
  }
  return out;
}

void console_line(std::FILE* out, std::string_view shown) {
  std::string line = ConsoleCharset::of_environment().encode(shown);
  // Added after encoding, which would turn both characters into '?'.
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), out);
}

// ---- The report --------------------------------------------------------------------------------

std::string report_text(std::string_view shown) {
  std::string out;
  out.reserve(shown.size());
  while (!shown.empty()) {
    if (auto b = static_cast<unsigned char>(shown[0]); b >= 0x20 && b < 0x7f && b != '<') {
      out.push_back(shown[0]);
      shown.remove_prefix(1);
      continue;
    }
    if (std::optional<Escape> e = escape_at(shown)) {
      out.append(shown.substr(0, e->length));
      shown.remove_prefix(e->length);
      continue;
    }
    Decoded d = decode_utf8(shown);
    if (d.length == 0) {
      append_byte_escape(out, static_cast<unsigned char>(shown[0]));
      shown.remove_prefix(1);
      continue;
    }
    int b = is_control(d.ch) ? -1 : report_byte(d.ch);
    // A character outside the code page keeps its value as an escape: U+20AC becomes <U+20AC>,
    // while U+00E9 becomes the byte 0x82.
    if (b < 0) {
      append_char_escape(out, d.ch);
    } else {
      out.push_back(static_cast<char>(b));
    }
    shown.remove_prefix(d.length);
  }
  return out;
}

std::string from_report(std::string_view report) {
  std::string out;
  out.reserve(report.size());
  while (!report.empty()) {
    if (std::optional<Escape> e = escape_at(report)) {
      // A byte escape gives back the raw byte, so a host name that was not valid UTF-8 is restored
      // as it was.
      if (e->is_byte) {
        out.push_back(static_cast<char>(e->value));
      } else {
        platform::append_utf8(out, e->value);
      }
      report.remove_prefix(e->length);
      continue;
    }
    auto b = static_cast<unsigned char>(report[0]);
    if (b < 0x80) {
      out.push_back(report[0]);
    } else {
      platform::append_cp437_utf8(out, b);
    }
    report.remove_prefix(1);
  }
  return out;
}

}  // namespace archex::tools
