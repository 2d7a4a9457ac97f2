// console_bytes: how many bytes the terminal renderer sends for what changes on the screen.
//
// The console runs on a pseudo-terminal as the programs run it (scripted keys on a virtual clock,
// so the line editor waits, and shows its cursor, between keys). For each scene it reports the
// bytes written to the terminal against the visible bytes changed: the cells of display memory
// that differ from what the previous frame showed (a cell is one character byte). The aim is a
// ratio under 2.
//
//   console_bytes        prints one line per scene
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console/line_editor.h"
#include "console/screen.h"
#include "platform/process/clock.h"
#include "platform/terminal/display.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_renderer.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/fake_streams.h"
#include "platform/testing/pty_testing.h"
#include "runtime/program.h"

using namespace archex;
using platform::DisplayMemory;

namespace {

// Counts, at every present, the cells that differ from the last frame, then lets the terminal
// renderer send it; keeps the figures of every frame.
class CountingRenderer final : public platform::Renderer {
 public:
  struct Frame {
    uint64_t sent, changed;
  };

  explicit CountingRenderer(platform::TerminalRenderer& inner) : inner_(inner) {}
  void present(const DisplayMemory& mem) override {
    uint64_t changed = 0;
    for (int r = 1; r <= mem.rows(); ++r)
      for (int c = 1; c <= mem.cols(); ++c)
        if (first_ || !(shown_.at(r, c) == mem.at(r, c))) ++changed;
    first_ = false;
    shown_ = mem;
    uint64_t before = inner_.bytes_sent();
    inner_.present(mem);
    frames_.push_back(Frame{inner_.bytes_sent() - before, changed});
  }
  void invalidate() override { inner_.invalidate(); }
  std::pair<int, int> query_cursor() override { return {0, 0}; }
  void release() override { inner_.release(); }

  size_t mark() const { return frames_.size(); }
  // The sums over the frames since a mark.
  Frame since(size_t mark) const {
    Frame sum{0, 0};
    for (size_t i = mark; i < frames_.size(); ++i) {
      sum.sent += frames_[i].sent;
      sum.changed += frames_[i].changed;
    }
    return sum;
  }
  const std::vector<Frame>& frames() const { return frames_; }

 private:
  platform::TerminalRenderer& inner_;
  DisplayMemory shown_{25, 80};
  bool first_ = true;
  std::vector<Frame> frames_;
};

void report(const char* scene, CountingRenderer::Frame f, double per = 1) {
  double sent = static_cast<double>(f.sent) / per;
  double changed = static_cast<double>(f.changed) / per;
  std::printf("%-48s %8.1f bytes sent %8.1f cells changed   ratio %5.2f\n", scene, sent, changed,
              changed > 0 ? sent / changed : 0.0);
}

void prompt_screen(Console& console) {
  console.clear_screen();
  console.locate(2, 23);
  console.print_line("* ARCHEX - A  ARCHive EXamining Tool *");
  console.locate(23, 5);
  console.print_line("...Type [ END ] to Quit...");
  console.locate(11, 16);
  console.print_line("ENTER COMPLETE PATH OF DIRECTORY THAT HAS .ZIP FILES: ");
  console.locate(12, 35);
  console.print_line("[ c:\\temp ]");
  console.locate(16, 22);
  console.print_line("( Do not type  \\  at end of DIRECTORY )");
  console.locate(14, 17);
}

}  // namespace

int main() {
  platform::Pty pty;
  if (!pty.ok()) {
    std::fprintf(stderr, "console_bytes: no pseudo-terminal\n");
    return 1;
  }
  // Someone must read what the terminal is sent, or the writes stop.
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buf[4096];
    while (!done) {
      struct pollfd p {
        pty.master(), POLLIN, 0
      };
      if (poll(&p, 1, 10) > 0 && read(pty.master(), buf, sizeof buf) <= 0) break;
    }
  });

  platform::Terminal terminal(pty.slave());
  platform::TerminalRenderer terminal_renderer(terminal, false);
  CountingRenderer renderer(terminal_renderer);
  platform::VirtualClock clock;
  platform::FakeKeyboard keyboard(&clock);
  platform::FakeStreams streams;
  DisplayMemory display(25, 80);
  Console console(display, renderer, keyboard, streams);
  Program program(keyboard, console_program_hooks(console, true, true));

  size_t m = renderer.mark();
  console.clear_screen();
  report("first frame (full redraw of a blank screen)", renderer.since(m));

  m = renderer.mark();
  prompt_screen(console);
  report("prompt screen on a blank screen", renderer.since(m));

  // A screen full of text, then the prompt screen over it.
  for (int r = 1; r <= 24; ++r) {
    console.locate(r, 1);
    std::string line;
    for (int c = 0; c < 79; ++c) line.push_back(static_cast<char>('!' + (r * 7 + c) % 90));
    console.print_line(line);
  }
  m = renderer.mark();
  prompt_screen(console);
  report("prompt screen over a full screen of text", renderer.since(m));

  // Typing at the prompt, one key per wait as a person types: each key is one frame.
  prompt_screen(console);
  const int kKeys = 64;
  int64_t t = clock.now_ns();
  for (int i = 0; i < kKeys; ++i)
    keyboard.type(platform::Key{static_cast<uint8_t>('A' + i % 26), 0}, t += 100'000'000);
  keyboard.type(platform::Key{0, platform::scan::kHome}, t += 100'000'000);
  keyboard.type(platform::Key{0, platform::scan::kDel}, t += 100'000'000);
  keyboard.type(platform::Key{13, 0x1C}, t += 100'000'000);
  m = renderer.mark();
  std::string line = input_line(console, program, "", 0, 1);
  // Frame 0 shows the waiting cursor; frame 1 is the echo of the first typed character.
  report("the cursor shown for the first wait", renderer.frames()[m]);
  report("one typed character", renderer.frames()[m + 1]);
  CountingRenderer::Frame typing{0, 0};
  for (int i = 1; i < kKeys; ++i) {  // the 63 that stay on row 14
    typing.sent += renderer.frames()[m + static_cast<size_t>(i)].sent;
    typing.changed += renderer.frames()[m + static_cast<size_t>(i)].changed;
  }
  report("typed characters on row 14 (mean of 63)", typing, kKeys - 1);
  report("the 64th character (cursor to row 15)", renderer.frames()[m + kKeys]);
  report("Home (cursor move only)", renderer.frames()[m + kKeys + 1]);
  report("Del at position 0 (64 bytes redrawn)", renderer.frames()[m + kKeys + 2]);

  done = true;
  drain.join();
  return line.size() == kKeys - 1 ? 0 : 1;
}
