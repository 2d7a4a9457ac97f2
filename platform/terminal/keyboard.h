// The PC keyboard as the programs see it: keys in BIOS form, and the three events (Break, Pause,
// Ctrl+PrtSc) that the program's own keyboard handler records instead of buffering.
//
// A Key is what the BIOS keyboard service delivers: a character byte and a scan code. A key with
// character byte 0 is an extended key named by its scan code alone; the all-zero key is the Break
// code that Ctrl+Break leaves in the buffer when the program does not take Break for itself.
#pragma once

#include <chrono>
#include <cstdint>

namespace archex::platform {

struct Key {
  uint8_t ch = 0;    // character byte; 0 for an extended key
  uint8_t scan = 0;  // BIOS scan code
  bool operator==(const Key&) const = default;
};

// BIOS scan codes of the extended keys the line editor tells apart (character byte 0).
namespace scan {
inline constexpr uint8_t kBreak = 0x00;  // with ch 0: the Break code
inline constexpr uint8_t kCtrl2 = 0x03;
inline constexpr uint8_t kShiftTab = 0x0F;
inline constexpr uint8_t kF1 = 0x3B;  // F1..F10 = 0x3B..0x44
inline constexpr uint8_t kF10 = 0x44;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPgUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPgDn = 0x51;
inline constexpr uint8_t kIns = 0x52;
inline constexpr uint8_t kDel = 0x53;
inline constexpr uint8_t kShiftF1 = 0x54;  // Shift-F1..F10 = 0x54..0x5D
inline constexpr uint8_t kCtrlF1 = 0x5E;   // Ctrl-F1..F10 = 0x5E..0x67
inline constexpr uint8_t kAltF1 = 0x68;    // Alt-F1..F10 = 0x68..0x71
inline constexpr uint8_t kAltF10 = 0x71;
inline constexpr uint8_t kCtrlPrtSc = 0x72;
inline constexpr uint8_t kCtrlLeft = 0x73;
inline constexpr uint8_t kCtrlRight = 0x74;
inline constexpr uint8_t kCtrlEnd = 0x75;
inline constexpr uint8_t kCtrlPgDn = 0x76;
inline constexpr uint8_t kCtrlHome = 0x77;
inline constexpr uint8_t kAlt1 = 0x78;  // Alt-1..Alt-0, Alt-minus, Alt-equals = 0x78..0x83
inline constexpr uint8_t kAltEquals = 0x83;
inline constexpr uint8_t kCtrlPgUp = 0x84;
inline constexpr uint8_t kF11 = 0x85;
inline constexpr uint8_t kF12 = 0x86;
inline constexpr uint8_t kShiftF11 = 0x87;
inline constexpr uint8_t kCtrlF11 = 0x89;
inline constexpr uint8_t kAltF11 = 0x8B;
inline constexpr uint8_t kAltF12 = 0x8C;
}  // namespace scan

// Events the program's keyboard handler records; several of one kind before a poll count once.
enum KeyEvent : unsigned {
  kEventBreak = 1u << 0,
  kEventPause = 1u << 1,
  kEventPrintScreen = 1u << 2,
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Whether Ctrl+Break is recorded as an event (archex) or left to the system, which puts the
  // Break code into the buffer (archex-batch). Pause and Ctrl+PrtSc are always recorded.
  virtual void set_take_break(bool take) = 0;

  // Runs the "keyboard interrupt": takes in whatever input has arrived, records events and
  // buffers keys. Never blocks.
  virtual void pump() = 0;

  // The events recorded since the last call, as a KeyEvent mask; clears them.
  virtual unsigned take_events() = 0;

  // Whether a key is in the buffer (after pumping).
  virtual bool key_waiting() = 0;

  // Removes and returns the next buffered key; only after key_waiting() said yes.
  virtual Key read_key() = 0;

  // Removes the first Ctrl-C or Break code from the buffer; whether there was one. For a line read
  // from redirected standard input, where the keys typed at the keyboard are not the line's.
  virtual bool take_break_key() { return false; }

  // Discards every buffered key and every byte not yet taken in.
  virtual void flush() = 0;

  // Counts key presses seen so far, including input that has arrived but is not yet taken in.
  // A pause ends when this grows; reading it consumes nothing.
  virtual uint64_t press_count() = 0;

  // Blocks until input may have arrived or the time is up (the fake advances its clock instead).
  virtual void wait(std::chrono::nanoseconds timeout) = 0;
};

}  // namespace archex::platform
