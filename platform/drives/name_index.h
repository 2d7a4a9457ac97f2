// The names of the directories the program itself makes directories in. Finding a name in a
// directory of thousands costs a reading of it; for each such directory this keeps its names and
// their DOS names, kept up to date with the program's own make_dir and read again when the
// directory's change times, size or link count say that another program has changed it: the DOS
// names are always those a fresh reading gives. Not safe from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace archex::platform {

class NameIndexes {
 public:
  // The names of one directory as a reading of it gave them (hidden names left out).
  struct Names {
    std::unordered_map<std::string, std::string> dos_of_host;
    std::unordered_map<std::string, std::string> host_of_dos;
  };

  // The names of host_dir when it is indexed, read again first when they are stale; null when it
  // is not indexed (or is gone: the lookup itself then reports what is wrong).
  const Names* fresh(const std::string& host_dir);

  // After the program made host_name (DOS name dos_name) in host_dir: the first one made there
  // starts its index.
  void note_created(const std::string& host_dir, const std::string& host_name,
                    const std::string& dos_name);

 private:
  // What says a directory has not changed: every entry made, removed or renamed in it moves its
  // change time. All zero: unknown, which no directory matches.
  struct DirState {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_s = 0;
    int64_t modified_ns = 0;
    int64_t changed_s = 0;
    int64_t changed_ns = 0;
    int64_t size = 0;
    uint64_t links = 0;
    bool operator==(const DirState&) const = default;
  };
  struct Index {
    DirState state;
    Names names;
  };
  // The directory's state now; nothing when it cannot be stat()ed.
  static bool state_of(const std::string& host_dir, DirState& state);

  std::map<std::string, Index> indexes_;
};

}  // namespace archex::platform
