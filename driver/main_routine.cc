#include "driver/main_routine.h"

#include <initializer_list>
#include <string_view>

#include "files/run_command.h"
#include "files/text.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

// Step numbers: the front end 1xx, the listing 2xx, archex's per-archive work 3xx, archex-batch's
// 4xx, the empty-listing alert 5xx, the error-trap handler 7xx.
enum Step : StepId {
  kStart = kFirstStep,
  kTestTail,
  kTailGiven,
  kPromptClear,
  kPromptTitle,
  kPromptQuitHint,
  kPromptAsk,
  kPromptExample,
  kPromptWarning,
  kPromptInput,
  kPromptUpper,
  kPromptEndTest,
  kClearAfterPrompt,
  kSetPrefix,
  kQuit,

  kListCommand = 201,
  kListOpen,
  kArmTrap,
  kEmptyFileTest,
  kSkipHeader,
  kHeaderOnlyTest,
  kFirstRead,
  kFirstEmptyTest,
  kFirstCountTest,
  kFirstBlank,
  kFirstName,
  kListClose,
  kListDelete,
  kListClear,
  kNextRead,
  kNextEmptyTest,
  kNextCountTest,
  kNextBlank,
  kNextName,

  kScanFirstDirs = 301,  // archex, first archive
  kScanFirstUnzip,
  kScanFirstScan,
  kScanFirstMarker,
  kScanFirstClear,
  kScanClosing,
  kScanLaterDirs = 311,  // archex, later archives
  kScanLaterUnzip,
  kScanLaterScan,
  kScanLaterMarker,
  kScanLaterClear,

  kBatchFirstDirs = 401,  // archex-batch, first archive
  kBatchFirstUnzip,
  kBatchFirstClear,
  kBatchScan,
  kBatchClosing,
  kBatchLaterDirs = 411,  // archex-batch, later archives
  kBatchLaterUnzip,
  kBatchLaterClear,

  kEmptyAlertClean = 501,
  kEmptyAlertLine1,
  kEmptyAlertLine2,
  kEmptyAlertEnd,

  kTrapClean = 701,
  kTrapLine1,
  kTrapLine2,
  kTrapEnd,
};

// Line numbers the fatal error report prints.
constexpr uint16_t kLinePrompt = 1;
constexpr uint16_t kLineFirst = 2;
constexpr uint16_t kLineListEnd = 270;
constexpr uint16_t kLineLater = 360;
constexpr uint16_t kLineEmptyAlert = 500;
constexpr uint16_t kLineClosing = 600;
constexpr uint16_t kLineQuit = 601;
constexpr uint16_t kLineTrap = 700;

// The longest target directory whose listing command fits a command line, and the same for
// archex-batch's one scan command.
constexpr size_t kMaxListingTarget = kMaxCommandLength - 19;
constexpr size_t kMaxBatchScanTarget = (kMaxCommandLength - 43) / 2;

// Joins texts with the text length limit of every concatenation.
Text join(std::initializer_list<std::string_view> parts) {
  Text out;
  for (std::string_view p : parts) out = concat(out, Text(p));
  return out;
}

class Routine {
 public:
  Routine(StepEngine& engine, DriverServices& dos, DriverVariables& vars, Deliverable which)
      : e_(engine), dos_(dos), v_(vars), batch_(which == Deliverable::kArchexBatch) {}

  void define() {
    define_front_end();
    define_listing();
    if (batch_) {
      define_batch_work();
    } else {
      define_scan_work();
    }
    define_alerts();
  }

  RunEnd run_end() const { return run_end_; }
  int archives_listed() const { return static_cast<int>(handled_.size()); }
  const std::vector<HandledArchive>& archives_handled() const { return handled_; }
  HostReasons& reasons() { return reasons_; }
  void set_observer(RunObserver* observer) { observer_ = observer; }

 private:
  Console& con() { return dos_.console; }
  Files& files() { return dos_.files; }

  // --- Start-up and the directory prompt ---------------------------------------------------
  void define_front_end() {
    const std::optional<uint16_t> none;
    e_.define(kStart, none, [this] {
      dos_.program.reset_state();
      v_ = DriverVariables{};
      v_.target_dir = command_tail(dos_.raw_tail);
      return kTestTail;
    });
    e_.define(kTestTail, none,
              [this] { return v_.target_dir.empty() ? kPromptClear : kTailGiven; });
    e_.define(kTailGiven, none, [this] { return after_directory(); });
    e_.define(kPromptClear, kLinePrompt, [this] {
      con().clear_screen();
      return kPromptTitle;
    });
    prompt_text(kPromptTitle, 2, 23, "* ARCHEX - A  ARCHive EXamining Tool *", kPromptQuitHint);
    prompt_text(kPromptQuitHint, 23, 5, "...Type [ END ] to Quit...", kPromptAsk);
    prompt_text(kPromptAsk, 11, 16,
                "ENTER COMPLETE PATH OF DIRECTORY THAT HAS .ZIP FILES: ", kPromptExample);
    prompt_text(kPromptExample, 12, 35, "[ c:\\temp ]", kPromptWarning);
    prompt_text(kPromptWarning, 16, 22, "( Do not type  \\  at end of DIRECTORY )", kPromptInput);
    e_.define(kPromptInput, kLinePrompt, [this] {
      con().locate(14, 17);
      v_.target_dir = input_line(con(), dos_.program, "", 0, 1);
      return kPromptUpper;
    });
    e_.define(kPromptUpper, kLinePrompt, [this] {
      v_.target_dir = to_upper(v_.target_dir);
      return kPromptEndTest;
    });
    e_.define(kPromptEndTest, kLinePrompt,
              [this] { return v_.target_dir == "END" ? kQuit : after_directory(); });
    if (!batch_) {
      e_.define(kClearAfterPrompt, kLineFirst, [this] {
        con().clear_screen();
        return kSetPrefix;
      });
    }
    e_.define(kSetPrefix, kLineFirst, [this] {
      if (!v_.target_dir.empty()) v_.dir_prefix = concat(v_.target_dir, "\\");
      return kListCommand;
    });
    e_.define(kQuit, kLineQuit, [this]() -> StepId {
      change_dir(dos_.drives, "\\");
      con().clear_screen();
      run_end_ = RunEnd::kQuit;
      dos_.program.end_program();
    });
  }

  // archex clears the screen once more after the directory is known; archex-batch does not.
  StepId after_directory() const { return batch_ ? kSetPrefix : kClearAfterPrompt; }

  void prompt_text(StepId id, int row, int col, std::string_view text, StepId next) {
    e_.define(id, kLinePrompt, [this, row, col, text, next] {
      con().locate(row, col);
      con().print_line(Text(text));
      return next;
    });
  }

  // --- The archive listing -------------------------------------------------------------------
  void define_listing() {
    e_.define(kListCommand, kLineFirst, [this] {
      con().clear_screen();
      if (observer_) {
        if (std::optional<HostReason> refused = observer_->before_listing()) {
          reasons_.note(std::move(*refused));
          raise_error(kPermissionDenied);
        }
      }
      listing_drive_ = dos_.drives.current_drive();
      run_command("listing", join({"dir ", v_.dir_prefix, "*.zip >\\dl.txt"}), kMaxListingTarget);
      if (observer_) observer_->listing_written();
      return kListOpen;
    });
    e_.define(kListOpen, kLineFirst, [this] {
      try {
        files().open_for_input("I", 1, "\\dl.txt", -1);
      } catch (const RuntimeError& e) {
        reasons_.note(e.number() == kFileNotFound ? listing_missing(dos_.drives)
                                                  : file_refusal("open", "\\dl.txt", e));
        throw;
      }
      if (observer_) observer_->listing_opened();
      return kArmTrap;
    });
    e_.define(kArmTrap, kLineFirst, [this] {
      e_.arm_error_trap(kTrapClean);
      return kEmptyFileTest;
    });
    e_.define(kEmptyFileTest, kLineFirst,
              [this] { return files().at_end(1) ? kEmptyAlertClean : kSkipHeader; });
    e_.define(kSkipHeader, kLineFirst, [this] {
      // Exactly five items, with no end test between them; their contents are not looked at.
      v_.header_count = 1;
      while (v_.header_count <= 5) {
        v_.list_line = files().read_item(1);
        v_.header_count = v_.header_count + 1.0f;
      }
      return kHeaderOnlyTest;
    });
    e_.define(kHeaderOnlyTest, kLineFirst,
              [this] { return files().at_end(1) ? kEmptyAlertClean : kFirstRead; });
    entry_steps(kFirstRead, kLineFirst, batch_ ? kBatchFirstDirs : kScanFirstDirs);
    e_.define(kListClose, kLineListEnd, [this] {
      files().close_channel({1});
      return kListDelete;
    });
    e_.define(kListDelete, kLineListEnd, [this] {
      delete_listing();
      return kListClear;
    });
    e_.define(kListClear, kLineListEnd, [this] {
      con().clear_screen();
      return batch_ ? kBatchScan : kScanClosing;
    });
    entry_steps(kNextRead, kLineLater, batch_ ? kBatchLaterDirs : kScanLaterDirs);
  }

  // Read one entry line, stop on an empty line or a count line, cut the name at the first blank.
  // The five steps stand at read, read+1 ... read+4.
  void entry_steps(StepId read, uint16_t line, StepId work) {
    e_.define(read, line, [this, read] {
      v_.list_line = files().read_line(1);
      return read + 1;
    });
    e_.define(read + 1, line,
              [this, read] { return v_.list_line.empty() ? kListClose : read + 2; });
    e_.define(read + 2, line,
              [this, read] { return find_text(v_.list_line, "(s)") != 0 ? kListClose : read + 3; });
    e_.define(read + 3, line, [this, read] {
      v_.space_pos = to_single(find_text(v_.list_line, " "));
      return read + 4;
    });
    e_.define(read + 4, line, [this, work] {
      // archex subtracts 1.0, archex-batch adds -1.0: the same value.
      float count = batch_ ? v_.space_pos + -1.0f : v_.space_pos - 1.0f;
      v_.list_line = left_part(v_.list_line, to_integer(count));
      handled_.push_back({v_.list_line, {}, {}});
      return work;
    });
  }

  // --- archex: unpack and scan each archive at once ------------------------------------------
  void define_scan_work() {
    scan_steps(kScanFirstDirs, kLineFirst, "pkunzip ", "scan /nomem/a/BELL/REPORT ");
    scan_steps(kScanLaterDirs, kLineLater, "PKUNZIP ", "SCAN /NOMEM/A/BELL/REPORT ");
    e_.define(kScanClosing, kLineClosing, [this]() -> StepId { end_in_target_dir(); });
  }

  // The five steps of one archive, at dirs, dirs+1 ... dirs+4.
  void scan_steps(StepId dirs, uint16_t line, std::string_view unzip, std::string_view scan) {
    unzip_steps(dirs, line, unzip);
    e_.define(dirs + 2, line, [this, dirs, scan] {
      run_command("scan", join({scan, "ARX.RPT ", "*.*"}), std::nullopt);
      return dirs + 3;
    });
    e_.define(dirs + 3, line, [this, dirs] {
      try {
        files().open_for_append("A", 2, "ARX.RPT", -1);
        files().write_line(2, join({char_of(13), "***  ", v_.list_line, "  ***"}));
        files().close_channel({2});
      } catch (const RuntimeError& e) {
        reasons_.note(file_refusal("append", "ARX.RPT", e));
        throw;
      }
      return dirs + 4;
    });
    e_.define(dirs + 4, line, [this] {
      con().clear_screen();
      return kNextRead;
    });
  }

  // The first two steps of an archive in both programs, at dirs and dirs+1: make and enter its
  // subdirectory, then unpack it there.
  void unzip_steps(StepId dirs, uint16_t line, std::string_view unzip) {
    e_.define(dirs, line, [this, dirs] {
      if (observer_) observer_->archive_started(static_cast<int>(handled_.size()), v_.list_line);
      enter_archive_directory();
      return dirs + 1;
    });
    e_.define(dirs + 1, line, [this, dirs, unzip] {
      run_command("unzip", join({unzip, v_.dir_prefix, v_.list_line}), std::nullopt);
      return dirs + 2;
    });
  }

  // The last step of both closing sequences: normal colours, the target directory current.
  [[noreturn]] void end_in_target_dir() {
    con().set_color(7, 0, 0);
    to_target_drive();
    change_dir(dos_.drives, v_.target_dir, refused("chdir", v_.target_dir));
    con().clear_screen();
    run_end_ = RunEnd::kClosing;
    dos_.program.end_program();
  }

  // A target_dir on another drive than the one the run started on (D:\ZIPS begun on C:): the
  // archives' folders are made on that drive and the outside programs run there, as when the
  // program is started on it, where DOS would make each folder inside the last one on the start
  // drive. The listing file stays in the root of the start drive.
  char target_drive() const {
    const Text& t = v_.target_dir;
    if (t.size() < 2 || t[1] != ':') return 0;
    char letter = t[0];
    if (letter == listing_drive_ || !dos_.drives.has_drive(letter)) return 0;
    return letter;
  }
  void to_target_drive() {
    if (char d = target_drive()) dos_.drives.set_current_drive(d);
  }

  // Deletes the listing file in the root of the drive it was written on, whichever drive is
  // current; the current drive stays.
  void delete_listing() {
    const char now = dos_.drives.current_drive();
    dos_.drives.set_current_drive(listing_drive_);
    try {
      files().delete_file("\\DL.TXT");
    } catch (...) {
      dos_.drives.set_current_drive(now);
      throw;
    }
    dos_.drives.set_current_drive(now);
  }

  void enter_archive_directory() {
    to_target_drive();
    change_dir(dos_.drives, v_.target_dir, refused("chdir", v_.target_dir));
    make_dir(dos_.drives, v_.list_line, [this](const platform::DosFailure& f) {
      reasons_.note(f.condition() == platform::DosCondition::kExists
                        ? folder_exists(dos_.drives, v_.list_line, v_.list_line)
                        : host_refusal("mkdir", dos_.drives, v_.list_line, f));
    });
    change_dir(dos_.drives, v_.list_line, refused("chdir", v_.list_line));
    // Where the archive's findings are to come from, for the run's result.
    const char drive = dos_.drives.current_drive();
    HandledArchive& archive = handled_.back();
    archive.folder_dos = std::string(1, drive) + ":" + dos_.drives.current_dir_text(drive);
    try {
      archive.folder_host = dos_.drives.current_host_dir();
    } catch (const platform::DosFailure&) {
      archive.folder_host.clear();  // gone at once: nothing can be found for it there
    }
  }

  // Notes the host's refusal of an operation on a DOS path as the run's reason.
  RefusalSeen refused(std::string_view operation, const Text& path) {
    return [this, operation, path](const platform::DosFailure& f) {
      reasons_.note(host_refusal(operation, dos_.drives, path, f));
    };
  }

  // A file operation's error, told with the error's own text (the file service keeps the host's).
  HostReason file_refusal(std::string_view operation, const Text& name, const RuntimeError& e) {
    return refusal_in_words(operation, dos_.drives, name, error_text(e.number()));
  }

  // run_command, with a line too long for the interpreter noted as the run's reason first.
  void run_command(std::string_view what, const Text& command, std::optional<size_t> max_target) {
    if (command.size() > kMaxCommandLength)
      reasons_.note(command_too_long(what, command, v_.target_dir, max_target));
    dos_.run_command(command);
  }

  // --- archex-batch: unpack every archive, then one scan over them all ------------------------
  void define_batch_work() {
    batch_steps(kBatchFirstDirs, kLineFirst, "pkunzip ");
    batch_steps(kBatchLaterDirs, kLineLater, "PKUNZIP ");
    e_.define(kBatchScan, kLineClosing, [this] {
      if (observer_) observer_->batch_scan_started();
      run_command(
          "scan",
          join({"SCAN ", v_.dir_prefix, " /SUB /REPORT ", v_.dir_prefix, "ARX.RPT /RPTCOR /NOMEM"}),
          kMaxBatchScanTarget);
      return kBatchClosing;
    });
    e_.define(kBatchClosing, kLineClosing, [this]() -> StepId { end_in_target_dir(); });
  }

  void batch_steps(StepId dirs, uint16_t line, std::string_view unzip) {
    unzip_steps(dirs, line, unzip);
    e_.define(dirs + 2, line, [this] {
      con().clear_screen();
      return kNextRead;
    });
  }

  // --- The alert screens ---------------------------------------------------------------------
  void define_alerts() {
    alert_steps(kEmptyAlertClean, kLineEmptyAlert, 25, "*  YOU HAVE ENTERED A DIR  *",
                "*   WITH NO .ZIP FILES.    *", 15);
    // The handler never looks at the error: every trapped error gives the same screen.
    alert_steps(kTrapClean, kLineTrap, 21, "*   YOU HAVE ENTERED AN INVALID DIR   *",
                "*  OR DIR HAS ALREADY BEEN PROCESSED  *", 17);
  }

  void alert_steps(StepId first, uint16_t line, int col, std::string_view text1,
                   std::string_view text2, int cursor_row) {
    e_.define(first, line, [this, first] {
      files().close_channel({1});
      con().clear_screen();
      delete_listing();
      con().clear_screen();
      return first + 1;
    });
    e_.define(first + 1, line, [this, first, col, text1] {
      con().locate(12, col);
      con().set_color(14, 0, 0);
      con().print_line(Text(text1));
      return first + 2;
    });
    e_.define(first + 2, line, [this, first, col, text2] {
      con().locate(13, col);
      con().print_line(Text(text2));
      return first + 3;
    });
    e_.define(first + 3, line, [this, first, cursor_row]() -> StepId {
      con().locate(cursor_row, 1);
      con().set_color(7, 0, 0);
      dos_.tones.tone(5000, 5.0f);
      dos_.tones.tone(4000, 5.0f);
      dos_.pause(5);
      con().clear_screen();
      run_end_ = first == kTrapClean ? RunEnd::kInvalidDirectoryAlert : RunEnd::kEmptyListingAlert;
      dos_.program.end_program();
    });
  }

  StepEngine& e_;
  DriverServices& dos_;
  DriverVariables& v_;
  bool batch_;
  RunEnd run_end_ = RunEnd::kNone;
  char listing_drive_ = 'C';  // the drive whose root holds the listing file
  std::vector<HandledArchive> handled_;
  HostReasons reasons_;
  RunObserver* observer_ = nullptr;
};

}  // namespace

struct MainRoutine::Impl {
  Impl(DriverServices& dos, Deliverable which)
      : engine(dos.program, which == Deliverable::kArchex), routine(engine, dos, vars, which) {}
  StepEngine engine;
  DriverVariables vars;
  Routine routine;
};

MainRoutine::MainRoutine(DriverServices& dos, Deliverable which)
    : impl_(std::make_unique<Impl>(dos, which)) {
  impl_->routine.define();
}

MainRoutine::~MainRoutine() = default;

void MainRoutine::run() {
  impl_->engine.run(kFirstStep);
}

const DriverVariables& MainRoutine::variables() const {
  return impl_->vars;
}

const StepEngine& MainRoutine::engine() const {
  return impl_->engine;
}

RunEnd MainRoutine::run_end() const {
  return impl_->routine.run_end();
}

int MainRoutine::archives_listed() const {
  return impl_->routine.archives_listed();
}

const std::vector<HandledArchive>& MainRoutine::archives_handled() const {
  return impl_->routine.archives_handled();
}

HostReasons& MainRoutine::reasons() {
  return impl_->routine.reasons();
}

const HostReasons& MainRoutine::reasons() const {
  return impl_->routine.reasons();
}

void MainRoutine::set_observer(RunObserver* observer) {
  impl_->routine.set_observer(observer);
}

}  // namespace archex
