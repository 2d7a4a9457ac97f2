// tool_console_bench: what the outside programs' one text path costs a line: shown text made from
// DOS and host names, then written for the console (a UTF-8 and the C locale) and for the report.
// A SCAN of a large folder writes two lines a file (progress and finding); the aim is well under a
// microsecond a line, against the milliseconds a file takes to scan.
//
//   ninja -C build tool_console_bench && build/bench/tool_console_bench
#include <chrono>
#include <cstdio>
#include <string>

#include "tools/tool_base/tool_console.h"

namespace {

using archex::tools::ConsoleCharset;

template <typename F>
void measure(const char* what, F&& f) {
  constexpr int kLines = 500000;
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) bytes += f().size();
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      kLines;
  std::printf("%-40s %7.0f ns a line (%zu bytes)\n", what, ns, bytes / kLines);
}

}  // namespace

int main() {
  const std::string dos_ascii = "C:\\ZIPS\\GAMES\\README.TXT";
  const std::string dos_437 = "C:\\Z\\\x8eRGER\\\x9b\x9d\x90.COM";
  const std::string host = "EVIL\xe2\x80\xaeTXT.COM \xe6\x97\xa5\xe6\x9c\xac";
  ConsoleCharset utf8("C.UTF-8");
  ConsoleCharset c("C");
  auto line = [&](const std::string& path) {
    return archex::tools::shown_dos(path) + ": infected by Archex.Test.EICAR.UNOFFICIAL";
  };
  measure("shown text, ASCII path", [&] { return line(dos_ascii); });
  measure("console UTF-8, ASCII path", [&] { return utf8.encode(line(dos_ascii)); });
  measure("console UTF-8, code page path", [&] { return utf8.encode(line(dos_437)); });
  measure("console C, code page path", [&] { return c.encode(line(dos_437)); });
  measure("console UTF-8, host name with controls",
          [&] { return utf8.encode(line(dos_ascii) + archex::tools::shown_host(host)); });
  measure("progress line fitted to 79 columns", [&] { return utf8.fit(line(dos_437), 79); });
  measure("report, code page path", [&] { return archex::tools::report_text(line(dos_437)); });
  measure("report, host name without a spelling",
          [&] { return archex::tools::report_text(archex::tools::shown_host(host)); });
  return 0;
}
