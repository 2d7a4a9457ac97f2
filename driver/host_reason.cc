#include "driver/host_reason.h"

#include <cerrno>

#include "files/run_command.h"
#include "platform/cp437.h"
#include "platform/drives/dos_names.h"
#include "platform/drives/host_dirs.h"
#include "runtime/runtime_error.h"

namespace archex {
namespace {

// A DOS path made absolute, and where it lies on the host when that can be told.
struct Place {
  std::string dos;
  std::string host;
  std::string both() const { return host.empty() ? dos : dos + " (" + host + ")"; }
};

Place place_of(const platform::Drives& drives, const Text& path) {
  Place p;
  platform::DosPath abs;
  try {
    abs = drives.absolute(path);
  } catch (const platform::DosFailure&) {
    p.dos = platform::cp437_to_utf8(path);  // a drive that does not exist: no host place
    return p;
  }
  p.dos = platform::cp437_to_utf8(abs.text());
  try {
    p.host = drives.locate(abs).host_path;
  } catch (const platform::DosFailure&) {
    // A directory on the way is missing or lies outside the drive: the DOS path says it all.
  }
  return p;
}

// The host's words for a refusal the platform found without a system call failing (a name
// missing on the way, found while matching names): those the host gives for the same.
std::string words_for(const platform::DosFailure& f) {
  if (f.host_errno() != 0) return platform::host_error_text(f.host_errno());
  switch (f.condition()) {
    case platform::DosCondition::kFileNotFound:
    case platform::DosCondition::kPathNotFound:
      return platform::host_error_text(ENOENT);
    case platform::DosCondition::kAccessDenied:
      return platform::host_error_text(EACCES);
    case platform::DosCondition::kExists:
      return platform::host_error_text(EEXIST);
    case platform::DosCondition::kWriteProtected:
      return platform::host_error_text(EROFS);
    default:
      return f.what();
  }
}

HostReason make(std::string operation, const Place& p, std::string error, std::string text) {
  return HostReason{std::move(operation), p.dos, p.host, std::move(error), std::move(text)};
}

}  // namespace

HostReason host_refusal(std::string_view operation, const platform::Drives& drives,
                        const Text& dos_path, const platform::DosFailure& failure) {
  return refusal_in_words(operation, drives, dos_path, words_for(failure));
}

HostReason refusal_in_words(std::string_view operation, const platform::Drives& drives,
                            const Text& dos_path, const std::string& error) {
  std::string op(operation);
  if (dos_path.empty()) return make(op, Place{}, error, op + " of an empty path: " + error);
  Place p = place_of(drives, dos_path);
  return make(op, p, error, op + " " + p.both() + ": " + error);
}

HostReason folder_exists(const platform::Drives& drives, const Text& folder,
                         const Text& archive_name) {
  Place p = place_of(drives, folder);
  std::string archive = platform::cp437_to_utf8(archive_name) + ".ZIP";
  bool earlier_run = false;
  try {
    platform::HostLocation where = drives.locate(drives.absolute(folder));
    if (where.is_dir) {
      std::vector<platform::DosEntry> entries = drives.list(where.host_path);
      earlier_run = entries.empty();
      for (const platform::DosEntry& e : entries) {
        std::string name = platform::ascii_upper(e.host_name);
        if (name == "ARX.RPT" || name == ".PKUNZIP.REC") earlier_run = true;
      }
    }
  } catch (const platform::DosFailure&) {
    // Not readable: nothing tells who made it.
  }
  std::string error = earlier_run ? "a previous run made it" : "the name is taken";
  std::string advice = earlier_run ? "remove it to process " + archive + " again"
                                   : "move it away to process " + archive;
  return make("exists", p, error, p.both() + " exists: " + error + "; " + advice);
}

HostReason listing_missing(const platform::Drives& drives) {
  Place listing = place_of(drives, "\\DL.TXT");
  Place root = place_of(drives, "\\");
  int refusal = root.host.empty() ? 0 : platform::creation_refusal(root.host);
  if (refusal != 0) {
    std::string error = platform::host_error_text(refusal);
    return make("listing", listing, error,
                "the listing file " + listing.both() + " could not be written: new files in " +
                    root.both() + " are refused: " + error);
  }
  return make("listing", listing, "the listing command wrote no listing file",
              "the listing command wrote no listing file " + listing.both());
}

HostReason command_too_long(std::string_view what, const Text& command, const Text& target_dir,
                            std::optional<size_t> max_target) {
  std::string error =
      "over the " + std::to_string(kMaxCommandLength) + " bytes a command line may hold";
  std::string text = "the " + std::string(what) + " command is " + std::to_string(command.size()) +
                     " bytes, " + error;
  if (max_target) {
    text += ": the target directory may have at most " + std::to_string(*max_target) +
            " characters, " + platform::cp437_to_utf8(target_dir) + " has " +
            std::to_string(target_dir.size());
  }
  return HostReason{"command-length", platform::cp437_to_utf8(target_dir), "", error, text};
}

HostReason interpreter_not_started(const platform::Drives& drives, const Text& comspec,
                                   uint16_t error) {
  Place p = place_of(drives, comspec);
  std::string why = "it cannot be run";
  if (error == kOutOfMemory) {
    why = "too little memory";
  } else {
    try {
      platform::HostLocation where = drives.locate(drives.absolute(comspec));
      if (!where.exists) why = "there is no such file";
      if (where.is_dir) why = "it is a directory";
    } catch (const platform::DosFailure&) {
      why = "there is no such path";
    }
  }
  return make("run", p, why,
              "the command interpreter COMSPEC=" + platform::cp437_to_utf8(comspec) + " (" +
                  (p.host.empty() ? p.dos : p.host) + ") could not be started: " + why);
}

HostReason foreign_listing(const platform::Drives& drives) {
  Place p = place_of(drives, "\\DL.TXT");
  std::string error = "not left by a run";
  return make("exists", p, error,
              p.both() +
                  " exists and is not a listing file that a run of archex or archex-batch left "
                  "behind: a run writes the list of its archives there and deletes it at the "
                  "end; move it away");
}

HostReason leftover_listing_kept(const platform::Drives& drives,
                                 const platform::DosFailure& failure) {
  Place p = place_of(drives, "\\DL.TXT");
  std::string error = words_for(failure);
  return make("delete", p, error,
              p.both() +
                  " is the listing file an earlier run left behind, and it cannot be "
                  "removed: " +
                  error);
}

}  // namespace archex
