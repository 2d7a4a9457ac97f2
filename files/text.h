// Texts and the helpers the driver builds command lines and cuts names with. A Text is a byte
// string of 0 to 32767 bytes in the PC's code page; texts are values. Assignment and comparison
// are std::string's own: its comparison is byte by byte as unsigned values (char_traits<char>),
// the shorter text being the smaller when all its bytes are equal.
//
// Every helper raises its RuntimeError (5, 6) through raise_error. When memory runs out while a
// text is made, std::bad_alloc goes up to the step engine, which raises 14 for the step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace archex {

using Text = std::string;

// The longest text.
inline constexpr size_t kMaxTextLength = 32767;

// The 1-based position of the first occurrence of pattern in text, searching from position 1;
// 0 when there is none or text is empty; 1 for an empty pattern in a text that is not empty.
int16_t find_text(const Text& text, const Text& pattern);

// The first count bytes of text (all of it when count is at least its length). 5 for a
// negative count.
Text left_part(const Text& text, int16_t count);

// The text of the one byte code. 5 for a code outside 0 to 255.
Text char_of(int16_t code);

// a followed by b. 5 when the result would be longer than 32767 bytes.
Text concat(const Text& a, const Text& b);

// Integer to single: exact.
float to_single(int16_t value);

// Single to integer: rounded to the nearest integer, halves to the even one (2.5 -> 2,
// 3.5 -> 4, -0.5 -> 0). 6 when the rounded value lies outside -32768 to 32767 (or is not a
// number).
int16_t to_integer(float value);

}  // namespace archex
