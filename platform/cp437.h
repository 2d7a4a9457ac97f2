// Code page 437, the PC's text code page, and Unicode: every byte's glyph as the terminal shows
// it, and the way back for characters typed at a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <string>

namespace archex::platform {

// The glyph of a byte as display memory shows it (0 shows as a blank).
char32_t cp437_to_unicode(uint8_t byte);

// The same glyph as UTF-8 bytes appended to out.
void append_cp437_utf8(std::string& out, uint8_t byte);

// The byte whose glyph is the character, or -1 when code page 437 has none. Printable ASCII maps
// to itself; the glyphs of the control bytes map to those bytes.
int unicode_to_cp437(char32_t ch);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t ch);

}  // namespace archex::platform
