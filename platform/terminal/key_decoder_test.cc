/*
 * Checks the translation of terminal bytes into BIOS keys and keyboard events. A table runs whole
 * inputs through a fresh decoder, with the timeout simulated by expire, and compares the complete
 * output. A second test keeps one decoder over many small reads, without expire, to show which
 * beginnings are held and that the later bytes complete them. Three short helpers build the
 * expected inputs.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archex::platform {
namespace {

DecodedInput K(uint8_t ch, uint8_t scan) {
  return DecodedInput{Key{ch, scan}, 0};
}
// An extended key: the character byte is 0 and the scan code alone names it.
DecodedInput X(uint8_t scan) {
  return DecodedInput{Key{0, scan}, 0};
}
// The key stays all zero because equality compares key and event together, and the decoder pushes
// an empty Key with each event.
DecodedInput E(unsigned event) {
  return DecodedInput{Key{}, event};
}

// A new decoder for each call keeps held bytes of one case out of the next.
std::vector<DecodedInput> decode(const std::string& bytes, bool expire = true) {
  KeyDecoder d;
  std::vector<DecodedInput> out;
  d.feed(bytes, out);
  // Stands for the timeout, without any real waiting. For ESC [ the feed holds both bytes; expire
  // then emits Esc and feeds "[" again on its own, which gives the plain key with scan 0x10 + 10 =
  // 0x1A. For ESC ESC it calls itself once more, since the second ESC is held again.
  if (expire) d.expire(out);
  return out;
}

// Modifier parameters are one more than their bit mask (Shift 1, Alt 2, Ctrl 4). ESC [ 1;5D gives
// 5 - 1 = 4, Ctrl, so Left becomes 0x73; 1;7D gives 6, Ctrl and Alt, and Alt is tested first,
// hence 0x9B. ESC [ 34~ maps to function key 10 with Shift added: 0x54 + 9 = 0x5D. Alt-1 is the
// digit's scan code 0x02 plus 0x76, 0x78.
TEST(KeyDecoder, Sequences) {
  struct Case {
    const char* label;
    // A std::string with its own length, since Ctrl-Space is a single NUL byte that a C string
    // would end at. Literals are split after a hex escape where the next character is itself a hex
    // digit: "\x1ba" would be read as one longer escape.
    std::string bytes;
    // Empty where the input must vanish whole. The cursor report 12;40R ends in the same letter as
    // F3, but its first number is above 1 and a second one follows, so neither letter form accepts
    // it. Some cases end in a plain x to show that decoding resumes right after the dropped bytes.
    std::vector<DecodedInput> want;
  } cases[] = {
      // Plain bytes.
      {"letter", "a", {K('a', 0x1E)}},
      {"capital", "A", {K('A', 0x1E)}},
      {"digit", "1", {K('1', 0x02)}},
      {"blank", " ", {K(' ', 0x39)}},
      {"backslash", "\\", {K('\\', 0x2B)}},
      {"Enter", "\r", {K(13, 0x1C)}},
      {"Ctrl-J", "\n", {K(10, 0x24)}},
      {"Tab", "\t", {K(9, 0x0F)}},
      {"Backspace (DEL)", "\x7f", {K(8, 0x0E)}},
      {"Ctrl-H", "\x08", {K(8, 0x23)}},
      {"Ctrl-C", "\x03", {K(3, 0x2E)}},
      {"Ctrl-T", "\x14", {K(0x14, 0x14)}},
      {"Ctrl-Z", "\x1a", {K(0x1A, 0x2C)}},
      {"Ctrl-backslash", "\x1c", {K(0x1C, 0x2B)}},
      {"Ctrl-]", "\x1d", {K(0x1D, 0x1B)}},
      {"Ctrl-^", "\x1e", {K(0x1E, 0x07)}},
      {"Ctrl-_", "\x1f", {K(0x1F, 0x0C)}},
      {"Ctrl-Space", std::string(1, '\0'), {X(0x03)}},
      // Cursor and editing keys, xterm and Linux console forms.
      {"Up", "\x1b[A", {X(0x48)}},
      {"Down", "\x1b[B", {X(0x50)}},
      {"Right", "\x1b[C", {X(0x4D)}},
      {"Left", "\x1b[D", {X(0x4B)}},
      {"Left SS3", "\x1bOD", {X(0x4B)}},
      {"Home CSI H", "\x1b[H", {X(0x47)}},
      {"End CSI F", "\x1b[F", {X(0x4F)}},
      {"Home SS3", "\x1bOH", {X(0x47)}},
      {"End SS3", "\x1bOF", {X(0x4F)}},
      {"Home 1~", "\x1b[1~", {X(0x47)}},
      {"Home 7~", "\x1b[7~", {X(0x47)}},
      {"End 4~", "\x1b[4~", {X(0x4F)}},
      {"End 8~", "\x1b[8~", {X(0x4F)}},
      {"Ins", "\x1b[2~", {X(0x52)}},
      {"Del", "\x1b[3~", {X(0x53)}},
      {"PgUp", "\x1b[5~", {X(0x49)}},
      {"PgDn", "\x1b[6~", {X(0x51)}},
      {"Shift-Tab", "\x1b[Z", {X(0x0F)}},
      // Modified forms.
      {"Ctrl-Left", "\x1b[1;5D", {X(0x73)}},
      {"Ctrl-Right", "\x1b[1;5C", {X(0x74)}},
      {"Ctrl-Home", "\x1b[1;5H", {X(0x77)}},
      {"Ctrl-End", "\x1b[1;5F", {X(0x75)}},
      {"Ctrl-Up", "\x1b[1;5A", {X(0x8D)}},
      {"Ctrl-PgUp", "\x1b[5;5~", {X(0x84)}},
      {"Ctrl-PgDn", "\x1b[6;5~", {X(0x76)}},
      {"Ctrl-Del", "\x1b[3;5~", {X(0x93)}},
      {"Shift-Left is Left", "\x1b[1;2D", {X(0x4B)}},
      {"Alt-Left", "\x1b[1;3D", {X(0x9B)}},
      {"Ctrl-Alt-Left is Alt-Left", "\x1b[1;7D", {X(0x9B)}},
      {"Ctrl-Left SS3 form", "\x1bO5D", {X(0x73)}},
      {"Ctrl-Left older CSI form", "\x1b[5D", {X(0x73)}},
      {"Ctrl-Home screen/tmux 1;5~", "\x1b[1;5~", {X(0x77)}},
      {"Ctrl-End tmux 4;5~", "\x1b[4;5~", {X(0x75)}},
      // rxvt and rxvt-unicode.
      {"rxvt Ctrl-Left", "\x1bOd", {X(0x73)}},
      {"rxvt Ctrl-Right", "\x1bOc", {X(0x74)}},
      {"rxvt Ctrl-Up", "\x1bOa", {X(0x8D)}},
      {"rxvt Ctrl-End", "\x1b[8^", {X(0x75)}},
      {"rxvt Ctrl-Home", "\x1b[7^", {X(0x77)}},
      {"rxvt Ctrl-PgUp", "\x1b[5^", {X(0x84)}},
      {"rxvt Ctrl-PgDn", "\x1b[6^", {X(0x76)}},
      {"rxvt Ctrl-Del", "\x1b[3^", {X(0x93)}},
      {"rxvt Shift-Up is Up", "\x1b[a", {X(0x48)}},
      {"rxvt Shift-Left is Left", "\x1b[d", {X(0x4B)}},
      {"rxvt Shift-PgUp is PgUp", "\x1b[5$", {X(0x49)}},
      {"rxvt Shift-Home is Home", "\x1b[7$", {X(0x47)}},
      {"rxvt Ctrl-Shift-End is Ctrl-End", "\x1b[8@", {X(0x75)}},
      {"rxvt Ctrl-F1", "\x1b[11^", {X(0x5E)}},
      {"rxvt Shift-F12", "\x1b[24$", {X(0x88)}},
      {"rxvt Alt-Left", "\x1b\x1b[D", {X(0x9B)}},
      {"rxvt Alt-Home", "\x1b\x1b[7~", {X(0x97)}},
      {"Linux console Alt-F1", "\x1b\x1b[[A", {X(0x68)}},
      // Function keys.
      {"F1 SS3", "\x1bOP", {X(0x3B)}},
      {"F4 SS3", "\x1bOS", {X(0x3E)}},
      {"F1 11~", "\x1b[11~", {X(0x3B)}},
      {"F1 Linux", "\x1b[[A", {X(0x3B)}},
      {"F5 Linux", "\x1b[[E", {X(0x3F)}},
      {"F5", "\x1b[15~", {X(0x3F)}},
      {"F6", "\x1b[17~", {X(0x40)}},
      {"F10", "\x1b[21~", {X(0x44)}},
      {"F11", "\x1b[23~", {X(0x85)}},
      {"F12", "\x1b[24~", {X(0x86)}},
      {"Shift-F1", "\x1b[1;2P", {X(0x54)}},
      {"Ctrl-F1", "\x1b[1;5P", {X(0x5E)}},
      {"Alt-F1", "\x1b[1;3P", {X(0x68)}},
      {"Ctrl-F3", "\x1b[1;5R", {X(0x60)}},
      {"Shift-F5", "\x1b[15;2~", {X(0x58)}},
      {"Alt-F10", "\x1b[21;3~", {X(0x71)}},
      {"Shift-F12", "\x1b[24;2~", {X(0x88)}},
      {"Ctrl-F11", "\x1b[23;5~", {X(0x89)}},
      {"Alt-F12", "\x1b[24;3~", {X(0x8C)}},
      {"Linux Shift-F3 (F13)", "\x1b[25~", {X(0x56)}},
      {"Linux Shift-F10 (F20)", "\x1b[34~", {X(0x5D)}},
      // Alt with a key.
      {"Alt-a",
       "\x1b"
       "a",
       {X(0x1E)}},
      {"Alt-A",
       "\x1b"
       "A",
       {X(0x1E)}},
      {"Alt-1",
       "\x1b"
       "1",
       {X(0x78)}},
      {"Alt-0",
       "\x1b"
       "0",
       {X(0x81)}},
      {"Alt-minus", "\x1b-", {X(0x82)}},
      {"Alt-equals", "\x1b=", {X(0x83)}},
      {"Alt-Backspace", "\x1b\x7f", {X(0x0E)}},
      // The chords that stand for Break, Pause and Ctrl+PrtSc.
      {"Break chord", "\x1b\x03", {E(kEventBreak)}},
      {"Pause chord", "\x1b\x13", {E(kEventPause)}},
      {"Ctrl+PrtSc chord", "\x1b\x10", {E(kEventPrintScreen)}},
      {"Pause key", "\x1b[57362u", {E(kEventPause)}},
      // xterm's default Alt (eightBitInput): the eighth bit, UTF-8 encoded or raw.
      {"xterm Break chord (UTF-8)", "\xc2\x83", {E(kEventBreak)}},
      {"xterm Pause chord (UTF-8)", "\xc2\x93", {E(kEventPause)}},
      {"xterm Ctrl+PrtSc chord (UTF-8)", "\xc2\x90", {E(kEventPrintScreen)}},
      {"xterm Break chord (8-bit)", "\x83", {E(kEventBreak)}},
      {"xterm Pause chord (8-bit)", "\x93", {E(kEventPause)}},
      {"xterm Ctrl+PrtSc chord (8-bit)", "\x90", {E(kEventPrintScreen)}},
      {"xterm Alt-Backspace (8-bit Ctrl-H)", "\xc2\x88", {X(0x0E)}},
      {"xterm Alt-Enter", "\xc2\x8d", {X(0x1C)}},
      {"xterm other Ctrl+Alt keys: nothing",
       "\xc2\x81\x9b\xc2\x9b"
       "x",
       {K('x', 0x2D)}},
      {"xterm Alt-a stays the letter it types", "\xc3\xa1", {K(0xA0, 0)}},
      {"a chord amid typing",
       "a\xc2\x93"
       "b",
       {K('a', 0x1E), E(kEventPause), K('b', 0x30)}},
      // Esc.
      {"lone Esc after the timeout", "\x1b", {K(27, 0x01)}},
      {"Esc Esc", "\x1b\x1b", {K(27, 0x01), K(27, 0x01)}},
      {"Esc then an unfinished CSI", "\x1b[", {K(27, 0x01), K('[', 0x1A)}},
      // UTF-8 characters of code page 437.
      {"e acute", "\xc3\xa9", {K(0x82, 0)}},
      {"box corner", "\xe2\x94\x8c", {K(0xDA, 0)}},
      {"full block", "\xe2\x96\x88", {K(0xDB, 0)}},
      {"smiley is byte 1", "\xe2\x98\xba", {K(1, 0)}},
      {"house is 127", "\xe2\x8c\x82", {K(0x7F, 0)}},
      {"no-break space is 255", "\xc2\xa0", {K(0xFF, 0)}},
      {"a character without a byte", "\xe2\x82\xac", {}},
      {"emoji", "\xf0\x9f\x98\x80", {}},
      {"stray continuation byte",
       "\xa5"
       "x",
       {K('x', 0x2D)}},
      // Sequences nobody asked for are dropped whole.
      {"cursor report", "\x1b[12;40R", {}},
      {"private sequence", "\x1b[?1;2c", {}},
      {"numbers too long for any key",
       "\x1b[99999999999999999999;99999999999999999999~x",
       {K('x', 0x2D)}},
      {"mixed", "ab\x1b[Dc", {K('a', 0x1E), K('b', 0x30), X(0x4B), K('c', 0x2E)}},
  };
  // Whole vectors are compared, so extra output fails too: a sequence wrongly left unfinished
  // would come out of expire as Esc and its bytes.
  for (const Case& k : cases) EXPECT_EQ(decode(k.bytes), k.want) << k.label;
}

TEST(KeyDecoder, HoldsAnUnfinishedSequenceUntilItsRestComes) {
  KeyDecoder d;
  std::vector<DecodedInput> out;
  // The x is complete and comes out at once; ESC [ 1; has no final byte yet, so it stays held.
  d.feed("x\x1b[1;", out);
  EXPECT_EQ(out, (std::vector<DecodedInput>{K('x', 0x2D)}));
  EXPECT_TRUE(d.pending());
  // Another digit could still follow, so 5 completes nothing.
  d.feed("5", out);
  EXPECT_TRUE(d.pending());
  // The final byte makes the held text ESC [ 1;5D, Ctrl-Left, and the whole sequence leaves the
  // buffer.
  d.feed("D", out);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(out.back(), X(0x73));
  // The lead byte 0xE2 announces three bytes, and only two are here.
  d.feed("\xe2\x94", out);  // half a character
  EXPECT_TRUE(d.pending());
  d.feed("\x80", out);
  // E2 94 80 is U+2500, the horizontal box line, which code page 437 holds at 0xC4.
  EXPECT_EQ(out.back(), K(0xC4, 0));
  // Could be the Esc key or the start of a sequence; only the next byte or a call to expire
  // settles it.
  d.feed("\x1b", out);
  EXPECT_TRUE(d.pending());
  // Without the held ESC this byte would be plain Ctrl-C, a key and not an event.
  d.feed("\x03", out);  // the chord, in two reads
  EXPECT_EQ(out.back(), E(kEventBreak));
  d.feed("\xc2", out);  // and xterm's form of it
  // This check shows that the lead byte is kept: 0x83 alone is also read as the Break chord, so
  // the event below would come either way.
  EXPECT_TRUE(d.pending());
  d.feed("\x83", out);
  EXPECT_EQ(out.back(), E(kEventBreak));
}

}  // namespace
}  // namespace archex::platform
