#include "platform/drives/name_index.h"

#include <sys/stat.h>

#include <vector>

#include "platform/drives/dos_names.h"
#include "platform/drives/host_dirs.h"

namespace archex::platform {

bool NameIndexes::state_of(const std::string& host_dir, DirState& state) {
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0) return false;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.modified_s = st.st_mtim.tv_sec;
  state.modified_ns = st.st_mtim.tv_nsec;
  state.changed_s = st.st_ctim.tv_sec;
  state.changed_ns = st.st_ctim.tv_nsec;
  state.size = st.st_size;
  state.links = st.st_nlink;
  return true;
}

const NameIndexes::Names* NameIndexes::fresh(const std::string& host_dir) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end()) return nullptr;
  Index& index = it->second;
  DirState now;
  if (!state_of(host_dir, now)) {
    indexes_.erase(it);
    return nullptr;  // the lookup itself reports what is wrong
  }
  if (now == index.state) return &index.names;
  // Another program has changed the directory: its names as a reading gives them now.
  std::vector<std::string> names = read_names(host_dir);
  std::vector<std::string> dos = assign_dos_names(names);
  index.names.dos_of_host.clear();
  index.names.host_of_dos.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    if (dos[i].empty()) continue;
    index.names.dos_of_host.emplace(names[i], dos[i]);
    index.names.host_of_dos.emplace(dos[i], names[i]);
  }
  // The state from before the reading, kept only when the directory is still in it afterwards: a
  // change while the reading ran makes the next lookup read again.
  DirState after;
  index.state = state_of(host_dir, after) && after == now ? now : DirState{};
  return &index.names;
}

void NameIndexes::note_created(const std::string& host_dir, const std::string& host_name,
                               const std::string& dos_name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end()) {
    // The first directory made here: from now on the program is a writer of this directory.
    indexes_.emplace(host_dir, Index{});
    fresh(host_dir);
    return;
  }
  // The lookup before the mkdir found the index fresh. A new upper-case 8.3 name that nobody held
  // changes no other name's DOS name: it is added as it stands, and the directory's new state is
  // taken.
  it->second.names.dos_of_host.emplace(host_name, dos_name);
  it->second.names.host_of_dos.emplace(dos_name, host_name);
  if (!state_of(host_dir, it->second.state)) indexes_.erase(it);
}

}  // namespace archex::platform
