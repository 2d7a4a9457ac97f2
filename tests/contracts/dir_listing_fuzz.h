// The body of the DIR listing fuzz target: DIR over a directory of fuzzed host names and sizes,
// its listing written to \DL.TXT and read back with the file service the way the driver reads
// it (five items, then lines up to an empty one or one holding "(s)", each name up to its first
// blank).
//
// The input is text, one item a line: the DIR arguments; the volume label setting ("-" for none);
// then host entries in C:\SUB, the current directory: "d" and a name for a directory, otherwise
// "f", the size in decimal, a blank and the name. Checked:
// - a switch DIR does not know or a second name gives DOS's message alone;
// - the five header lines hold no comma and no control byte (but for the path of a directory
//   that cannot be found, which is shown as typed), and the five items end exactly at the end of
//   the fifth line;
// - every entry line holds no "(s)", has a blank right after the name, and names an entry found
//   in the directory of the "Directory of" line, with its size or <DIR>;
// - the count line ends the entries and gives their number, and the free-space line follows;
// - a line formatted by dir_entry_line for any DOS name, size and time keeps the name before the
//   first blank.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/channels.h"
#include "files/text.h"
#include "platform/drives/dos_names.h"
#include "platform/drives/drives.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/fuzz_support.h"
#include "platform/testing/host_testing.h"
#include "runtime/program.h"
#include "runtime/runtime_error.h"
#include "tools/command_com/dir_listing.h"

namespace archex::fuzzing {

class DirListingFuzzer {
 public:
  static constexpr size_t kMaxEntries = 12;
  static constexpr uint64_t kMaxSize = uint64_t{1} << 40;  // sparse files: no blocks are written

  DirListingFuzzer() {
    root_ = tmp_.mkdir("VOLUME");
    drives_.add_drive('C', root_);
  }

  std::optional<std::string> run(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = split_lines(bytes, kMaxEntries + 2, 100);
    while (lines.size() < 2) lines.emplace_back();
    std::error_code ec;
    std::filesystem::remove_all(root_ + "/SUB", ec);
    std::filesystem::remove(root_ + "/DL.TXT", ec);
    ::mkdir((root_ + "/SUB").c_str(), 0777);
    drives_.set_current_drive('C');
    drives_.change_dir("\\SUB");
    std::set<std::string> made;
    uint64_t line_no = 0;
    for (size_t i = 2; i < lines.size(); ++i) make_entry(lines[i], made, ++line_no);

    command_com::DirSources sources;
    std::optional<std::string> label;
    if (lines[1] != "-") label = lines[1];
    sources.label_setting = [label](char) { return label; };
    sources.free_bytes = [size](const std::string&) { return uint64_t{size} * 977; };
    command_com::DirOutput out;
    try {
      out = command_com::dir_command(drives_, lines[0], sources);
    } catch (const platform::DosFailure&) {
      return std::nullopt;  // a refusal that is not DIR's to explain
    }
    if (is_refusal(out.listing)) return std::nullopt;  // the invalid-directory alert follows
    if (auto e = check_text(out.listing)) return "DIR " + printable_bytes(lines[0]) + ": " + *e;
    if (auto e = read_back(out.listing)) return "DIR " + printable_bytes(lines[0]) + ": " + *e;
    return format_lines(made, data, size);
  }

 private:
  void make_entry(const std::string& l, std::set<std::string>& made, uint64_t n) {
    if (l.empty()) return;
    std::string rest = l.substr(1);
    uint64_t size = 0;
    if (l[0] != 'd') {
      size_t blank = rest.find(' ');
      std::string digits = rest.substr(0, blank);
      rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
      for (char c : digits)
        if (c >= '0' && c <= '9') size = (size * 10 + static_cast<uint64_t>(c - '0')) % kMaxSize;
    }
    for (char& c : rest)
      if (c == '/' || c == '\0') c = '_';
    if (rest.empty() || rest == "." || rest == ".." || !made.insert(rest).second) return;
    std::string p = root_ + "/SUB/" + rest;
    if (l[0] == 'd') {
      ::mkdir(p.c_str(), 0777);
      return;
    }
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      // The size stays 0.
    }
    // Times before 1970 and far ahead, as a host may have them.
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(n * 987654321) - 1500000000, 0}};
    futimens(fd, times);
    ::close(fd);
  }

  // DOS's message for a switch DIR does not know or a second name, alone on one line: the driver
  // reads fewer than five items and ends in the invalid-directory alert.
  static bool is_refusal(const std::string& listing) {
    std::vector<std::string> lines = crlf_lines(listing);
    return lines.size() == 1 && (lines[0].starts_with("Invalid switch - /") ||
                                 lines[0].starts_with("Too many parameters - "));
  }

  static std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }

  static std::optional<std::string> check_text(const std::string& listing) {
    if (listing.empty()) return std::nullopt;
    if (listing.size() < 2 || listing.substr(listing.size() - 2) != "\r\n")
      return std::string("the listing does not end in CR LF");
    std::vector<std::string> lines = crlf_lines(listing);
    // A directory that cannot be found is shown as it was typed, control bytes and all; the run
    // ends in the invalid-directory alert whichever way its header is read.
    bool missing = lines.size() == 6 && lines[5] == "File not found";
    for (size_t i = 0; i < lines.size(); ++i) {
      for (unsigned char c : lines[i])
        if ((c < 32 || c == 127) && !(missing && i == 3))
          return "line " + std::to_string(i + 1) + " holds the control byte " + std::to_string(c) +
                 ": " + printable_bytes(lines[i]);
      if (i < 5 && lines[i].find(',') != std::string::npos)
        return "header line " + std::to_string(i + 1) + " holds a comma: " + lines[i];
    }
    if (lines.size() < 5) return std::string("fewer than five header lines");
    return std::nullopt;
  }

  // The listing read through the file service as the driver reads it.
  std::optional<std::string> read_back(const std::string& listing) {
    {
      std::ofstream f(root_ + "/DL.TXT", std::ios::binary);
      f << listing;
    }
    platform::FakeKeyboard keyboard;
    Program program(keyboard, ProgramHooks{});
    Files files(drives_, program);
    try {
      return read_as_driver(files, listing);
    } catch (const RuntimeError& e) {
      return "reading it raised " + std::to_string(e.number());
    }
  }

  std::optional<std::string> read_as_driver(Files& files, const std::string& listing) {
    std::vector<std::string> lines = crlf_lines(listing);
    // A directory DIR cannot find: the header names it as typed (commas dropped), or the current
    // directory when the path climbs above the root; the driver ends in the invalid-directory
    // alert either way.
    if (lines.size() == 6 && lines[5] == "File not found") return std::nullopt;
    files.open_for_input("I", 1, "\\dl.txt", -1);
    if (files.at_end(1)) return lines.empty() ? std::nullopt : opt("a listing read as empty");
    for (int i = 0; i < 5; ++i) files.read_item(1);
    if (files.at_end(1)) {
      if (lines.size() != 5) return opt("the five items ended early");
      return std::nullopt;
    }
    // The entry lines, then the stop line.
    std::optional<platform::HostLocation> dir = listed_dir(lines[3]);
    size_t count = 0;
    for (size_t i = 5;; ++i) {
      Text l = files.read_line(1);
      if (i >= lines.size()) return opt("read past the listing");
      if (l != lines[i]) return "line " + std::to_string(i + 1) + " read as " + printable_bytes(l);
      if (l.empty()) return opt("an empty line among the entries");
      if (find_text(l, "(s)") != 0) {
        if (i + 2 != lines.size()) return opt("the count line is not the second last line");
        if (std::stoull(l) != count)
          return "the count line says " + l + " after " + std::to_string(count) + " entries";
        if (lines.back().find(" bytes free") == std::string::npos)
          return opt("no free-space line after the count line");
        return std::nullopt;
      }
      ++count;
      if (auto e = check_entry(l, dir)) return "entry " + printable_bytes(l) + ": " + *e;
    }
  }

  static std::optional<std::string> opt(const char* s) { return std::string(s); }

  std::optional<platform::HostLocation> listed_dir(const std::string& header_line) {
    const std::string kDirOf = " Directory of ";
    if (header_line.compare(0, kDirOf.size(), kDirOf) != 0) return std::nullopt;
    try {
      return drives_.locate(drives_.absolute(header_line.substr(kDirOf.size())));
    } catch (const platform::DosFailure&) {
      return std::nullopt;
    }
  }

  std::optional<std::string> check_entry(const std::string& l,
                                         const std::optional<platform::HostLocation>& dir) {
    int16_t blank = find_text(l, " ");
    if (blank < 2) return opt("no name before the first blank");
    std::string base = l.substr(0, static_cast<size_t>(blank - 1));
    if (l.size() < 13) return opt("shorter than a name");
    std::string ext = l.substr(9, 3);
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    for (size_t k = base.size(); k < 8; ++k)
      if (l[k] != ' ') return opt("a blank inside the name");
    if (ext.find(' ') != std::string::npos) return opt("a blank inside the extension");
    std::string name = ext.empty() ? base : base + "." + ext;
    if (!platform::fits_8_3(name)) return "the name " + name + " is not 8.3";
    if (!dir || !dir->exists) return opt("entries under a directory that cannot be found");
    try {
      platform::DosPath p = drives_.absolute(
          dir->dos_components.empty() ? "C:\\" + name : "C:\\" + join(dir->dos_components) + name);
      platform::HostLocation loc = drives_.locate(p);
      if (!loc.exists) return opt("not found in its directory");
      struct stat st;
      if (stat(loc.host_path.c_str(), &st) != 0) return opt("cannot be read back");
      std::string want = S_ISDIR(st.st_mode) ? "<DIR>    " : std::to_string(st.st_size);
      if (want.size() < 9) want.insert(0, 9 - want.size(), ' ');
      if (l.substr(13, want.size()) != want) return "the size field is not " + want;
    } catch (const platform::DosFailure& f) {
      return std::string("not found in its directory: ") + f.what();
    }
    return std::nullopt;
  }

  static std::string join(const std::vector<std::string>& components) {
    std::string out;
    for (const std::string& c : components) out += c + "\\";
    return out;
  }

  // Entry lines formatted straight from DOS names of the entries, with sizes and times from the
  // input's bytes.
  static std::optional<std::string> format_lines(const std::set<std::string>& made,
                                                 const uint8_t* data, size_t size) {
    std::vector<std::string> hosts(made.begin(), made.end());
    std::vector<std::string> dos = platform::assign_dos_names(hosts);
    uint64_t mix = 1469598103934665603u;
    for (size_t i = 0; i < size; ++i) mix = (mix ^ data[i]) * 1099511628211u;
    for (size_t i = 0; i < dos.size(); ++i) {
      if (dos[i].empty()) continue;
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      uint64_t bytes = mix >> (mix % 64);
      auto when = static_cast<time_t>(static_cast<int64_t>(mix));
      std::string l = command_com::dir_entry_line(dos[i], (mix & 1) != 0, bytes, when);
      std::string base = dos[i].substr(0, dos[i].find('.'));
      if (l.find(' ') != base.size() || l.compare(0, base.size(), base) != 0)
        return "dir_entry_line(" + dos[i] + ") cuts the name: " + printable_bytes(l);
      if (l.find("(s)") != std::string::npos || l.substr(l.size() - 2) != "\r\n" ||
          l.find('\r') != l.size() - 2)
        return "dir_entry_line(" + dos[i] + ") is no entry line: " + printable_bytes(l);
    }
    return std::nullopt;
  }

  testing::TempDir tmp_;
  std::string root_;
  platform::Drives drives_;
};

}  // namespace archex::fuzzing
