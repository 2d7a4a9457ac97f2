// The containers SCAN opens itself, through the archive library, for a scanner that does not hand
// over the files it takes out of them: a daemon opens tar, 7z, cpio, RAR and cabinet files as the
// engine does, but says nothing of the ZIPs and compressed files inside, whose entries it may not
// be able to decode. Every regular file inside that is worth a look (look_inside.h) is taken out,
// within the bounds of the look, and looked into; it is not sent to the scanner again, which
// examined it when it opened the container.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/scan/scanner.h"

namespace archex::tools {

class LookInside;

enum class ContainerForm { kNone, kTar, kSevenZip, kCpio, kRar, kCabinet };

// The form the first bytes of a file show (a tar's magic stands at byte 257; cpio in its ASCII
// forms).
ContainerForm recognise_container(std::span<const uint8_t> head);

// The form's name for report lines: "tar", "7z", "cpio", "RAR", "cabinet".
std::string_view container_form_name(ContainerForm form);

// The container on fd, in the form given, at depth (path names the files inside, as for
// LookInside::inside): infected, or not fully scanned when it cannot be read to its end, a file
// inside cannot be taken out, or a bound is passed. A host error reading fd raises
// platform::DosFailure.
ScanResult look_inside_container(LookInside& look, int fd, const std::string& path, uint32_t depth,
                                 ContainerForm form);

}  // namespace archex::tools
