// Which DL.TXT in the root of the run's drive is the run's to write. The listing command writes
// the file there and the run deletes it at its end, so a DL.TXT found there at start-up would be
// overwritten and deleted: it stops the start unless an earlier run left it. A run holds the
// drive's lock from start-up to its end, so while it does no other run is live on the drive, and a
// DL.TXT that matches the record an earlier run kept of its listing file
// (platform/drives/listing_record.h) is that run's, left by a Break, a fatal error or a kill: it is
// removed and the run goes ahead. Without the lock (a file system that keeps none) no record is
// written or believed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/host_reason.h"
#include "platform/drives/drives.h"
#include "platform/drives/listing_record.h"

namespace archex {

class ListingGuard {
 public:
  // The guard of the listing file in the root of drive; lock_held: the run holds its lock.
  ListingGuard(const platform::Drives& drives, char drive, bool lock_held);

  // At start-up: nullopt when the run may go ahead (no DL.TXT, or the one an earlier run left,
  // removed now); otherwise why it may not, with the file untouched.
  std::optional<HostReason> take_over();

  // Whether the root holds a DL.TXT (in any case) that is not a directory.
  bool listing_there() const;

  // Right after the listing command: records the DL.TXT it wrote.
  void listing_written();

  // At the run's end: the record goes once the listing file has gone, and stays while that file
  // is on the disk as the run left it.
  void run_ended();

 private:
  // The host paths of the root's entries DOS sees as DL.TXT, directories left out.
  std::vector<std::string> listing_paths() const;

  const platform::Drives& drives_;
  std::string root_;
  bool lock_held_;
  platform::ListingRecord record_;
};

}  // namespace archex
