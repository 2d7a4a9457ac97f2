// The body of the line editor fuzz target: terminal bytes through the key decoder into
// input_line, on display memory and a scripted keyboard on a virtual clock.
//
// The first input byte chooses the set-up: bit 0 standard input redirected (the rest of the
// input is then standard input itself), bit 1 standard output redirected, bit 2 Break left to the
// system (archex-batch), bits 3-4 where the line starts (row 14 column 17 as at the prompt, row
// 24, row 25 or the last column of row 5), bit 5 a burst: every key arrives at once, so that the
// editor collects typed bytes, and events are left out. The rest is what the terminal sends;
// otherwise every decoded key and event arrives on its own millisecond. An Enter follows.
// Checked:
// - the decoder gives the same keys however the bytes are cut into reads;
// - the line is what a plain model of the editing table gives: at most 255 bytes, Break ending
//   the program where the model meets it, a Pause holding the keys typed meanwhile;
// - whenever the editor waits for a key the cursor stands on the screen (never in column 81);
// - at the prompt's place the screen shows the line and nothing else, and the line goes to a
//   redirected standard output and, with the echo on, to the printer, each followed by CR LF.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/screen.h"
#include "platform/process/clock.h"
#include "platform/terminal/display.h"
#include "platform/terminal/key_decoder.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/fake_streams.h"
#include "platform/testing/fuzz_support.h"
#include "runtime/program.h"

namespace archex::fuzzing {

// What the line editor does with a sequence of keys, by the editing table alone.
struct LineModel {
  std::string line;
  size_t pos = 0;
  bool insert = false;
  bool done = false;   // Enter
  bool broke = false;  // Break termination

  void type(uint8_t b) {
    if (!insert && pos < line.size()) {
      line[pos++] = static_cast<char>(b);
    } else if (line.size() < 255) {
      line.insert(pos++, 1, static_cast<char>(b));
    }
  }
  static bool word(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  void key(platform::Key k) {
    if (done || broke) return;
    switch (classify_key(k)) {
      case EditAction::kType:
        type(k.ch);
        break;
      case EditAction::kEnter:
        insert = false;
        done = true;
        break;
      case EditAction::kBackspace:
        if (pos > 0)
          line.erase(--pos, 1);
        else if (!line.empty())
          line.erase(0, 1);
        break;
      case EditAction::kDelete:
        if (pos < line.size()) line.erase(pos, 1);
        break;
      case EditAction::kLeft:
        insert = false;
        if (pos > 0) --pos;
        break;
      case EditAction::kRight:
        insert = false;
        if (pos < line.size())
          ++pos;
        else if (line.size() < 255)
          line.push_back(' '), ++pos;
        break;
      case EditAction::kHome:
        insert = false;
        pos = 0;
        break;
      case EditAction::kEnd:
        insert = false;
        pos = line.size();
        break;
      case EditAction::kWordLeft:
        insert = false;
        while (pos > 0 && !word(line[pos - 1])) --pos;
        while (pos > 0 && word(line[pos - 1])) --pos;
        break;
      case EditAction::kWordRight:
        insert = false;
        while (pos < line.size() && word(line[pos])) ++pos;
        while (pos < line.size() && !word(line[pos])) ++pos;
        break;
      case EditAction::kKillToEnd:
        insert = false;
        line.resize(pos);
        break;
      case EditAction::kClear:
        insert = false;
        line.clear();
        pos = 0;
        break;
      case EditAction::kInsert:
        insert = !insert;
        break;
      case EditAction::kTab:
        for (size_t n = 8 - pos % 8; n > 0; --n) {
          size_t before = line.size() + pos;
          type(' ');
          if (line.size() + pos == before) break;  // refused: the line is full
        }
        break;
      case EditAction::kBreak:
        broke = true;
        break;
      case EditAction::kIgnoreCtrlJ:
        insert = false;
        break;
      case EditAction::kKeyLabels:
      case EditAction::kIgnore:
      case EditAction::kBell:
        break;
    }
  }
};

class LineEditorFuzzer {
 public:
  static constexpr int64_t kStep = 1'000'000;  // one input per millisecond

  std::optional<std::string> run(const uint8_t* data, size_t size) {
    if (size == 0) return std::nullopt;
    const unsigned mode = data[0];
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (auto e = check_decoder(bytes)) return e;
    return edit(mode, bytes);
  }

 private:
  struct Stuck {};  // the editor waits on when no input is left

  // A keyboard that checks the cursor whenever the editor looks for a key, and that reports a
  // wait after the last scripted input instead of waiting forever.
  class CheckedKeyboard final : public platform::Keyboard {
   public:
    CheckedKeyboard(platform::FakeKeyboard& inner, platform::VirtualClock& clock)
        : inner_(inner), clock_(clock) {}
    Console* console = nullptr;
    int64_t last_ns = 0;
    std::optional<std::string> error;

    void set_take_break(bool take) override { inner_.set_take_break(take); }
    void pump() override { inner_.pump(); }
    unsigned take_events() override { return inner_.take_events(); }
    bool key_waiting() override {
      check();
      return inner_.key_waiting();
    }
    platform::Key read_key() override { return inner_.read_key(); }
    void flush() override { inner_.flush(); }
    uint64_t press_count() override { return inner_.press_count(); }
    void wait(std::chrono::nanoseconds timeout) override {
      if (clock_.now_ns() > last_ns + 10'000 * kStep) throw Stuck{};
      inner_.wait(timeout);
    }

   private:
    void check() {
      if (!console || error) return;
      int r = console->cursor_row(), c = console->cursor_col();
      if (r < 1 || r > console->rows() || c < 1 || c > console->cols())
        error = "cursor at row " + std::to_string(r) + ", column " + std::to_string(c);
    }
    platform::FakeKeyboard& inner_;
    platform::VirtualClock& clock_;
  };

  static std::optional<std::string> check_decoder(const std::string& bytes) {
    std::vector<platform::DecodedInput> whole, cut;
    platform::KeyDecoder a, b;
    a.feed(bytes, whole);
    a.expire(whole);
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if ((static_cast<uint8_t>(bytes[i]) * 7 + i) % 3 == 0) {
        b.feed(std::string_view(bytes).substr(start, i + 1 - start), cut);
        start = i + 1;
      }
    }
    b.feed(std::string_view(bytes).substr(start), cut);
    b.expire(cut);
    if (whole != cut) return std::string("the keys depend on how the bytes are cut into reads");
    return std::nullopt;
  }

  std::optional<std::string> edit(unsigned mode, const std::string& bytes) {
    const bool stdin_redirected = mode & 1;
    const bool stdout_redirected = mode & 2;
    const bool take_break = !(mode & 4);
    const bool burst = mode & 32;
    static constexpr int kPlaces[4][2] = {{14, 17}, {24, 1}, {25, 1}, {5, 80}};
    const int row = kPlaces[(mode >> 3) & 3][0], col = kPlaces[(mode >> 3) & 3][1];

    platform::VirtualClock clock;
    platform::FakeKeyboard fake(&clock);
    CheckedKeyboard keyboard(fake, clock);
    platform::FakeStreams streams(!stdin_redirected, !stdout_redirected);
    platform::DisplayMemory display;
    platform::NullRenderer renderer;
    Console console(display, renderer, keyboard, streams);
    Program program(keyboard,
                    console_program_hooks(console, !stdin_redirected, !stdout_redirected));
    keyboard.set_take_break(take_break);

    // The script, and the model run over it in the order the editor meets it.
    LineModel model;
    bool paused = false;
    bool echo = false;
    std::deque<platform::Key> held;  // keys typed during a pause
    auto model_key = [&](platform::Key k) {
      if (paused)
        held.push_back(k);
      else
        model.key(k);
    };
    int64_t t = kStep;
    if (stdin_redirected) {
      std::string in = bytes + "\r";
      streams.set_stdin(in);
      for (char c : in) model.key(c == 0 ? platform::Key{0, 0xFF} : platform::Key{uint8_t(c), 0});
    } else {
      std::vector<platform::DecodedInput> inputs;
      platform::KeyDecoder decoder;
      decoder.feed(bytes, inputs);
      decoder.expire(inputs);
      inputs.push_back({platform::Key{13, 0x1C}, 0});
      for (const platform::DecodedInput& in : inputs) {
        if (in.event == 0) {
          fake.type(in.key, t);
          model_key(in.key);
        } else if (burst) {
          continue;
        } else {
          fake.event(in.event, t);
          if (model.done || model.broke) {
            // Past the end of the editing.
          } else if (in.event & platform::kEventBreak) {
            if (take_break)
              model.broke = true;
            else
              model_key(platform::Key{0, 0});
          } else if (in.event & platform::kEventPrintScreen) {
            echo = !echo;
          } else if (in.event & platform::kEventPause) {
            paused = !paused;
            while (!paused && !held.empty()) {
              model.key(held.front());
              held.pop_front();
            }
          }
        }
        if (!burst) t += kStep;
      }
    }
    // A key for the "Hit any key" wait that follows a Break.
    fake.type(platform::Key{' ', 0x39}, t + 100 * kStep);
    keyboard.last_ns = t + 100 * kStep;

    console.clear_screen();
    console.locate(row, col);
    keyboard.console = &console;
    std::string line;
    bool ended = false;
    try {
      line = input_line(console, program, "", 0, 1);
    } catch (const ProgramEnd&) {
      ended = true;
    } catch (const Stuck&) {
      if (!paused) return std::string("the editor waits with input still to come");
      return keyboard.error;
    }
    if (keyboard.error) return keyboard.error;
    if (ended != model.broke)
      return std::string(ended ? "a Break the model does not see"
                               : "the model's Break did not end it");
    if (ended) return std::nullopt;
    if (!model.done) return std::string("Enter ended a line the model has not ended");
    if (line.size() > 255) return "a line of " + std::to_string(line.size()) + " bytes";
    if (line != model.line)
      return "line " + printable_bytes(line) + ", the model gives " + printable_bytes(model.line);
    if (stdout_redirected && streams.stdout_bytes() != line + "\r\n")
      return "standard output holds " + printable_bytes(streams.stdout_bytes());
    if (streams.printer_bytes() != (echo ? line + "\r\n" : ""))
      return "the printer holds " + printable_bytes(streams.printer_bytes());
    if (row == 14) {
      // The line from row 14, column 17, wrapping at column 80; every other cell blank.
      for (int r = 1; r <= display.rows(); ++r) {
        for (int c = 1; c <= display.cols(); ++c) {
          int at = (r - 14) * display.cols() + (c - 17);
          char want = at >= 0 && static_cast<size_t>(at) < line.size() ? line[at] : ' ';
          platform::Cell cell = display.at(r, c);
          if (cell.ch != static_cast<uint8_t>(want) || cell.attr != 7)
            return "the screen differs at row " + std::to_string(r) + ", column " +
                   std::to_string(c);
        }
      }
    }
    return std::nullopt;
  }
};

}  // namespace archex::fuzzing
