// The main routines of archex and archex-batch as numbered steps: the front end, the archive
// listing, each deliverable's per-archive work and closing sequence, the empty-listing alert and
// the error-trap handler with its invalid-directory alert. Both routines are defined here, side by
// side, because they differ only where their steps differ.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/screen.h"
#include "console/tone.h"
#include "driver/dos_ops.h"
#include "driver/host_reason.h"
#include "files/channels.h"
#include "platform/drives/drives.h"
#include "runtime/program.h"
#include "runtime/step_engine.h"

namespace archex {

enum class Deliverable { kArchex, kArchexBatch };

// The services a main routine calls, wired by the program (or by a test).
struct DriverServices {
  Program& program;
  platform::Drives& drives;
  Console& console;
  Files& files;
  TonePlayer& tones;
  std::function<void(int32_t)> pause;
  std::function<void(const Text&)> run_command;
  Text raw_tail;  // the command tail as the system passed it
};

// The driver's five variables; they live for the whole run.
struct DriverVariables {
  Text target_dir;
  Text dir_prefix;
  Text list_line;
  float space_pos = 0;
  float header_count = 0;
};

// Where a run that ended through end_program ended: the quit sequence, the closing sequence or
// one of the two alerts; kNone until one of them ends the program.
enum class RunEnd { kNone, kQuit, kClosing, kEmptyListingAlert, kInvalidDirectoryAlert };

// An archive the run took from the listing, and the folder it made for it (empty while that folder
// is not made and entered).
struct HandledArchive {
  Text name;                // archive_name, as the listing gave it
  Text folder_dos;          // "C:\ZIPS\FOO"
  std::string folder_host;  // its host path
};

// What the Linux side of a run is told as the steps go (the window title, the listing file's
// guard); nothing of it touches a DOS screen.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Right before the listing command. Gives a reason when the listing file may not be written
  // (a DL.TXT that is not the run's own appeared while the prompt waited): the step then raises
  // 70 instead of running the command.
  virtual std::optional<HostReason> before_listing() { return std::nullopt; }
  // The listing command has run (it may have written no listing file).
  virtual void listing_written() {}
  // The listing file is open on channel 1.
  virtual void listing_opened() {}
  // The per-archive work begins for the n-th archive of the listing (from 1).
  virtual void archive_started(int /*n*/, const Text& /*archive_name*/) {}
  // archex-batch's one scan over the target directory begins.
  virtual void batch_scan_started() {}
};

// The first step of every main routine.
inline constexpr StepId kFirstStep = 101;

// One deliverable's main routine: its steps on a step engine, with the driver's variables.
// archex polls for Break at every step; archex-batch never does.
class MainRoutine {
 public:
  MainRoutine(DriverServices& dos, Deliverable which);
  ~MainRoutine();

  // Runs from the first step until the program ends (ProgramEnd reaches the caller).
  [[noreturn]] void run();

  const DriverVariables& variables() const;
  const StepEngine& engine() const;
  RunEnd run_end() const;
  // How many archive names the run has read from the listing file.
  int archives_listed() const;
  // Those archives, in the order of the listing.
  const std::vector<HandledArchive>& archives_handled() const;
  // Why the host refused, where a refusal ended the run (or led to its end).
  HostReasons& reasons();
  const HostReasons& reasons() const;
  // Told of the run's progress; must outlive the routine. None by default.
  void set_observer(RunObserver* observer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace archex
