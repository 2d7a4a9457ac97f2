// The line editor: input_line shows a prompt and lets the user edit one line of up to 255 bytes
// at the keyboard (or takes it from a redirected standard input through the same rules), echoing
// it on the screen. Keys come in BIOS form and act by the editing table below (classify_key).
#pragma once

#include <string>
#include <string_view>

#include "console/screen.h"
#include "platform/terminal/keyboard.h"

namespace archex {

// What a key does in the line editor.
enum class EditAction {
  kType,         // the key's byte enters the line
  kEnter,        // ends the editing
  kBackspace,    // removes the byte before the edit position (at 0: the byte at it)
  kDelete,       // removes the byte at the edit position
  kLeft,         // back one byte
  kRight,        // forward one byte; at the end appends a blank
  kHome,         // to position 0
  kEnd,          // to the end of the line
  kWordLeft,     // to the start of the word before the edit position
  kWordRight,    // to the start of the next word
  kKillToEnd,    // removes everything from the edit position on
  kClear,        // empties the line
  kInsert,       // switches insert mode
  kTab,          // blanks up to the next position that is a multiple of 8
  kBreak,        // Break termination, from the end of the line (Ctrl-C and the Break code)
  kKeyLabels,    // switches the key label line (Ctrl-T)
  kIgnoreCtrlJ,  // nothing, but insert mode goes off
  kIgnore,       // nothing at all
  kBell,         // the bell sounds; nothing else
};

// The action of a key, by its character byte or, for an extended key, its scan code.
EditAction classify_key(platform::Key key);

// Bit of the flags word: no line end after Enter.
inline constexpr int kNoLineEnd = 2;

// Writes the prompt at the cursor (no fit test, no line end), edits a line until Enter, takes a
// line end unless flags has kNoLineEnd, and returns the line: whole for fixed_length 0, else cut
// or padded with blanks to fixed_length. Ctrl-C and the Break code end the program with the Break
// termination of program; its Break poll runs while the editor waits for a key. Raises 62 when a
// redirected standard input ends before a carriage return.
std::string input_line(Console& console, Program& program, std::string_view prompt,
                       int fixed_length, int flags);

}  // namespace archex
