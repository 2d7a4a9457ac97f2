// read_line over listings of 1,000, 10,000 and 100,000 entry lines, as the command
// interpreter's DIR writes them: the time per line and the read() calls made, which must be
// 512-byte blocks. Run: build/bench/read_line_bench [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "files/channels.h"
#include "platform/host_files.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/host_testing.h"

namespace {

std::string listing(int entries) {
  std::string s = "\r\n Volume in drive C is DISK1\r\n Volume Serial Number is 1234-ABCD\r\n";
  s += " Directory of C:\\ZIPS\r\n\r\n";
  char line[64];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(line, sizeof line, "A%07d ZIP      %6d 01-02-90  12:34p\r\n", i, 1000 + i % 9000);
    s += line;
  }
  s += "        " + std::to_string(entries) + " file(s)      1234567 bytes\r\n";
  s += "                   987654321 bytes free\r\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  namespace fs = std::filesystem;
  archex::testing::TempDir tmp;
  fs::path dir = tmp.path();

  archex::platform::Drives drives;
  drives.add_drive('C', dir.string());
  archex::platform::FakeKeyboard keyboard;
  archex::Program program(keyboard, archex::ProgramHooks{});
  archex::platform::PosixHostFiles host;
  archex::Files files(drives, program, &host);

  std::printf("%10s %12s %12s %10s %12s %10s\n", "entries", "bytes", "ns/line", "read()s",
              "expected", "largest");
  for (int entries : {1000, 10000, 100000}) {
    std::string bytes = listing(entries);
    std::ofstream(dir / "DL.TXT", std::ios::binary) << bytes;
    double best = 1e300;
    uint64_t calls = 0;
    size_t lines = 0;
    for (int r = 0; r < repetitions; ++r) {
      files.open_for_input("I", 1, "\\dl.txt");
      uint64_t before = host.read_calls();
      lines = 0;
      auto t0 = std::chrono::steady_clock::now();
      while (files.at_end(1) == 0) {
        archex::Text t = files.read_line(1);
        (void)t;
        ++lines;
      }
      auto t1 = std::chrono::steady_clock::now();
      calls = host.read_calls() - before;
      files.close_channel({1});
      best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() /
                                static_cast<double>(lines));
    }
    std::printf("%10d %12zu %12.1f %10llu %12zu %10zu\n", entries, bytes.size(), best,
                static_cast<unsigned long long>(calls), (bytes.size() + 511) / 512 + 1,
                host.largest_read());
  }
  return 0;
}
