// The small platform operations the front end is the first to need: the command tail,
// upper-casing, and changing and making directories with their two error numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files/text.h"
#include "platform/drives/drives.h"

namespace archex {

// The most the platform passes as a command tail: 127 bytes together with the closing CR.
inline constexpr size_t kMaxRawTail = 126;

// The tail text: of the raw tail's first kMaxRawTail bytes, leading blanks (byte 32 only)
// dropped, copied up to the first NUL or CR, a-z upper-cased; trailing blanks kept.
Text command_tail(std::string_view raw_tail);

// a-z to A-Z; every other byte unchanged.
Text to_upper(std::string_view text);

// Told of the platform's refusal before the RuntimeError is raised for it.
using RefusalSeen = std::function<void(const platform::DosFailure&)>;

// The directory operations: the path goes to the platform unchanged. Access denied (and an
// existing name) raise 75, every other refusal 76; device-level conditions raise their numbers.
void change_dir(platform::Drives& drives, const Text& path, const RefusalSeen& seen = {});
void make_dir(platform::Drives& drives, const Text& path, const RefusalSeen& seen = {});

}  // namespace archex
