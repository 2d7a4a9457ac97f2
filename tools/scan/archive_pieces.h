// The pieces of archives' own bytes that a folder's unpacking record hands over (headers, names,
// comments, extra fields, bytes no entry claims: see ArchivePart in
// tools/unzip_record/unzip_record.h), as items the scan examines beside the folder's files, each as
// a file of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/host_fd.h"
#include "tools/scan/scan_targets.h"
#include "tools/unzip_record/unzip_record.h"

namespace archex::tools {

// The items of every piece the runs of the record of the folder dir_dos (its host path host_dir)
// hand over, in the record's order.
std::vector<ScanItem> piece_items(const std::vector<UnzipRun>& runs, const std::string& dir_dos,
                                  const std::string& host_dir);

// A piece's bytes, copied out of the folder's bytes file into a memory file. fd: open for reading
// from its start, or none with missing saying why the bytes are not all there (the file is gone,
// cut short, not a regular file). A host error raises DosFailure.
struct PieceFile {
  platform::UniqueFd fd;
  std::string missing;
};
PieceFile open_piece(const ScanItem& item);

}  // namespace archex::tools
