#include "platform/terminal/key_decoder.h"

#include <cstdint>

#include "platform/cp437.h"

namespace archex::platform {
namespace {

constexpr uint8_t kEsc = 0x1B;

// The scan code of the key that types an ASCII character on a US keyboard (0 for none).
uint8_t us_scan(uint8_t ch) {
  static constexpr char kRow1[] = "1234567890-=";       // 0x02..0x0D
  static constexpr char kRow1Shift[] = "!@#$%^&*()_+";  // 0x02..0x0D
  static constexpr char kRow2[] = "qwertyuiop[]";       // 0x10..0x1B
  static constexpr char kRow2Shift[] = "QWERTYUIOP{}";
  static constexpr char kRow3[] = "asdfghjkl;'`";  // 0x1E..0x29
  static constexpr char kRow3Shift[] = "ASDFGHJKL:\"~";
  static constexpr char kRow4[] = "zxcvbnm,./";  // 0x2C..0x35
  static constexpr char kRow4Shift[] = "ZXCVBNM<>?";
  struct Row {
    const char* plain;
    const char* shifted;
    uint8_t first;
  };
  static constexpr Row kRows[] = {{kRow1, kRow1Shift, 0x02},
                                  {kRow2, kRow2Shift, 0x10},
                                  {kRow3, kRow3Shift, 0x1E},
                                  {kRow4, kRow4Shift, 0x2C}};
  if (ch == ' ') return 0x39;
  if (ch == '\\' || ch == '|') return 0x2B;
  for (const Row& row : kRows) {
    for (int i = 0; row.plain[i]; ++i)
      if (static_cast<uint8_t>(row.plain[i]) == ch || static_cast<uint8_t>(row.shifted[i]) == ch)
        return static_cast<uint8_t>(row.first + i);
  }
  return 0;
}

// ---- Extended keys with modifiers --------------------------------------------------------------

enum Mod { kShift = 1, kAlt = 2, kCtrl = 4 };

// The cursor and editing keys: plain, Ctrl and Alt scan codes (Shift gives the plain one).
struct EditingKey {
  uint8_t plain, ctrl, alt;
};
constexpr EditingKey kHomeKeys{0x47, 0x77, 0x97};
constexpr EditingKey kUpKeys{0x48, 0x8D, 0x98};
constexpr EditingKey kPgUpKeys{0x49, 0x84, 0x99};
constexpr EditingKey kLeftKeys{0x4B, 0x73, 0x9B};
constexpr EditingKey kRightKeys{0x4D, 0x74, 0x9D};
constexpr EditingKey kEndKeys{0x4F, 0x75, 0x9F};
constexpr EditingKey kDownKeys{0x50, 0x91, 0xA0};
constexpr EditingKey kPgDnKeys{0x51, 0x76, 0xA1};
constexpr EditingKey kInsKeys{0x52, 0x92, 0xA2};
constexpr EditingKey kDelKeys{0x53, 0x93, 0xA3};

Key editing(const EditingKey& k, int mods) {
  if (mods & kAlt) return Key{0, k.alt};
  if (mods & kCtrl) return Key{0, k.ctrl};
  return Key{0, k.plain};
}

// Function key n (1..12) with modifiers.
Key function_key(int n, int mods) {
  if (n <= 10) {
    uint8_t i = static_cast<uint8_t>(n - 1);
    if (mods & kAlt) return Key{0, static_cast<uint8_t>(scan::kAltF1 + i)};
    if (mods & kCtrl) return Key{0, static_cast<uint8_t>(scan::kCtrlF1 + i)};
    if (mods & kShift) return Key{0, static_cast<uint8_t>(scan::kShiftF1 + i)};
    return Key{0, static_cast<uint8_t>(scan::kF1 + i)};
  }
  uint8_t i = static_cast<uint8_t>(n - 11);
  if (mods & kAlt) return Key{0, static_cast<uint8_t>(scan::kAltF11 + i)};
  if (mods & kCtrl) return Key{0, static_cast<uint8_t>(scan::kCtrlF11 + i)};
  if (mods & kShift) return Key{0, static_cast<uint8_t>(scan::kShiftF11 + i)};
  return Key{0, static_cast<uint8_t>(scan::kF11 + i)};
}

// CSI n ~ (and n ; m ~): the VT220 numbers of the editing and function keys.
bool tilde_key(int n, int mods, Key& key) {
  // 1-8: the editing keys (Home is 1 or 7, End 4 or 8, by terminal).
  static constexpr const EditingKey* kEditing[9] = {nullptr,    &kHomeKeys, &kInsKeys,
                                                    &kDelKeys,  &kEndKeys,  &kPgUpKeys,
                                                    &kPgDnKeys, &kHomeKeys, &kEndKeys};
  // 11-24: F1-F12, with the gaps of the numbering; 25-34: F13-F20, which the Linux console's
  // default keymap sends for Shift-F3 to Shift-F10.
  static constexpr int kFunction[35] = {0, 0, 0, 0,  0, 0,  0,  0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 6,
                                        7, 8, 9, 10, 0, 11, 12, 3, 4, 0, 5, 6, 0, 7, 8, 9, 10};
  if (n >= 1 && n <= 8) {
    key = editing(*kEditing[n], mods);
    return true;
  }
  if (n >= 11 && n <= 34 && kFunction[n] != 0) {
    key = function_key(kFunction[n], n >= 25 ? mods | kShift : mods);
    return true;
  }
  return false;
}

// The final byte of CSI 1;m X and SS3 X: arrows, Home, End and F1-F4.
bool letter_key(char final, int mods, Key& key) {
  switch (final) {
    case 'A':
      key = editing(kUpKeys, mods);
      return true;
    case 'B':
      key = editing(kDownKeys, mods);
      return true;
    case 'C':
      key = editing(kRightKeys, mods);
      return true;
    case 'D':
      key = editing(kLeftKeys, mods);
      return true;
    case 'H':
      key = editing(kHomeKeys, mods);
      return true;
    case 'F':
      key = editing(kEndKeys, mods);
      return true;
    case 'P':
      key = function_key(1, mods);
      return true;
    case 'Q':
      key = function_key(2, mods);
      return true;
    case 'R':
      key = function_key(3, mods);
      return true;
    case 'S':
      key = function_key(4, mods);
      return true;
    default:
      return false;
  }
}

// Alt with a typed character, as the BIOS reports it.
bool alt_key(uint8_t ch, Key& key) {
  uint8_t s = us_scan(ch);
  if (ch == ' ') {
    key = Key{' ', 0x39};
    return true;
  }
  if (s == 0) return false;
  if (s >= 0x02 && s <= 0x0D) s = static_cast<uint8_t>(s + 0x76);  // Alt-1..Alt-0, -, =
  key = Key{0, s};
  return true;
}

// Alt with a key that types a control byte or DEL: the chords, Alt with Backspace, Enter or Tab,
// and nothing for the other Ctrl+Alt keys, which the BIOS has no code for. False for ESC, whose
// forms the caller tells apart.
bool alt_control(uint8_t b, std::vector<DecodedInput>& out) {
  switch (b) {
    case 0x03:
      out.push_back(DecodedInput{Key{}, kEventBreak});
      return true;
    case 0x13:
      out.push_back(DecodedInput{Key{}, kEventPause});
      return true;
    case 0x10:
      out.push_back(DecodedInput{Key{}, kEventPrintScreen});
      return true;
    case 0x7F:
    case 0x08:
      out.push_back(DecodedInput{Key{0, 0x0E}, 0});  // Alt-Backspace
      return true;
    case 0x0D:
      out.push_back(DecodedInput{Key{0, 0x1C}, 0});  // Alt-Enter
      return true;
    case 0x09:
      out.push_back(DecodedInput{Key{0, 0xA5}, 0});  // Alt-Tab
      return true;
    case kEsc:
      return false;
    default:
      return b < 0x20;
  }
}

// The eighth bit as Alt, as xterm sends Alt by default (eightBitInput): Alt with a control key is
// a C1 byte, 0x80 to 0x9F, raw or (in a UTF-8 locale) as its two-byte character. Nobody types
// those as characters. Alt with a printable key gives a Latin-1 letter, which users do type, and
// stays that letter.
bool meta_control(char32_t c) {
  return c >= 0x80 && c <= 0x9F;
}

int utf8_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

Key key_of_byte(uint8_t b) {
  switch (b) {
    case 0x00:
      return Key{0, scan::kCtrl2};  // Ctrl-2 / Ctrl-Space
    case 0x08:
      return Key{8, 0x23};  // Ctrl-H
    case 0x09:
      return Key{9, 0x0F};  // Tab
    case 0x0A:
      return Key{10, 0x24};  // Ctrl-J
    case 0x0D:
      return Key{13, 0x1C};  // Enter
    case 0x1B:
      return Key{kEsc, 0x01};  // Esc
    case 0x1C:
      return Key{0x1C, 0x2B};  // Ctrl-backslash
    case 0x1D:
      return Key{0x1D, 0x1B};  // Ctrl-]
    case 0x1E:
      return Key{0x1E, 0x07};  // Ctrl-^
    case 0x1F:
      return Key{0x1F, 0x0C};  // Ctrl-_
    case 0x7F:
      return Key{8, 0x0E};  // the Backspace key
    default:
      break;
  }
  if (b < 0x20) return Key{b, us_scan(static_cast<uint8_t>('a' + b - 1))};  // Ctrl-letter
  return Key{b, us_scan(b)};
}

// ---- Decoding ----------------------------------------------------------------------------------

size_t KeyDecoder::decode_one(std::string_view buf, std::vector<DecodedInput>& out,
                              int extra_mods) const {
  auto at = [&](size_t i) { return static_cast<uint8_t>(buf[i]); };
  auto emit = [&](Key k) { out.push_back(DecodedInput{k, 0}); };
  uint8_t b0 = at(0);

  if (b0 >= 0x80) {
    if (meta_control(b0)) {
      alt_control(static_cast<uint8_t>(b0 & 0x7F), out);
      return 1;
    }
    int len = utf8_length(b0);
    if (len == 0) return 1;  // not the start of a character: dropped
    if (buf.size() < static_cast<size_t>(len)) {
      for (size_t i = 1; i < buf.size(); ++i)
        if ((at(i) & 0xC0) != 0x80) return i;  // broken: dropped
      return 0;
    }
    char32_t cp = b0 & (0xFF >> (len + 1));
    for (int i = 1; i < len; ++i) {
      if ((at(static_cast<size_t>(i)) & 0xC0) != 0x80) return static_cast<size_t>(i);
      cp = (cp << 6) | (at(static_cast<size_t>(i)) & 0x3F);
    }
    if (meta_control(cp)) {
      alt_control(static_cast<uint8_t>(cp & 0x7F), out);
      return static_cast<size_t>(len);
    }
    int byte = unicode_to_cp437(cp);
    if (byte > 0) emit(Key{static_cast<uint8_t>(byte), 0});
    return static_cast<size_t>(len);
  }
  if (b0 != kEsc) {
    emit(key_of_byte(b0));
    return 1;
  }

  // ESC: a sequence, an Alt chord, or the Esc key.
  if (buf.size() < 2) return 0;
  uint8_t b1 = at(1);
  if (alt_control(b1, out)) return 2;
  switch (b1) {
    case kEsc: {
      // Alt with a cursor or function key, as rxvt and the Linux console send it: ESC before the
      // key's own sequence.
      if (extra_mods == 0 && buf.size() < 3) return 0;  // which of the two, the next byte says
      if (extra_mods == 0 && (buf[2] == '[' || buf[2] == 'O')) {
        std::vector<DecodedInput> inner;
        size_t used = decode_one(buf.substr(1), inner, kAlt);
        if (used == 0) return 0;
        if (inner.size() == 1 && inner[0].event == 0 && inner[0].key.ch == 0) {
          out.push_back(inner[0]);
          return used + 1;
        }
      }
      emit(key_of_byte(kEsc));
      return 1;  // Esc, and the second ESC starts anew
    }
    default:
      break;
  }
  if (b1 == '[' || b1 == 'O') {
    // CSI or SS3: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final byte 0x40-0x7E.
    size_t i = 2;
    if (b1 == '[' && buf.size() > 2 && buf[2] == '[') {  // Linux console F1-F5: CSI [ A..E
      if (buf.size() < 4) return 0;
      char f = buf[3];
      if (f >= 'A' && f <= 'E') emit(function_key(f - 'A' + 1, extra_mods));
      return 4;
    }
    std::string params;
    auto digits_only = [&params] {
      return !params.empty() && params.find_first_not_of("0123456789") == std::string::npos;
    };
    while (i < buf.size() && at(i) >= 0x20 && at(i) <= 0x3F) {
      // rxvt ends its Shift forms with '$' (CSI 5 $ for Shift-PgUp), a byte that elsewhere
      // only comes between parameters and a final byte.
      if (b1 == '[' && buf[i] == '$' && digits_only()) break;
      params.push_back(buf[i++]);
    }
    if (i >= buf.size()) return 0;
    uint8_t final = at(i);
    bool final_byte = (final >= 0x40 && final <= 0x7E) || final == '$';
    if (!final_byte) return i;  // broken: dropped up to here
    size_t used = i + 1;
    int n1 = 0, n2 = 0;
    bool second = false;
    bool plain_digits = true;
    for (char ch : params) {
      if (ch == ';') {
        if (second) plain_digits = false;
        second = true;
      } else if (ch >= '0' && ch <= '9') {
        // A number past every key's code stops growing, so that no run of digits overflows.
        int& n = second ? n2 : n1;
        if (n < 1000000) n = n * 10 + (ch - '0');
      } else {
        plain_digits = false;
      }
    }
    if (!plain_digits) return used;  // a private or unknown sequence: dropped
    int mods = (second && n2 > 1 ? n2 - 1 : 0) | extra_mods;
    Key key;
    if (b1 == 'O') {
      // rxvt: SS3 a-d are Ctrl with the arrows.
      if (final >= 'a' && final <= 'd' && params.empty()) {
        if (letter_key(static_cast<char>(final - 'a' + 'A'), kCtrl | extra_mods, key)) emit(key);
        return used;
      }
      if (letter_key(static_cast<char>(final), n1 > 1 ? (n1 - 1) | extra_mods : mods, key))
        emit(key);
      return used;
    }
    if (final == '~' || final == '^' || final == '$' || final == '@') {
      // rxvt marks Ctrl with '^', Shift with '$' and both with '@' in place of '~'.
      int marked = final == '^' ? kCtrl : final == '$' ? kShift : final == '@' ? kCtrl | kShift : 0;
      if (tilde_key(n1, mods | marked, key)) emit(key);
    } else if (final >= 'a' && final <= 'd' && params.empty()) {
      // rxvt: CSI a-d are Shift with the arrows.
      if (letter_key(static_cast<char>(final - 'a' + 'A'), kShift | extra_mods, key)) emit(key);
    } else if (final == 'Z') {
      emit(Key{0, scan::kShiftTab});
    } else if (final == 'u') {
      if (n1 == 57362) out.push_back(DecodedInput{Key{}, kEventPause});  // the Pause key
    } else if (n1 <= 1 && letter_key(static_cast<char>(final), mods, key)) {
      emit(key);
    } else if (!second && n1 > 1 && n1 <= 16 && final >= 'A' && final <= 'H' &&
               letter_key(static_cast<char>(final), (n1 - 1) | extra_mods, key)) {
      emit(key);  // the older form with the modifier alone: CSI 5 D for Ctrl-Left
    }
    return used;
  }
  Key key;
  if (b1 < 0x80 && alt_key(b1, key)) {
    emit(key);
    return 2;
  }
  emit(key_of_byte(kEsc));  // Esc, then the byte on its own
  return 1;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<DecodedInput>& out,
                      std::vector<std::string>* sources) {
  held_.append(bytes);
  size_t pos = 0;
  while (pos < held_.size()) {
    size_t before = out.size();
    size_t used = decode_one(std::string_view(held_).substr(pos), out);
    if (used == 0) break;
    if (sources) {
      for (size_t i = before; i < out.size(); ++i)
        sources->push_back(i == before ? held_.substr(pos, used) : std::string());
    }
    pos += used;
  }
  held_.erase(0, pos);
}

void KeyDecoder::expire(std::vector<DecodedInput>& out, std::vector<std::string>* sources) {
  if (held_.empty()) return;
  std::string rest = std::move(held_);
  held_.clear();
  if (static_cast<uint8_t>(rest[0]) == kEsc) {
    out.push_back(DecodedInput{key_of_byte(kEsc), 0});
    if (sources) sources->push_back(std::string(1, static_cast<char>(kEsc)));
    rest.erase(0, 1);
  } else {
    return;  // an unfinished UTF-8 character: dropped
  }
  feed(rest, out, sources);
  if (!held_.empty()) expire(out, sources);
}

}  // namespace archex::platform
