/*
 * Checks how a key buffer keeps typed keys, recorded events and the bytes the keys were typed as.
 * Each test fills fresh buffers through put_key and put_events, takes events or a break key out,
 * then compares what is left. Taking is destructive, so the order of calls within a test matters.
 */
#include "platform/terminal/key_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace archex::platform {
namespace {

constexpr Key kA{'a', 0x1E};
constexpr Key kCtrlC{3, 0x2E};
// Equals a default Key, all zero, so a returned key cannot signal an empty buffer; drain asks
// empty() before each take.
constexpr Key kBreakCode{0, scan::kBreak};

std::vector<Key> drain(KeyBuffer& b) {
  std::vector<Key> keys;
  while (!b.empty()) keys.push_back(b.take_key());
  return keys;
}

TEST(KeyBuffer, ChordsAreEventsAndBreakLeftToTheSystemIsTheBreakCode) {
  struct Case {
    const char* label;
    bool take_break;
    unsigned chords;
    unsigned events;
    std::vector<Key> keys;  // after kA was typed before the chords
  } cases[] = {
      {"Break taken", true, kEventBreak, kEventBreak, {kA}},
      {"Break left to the system", false, kEventBreak, 0, {kA, kBreakCode}},
      {"Pause and Ctrl+PrtSc, Break taken",
       true,
       kEventPause | kEventPrintScreen,
       kEventPause | kEventPrintScreen,
       {kA}},
      {"all three, Break left",
       false,
       kEventBreak | kEventPause | kEventPrintScreen,
       kEventPause | kEventPrintScreen,
       {kA, kBreakCode}},
  };
  for (const Case& c : cases) {
    KeyBuffer b;
    b.set_take_break(c.take_break);
    b.put_key(kA, "a");
    // With all three chords and Break left, the mask 7 goes in: take_events gives 6, and the Break
    // bit becomes a key queued behind kA.
    b.put_events(c.chords);
    EXPECT_EQ(b.take_events(), c.events) << c.label;
    EXPECT_EQ(b.take_events(), 0u) << c.label << ": taken once";
    EXPECT_EQ(drain(b), c.keys) << c.label;
  }
}

TEST(KeyBuffer, SeveralChordsBeforeATakeCountOnce) {
  KeyBuffer b;
  b.put_events(kEventPause);
  b.put_events(kEventPause);
  b.put_events(kEventBreak);
  // Events are bits, so 2, 2 and 1 merge to 3.
  EXPECT_EQ(b.take_events(), kEventPause | kEventBreak);
  EXPECT_TRUE(b.empty());
}

TEST(KeyBuffer, TakeBreakKeyRemovesTheFirstCtrlCOrBreakCodeOnly) {
  struct Case {
    const char* label;
    std::vector<Key> keys;
    bool found;
    std::vector<Key> left;
  } cases[] = {
      {"Ctrl-C among keys", {kA, kCtrlC, kA, kCtrlC}, true, {kA, kA, kCtrlC}},
      {"the Break code", {kA, kBreakCode}, true, {kA}},
      {"byte 3 without its key is no Ctrl-C", {Key{3, 0}, kA}, false, {Key{3, 0}, kA}},
      {"none", {kA}, false, {kA}},
      {"empty", {}, false, {}},
  };
  for (const Case& c : cases) {
    KeyBuffer b;
    for (Key k : c.keys) b.put_key(k);
    // For A, Ctrl-C, A, Ctrl-C only the first Ctrl-C goes, and the rest keep their order.
    EXPECT_EQ(b.take_break_key(), c.found) << c.label;
    EXPECT_EQ(drain(b), c.left) << c.label;
  }
}

TEST(KeyBuffer, UnusedKeysGiveBackWhatTheyWereTypedAsButChordsNothing) {
  KeyBuffer b;
  b.set_take_break(false);
  b.put_key(kA, "a");
  b.put_key(Key{0, scan::kLeft}, "\x1b[D");
  b.put_events(kEventBreak);  // the Break code: nothing typed to give back
  b.put_key(kCtrlC, "\x03");
  EXPECT_EQ(b.take_key(), kA);
  EXPECT_TRUE(b.take_break_key());  // the Break code, and what follows it keeps its bytes
  EXPECT_EQ(b.size(), 2u);
  // The "a" is absent because its key was already read; the four bytes left belong to Left and
  // Ctrl-C, and taking them empties the buffer.
  EXPECT_EQ(b.take_typed(), "\x1b[D\x03");
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace archex::platform
