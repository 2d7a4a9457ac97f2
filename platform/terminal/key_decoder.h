// Terminal input to PC keys: the byte sequences of the terminals users run become keys in BIOS
// form. xterm, VTE (GNOME Terminal and the like), konsole, tmux and screen: cursor and editing
// keys as CSI X, SS3 X, CSI n ~, with Shift, Ctrl and Alt as CSI 1;m X and CSI n;m ~ (and the
// older CSI m X and SS3 m X); rxvt and rxvt-unicode: SS3 a-d for Ctrl with the arrows, CSI a-d
// for Shift with them, CSI n ^ / $ / @ for Ctrl / Shift / both with the editing and function
// keys, ESC before a sequence for Alt; the Linux console: CSI [ A-E for F1-F5 and F13-F20 for
// Shift-F3 to Shift-F10; everywhere Shift-Tab, and Alt+key as an ESC prefix; UTF-8 characters that
// code page 437 holds become their byte; plain ASCII gets the scan code of its key on a US
// keyboard.
//
// Three chords stand for the keys a terminal cannot send, and become handler events:
//   Ctrl+Alt+C (ESC 0x03)  Break        Ctrl+Alt+S (ESC 0x13)  Pause
//   Ctrl+Alt+P (ESC 0x10)  Ctrl+PrtSc
// (the Pause key itself too, where the terminal reports it: CSI 57362 u). Alt with a control key
// comes from xterm's default as the control byte with the eighth bit set (0x83 for Ctrl+Alt+C),
// raw or UTF-8 encoded (c2 83), and is read as ESC before the byte. A lone ESC is the Esc key
// once no further byte has come within kEscTimeout.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/keyboard.h"

namespace archex::platform {

// One decoded input: a key, or (event != 0) a KeyEvent the keyboard handler records.
struct DecodedInput {
  Key key;
  unsigned event = 0;
  bool operator==(const DecodedInput&) const = default;
};

class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscTimeout{40};

  // Takes bytes as they came from the terminal; appends every complete key or event to out. An
  // unfinished sequence at the end is held for the next call. With sources, the bytes each
  // input came from are appended there, one entry per entry of out.
  void feed(std::string_view bytes, std::vector<DecodedInput>& out,
            std::vector<std::string>* sources = nullptr);
  // Whether bytes are held waiting for the rest of a sequence.
  bool pending() const { return !held_.empty(); }
  // No more bytes came in time: what is held is taken as it stands (a lone ESC is Esc; an
  // unfinished sequence after ESC is Esc followed by its bytes as typed).
  void expire(std::vector<DecodedInput>& out, std::vector<std::string>* sources = nullptr);
  // Forgets what is held.
  void reset() { held_.clear(); }

 private:
  // Decodes one input at the start of buf: bytes used, or 0 when buf holds only its beginning.
  // extra_mods (the decoder's Shift, Alt, Ctrl bits) are added to a cursor or function key.
  size_t decode_one(std::string_view buf, std::vector<DecodedInput>& out, int extra_mods = 0) const;

  std::string held_;
};

// The key of one plain byte typed at the terminal (control bytes, ASCII, DEL).
Key key_of_byte(uint8_t b);

}  // namespace archex::platform
