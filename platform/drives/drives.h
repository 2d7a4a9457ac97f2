// DOS drives over host directories. Each drive letter maps to a host directory (its root); each
// drive has a current directory; one drive is current. DOS names are found on the host without
// regard to case, host names that do not fit 8.3 are seen under a stable short alias
// (LONGNA~1.ZIP), names that are created are created upper-case, and nothing ever resolves to a
// place outside a drive's host directory.
//
// The table comes from the environment setting ARCHEX_DRIVES ("C=/home/me;D=/mnt/data"); without
// it drive C: is the directory the program starts in, current at C:\. Drive Z: is the folder of the
// stand-in outside programs. Child programs receive the table and the current drive and
// directories through the environment (to_environment / from_environment).
//
// Every refusal is thrown as DosFailure with its DosCondition.
//
// The class is one, its parts are in files by concept: the drive table and its hand-over to child
// programs (drives.cc), finding names on the host within a drive's root (drive_lookup.cc, with the
// index of name_index.h), and the directory operations (drive_directories.cc).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/conditions.h"
#include "platform/drives/dos_path.h"
#include "platform/drives/name_index.h"

namespace archex::platform {

// One directory entry as DOS sees it.
struct DosEntry {
  std::string dos_name;   // upper-case 8.3 name, or the alias, in the code page
  std::string host_name;  // the name on the host (UTF-8 where it is a DOS name's own)
  bool is_dir = false;
  bool is_file = false;    // a plain file (not a directory, device, socket ...)
  bool hidden = false;     // host names beginning with a dot are hidden
  bool read_only = false;  // the owner may not write it
  uint64_t size = 0;
  int64_t modified = 0;  // the last change of its data, in seconds since 1970 (UTC)
};

// Where a DOS path lands on the host.
struct HostLocation {
  std::string host_path;  // full host path (of the existing entry, or of the name to create)
  bool exists = false;
  bool is_dir = false;
  std::string parent_host;  // host path of the directory that holds it
  std::string leaf;         // last DOS component as given; empty for a root
  // The DOS names of the components as DOS sees them (upper-case names and aliases); for a
  // missing leaf, the name it would be created under.
  std::vector<std::string> dos_components;
  // For a missing leaf: the upper-case DOS name it is created under (host_path ends in its host
  // spelling, UTF-8), or empty when the leaf cannot be a DOS name (nothing may be created then).
  std::string create_name;
};

// A drive table (ARCHEX_DRIVES) the program cannot use: what() is the message for the user,
// naming the entry at fault.
class DriveSettingFailure : public DosFailure {
 public:
  explicit DriveSettingFailure(std::string_view entry);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class Drives {
 public:
  Drives() = default;

  // The table from the environment of this process (ARCHEX_DRIVES, ARCHEX_DOS_STATE), with
  // start_dir as drive C: when there is no table and zdrive as drive Z:.
  // ARCHEX_DRIVES is "C=/path;D=/other" (letters of either case; a relative path is taken from
  // start_dir; empty entries are passed over; a path cannot hold ';'). An entry of another form, a
  // letter named twice, or a table that names no drive but Z: throws DriveSettingFailure: a
  // drive is never other than what the user named. With it the current drive is the one whose
  // root holds start_dir (the deepest such root), current at start_dir below that root; when none
  // holds it, C:\ (or the first drive when there is no C:). Drive Z: is ARCHEX_ZDRIVE when set,
  // else Z= of ARCHEX_DRIVES, else zdrive (none when empty).
  // An empty start_dir is a start directory that no longer exists: kPathNotFound when the table
  // needs it (no table, or a relative path in it), as drive C: must never become another folder.
  // ARCHEX_DOS_STATE ("C;C:\TEMP;D:\;Z:\": the current drive, then each drive's current
  // directory), when present, restores the current drive and directories of the parent program.
  static Drives from_environment(const std::string& start_dir, const std::string& zdrive);

  // Environment entries ("NAME=value") that hand the table and the current drive and
  // directories to a child program.
  std::vector<std::string> to_environment() const;

  void add_drive(char letter, const std::string& host_root);
  bool has_drive(char letter) const;
  const std::string& host_root(char letter) const;
  char current_drive() const { return current_drive_; }
  void set_current_drive(char letter);
  // The current directory of a drive as its components ("\" is none).
  const std::vector<std::string>& current_dir(char letter) const;
  // "\" or "\FOO\BAR".
  std::string current_dir_text(char letter) const;
  // Host path of the current directory of the current drive.
  std::string current_host_dir() const;

  // Makes a DOS path absolute as parse_dos_path reads it, components as given: a drive with no
  // mapping (as DOS reports a path on an invalid drive) and a ".." above the root are
  // kPathNotFound. Case and characters are not judged here.
  DosPath absolute(std::string_view dos_path) const;

  // Finds a DOS path on the host, component by component (exact host name first, then a name
  // equal without regard to case, then an alias). Every component but the last must be an
  // existing directory (kPathNotFound otherwise). The last may be missing: exists is false and
  // host_path names it as it would be created (upper-case). Hidden host names (a leading dot)
  // are never found. A result that lies outside the drive's host root once symbolic links are
  // followed (realpath; for a missing leaf, its parent), or a dangling link, is refused with
  // kPathNotFound: the place does not exist as far as DOS can see.
  HostLocation locate(const DosPath& path) const;

  // Whether a host path lies inside the drive's host root once symbolic links are followed
  // (realpath); false when it cannot be resolved (a dangling link) or the drive is unknown.
  bool inside_root(char letter, const std::string& host_path) const;

  // The entries of a host directory as DOS sees them, in a stable order (host names sorted
  // bytewise), "." and ".." left out, each with its DOS name or alias (hidden entries are listed
  // with an empty dos_name). Entries are stat()ed through symbolic links; a dangling link is
  // listed as neither a directory nor a plain file, with the size of the link itself.
  // kPathNotFound when the directory cannot be read as one.
  std::vector<DosEntry> list(const std::string& host_dir) const;

  // Each directory this object has made a directory in keeps an index of its names (see
  // platform/drives/name_index.h): lookups that refresh one are not safe from several threads at
  // once.
  //
  // change_dir and make_dir as the platform does them (the path unchanged; no case folding of the
  // argument). change_dir never changes the current drive. change_dir: an empty path (or a drive
  // letter alone), a missing path, a file -> kPathNotFound; no search permission ->
  // kAccessDenied. make_dir: the name exists (also the root) -> kExists; an empty path, a missing
  // parent, a name DOS cannot make -> kPathNotFound; permission refused -> kAccessDenied; a
  // read-only file system -> kWriteProtected; no room for the entry -> kNoRoom. The directory is
  // created under its upper-case DOS name (a longer base or extension cut to 8.3).
  void change_dir(std::string_view path);
  void make_dir(std::string_view path);

  // Whether a host name fits DOS 8.3 as it stands (upper-cased, in its DOS spelling); see
  // platform/drives/dos_names.h.
  static bool fits_8_3(std::string_view host_name);

 private:
  mutable NameIndexes indexes_;
  std::map<char, std::string> roots_;
  std::map<char, std::vector<std::string>> current_;
  char current_drive_ = 'C';
};

}  // namespace archex::platform
