// ZIP archives among the files SCAN examines, and inside them, looked into with our own container
// reader: the engine cannot decode every method inside an archive (shrink, reduce, LZMA, xz, zstd,
// PPMd), so an entry it cannot read would otherwise pass unseen and the archive read clean. Such
// entries are decoded here and their bytes handed to the scanner as a file of their own, and what
// is inside them looked into in turn (look_inside.h). Entries and bytes the directory does not
// list are found and examined or named. What cannot be decoded or is over a bound is not fully
// scanned, never clean.
#pragma once

#include <cstdint>
#include <string>

#include "tools/scan/scanner.h"

namespace archex::tools {

class LookInside;

// The bounds of what is decoded here, as the engine's own limits bound what it unpacks.
struct NestedLimits {
  uint64_t max_filesize = 100ull << 20;  // bytes of one entry
  uint64_t max_scansize = 400ull << 20;  // bytes decoded for one file, all depths together
  uint64_t max_files = 10000;            // entries looked at in one file
  uint32_t max_recursion = 17;           // archives nested in one another
};

// The file on fd, at depth, when it is a ZIP archive (or ends in one); path names the entries
// inside as for LookInside::inside. Infected when an entry examined here is; not fully scanned
// (with the entry and why) when an entry cannot be decoded, is over a bound, or bytes of the
// archive belong to no entry; damaged when an entry decoded here fails its check; clean otherwise,
// and for a file that is not a ZIP archive. Entries the scanner reads itself are only looked into
// here when it does not hand over what it takes out of archives. A host error reading fd raises
// platform::DosFailure.
ScanResult look_inside_zip(LookInside& look, int fd, const std::string& path, uint32_t depth);

}  // namespace archex::tools
