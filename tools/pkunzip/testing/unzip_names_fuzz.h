// The body of the PKUNZIP names fuzz target: stored entry names through safe_leaf and the name
// table, and size settings through parse_size.
//
// The input is text, one item a line: "+NAME" records a name already in use in the directory,
// "=TEXT" is a size setting, and every other line is an entry's stored name. Checked:
// - a safe leaf holds no separator, no control byte, no byte DOS refuses in a name and no
//   lower-case letter, neither begins nor ends with a dot or a blank, is not too long and is
//   its own safe leaf; a name is refused only when its leaf is dots and blanks only;
// - the name as the console shows it holds no control byte, and as a report holds it, it reads
//   back to the stored name exactly;
// - the names the table gives are distinct without regard to case, never a name in use, the
//   stored leaf itself while that is free, and again their own safe leaves;
// - parse_size gives exactly the number written times its multiple, or nothing when that is 0,
//   not a number or past what 64 bits hold.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/fuzz_support.h"
#include "tools/pkunzip/unzip_names.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"

namespace archex::fuzzing {

class UnzipNamesFuzzer {
 public:
  std::optional<std::string> run(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tools::NameTable table;
    std::set<std::string> in_use, claimed;
    for (const std::string& l : split_lines(bytes, 64, 300)) {
      if (!l.empty() && l[0] == '+') {
        table.add(l.substr(1));
        in_use.insert(tools::upper(l.substr(1)));
      } else if (!l.empty() && l[0] == '=') {
        if (auto e = check_size(l.substr(1))) return e;
      } else if (auto e = check_entry(l, table, in_use, claimed)) {
        return "stored name " + printable_bytes(l) + ": " + *e;
      }
    }
    return std::nullopt;
  }

 private:
  static std::optional<std::string> unsafe(const std::string& name) {
    for (unsigned char c : name) {
      if (c < 0x20 || c == 0x7f) return "a control byte in " + printable_bytes(name);
      if (std::string_view("/\\\"*+,:;<=>?[]|").find(static_cast<char>(c)) !=
          std::string_view::npos)
        return "a byte DOS refuses in " + printable_bytes(name);
      if (c >= 'a' && c <= 'z') return "lower case in " + printable_bytes(name);
    }
    if (name == "." || name == "..") return std::string("a dot name");
    if (name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ')
      return "a leading or trailing dot or blank in " + printable_bytes(name);
    if (name.size() > tools::kMaxLeaf) return "a name too long: " + printable_bytes(name);
    if (tools::safe_leaf(name).name != name)
      return printable_bytes(name) + " is not its own safe leaf";
    return std::nullopt;
  }

  static std::optional<std::string> check_entry(const std::string& stored, tools::NameTable& table,
                                                const std::set<std::string>& in_use,
                                                std::set<std::string>& claimed) {
    tools::SafeName leaf = tools::safe_leaf(stored);
    if (auto e = check_shown(stored)) return e;
    if (leaf.refused) {
      std::string last = stored.substr(stored.find_last_of("/\\") + 1);
      if (last.size() > 2 && last[1] == ':') last = last.substr(2);
      // Refused: a leaf of dots and blanks only (DOS can show none of them).
      if (last.find_first_not_of(". ") != std::string::npos)
        return std::string("refused a leaf that is not dots and blanks only");
      return std::nullopt;
    }
    if (leaf.name.empty()) {
      if (stored.empty() || stored.back() == '/' || stored.back() == '\\') return std::nullopt;
      return std::string("no name for a stored name that has a leaf");
    }
    if (auto e = unsafe(leaf.name)) return "safe leaf: " + *e;
    bool free = !table.contains(leaf.name);
    std::string got = table.claim(leaf.name);
    if (free && got != leaf.name) return "renamed " + leaf.name + " though it was free";
    std::string key = tools::upper(got);
    if (in_use.count(key)) return "given " + got + ", a name in use";
    if (!claimed.insert(key).second) return "given " + got + " twice";
    if (auto e = unsafe(got)) return "claimed name: " + *e;
    return std::nullopt;
  }

  // The console form of the name holds no control (C0, DEL, C1 in UTF-8) and no bidirectional
  // control; the report form is code page 437 without control bytes, and its escapes give back
  // every byte of the name.
  static std::optional<std::string> check_shown(const std::string& stored) {
    static const tools::ConsoleCharset utf8("C.UTF-8");
    std::string shown = tools::shown_host(stored);
    std::string console = utf8.encode(shown);
    for (size_t i = 0; i < console.size(); ++i) {
      auto c = static_cast<unsigned char>(console[i]);
      if (c < 0x20 || c == 0x7f ||
          (c == 0xc2 && i + 1 < console.size() &&
           static_cast<unsigned char>(console[i + 1]) < 0xa0))
        return "a control on the console: " + printable_bytes(console);
    }
    static constexpr std::string_view kBidi[] = {"\xd8\x9c",     "\xe2\x80\x8e", "\xe2\x80\x8f",
                                                 "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac",
                                                 "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6",
                                                 "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"};
    for (std::string_view b : kBidi)
      if (console.find(b) != std::string::npos)
        return "a bidirectional control on the console: " + printable_bytes(console);
    std::string report = tools::report_text(shown);
    for (unsigned char c : report)
      if (c < 0x20 || c == 0x7f) return "a control byte in the report: " + printable_bytes(report);
    if (tools::from_report(report) != stored)
      return "the report's " + printable_bytes(report) + " reads back otherwise";
    return std::nullopt;
  }

  static std::optional<std::string> check_size(const std::string& text) {
    std::optional<uint64_t> got = tools::parse_size(text);
    std::optional<uint64_t> want;
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
      char last = digits.back();
      shift = last == 'k' || last == 'K'   ? 10
              : last == 'm' || last == 'M' ? 20
              : last == 'g' || last == 'G' ? 30
                                           : 0;
      if (shift) digits.pop_back();
    }
    bool number = !digits.empty() && digits.size() <= 15 &&
                  digits.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      unsigned __int128 v = std::stoull(digits);
      v <<= shift;
      if (v > 0 && v <= UINT64_MAX) want = static_cast<uint64_t>(v);
    }
    if (got != want)
      return "parse_size(" + printable_bytes(text) + ") gives " +
             (got ? std::to_string(*got) : "nothing") + ", not " +
             (want ? std::to_string(*want) : "nothing");
    return std::nullopt;
  }
};

}  // namespace archex::fuzzing
