// Why a run could not go on, in the host's terms. The DOS screens say only "INVALID DIR" or "File
// not found in line 2"; once the terminal is handed back, the program adds one line on standard
// error that names what the host refused and where (the DOS path and its host path), and the run
// object of the result file carries the same fields. The first reason of a run is the one kept:
// what fails after it (the error-trap handler's own deletion, say) follows from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/text.h"
#include "platform/conditions.h"
#include "platform/drives/drives.h"

namespace archex {

// Every text is UTF-8 (DOS names as the characters they show).
struct HostReason {
  std::string operation;  // "mkdir", "chdir", "create", "open", "write", "delete", "run",
                          // "listing", "command-length", "exists"
  std::string dos;        // the DOS path concerned ("" when none)
  std::string host;       // its host path ("" when it has none)
  std::string error;      // the host's words ("Permission denied") or the rule broken
  std::string text;       // the whole line, without the program's name
};

// The first reason a run notes.
class HostReasons {
 public:
  void note(HostReason reason) {
    if (!first_) first_ = std::move(reason);
  }
  const std::optional<HostReason>& first() const { return first_; }

 private:
  std::optional<HostReason> first_;
};

// "<operation> C:\ZIPS\FOO (/home/u/zips/FOO): Permission denied": a refusal of the host for a DOS
// path, with its errno (or, where the platform gave none, its DOS condition).
HostReason host_refusal(std::string_view operation, const platform::Drives& drives,
                        const Text& dos_path, const platform::DosFailure& failure);

// The same with the refusal already in words (a run-time error's text, where the file service
// keeps the host's errno to itself).
HostReason refusal_in_words(std::string_view operation, const platform::Drives& drives,
                            const Text& dos_path, const std::string& error);

// An archive's folder that exists already: made by an earlier run (it holds a report or an
// unpacking record, or nothing at all) or a name of the user's.
HostReason folder_exists(const platform::Drives& drives, const Text& folder,
                         const Text& archive_name);

// The listing file that the listing command did not write, and why where the host tells.
HostReason listing_missing(const platform::Drives& drives);

// A command line over the 124 bytes the interpreter takes. what names the command ("listing",
// "unzip", "scan"); max_target, when the target directory decides, is the longest one that fits.
HostReason command_too_long(std::string_view what, const Text& command, const Text& target_dir,
                            std::optional<size_t> max_target);

// The command interpreter (COMSPEC) that could not be started, with the run-time error its start
// raised (7: too little memory; else the file is missing or cannot be run).
HostReason interpreter_not_started(const platform::Drives& drives, const Text& comspec,
                                   uint16_t error);

// A DL.TXT in the root of the current drive that no run of the programs left there.
HostReason foreign_listing(const platform::Drives& drives);

// The DL.TXT an earlier run left in the root of the current drive, which the host would not let
// the run remove.
HostReason leftover_listing_kept(const platform::Drives& drives,
                                 const platform::DosFailure& failure);

}  // namespace archex
