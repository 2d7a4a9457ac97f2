/*
 * Feeds awkward names through shown_host or shown_dos and compares the bytes that come out of a
 * UTF-8 console, a C locale console and the report. The report is then read back with from_report,
 * which proves that escaping loses nothing of the name. Two helpers scan the output for control
 * bytes on their own, so a mistake in an expected string cannot hide one. The later tests pin raw
 * bytes that were never made shown text, DOS line ends, column counting and the exact escape
 * syntax.
 */
#include "tools/tool_base/tool_console.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace archex::tools {
namespace {

// No control byte stands in a report line.
bool report_clean(std::string_view report) {
  // Bytes of 0x80 and above pass, because in code page 437 they are printable characters: 0x9b is
  // the cent sign.
  for (char c : report) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

// Meant for UTF-8 output: in code page 437 bytes, 0xc2 is a character by itself and would be
// misread here as the start of a C1 control.
bool has_control(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) <= 0x9f)
      return true;  // a C1 control in UTF-8
    // U+202E is e2 80 ae, so after the common two bytes the third alone decides. The isolates and
    // U+061C are pinned by the expected strings in kNames.
    if (bytes.substr(i, 2) == "\xe2\x80" && i + 2 < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[i + 2]);
      if (c == 0x8e || c == 0x8f || (c >= 0xaa && c <= 0xae)) return true;  // LRM RLM LRE..RLO
    }
  }
  return false;
}

struct NameCase {
  const char* label;
  std::string name;
  bool dos;                  // the name is DOS text (code page 437), else host text
  std::string console_utf8;  // the console under a UTF-8 locale
  std::string console_c;     // the console under the C locale
  std::string report;        // the report's bytes
};

// Some literals are broken after a hex escape because \x takes in every hex digit that follows:
// "\x9b" and "31mB" written together would be one oversized escape. The beta case keeps its escape
// in the report because byte 0xe1 would read back as sharp s.
const NameCase kNames[] = {
    {"e acute, host", "caf\xc3\xa9.txt", false, "caf\xc3\xa9.txt", "caf?.txt", "caf\x82.txt"},
    {"A umlaut, DOS", "C:\\Z\\\x8eRGER.ZIP", true, "C:\\Z\\\xc3\x84RGER.ZIP", "C:\\Z\\?RGER.ZIP",
     "C:\\Z\\\x8eRGER.ZIP"},
    {"cent yen E acute, DOS bytes of C1 codes", "\x9b\x9d\x90.COM", true,
     "\xc2\xa2\xc2\xa5\xc3\x89.COM", "???.COM", "\x9b\x9d\x90.COM"},
    {"C1 controls under the UTF-8 flag",
     "A\xc2\x9b"
     "31mB\xc2\x9d",
     false, "A?31mB?", "A?31mB?", "A<U+009B>31mB<U+009D>"},
    {"right-to-left override", "EVIL\xe2\x80\xaeTXT.COM", false, "EVIL?TXT.COM", "EVIL?TXT.COM",
     "EVIL<U+202E>TXT.COM"},
    {"other bidi controls",
     "a\xe2\x81\xa6"
     "b\xe2\x80\x8f"
     "c\xd8\x9c"
     "d\xe2\x80\xaa",
     false, "a?b?c?d?", "a?b?c?d?", "a<U+2066>b<U+200F>c<U+061C>d<U+202A>"},
    {"no code page 437 spelling", "\xe6\x97\xa5\xe6\x9c\xac.txt", false,
     "\xe6\x97\xa5\xe6\x9c\xac.txt", "??.txt", "<U+65E5><U+672C>.txt"},
    {"a glyph that is a control byte in the code page", "\xe2\x98\xba", false, "\xe2\x98\xba", "?",
     "<U+263A>"},
    {"beta, which the code page writes as sharp s", "\xce\xb2", false, "\xce\xb2", "?", "<U+03B2>"},
    {"ESC BEL CR BS DEL, host", "\x1b[2J\x07\r\x08\x7f", false, "?[2J????", "?[2J????",
     "<U+001B>[2J<U+0007><U+000D><U+0008><U+007F>"},
    {"control bytes, DOS",
     "A\x07\x1b"
     "B\x7f",
     true, "A??B?", "A??B?", "A<U+0007><U+001B>B<U+007F>"},
    {"bytes that are not UTF-8", "BAD\xff\xc3.TXT", false, "BAD??.TXT", "BAD??.TXT",
     "BAD<0xFF><0xC3>.TXT"},
    {"an overlong form and a surrogate", "\xc0\xaf\xed\xa0\x80", false, "?????", "?????",
     "<0xC0><0xAF><0xED><0xA0><0x80>"},
    {"the escape's own opening", "a<U+0041>b<", false, "a<U+0041>b<", "a<U+0041>b<",
     "a<U+003C>U+0041>b<U+003C>"},
    {"a character past the basic plane", "\xf0\x9f\x98\x80", false, "\xf0\x9f\x98\x80", "?",
     "<U+1F600>"},
};

TEST(ToolConsole, NamesReachConsoleAndReportWithoutControlsAndStayFindable) {
  ConsoleCharset utf8("C.UTF-8");
  ConsoleCharset c("C");
  // A locale that is not installed falls back to C, so stopping here avoids a mismatch for each
  // name that really says C.UTF-8 is absent.
  ASSERT_TRUE(utf8.utf8());
  ASSERT_FALSE(c.utf8());
  for (const NameCase& n : kNames) {
    std::string shown = n.dos ? shown_dos(n.name) : shown_host(n.name);
    EXPECT_EQ(utf8.encode(shown), n.console_utf8) << n.label;
    EXPECT_EQ(c.encode(shown), n.console_c) << n.label;
    EXPECT_FALSE(has_control(utf8.encode(shown))) << n.label;
    EXPECT_EQ(report_text(shown), n.report) << n.label;
    EXPECT_TRUE(report_clean(report_text(shown))) << n.label;
    // The way back ends in UTF-8 for both kinds of name, so a DOS name is converted before
    // comparing: 0x9b returns as c2 a2.
    EXPECT_EQ(from_report(report_text(shown)), n.dos ? platform::cp437_to_utf8(n.name) : n.name)
        << n.label;
  }
}

TEST(ToolConsole, RawBytesThatSkippedShownTextNeverPassAsTheyAre) {
  // A DOS path pasted into a line without shown_dos: its byte is no UTF-8 and shows as '?'.
  ConsoleCharset utf8("C.UTF-8");
  // Four bytes give three marks: 0x8e is invalid alone, 0x1b is a control, and c2 9b together are
  // one C1 character.
  EXPECT_EQ(utf8.encode("C:\\\x8e\x1b\xc2\x9b"), "C:\\???");
  EXPECT_EQ(report_text("C:\\\x8e\x1b"), "C:\\<0x8E><U+001B>");
}

TEST(ToolConsole, DosTextKeepsItsLineEndsOnly) {
  ConsoleCharset utf8("C.UTF-8");
  EXPECT_EQ(utf8.encode_dos(" Directory of C:\\\x8eRGER\r\n\r\n\x1b[2J\r\n"),
            " Directory of C:\\\xc3\x84RGER\r\n\r\n?[2J\r\n");
  EXPECT_EQ(ConsoleCharset("C").encode_dos("\x84"
                                           "a\r\n"),
            "?a\r\n");
}

TEST(ToolConsole, FitCountsColumnsNotBytes) {
  ConsoleCharset utf8("C.UTF-8");
  // The umlaut is two bytes but one column, so two blanks fill the width of 4.
  EXPECT_EQ(utf8.fit("\xc3\x84"
                     "b",
                     4),
            "\xc3\x84"
            "b  ");
  // The escape is eight bytes of shown text but one '?' on the console, so one column is left for
  // the 'd'.
  EXPECT_EQ(utf8.fit("abc" + shown_host("\xe2\x80\xae") + "def", 5), "abc?d");
  // A double-width character that would pass the edge is left out whole.
  EXPECT_EQ(utf8.fit("ab\xe6\x97\xa5", 3), "ab ");
  EXPECT_EQ(utf8.fit("ab\xe6\x97\xa5", 4), "ab\xe6\x97\xa5");
}

TEST(ToolConsole, EscapesAreReadOnlyInTheirExactForm) {
  // An empty value means no escape is recognised. The refused texts cover lower-case digits, too
  // few or too many digits, a surrogate, a value past U+10FFFF and a missing bracket at either
  // end.
  struct Case {
    const char* text;
    std::optional<char32_t> value;
  } cases[] = {
      {"<U+202E>", 0x202e}, {"<U+1F600>x", 0x1f600}, {"<0x9B>", 0x9b}, {"<U+202e>", {}},
      {"<U+20E>", {}},      {"<U+1234567>", {}},     {"<U+D800>", {}}, {"<U+110000>", {}},
      {"<0x9>", {}},        {"<U+0041", {}},         {"U+0041>", {}},
  };
  for (const Case& c : cases) {
    std::optional<Escape> e = escape_at(c.text);
    EXPECT_EQ(e ? std::optional<char32_t>(e->value) : std::nullopt, c.value) << c.text;
  }
}

}  // namespace
}  // namespace archex::tools
