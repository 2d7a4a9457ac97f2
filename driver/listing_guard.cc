#include "driver/listing_guard.h"

namespace archex {

ListingGuard::ListingGuard(const platform::Drives& drives, char drive, bool lock_held)
    : drives_(drives),
      root_(drives.host_root(drive)),
      lock_held_(lock_held),
      record_(drives.host_root(drive)) {}

std::vector<std::string> ListingGuard::listing_paths() const {
  std::vector<platform::DosEntry> entries;
  try {
    entries = drives_.list(root_);
  } catch (const platform::DosFailure&) {
    return {};  // a root that cannot be read holds no listing the run could overwrite
  }
  std::vector<std::string> paths;
  for (const platform::DosEntry& e : entries) {
    if (e.dos_name == "DL.TXT" && !e.is_dir) paths.push_back(root_ + "/" + e.host_name);
  }
  return paths;
}

bool ListingGuard::listing_there() const {
  return !listing_paths().empty();
}

std::optional<HostReason> ListingGuard::take_over() {
  std::vector<std::string> paths = listing_paths();
  if (paths.empty()) return std::nullopt;
  // An earlier run left one file; two names DOS sees as DL.TXT are not all that run's.
  if (!lock_held_ || paths.size() != 1) return foreign_listing(drives_);
  try {
    if (!record_.take_leftover(paths.front())) return foreign_listing(drives_);
  } catch (const platform::DosFailure& f) {
    return leftover_listing_kept(drives_, f);
  }
  return std::nullopt;
}

void ListingGuard::listing_written() {
  if (!lock_held_) return;
  std::vector<std::string> paths = listing_paths();
  if (paths.size() != 1) return;  // the command wrote none
  try {
    if (std::optional<platform::FileIdentity> id = platform::own_file_identity(paths.front()))
      record_.write(*id);
  } catch (const platform::DosFailure&) {
    // Without a record the run goes on as it would have: should it leave its listing file behind,
    // the next run takes that for the user's and does not start.
  }
}

void ListingGuard::run_ended() {
  if (!lock_held_) return;
  try {
    if (std::optional<platform::FileIdentity> recorded = record_.read()) {
      for (const std::string& path : listing_paths())
        if (platform::own_file_identity(path) == recorded) return;  // left for the next run
    }
    record_.remove();
  } catch (const platform::DosFailure&) {
    // The record stays: it matches no file but the one it names, so it misleads no run.
  }
}

}  // namespace archex
