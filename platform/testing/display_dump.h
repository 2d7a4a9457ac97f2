// Display memory as reviewable text, for golden screens: one line per row with the glyphs between
// bars, then the attribute bytes of each row as runs ("07x16 0Ex64"), then the cursor.
#pragma once

#include <string>

#include "platform/terminal/display.h"

namespace archex::platform {

std::string dump_display(const DisplayMemory& mem);

}  // namespace archex::platform
