// The scanner's targets resolved as DOS resolves them: a file, a directory (its files, and with
// /SUB its subdirectories), or a file pattern matched against the DOS names of a directory (with
// /SUB in its subdirectories too). Symbolic links to directories are not descended into.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/drives/drives.h"

namespace archex::tools {

// One file to examine.
struct ScanItem {
  ScanItem() = default;
  ScanItem(std::string dos, std::string host, std::string name)
      : dos_path(std::move(dos)), host_path(std::move(host)), host_name(std::move(name)) {}

  std::string dos_path;   // full DOS path, "C:\TEMP\FOO\LONGNA~1.ZIP"
  std::string host_path;  // where it is on the host
  std::string host_name;  // the host name when an alias stands for it, else empty
  // A piece of an archive's own bytes rather than a file of the folder: its bytes lie at offset
  // in the folder's bytes file (host_path); dos_path is the archive's. subject: what of the
  // archive it is, as shown text, and part the same without the archive's path; run: the
  // record's run (of the folder entered last) that handed it over.
  struct Piece {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string subject;
    std::string part;
    size_t run = 0;
  };
  std::optional<Piece> piece;
};

class TargetWalker {
 public:
  using Visit = std::function<void(const ScanItem&)>;
  // Called for a target that names nothing, with its DOS path and the reason.
  using Missing = std::function<void(const std::string&, const std::string&)>;

  // Called for every directory the walk enters, before its files, with its DOS text, its host
  // path, and whether the walk takes every file of it (the pattern is *.*).
  using EnterDir = std::function<void(const std::string&, const std::string&, bool)>;

  TargetWalker(const platform::Drives& drives, bool subdirectories, Visit visit, Missing missing);
  void on_directory(EnterDir enter) { enter_ = std::move(enter); }

  // Visits every file the target names, in the drive table's order, files before
  // subdirectories.
  void walk(const std::string& target);

 private:
  // The files of one directory that match the pattern, then (with /SUB) its subdirectories.
  void walk_dir(const platform::DosPath& dir, const std::string& host_dir,
                const std::string& pattern);

  const platform::Drives& drives_;
  bool subdirectories_;
  Visit visit_;
  Missing missing_;
  EnterDir enter_;
};

// Whether the DOS name is the host name as DOS spells it (upper-cased, in the code page), so that
// no alias stands for it.
bool same_spelling(std::string_view host_name, std::string_view dos_name);

// "C:\" + "NAME" is "C:\NAME"; "C:\TEMP" + "NAME" is "C:\TEMP\NAME".
std::string join_dos(const std::string& dir_text, const std::string& name);

}  // namespace archex::tools
