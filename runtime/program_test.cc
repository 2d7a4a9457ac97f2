#include "runtime/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_keyboard.h"
#include "runtime/step_engine.h"

namespace archex {
namespace {

using platform::FakeKeyboard;
using platform::Key;

TEST(FatalReport, ExactBytesForKnownUnknownAndInternalNumbers) {
  struct Case {
    uint16_t number;
    std::optional<uint16_t> line;
    CodeAddress address;
    const char* expected;
  } cases[] = {
      {53,
       2,
       {0x0000, 0x1A2B},
       "\r\nFile not found in line 2 of module ARX2     at address 0000:1A2B\r\n"},
      {5,
       600,
       {0x0012, 0x00FF},
       "\r\nIllegal function call in line 600 of module ARX2     at address 0012:00FF\r\n"},
      {62,
       1,
       {0xBEEF, 0x0001},
       "\r\nInput past end of file in line 1 of module ARX2     at address BEEF:0001\r\n"},
      {75,
       700,
       {0, 0},
       "\r\nPath/File access error in line 700 of module ARX2     at address 0000:0000\r\n"},
      {99,
       360,
       {1, 2},
       "\r\nUnprintable error in line 360 of module ARX2     at address 0001:0002\r\n"},
      {1,
       270,
       {1, 2},
       "\r\nUnprintable error in line 270 of module ARX2     at address 0001:0002\r\n"},
      {kStringSpaceCorrupt,
       2,
       {0, 16},
       "\r\nString space corrupt in line 2 of module ARX2     at address 0000:0010\r\n"},
      {kOutOfStackSpace,
       2,
       {0, 16},
       "\r\nOut of stack space in line 2 of module ARX2     at address 0000:0010\r\n"},
      {53, std::nullopt, {0, 16}, "\r\nFile not found in module ARX2     at address 0000:0010\r\n"},
  };
  for (const Case& c : cases) {
    RuntimeError e(c.number, c.address);
    e.set_line(c.line);
    EXPECT_EQ(fatal_report(e), c.expected) << "error " << c.number;
  }
}

// The published number and text of every error, written here apart from the error list: a name
// bound to the wrong number or a text mistyped in the list fails its row.
TEST(ErrorTable, EveryNameNumberAndTextAsPublished) {
  struct Case {
    ErrorNumber name;
    uint16_t number;
    const char* text;
  } cases[] = {
      {kIllegalFunctionCall, 5, "Illegal function call"},
      {kOverflow, 6, "Overflow"},
      {kOutOfMemory, 7, "Out of memory"},
      {kOutOfStringSpace, 14, "Out of string space"},
      {kStringFormulaTooComplex, 16, "String formula too complex"},
      {kDeviceTimeout, 24, "Device timeout"},
      {kDeviceFault, 25, "Device fault"},
      {kOutOfPaper, 27, "Out of paper"},
      {kBadFileNameOrNumber, 52, "Bad file name or number"},
      {kFileNotFound, 53, "File not found"},
      {kBadFileMode, 54, "Bad file mode"},
      {kFileAlreadyOpen, 55, "File already open"},
      {kDeviceIoError, 57, "Device I/O error"},
      {kDiskFull, 61, "Disk full"},
      {kInputPastEnd, 62, "Input past end of file"},
      {kBadFileName, 64, "Bad file name"},
      {kTooManyFiles, 67, "Too many files"},
      {kDeviceUnavailable, 68, "Device unavailable"},
      {kPermissionDenied, 70, "Permission denied"},
      {kDiskNotReady, 71, "Disk not ready"},
      {kDiskMediaError, 72, "Disk-media error"},
      {kPathFileAccessError, 75, "Path/File access error"},
      {kPathNotFound, 76, "Path not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.number) << c.text;
    EXPECT_EQ(error_text(c.number), c.text) << c.number;
  }
  // Every ordinary error is published above; nothing more sits in the ordinary range.
  size_t ordinary = 0;
  for (const ErrorEntry& e : error_entries()) {
    EXPECT_GE(e.number, 1) << e.text;
    EXPECT_NE(*e.text, '\0') << e.number;
    if (e.number <= 255) ++ordinary;
  }
  EXPECT_EQ(ordinary, std::size(cases));
  for (uint16_t n : {0, 1, 8, 26, 56, 63, 77, 255, 258, 300})
    EXPECT_EQ(error_text(n), "Unprintable error") << n;
}

TEST(CodeAddress, SameCallGivesSameAddress) {
  // Not inlined, so that unrolling the loop cannot make two call sites of it.
  auto raise_here = []() __attribute__((noinline)) {
    try {
      raise_error(5);
    } catch (const RuntimeError& e) {
      return e.address();
    }
    return CodeAddress{};
  };
  // One call site, run twice.
  std::vector<CodeAddress> seen;
  for (int i = 0; i < 2; ++i) seen.push_back(raise_here());
  EXPECT_EQ(seen[0].segment, seen[1].segment);
  EXPECT_EQ(seen[0].offset, seen[1].offset);
}

// A program wired to recording hooks, as the programs wire it to the console and the terminal.
class ProgramTest : public ::testing::Test {
 protected:
  Program make(bool stdin_console = true, bool stdout_console = true) {
    ProgramHooks hooks;
    hooks.system_write = [this](std::string_view s) {
      out_ += s;
      log_.push_back("write");
    };
    hooks.restore_display = [this] { log_.push_back("restore_display"); };
    hooks.give_back = [this] { log_.push_back("give_back"); };
    hooks.toggle_printer_echo = [this] { log_.push_back("echo"); };
    hooks.stdin_is_console = stdin_console;
    hooks.stdout_is_console = stdout_console;
    return Program(keyboard_, hooks);
  }
  int run_to_end(const std::function<void()>& f) {
    try {
      f();
    } catch (const ProgramEnd& e) {
      return e.exit_code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  platform::VirtualClock clock_;
  FakeKeyboard keyboard_{&clock_};
  std::string out_;
  std::vector<std::string> log_;
};

TEST_F(ProgramTest, EndProgramRunsEndListInOrderWithoutKeyWait) {
  Program p = make();
  p.add_end_action([this] { log_.push_back("close files"); });
  p.add_end_action([this] { log_.push_back("silence"); });
  EXPECT_EQ(run_to_end([&] { p.end_program(); }), 0);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"close files", "silence", "restore_display", "give_back"}));
  EXPECT_EQ(out_, "");
}

TEST_F(ProgramTest, FatalErrorWaitsForAKeyOnlyOnTheConsole) {
  struct Case {
    bool in_console, out_console, waits;
  } cases[] = {
      {true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const Case& c : cases) {
    out_.clear();
    log_.clear();
    keyboard_.type(Key{'x', 0x2D}, clock_.now_ns() + 1000000);
    Program p = make(c.in_console, c.out_console);
    p.add_end_action([this] { log_.push_back("close files"); });
    RuntimeError e(53, {0, 0x10});
    e.set_line(2);
    EXPECT_EQ(run_to_end([&] { p.fatal(e); }), 0);
    std::string report = "\r\nFile not found in line 2 of module ARX2     at address 0000:0010\r\n";
    if (c.waits) {
      EXPECT_EQ(out_, report + "\r\nHit any key to return to system\r\n");
      EXPECT_EQ(keyboard_.keys_left(), 0u);
    } else {
      EXPECT_EQ(out_, report);
      keyboard_.flush();
    }
    // The report comes before the end actions; the hand-back comes last.
    EXPECT_EQ(log_.front(), "write");
    EXPECT_EQ(log_[1], "close files");
    EXPECT_EQ(log_.back(), "give_back");
  }
}

TEST_F(ProgramTest, KeyWaitDiscardsKeysTypedBeforeIt) {
  keyboard_.type_text("ab");                               // already typed
  keyboard_.type(Key{'c', 0}, clock_.now_ns() + 5000000);  // the key that ends the wait
  Program p = make();
  run_to_end([&] { p.break_termination(); });
  EXPECT_EQ(out_, "*Break*\r\nHit any key to return to system\r\n");
  EXPECT_GE(keyboard_.flushes(), 2);  // once by Break, once before the wait
  EXPECT_EQ(keyboard_.keys_left(), 0u);
}

TEST_F(ProgramTest, BreakPollTakesPrintScreenThenPauseThenBreak) {
  Program p = make(false, false);
  keyboard_.event(platform::kEventPrintScreen | platform::kEventPause | platform::kEventBreak);
  EXPECT_EQ(run_to_end([&] { p.break_poll(); }), 0);
  EXPECT_EQ(log_.front(), "echo");
  EXPECT_EQ(out_, "*Break*");
}

TEST_F(ProgramTest, PauseHoldsThePollUntilPressedAgain) {
  Program p = make();
  keyboard_.event(platform::kEventPause);
  keyboard_.event(platform::kEventPause, 3'000'000'000);
  p.break_poll();
  EXPECT_GE(clock_.now_ns(), 3'000'000'000);
  // Several presses before one poll count as one.
  keyboard_.event(platform::kEventPrintScreen, clock_.now_ns());
  keyboard_.event(platform::kEventPrintScreen, clock_.now_ns());
  p.break_poll();
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "echo"), 1);
  // With nothing pending the poll returns at once.
  int64_t before = clock_.now_ns();
  p.break_poll();
  EXPECT_EQ(clock_.now_ns(), before);
}

TEST_F(ProgramTest, BreakWhilePausedEndsTheProgram) {
  Program p = make(false, true);
  keyboard_.event(platform::kEventPause);
  keyboard_.event(platform::kEventBreak, 1'000'000'000);
  EXPECT_EQ(run_to_end([&] { p.break_poll(); }), 0);
  EXPECT_EQ(out_, "*Break*");
}

TEST_F(ProgramTest, ResetStateRunsTheResetList) {
  Program p = make();
  int resets = 0;
  p.add_reset_action([&] { ++resets; });
  p.reset_state();
  EXPECT_EQ(resets, 1);
}

// The step engine: trap transfer, errors inside the handler, the Break poll at steps.
class StepEngineTest : public ProgramTest {};

TEST_F(StepEngineTest, UntrappedErrorEndsWithFatalReportNamingTheStepLine) {
  Program p = make(false, false);
  StepEngine engine(p, false);
  engine.define(1, 1, [] { return 2; });
  engine.define(2, 2, []() -> StepId { raise_error(53); });
  EXPECT_EQ(run_to_end([&] { engine.run(1); }), 0);
  EXPECT_EQ(out_.substr(0, 28), "\r\nFile not found in line 2 o");
}

TEST_F(StepEngineTest, TrapTransferAbandonsTheStepAndRunsTheHandler) {
  Program p = make(false, false);
  StepEngine engine(p, false);
  std::vector<std::string> done;
  engine.define(1, 2, [&]() -> StepId {
    engine.arm_error_trap(10);
    return 2;
  });
  engine.define(2, 360, [&]() -> StepId {
    done.push_back("first half");
    raise_error(75);
  });
  engine.define(10, 700, [&]() -> StepId {
    done.push_back("handler");
    p.end_program();
  });
  EXPECT_EQ(run_to_end([&] { engine.run(1); }), 0);
  EXPECT_EQ(done, (std::vector<std::string>{"first half", "handler"}));
  EXPECT_TRUE(engine.handling());
  ASSERT_TRUE(engine.last_error());
  EXPECT_EQ(engine.last_error()->number(), 75);
  EXPECT_EQ(engine.last_error()->line(), 360);
  EXPECT_EQ(out_, "");  // a normal end: no report, no key wait
}

TEST_F(StepEngineTest, ErrorInsideTheHandlerIsFatalWithTheHandlersLine) {
  Program p = make(false, false);
  StepEngine engine(p, false);
  bool alert_shown = false;
  engine.define(1, 2, [&]() -> StepId {
    engine.arm_error_trap(10);
    raise_error(5);
  });
  engine.define(10, 700, []() -> StepId { raise_error(53); });
  engine.define(11, 700, [&]() -> StepId {
    alert_shown = true;
    return 11;
  });
  EXPECT_EQ(run_to_end([&] { engine.run(1); }), 0);
  EXPECT_FALSE(alert_shown);
  EXPECT_NE(out_.find("File not found in line 700 of module"), std::string::npos);
}

TEST_F(StepEngineTest, InternalFailuresAreNeverTrapped) {
  Program p = make(false, false);
  StepEngine engine(p, false);
  engine.define(1, 2, [&]() -> StepId {
    engine.arm_error_trap(10);
    raise_error(kOutOfStackSpace);
  });
  engine.define(10, 700, [&]() -> StepId { p.end_program(); });
  run_to_end([&] { engine.run(1); });
  EXPECT_NE(out_.find("Out of stack space in line 2"), std::string::npos);
}

TEST_F(StepEngineTest, BreakPollRunsAtEveryStepOnlyWhenAsked) {
  for (bool poll : {true, false}) {
    out_.clear();
    keyboard_.take_events();
    Program p = make(false, false);
    StepEngine engine(p, poll);
    int steps_run = 0;
    engine.define(1, 1, [&] {
      ++steps_run;
      keyboard_.event(platform::kEventBreak, clock_.now_ns());
      return 2;
    });
    engine.define(2, 2, [&]() -> StepId {
      ++steps_run;
      p.end_program();
    });
    run_to_end([&] { engine.run(1); });
    // With the poll the Break ends the run before step 2 does anything.
    EXPECT_EQ(steps_run, poll ? 1 : 2) << poll;
    EXPECT_EQ(out_, poll ? "*Break*" : "");
  }
}

}  // namespace
}  // namespace archex
