// How a ZIP entry's stored name reads as host (UTF-8) text. An entry's name is in the DOS code
// page (437) unless its UTF-8 flag (general-purpose bit 11) is set; PKUNZIP makes its files under
// this reading and SCAN names the entries inside archives by it, so both spell a name alike.
#pragma once

#include <string>
#include <string_view>

namespace archex::zipcodec {

// A stored name as host text: names without the UTF-8 flag are converted from the DOS code page;
// names flagged UTF-8 are kept as they are, unless they are not UTF-8 at all or hold a C1 control
// (which a terminal may take for the start of a sequence), when they are read as the DOS code page
// too. Control bytes below 0x80 are kept, for the caller to refuse or show in a safe form.
std::string host_name(std::string_view stored, bool utf8_flag);

}  // namespace archex::zipcodec
