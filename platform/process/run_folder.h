// What a run of a program lends the programs it starts, for as long as the run lasts: a folder
// that only the user may enter, where they may leave each other what the run has learnt, and a
// lifeline: the read end of a pipe whose write end the running program alone holds. A process
// that serves the run watches the lifeline and sees the run end (end of file) however the program
// ends, killed by SIGKILL included. Both reach the children through their environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host_fd.h"

namespace archex::platform {

// The environment entries that name the run's folder and the lifeline's descriptor.
inline constexpr const char* kRunFolderSetting = "ARCHEX_RUN_FOLDER";
inline constexpr const char* kRunLifelineSetting = "ARCHEX_RUN_LIFELINE";

class RunFolder {
 public:
  // Makes the folder (mode 0700, in $XDG_RUNTIME_DIR when that is the user's own private folder,
  // else in $TMPDIR or /tmp) and the lifeline. A run that cannot have them goes on without:
  // is_open() is false and no child is told of any.
  RunFolder();
  // Cuts the lifeline and removes the folder with whatever is left in it. A signal that ends the
  // program removes the folder too (but SIGKILL: then whatever serves the run removes what it
  // left when it sees the lifeline cut).
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  bool is_open() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }
  // The entries to put in every child's environment; none when the run has no folder.
  std::vector<std::string> environment() const;
  // Ends the run for those who serve it, as the program's end would: the lifeline is cut, the
  // folder stays until destruction.
  void cut_lifeline();

 private:
  std::string folder_;
  UniqueFd lifeline_read_;      // inherited by the children
  UniqueFd lifeline_write_;     // never inherited
  bool owns_handlers_ = false;  // the signal handlers that remove the folder are this one's
};

// What a program started within a run is lent.
struct RunLink {
  std::string folder;
  int lifeline = -1;  // the read end, open in this process
};

// The run this process was started in: nothing when the environment names none, or when what it
// names is not a private folder of this user with an open pipe as the lifeline (a folder anybody
// else could have made or could enter is never trusted).
std::optional<RunLink> run_link_from_environment();

// Whether the run has ended: the lifeline's write end is closed (or the lifeline is not a pipe
// any more). Does not wait.
bool run_has_ended(const RunLink& link);

}  // namespace archex::platform
