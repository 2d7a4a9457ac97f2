// The entry list of PKUNZIP -V: one row an entry with its sizes, how much the packing saved, its
// method, date, time and CRC, and its name, under a heading and above a total; nothing is
// decoded or written.
//
//   Unpacked     Packed Saved Method   Date     Time   CRC-32   Name
// ---------- ---------- ----- -------- -------- ------ -------- ------------
//       1234        567   54% Deflated 01-02-93 10:30a 1A2B3C4D README.TXT
// ---------- ---------- -----                                   ------------
//       1234        567   54%                                   1 entry
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/zipcodec/zip_reader.h"

namespace archex::tools {

// The entry's modification time: the extended timestamp, else the DOS date and time (local);
// nothing when the entry has neither.
std::optional<time_t> entry_time(const zipcodec::ZipEntry& e);

// The heading: two lines.
std::vector<std::string> listing_heading();

// One row, without its line end. name: the entry's name as shown text; note: what else is to be
// said of it ("encrypted"), or empty.
std::string listing_row(const zipcodec::ZipEntry& e, const std::string& name,
                        const std::string& note);

// The rule and the total of the rows listed: two lines.
std::vector<std::string> listing_total(uint64_t entries, uint64_t unpacked, uint64_t packed);

}  // namespace archex::tools
