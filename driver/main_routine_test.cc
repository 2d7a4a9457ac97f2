// The main routines against the real services on platform fakes: a temporary folder as drive C:,
// in-memory display, scripted keyboard, virtual clock and recording speaker. The command
// interpreter is played by the test: it writes crafted listing files and records every command.
#include "driver/main_routine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "console/pause.h"
#include "console/testing/console_testing.h"
#include "driver/run_result.h"
#include "files/run_command.h"
#include "platform/testing/display_dump.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/fake_streams.h"
#include "platform/testing/host_testing.h"

namespace archex {
namespace {

namespace fs = std::filesystem;
using platform::Key;

std::string read_file(const fs::path& p) {
  return archex::testing::read_host_file(p.string()).value_or("");
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The DIR listing of a directory as the interpreter writes it, with the given entry lines.
std::string listing(const std::vector<std::string>& entries, bool count_line = true) {
  std::string s =
      "\r\n Volume in drive C is DISK1\r\n Volume Serial Number is 1234-ABCD\r\n"
      " Directory of C:\\ZIPS\r\n\r\n";
  for (const auto& e : entries) s += e + "\r\n";
  if (count_line) s += "        2 file(s)       1234 bytes\r\n                 5678 bytes free\r\n";
  return s;
}

// A speaker that records the notes and what the screen showed when the first one was handed
// over: the alert screen just before its tones.
class SnapshotSpeaker final : public platform::Speaker {
 public:
  explicit SnapshotSpeaker(const platform::DisplayMemory& display) : display_(display) {}
  void play(uint16_t divisor, uint32_t periods, int64_t) override {
    if (notes.empty()) {
      screen = platform::dump_display(display_);
      rows[0] = display_.row_text(12);
      rows[1] = display_.row_text(13);
    }
    notes.push_back({divisor, periods});
  }
  void silence(int64_t) override {}

  std::vector<std::pair<uint16_t, uint32_t>> notes;
  std::string screen;
  std::string rows[2];

 private:
  const platform::DisplayMemory& display_;
};

constexpr const char* kEmptyAlert1 = "*  YOU HAVE ENTERED A DIR  *";
constexpr const char* kInvalidAlert1 = "*   YOU HAVE ENTERED AN INVALID DIR   *";

// Plays the command interpreter: hands each command line (the tail after "/C ") to the rig.
class FakeLauncher final : public platform::Launcher {
 public:
  explicit FakeLauncher(std::function<void(const std::string&)> interpret)
      : interpret_(std::move(interpret)) {}
  int run(const std::string&, const std::string& tail, const std::vector<std::string>&,
          const std::string&) override {
    interpret_(tail.substr(3));
    return 0;
  }

 private:
  std::function<void(const std::string&)> interpret_;
};

class Rig {
 public:
  explicit Rig(Deliverable which, std::string tail = "")
      : root_(make_root(tmp_)),
        streams_(true, true),
        console_(display_, renderer_, keyboard_, streams_),
        program_(keyboard_, hooks()),
        tones_(clock_, speaker_, program_),
        files_(drives_, program_),
        dos_{program_,
             drives_,
             console_,
             files_,
             tones_,
             [this](int32_t s) { archex::pause(clock_, keyboard_, s); },
             [this](const Text& c) { commands_.run_command(c); },
             std::move(tail)},
        routine_(dos_, which) {
    fs::create_directories(c() / "ZIPS");
    write_file(c() / "COMMAND.COM", "");
    // A key long after everything else, for the key wait of a fatal end.
    keyboard_.type(Key{' ', 0x39}, 3'600'000'000'000);
  }

  // The interpreter: DIR writes the scripted listing (or nothing), everything is recorded.
  void interpret(const Text& command) {
    commands.push_back(command + " @ " + drives_.current_dir_text(drives_.current_drive()));
    if (command.rfind("dir ", 0) == 0 && listing_) write_file(c() / "DL.TXT", *listing_);
    if (scanner_writes_report_ &&
        (command.rfind("scan ", 0) == 0 || command.rfind("SCAN /", 0) == 0))
      write_file(fs::path(drives_.current_host_dir()) / "ARX.RPT", "report\r\n");
  }

  void set_listing(std::optional<std::string> l) { listing_ = std::move(l); }

  // Runs the main routine to its end; gives the fatal error report the screen shows ("File not
  // found in line 2"), or the empty text when there is none.
  std::string run() {
    try {
      routine_.run();
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.exit_code, 0);
      end_ = e;
    }
    for (int r = 1; r <= display_.rows(); ++r) {
      std::string row = display_.row_text(r);
      size_t at = row.find(" of module ARX2     at address ");
      if (at != std::string::npos) return row.substr(0, at);
    }
    return "";
  }

  fs::path c() const { return root_ / "c"; }
  std::string row(int r) const { return display_.row_text(r); }
  platform::DisplayMemory& display() { return display_; }
  platform::FakeKeyboard& keyboard() { return keyboard_; }
  SnapshotSpeaker& speaker() { return speaker_; }
  void set_scanner_writes_report(bool w) { scanner_writes_report_ = w; }
  platform::Drives& drives() { return drives_; }
  const DriverVariables& vars() const { return routine_.variables(); }
  // The result file's run object for the run that ended.
  std::string run_object(Deliverable which) {
    return run_result_object(summarize_run(which, end_, routine_, drives_, 0));
  }

  std::vector<std::string> commands;

 private:
  static fs::path make_root(const archex::testing::TempDir& tmp) {
    fs::path root = tmp.path();
    fs::create_directories(root / "c");
    return root;
  }
  ProgramHooks hooks() {
    ProgramHooks h = console_program_hooks(console_, true, true);
    h.give_back = [] {};
    return h;
  }

  archex::testing::TempDir tmp_;
  fs::path root_;
  platform::VirtualClock clock_;
  platform::FakeKeyboard keyboard_{&clock_};
  platform::FakeStreams streams_;
  platform::DisplayMemory display_;
  platform::NullRenderer renderer_;
  SnapshotSpeaker speaker_{display_};
  platform::Drives drives_ = platform::Drives::from_environment(c().string(), "");
  Console console_;
  Program program_;
  TonePlayer tones_;
  Files files_;
  FakeLauncher launcher_{[this](const std::string& c) { interpret(c); }};
  CommandRunner commands_{drives_, launcher_, {"COMSPEC=C:\\COMMAND.COM"}, {}};
  DriverServices dos_;
  MainRoutine routine_;
  std::optional<std::string> listing_;
  bool scanner_writes_report_ = true;
  ProgramEnd end_;
};

// How a run ended, as the user and the disk show it.
struct Outcome {
  std::vector<std::string> archives;  // names that reached the per-archive work (subdirectories)
  std::string ending;                 // "closing", "empty alert", "invalid alert", or the report
  bool listing_gone;
};

Outcome run_listing(Deliverable which, std::optional<std::string> listing_bytes) {
  Rig rig(which, "C:\\ZIPS");
  rig.set_listing(std::move(listing_bytes));
  std::string out = rig.run();
  Outcome o;
  for (const auto& cmd : rig.commands) {
    for (const char* unzip : {"pkunzip C:\\ZIPS\\", "PKUNZIP C:\\ZIPS\\"}) {
      if (cmd.rfind(unzip, 0) == 0) {
        std::string rest = cmd.substr(std::string(unzip).size());
        o.archives.push_back(rest.substr(0, rest.find(" @ ")));
      }
    }
  }
  if (!out.empty()) {
    o.ending = out;
  } else if (rig.speaker().notes.empty()) {
    o.ending = "closing";
  } else if (rig.speaker().rows[0].find(kEmptyAlert1) != std::string::npos) {
    o.ending = "empty alert";
  } else if (rig.speaker().rows[0].find(kInvalidAlert1) != std::string::npos) {
    o.ending = "invalid alert";
  }
  o.listing_gone = !fs::exists(rig.c() / "DL.TXT");
  return o;
}

TEST(Listing, CraftedListingsEndAsTheyShould) {
  const std::string header = listing({}, false);
  struct Case {
    const char* label;
    std::optional<std::string> bytes;
    std::vector<std::string> archives;
    std::string ending;
  } cases[] = {
      {"two archives and a count line",
       listing(
           {"FOO      ZIP      1234 12-20-26  7:06p", "ABCDEFGH ZIP       999 12-20-26  7:06p"}),
       {"FOO", "ABCDEFGH"},
       "closing"},
      {"an empty listing file", std::string(), {}, "empty alert"},
      {"the five header items alone", header, {}, "empty alert"},
      {"a stop line right after the header", header + "\r\n", {}, "closing"},
      {"a count line right after the header", header + "   0 file(s)   0 bytes\r\n", {}, "closing"},
      {"fewer than five items", "\r\n Volume in drive C is X\r\n", {}, "invalid alert"},
      {"a line without a blank", header + "FOO.ZIP\r\n", {}, "invalid alert"},
      {"a line that begins with a blank", header + " FOO ZIP\r\n", {}, "invalid alert"},
      {"a line of blanks only", header + "     \r\n", {}, "invalid alert"},
      {"no stop line", header + "FOO      ZIP  12\r\n", {"FOO"}, "invalid alert"},
      {"an upper-case (S) is no stop line",
       header + "FOO ZIP\r\n  2 FILE(S)\r\n",
       {"FOO"},
       "invalid alert"},
      {"a four-line header eats the first entry",
       "\r\n Volume in drive C is X\r\n Directory of C:\\ZIPS\r\n\r\nFOO ZIP 1\r\nBAR ZIP 2\r\n"
       "  2 file(s)\r\n",
       {"BAR"},
       "closing"},
      {"a header line with a comma ends the header early",
       "\r\n Volume in drive C is A,B\r\n Volume Serial Number is 1\r\n Directory of C:\\ZIPS\r\n"
       "\r\nFOO ZIP 1\r\n  1 file(s)\r\n",
       {},
       "closing"},
      {"no listing file at all", std::nullopt, {}, "File not found in line 2"},
  };
  for (Deliverable which : {Deliverable::kArchex, Deliverable::kArchexBatch}) {
    for (const Case& c : cases) {
      Outcome o = run_listing(which, c.bytes);
      std::string label =
          std::string(c.label) + (which == Deliverable::kArchex ? " (archex)" : " (archex-batch)");
      EXPECT_EQ(o.archives, c.archives) << label;
      EXPECT_EQ(o.ending, c.ending) << label;
      // The listing file is deleted on every ending but the fatal one before it is open.
      EXPECT_TRUE(o.listing_gone) << label;
    }
  }
}

TEST(Listing, NameIsCutAtTheFirstBlank) {
  Rig rig(Deliverable::kArchex, "C:\\ZIPS");
  // No stop line: the read after FOO fails, so the name is what the variable holds at the end.
  rig.set_listing(listing({}, false) + "FOO      ZIP      1234 12-20-26  7:06p\r\n");
  rig.run();
  EXPECT_EQ(rig.vars().list_line, "FOO");
  EXPECT_EQ(rig.vars().space_pos, 4.0f);
  EXPECT_EQ(rig.vars().header_count, 6.0f);
}

TEST(Alerts, TonesPauseAndTheFinalClear) {
  Rig rig(Deliverable::kArchex, "C:\\ZIPS");
  rig.set_listing(listing({}, false));
  // A key one second into the pause cuts it short; it stays for the next reader.
  rig.keyboard().type(Key{'q', 0x10}, 1'000'000'000);
  rig.run();
  EXPECT_EQ(rig.speaker().notes,
            (std::vector<std::pair<uint16_t, uint32_t>>{{238, 165}, {298, 165}}));
  EXPECT_EQ(rig.row(12), std::string(80, ' '));
  EXPECT_EQ(rig.display().cursor_row(), 1);
  EXPECT_EQ(rig.display().cursor_col(), 1);
  EXPECT_EQ(rig.keyboard().keys_left(), 2u);
  EXPECT_FALSE(fs::exists(rig.c() / "DL.TXT"));
}

// The alert screens just before their tones, as golden dumps: two yellow lines in the middle of
// an empty screen, the normal colours back on, the cursor on row 15 or 17.
TEST(Alerts, AlertScreensBeforeTheTones) {
  struct Case {
    const char* golden;
    const char* listing;
  } cases[] = {{"empty_listing_alert", ""}, {"invalid_directory_alert", "\r\n"}};
  for (const Case& c : cases) {
    Rig rig(Deliverable::kArchexBatch, "C:\\ZIPS");
    rig.set_listing(c.listing);
    rig.run();
    expect_golden(c.golden, rig.speaker().screen);
  }
}

TEST(PerArchive, ArchexRunsEachArchiveAndAppendsTheMarkerLine) {
  Rig rig(Deliverable::kArchex, "C:\\ZIPS");
  rig.set_listing(listing({"FOO      ZIP      1234 12-20-26  7:06p", "BAR      ZIP   1 x"}));
  rig.run();
  EXPECT_EQ(rig.commands, (std::vector<std::string>{
                              "dir C:\\ZIPS\\*.zip >\\dl.txt @ \\",
                              "pkunzip C:\\ZIPS\\FOO @ \\ZIPS\\FOO",
                              "scan /nomem/a/BELL/REPORT ARX.RPT *.* @ \\ZIPS\\FOO",
                              "PKUNZIP C:\\ZIPS\\BAR @ \\ZIPS\\BAR",
                              "SCAN /NOMEM/A/BELL/REPORT ARX.RPT *.* @ \\ZIPS\\BAR",
                          }));
  EXPECT_EQ(read_file(rig.c() / "ZIPS" / "FOO" / "ARX.RPT"),
            std::string("report\r\n\r***  FOO  ***\r\n"));
  EXPECT_EQ(read_file(rig.c() / "ZIPS" / "BAR" / "ARX.RPT"),
            std::string("report\r\n\r***  BAR  ***\r\n"));
  // The closing sequence leaves the target directory current.
  EXPECT_EQ(rig.drives().current_dir_text('C'), "\\ZIPS");
}

TEST(PerArchive, MarkerLineAloneWhenTheScannerLeftNoReport) {
  Rig rig(Deliverable::kArchex, "C:\\ZIPS");
  rig.set_listing(listing({"FOO      ZIP      1234 12-20-26  7:06p"}));
  rig.set_scanner_writes_report(false);
  rig.run();
  EXPECT_EQ(read_file(rig.c() / "ZIPS" / "FOO" / "ARX.RPT"),
            std::string("\x0D***  FOO  ***\x0D\x0A"));
}

TEST(PerArchive, SecondRunOnAProcessedDirectoryEndsInTheInvalidDirectoryAlert) {
  Rig rig(Deliverable::kArchex, "C:\\ZIPS");
  fs::create_directories(rig.c() / "ZIPS" / "FOO");
  rig.set_listing(listing({"FOO      ZIP      1234 12-20-26  7:06p"}));
  rig.run();
  EXPECT_EQ(rig.commands.size(), 1u);  // nothing unpacked
  EXPECT_EQ(rig.drives().current_dir_text('C'), "\\ZIPS");
  EXPECT_FALSE(fs::exists(rig.c() / "DL.TXT"));
}

TEST(Batch, UnpacksEveryArchiveThenScansOnce) {
  Rig rig(Deliverable::kArchexBatch, "C:\\ZIPS");
  rig.set_listing(listing({"FOO      ZIP      1234 12-20-26  7:06p", "BAR      ZIP   1 x"}));
  rig.run();
  EXPECT_EQ(rig.commands, (std::vector<std::string>{
                              "dir C:\\ZIPS\\*.zip >\\dl.txt @ \\",
                              "pkunzip C:\\ZIPS\\FOO @ \\ZIPS\\FOO",
                              "PKUNZIP C:\\ZIPS\\BAR @ \\ZIPS\\BAR",
                              "SCAN C:\\ZIPS\\ /SUB /REPORT C:\\ZIPS\\ARX.RPT /RPTCOR /NOMEM @ "
                              "\\ZIPS\\BAR",
                          }));
  EXPECT_FALSE(fs::exists(rig.c() / "ZIPS" / "FOO" / "ARX.RPT"));
  EXPECT_EQ(rig.drives().current_dir_text('C'), "\\ZIPS");
}

// A target on another drive than the start drive: its archives' folders are made there and the
// outside programs run there, as when the program is started on it; the listing file stays in
// the root of the start drive. Where the second archive is a folder already, the alert deletes
// the listing there too and leaves the drive where the failed step did.
TEST(PerArchive, ATargetOnAnotherDriveIsWorkedOnThere) {
  const std::string two = listing({"FOO      ZIP      1234 12-20-26  7:06p", "BAR      ZIP   1 x"});
  for (Deliverable which : {Deliverable::kArchex, Deliverable::kArchexBatch}) {
    for (bool bar_exists : {false, true}) {
      SCOPED_TRACE(std::string(which == Deliverable::kArchex ? "archex" : "archex-batch") +
                   (bar_exists ? ", BAR there already" : ""));
      Rig rig(which, "D:\\ZIPS");
      fs::path d = rig.c().parent_path() / "d";
      fs::create_directories(d / "ZIPS");
      if (bar_exists) fs::create_directories(d / "ZIPS" / "BAR");
      rig.drives().add_drive('D', d.string());
      rig.set_listing(two);
      EXPECT_EQ(rig.run(), "");
      EXPECT_TRUE(fs::is_directory(d / "ZIPS" / "FOO"));
      EXPECT_FALSE(fs::exists(rig.c() / "FOO"));
      EXPECT_FALSE(fs::exists(rig.c() / "DL.TXT"));
      ASSERT_GE(rig.commands.size(), 2u);
      EXPECT_EQ(rig.commands[0], "dir D:\\ZIPS\\*.zip >\\dl.txt @ \\");
      EXPECT_EQ(rig.commands[1], "pkunzip D:\\ZIPS\\FOO @ \\ZIPS\\FOO");
      EXPECT_EQ(rig.drives().current_drive(), 'D');
      if (bar_exists) {
        EXPECT_NE(rig.speaker().rows[0].find(kInvalidAlert1), std::string::npos);
        EXPECT_EQ(rig.drives().current_dir_text('D'), "\\ZIPS");
      } else {
        EXPECT_TRUE(fs::is_directory(d / "ZIPS" / "BAR"));
        EXPECT_EQ(rig.drives().current_dir_text('D'), "\\ZIPS");
        if (which == Deliverable::kArchexBatch) {
          EXPECT_EQ(rig.commands.back(),
                    "SCAN D:\\ZIPS\\ /SUB /REPORT D:\\ZIPS\\ARX.RPT /RPTCOR /NOMEM @ "
                    "\\ZIPS\\BAR");
        } else {
          EXPECT_TRUE(fs::exists(d / "ZIPS" / "FOO" / "ARX.RPT"));
        }
      }
    }
  }
}

TEST(Batch, LongTargetUnpacksThenEndsInTheReportForTheGoneListing) {
  std::string name(41 - 3, 'D');  // C:\ + 38 characters = 41
  Rig rig(Deliverable::kArchexBatch, "C:\\" + name);
  fs::create_directories(rig.c() / name);
  rig.set_listing(listing({"FOO      ZIP      1234 12-20-26  7:06p"}));
  std::string out = rig.run();
  EXPECT_TRUE(fs::exists(rig.c() / name / "FOO"));
  EXPECT_EQ(out, "File not found in line 700");
  for (const auto& cmd : rig.commands) EXPECT_NE(cmd.rfind("SCAN", 0), 0u) << cmd;
}

TEST(Closing, EmptyTargetWithAStopLineEndsInTheReportFromTheHandler) {
  // Enter on an empty line at the prompt, then a listing with a stop line after the header.
  Rig rig(Deliverable::kArchex);
  rig.keyboard().type(Key{13, 0x1C});
  rig.set_listing(listing({}, false) + "\r\n");
  std::string out = rig.run();
  EXPECT_EQ(out, "File not found in line 700");
}

TEST(FrontEnd, EndAtThePromptQuitsToTheRoot) {
  for (const char* typed : {"end", "End", "END"}) {
    Rig rig(Deliverable::kArchex);
    fs::create_directories(rig.c() / "SUB");
    rig.drives().change_dir("\\SUB");
    rig.keyboard().type_text(typed);
    rig.keyboard().type(Key{13, 0x1C});
    std::string out = rig.run();
    EXPECT_EQ(out, "") << typed;
    EXPECT_TRUE(rig.commands.empty()) << typed;
    EXPECT_EQ(rig.drives().current_dir_text('C'), "\\") << typed;
    EXPECT_EQ(rig.row(2), std::string(80, ' ')) << typed;
  }
}

TEST(FrontEnd, TypedDirectoryIsUpperCasedAndEndWithABlankIsADirectory) {
  struct Case {
    const char* typed;
    const char* target;
  } cases[] = {{"c:\\zips", "C:\\ZIPS"}, {"end ", "END "}, {" end", " END"}};
  for (const Case& c : cases) {
    Rig rig(Deliverable::kArchexBatch);
    rig.keyboard().type_text(c.typed);
    rig.keyboard().type(Key{13, 0x1C});
    rig.set_listing(listing({}, false));
    rig.run();
    EXPECT_EQ(rig.vars().target_dir, c.target) << c.typed;
    EXPECT_EQ(rig.vars().dir_prefix, std::string(c.target) + "\\") << c.typed;
  }
}

TEST(FrontEnd, CommandTailIsTakenAndNeverComparedWithEnd) {
  Rig rig(Deliverable::kArchex, "  end  ");
  rig.set_listing(listing({}, false));
  rig.run();
  EXPECT_EQ(rig.vars().target_dir, "END  ");
  ASSERT_FALSE(rig.commands.empty());
  EXPECT_EQ(rig.commands[0], "dir END  \\*.zip >\\dl.txt @ \\");
}

TEST(FrontEnd, ListingCommandTooLongIsFatalInLineTwo) {
  Rig rig(Deliverable::kArchex, "C:\\" + std::string(103, 'X'));  // 106 characters
  rig.set_listing(listing({}, false));
  std::string out = rig.run();
  EXPECT_TRUE(rig.commands.empty());
  EXPECT_EQ(out, "Illegal function call in line 2");
}

// The run object names each way a run can end, with the error behind a fatal end or the
// invalid-directory alert, and how many archives the listing gave.
TEST(RunObject, EveryEndingOfARun) {
  const std::string two = listing({"FOO      ZIP      1234 12-20-26  7:06p", "BAR      ZIP   1 x"});
  const std::string tail = R"("alert":null,"error":null,"message":null,"line":null,"archives":)";
  // Without a result file no archive has a verdict from SCAN.
  const std::string both =
      R"("archive_results":[{"archive":"FOO.ZIP","folder_dos":"C:\\ZIPS\\FOO","folder":"@/ZIPS/FOO",)"
      R"("verdict":"not examined"},{"archive":"BAR.ZIP","folder_dos":"C:\\ZIPS\\BAR",)"
      R"("folder":"@/ZIPS/BAR","verdict":"not examined"}],"reason":null})";
  struct Case {
    const char* label;
    Deliverable which;
    std::string target;  // the command tail; empty: the prompt, where END is typed
    std::optional<std::string> listing;
    bool foo_exists;  // a second run: FOO's subdirectory is there already
    unsigned events;  // keyboard events before the first step
    std::string json;
  } cases[] = {
      {"closing", Deliverable::kArchex, "C:\\ZIPS", two, false, 0,
       R"({"type":"run","program":"archex","target":"C:\\ZIPS","end":"closing",)" + tail +
           R"(2,"folder":"@/ZIPS",)" + both},
      {"batch closing", Deliverable::kArchexBatch, "C:\\ZIPS", two, false, 0,
       R"({"type":"run","program":"archex-batch","target":"C:\\ZIPS","end":"closing",)" + tail +
           R"(2,"folder":"@/ZIPS",)" + both},
      {"empty listing", Deliverable::kArchex, "C:\\ZIPS", listing({}, false), false, 0,
       R"({"type":"run","program":"archex","target":"C:\\ZIPS","end":"alert",)"
       R"("alert":"empty-listing","error":null,"message":null,"line":null,"archives":0,)"
       R"("folder":null,"archive_results":[],"reason":null})"},
      {"second run", Deliverable::kArchex, "C:\\ZIPS", two, true, 0,
       R"({"type":"run","program":"archex","target":"C:\\ZIPS","end":"alert",)"
       R"("alert":"invalid-directory","error":75,"message":"Path/File access error","line":2,)"
       R"("archives":1,"folder":null,"archive_results":[{"archive":"FOO.ZIP","folder_dos":null,)"
       R"("folder":null,"verdict":"not examined"}],"reason":{"operation":"exists",)"
       R"("dos":"C:\\ZIPS\\FOO","host":"@/ZIPS/FOO","error":"a previous run made it",)"
       R"j("text":"C:\\ZIPS\\FOO (@/ZIPS/FOO) exists: a previous run made it; remove it to )j"
       R"(process FOO.ZIP again"}})"},
      {"no listing file", Deliverable::kArchexBatch, "C:\\ZIPS", std::nullopt, false, 0,
       R"({"type":"run","program":"archex-batch","target":"C:\\ZIPS","end":"fatal",)"
       R"("alert":null,"error":53,"message":"File not found","line":2,"archives":0,)"
       R"("folder":null,"archive_results":[],"reason":{"operation":"listing",)"
       R"("dos":"C:\\DL.TXT","host":"@/DL.TXT","error":"the listing command wrote no listing )"
       R"j(file","text":"the listing command wrote no listing file C:\\DL.TXT (@/DL.TXT)"}})j"},
      {"break", Deliverable::kArchex, "C:\\ZIPS", two, false, platform::kEventBreak,
       R"({"type":"run","program":"archex","target":"","end":"break",)" + tail +
           R"(0,"folder":null,"archive_results":[],"reason":null})"},
      {"quit", Deliverable::kArchex, "", two, false, 0,
       R"({"type":"run","program":"archex","target":"END","end":"quit",)" + tail +
           R"(0,"folder":null,"archive_results":[],"reason":null})"},
  };
  for (Case& c : cases) {
    Rig rig(c.which, c.target);
    rig.set_listing(c.listing);
    if (c.foo_exists) fs::create_directories(rig.c() / "ZIPS" / "FOO");
    if (c.events) rig.keyboard().event(c.events);
    if (c.target.empty()) {
      rig.keyboard().type_text("end");
      rig.keyboard().type(Key{13, 0x1C});
    }
    rig.run();
    std::string want = c.json;
    const std::string c_root = fs::canonical(rig.c()).string();
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, c_root);
    EXPECT_EQ(rig.run_object(c.which), want) << c.label;
  }
}

// Each archive's verdict is the worst SCAN's objects of its folder give; an archive SCAN left no
// object for is "not examined", never clean.
TEST(RunObject, ArchiveVerdictsFromScansObjects) {
  using Fields = platform::JsonFields;
  auto archive = [](std::string folder, std::string verdict) {
    return Fields{{"type", "archive"}, {"folder", folder}, {"verdict", verdict}};
  };
  auto scan = [](std::string folder, std::string verdict) {
    return Fields{{"type", "scan"}, {"folder", folder}, {"verdict", verdict}};
  };
  struct Case {
    const char* label;
    std::vector<Fields> objects;
    std::string folder;
    std::string verdict;
  } cases[] = {
      {"no object", {archive("/z/OTHER", "clean")}, "/z/FOO", "not examined"},
      {"clean", {archive("/z/FOO", "clean")}, "/z/FOO", "clean"},
      {"no database", {archive("/z/FOO", "no virus database")}, "/z/FOO", "no virus database"},
      {"worst of two runs",
       {archive("/z/FOO", "infected"), archive("/z/FOO", "not fully examined")},
       "/z/FOO",
       "infected"},
      {"partly",
       {archive("/z/FOO", "clean"), archive("/z/FOO", "not fully examined")},
       "/z/FOO",
       "not fully examined"},
      {"scanned without a record", {scan("/z/FOO", "clean")}, "/z/FOO", "not examined"},
      {"found without a record", {scan("/z/FOO", "infected")}, "/z/FOO", "infected"},
      {"a host name that is not UTF-8",
       {Fields{{"type", "archive"},
               {"folder", "/z/caf\xEF\xBF\xBD"},
               {"folder_bytes", "/z/caf%E9"},
               {"verdict", "clean"}}},
       "/z/caf\xE9",
       "clean"},
      {"no folder made", {archive("", "clean")}, "", "not examined"},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_verdict(c.objects, c.folder), c.verdict) << c.label;
}

}  // namespace
}  // namespace archex
