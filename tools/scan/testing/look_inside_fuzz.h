// The body of SCAN's look-inside fuzz target: the input is a file SCAN examines, looked into with
// small bounds over a stand-in scanner that finds a marker text in what it is handed and examines
// members of up to 1000 bytes whole, once as the engine in the process (which hands over the
// files it takes out of containers) and once as a daemon (whose containers SCAN opens itself).
// Checked:
// - nothing is thrown: what cannot be read inside is named in the result, never raised;
// - what the stand-in finds is never lost: once it has found the marker, the result is infected;
// - no file handed to the stand-in is larger than the bound for one entry, and all of them
//   together stay within the bound for the whole file.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fuzz_support.h"
#include "tools/scan/look_inside.h"

namespace archex::fuzzing {

class LookInsideFuzzer {
 public:
  static constexpr const char* kMarker = "MARKER-FOR-THE-STAND-IN";

  std::optional<std::string> run(const uint8_t* data, size_t size) {
    int fd = memfd_create("look-inside-fuzz", MFD_CLOEXEC);
    if (fd < 0) return std::string("cannot make the input file");
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
      close(fd);
      return std::string("cannot write the input file");
    }
    std::optional<std::string> broken;
    for (bool hands_over : {true, false}) {
      broken = look(fd, hands_over);
      if (broken) break;
    }
    close(fd);
    return broken;
  }

 private:
  struct StandIn : tools::Scanner {
    explicit StandIn(bool hands_over) : hands_over(hands_over) {}
    bool hands_over;
    bool found = false;
    uint64_t largest = 0;
    uint64_t total = 0;
    tools::ScanResult scan(int fd, const std::string&) override {
      std::string bytes;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<size_t>(n));
      largest = std::max<uint64_t>(largest, bytes.size());
      total += bytes.size();
      if (bytes.find(kMarker) == std::string::npos) return {};
      found = true;
      return {tools::ScanResult::Kind::kInfected, "Stand.In.Marker"};
    }
    bool reads_members_whole(uint64_t size) override { return size <= 1000; }
    bool looks_inside_containers() const override { return hands_over; }
  };

  std::optional<std::string> look(int fd, bool hands_over) {
    tools::NestedLimits limits;
    limits.max_filesize = 64 * 1024;
    limits.max_scansize = 256 * 1024;
    limits.max_files = 50;
    limits.max_recursion = 4;
    StandIn scanner(hands_over);
    const std::string as = hands_over ? " (handing over)" : " (as a daemon)";
    tools::ScanResult r;
    try {
      // The input itself is not handed over: its own bytes are not what is looked into.
      r = tools::LookInside(scanner, limits).inside(fd, "", 0);
    } catch (const std::exception& e) {
      return std::string("threw: ") + e.what() + as;
    }
    if (scanner.found && r.kind != tools::ScanResult::Kind::kInfected)
      return "the stand-in found the marker, but the result is not infected: " + r.detail + as;
    if (scanner.largest > limits.max_filesize)
      return "a file of " + std::to_string(scanner.largest) + " bytes was handed over" + as;
    if (scanner.total > limits.max_scansize)
      return std::to_string(scanner.total) + " bytes were handed over in all" + as;
    return std::nullopt;
  }
};

}  // namespace archex::fuzzing
