// What the stand-in outside programs write for a person to read, in one place: their console lines
// (a terminal and a redirected standard output alike) and SCAN's report.
//
// Lines are built as shown text: UTF-8 in which everything a terminal could act on, or a reader be
// fooled by, stands in its escaped form. Escaped are the control characters (C0, DEL and C1), the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), bytes that
// are not UTF-8, and '<' itself, which opens an escape:
//   <U+XXXX>   a character, by its code point (4 to 6 upper-case hex digits): "EVIL<U+202E>TXT"
//   <0xNN>     a byte that is not part of UTF-8 text: "BAD<0xFF>.TXT"
// Every name from outside (an archive's entries, host names, DOS paths a user typed) becomes shown
// text through shown_host or shown_dos; the programs' own ASCII words need neither. Decoding every
// escape gives back the name exactly, so a name stays findable.
//
// Shown text then takes its final form here:
//   console  in the locale's encoding (LC_ALL, LC_CTYPE, LANG: UTF-8 where it says so), lines
//            ended by CR LF as DOS programs end them; an escaped character, and one the locale
//            cannot show, shows as '?'
//   report   code page 437 throughout; a character without a code page 437 spelling keeps the
//            escaped form
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace archex::tools {

// ---- Shown text --------------------------------------------------------------------------------

// Host text (UTF-8; any bytes) as shown text.
std::string shown_host(std::string_view host_text);

// DOS text (code page 437) as shown text: each byte of 128 and above as the character the code
// page means (0x9B is the cent sign, never a control); the control bytes below 32 and 127 escaped.
std::string shown_dos(std::string_view dos_text);

// The escape at the start of text, when one stands there: its length in bytes and what it stands
// for (a character, or with is_byte a raw byte).
struct Escape {
  size_t length = 0;
  char32_t value = 0;
  bool is_byte = false;
};
std::optional<Escape> escape_at(std::string_view text);

// ---- The console -------------------------------------------------------------------------------

// The character encoding of a locale, as the console writes in it.
class ConsoleCharset {
 public:
  // The locale the environment names; the C locale (ASCII) when it names none that is installed.
  static const ConsoleCharset& of_environment();
  // The locale of that name ("C.UTF-8", "C"), or the C locale when it is not installed.
  explicit ConsoleCharset(const char* locale_name);
  ~ConsoleCharset();
  ConsoleCharset(const ConsoleCharset&) = delete;
  ConsoleCharset& operator=(const ConsoleCharset&) = delete;

  bool utf8() const { return utf8_; }

  // Shown text as the console writes it: no control byte, no bidirectional control.
  std::string encode(std::string_view shown) const;
  // The same cut to at most width columns, then padded with blanks to width.
  std::string fit(std::string_view shown, size_t width) const;
  // DOS text as a DOS program writes it to the console: CR and LF as they are, every other
  // control as '?', the code page's characters in this encoding.
  std::string encode_dos(std::string_view dos_text) const;

 private:
  // Appends one character (not escaped, not a control) and gives the columns it takes.
  size_t append_char(std::string& out, char32_t ch) const;

  void* locale_;  // the locale_t, kept out of this header
  bool utf8_;
};

// A line of shown text on a console stream, in the environment's encoding, ended by CR LF.
void console_line(std::FILE* out, std::string_view shown);

// ---- The report --------------------------------------------------------------------------------

// Shown text as a report line holds it: code page 437, escapes kept, every character the code page
// has (other than its control bytes) as its byte, every other one escaped.
std::string report_text(std::string_view shown);

// The way back, for whoever looks a name up: report text read as the host text it was shown from
// (code page 437 bytes as their characters in UTF-8, every escape as what it stands for).
std::string from_report(std::string_view report);

}  // namespace archex::tools
