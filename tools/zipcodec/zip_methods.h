// The unpacked streams of the methods ZipReader opens, and the one file read they share. Only the
// reader uses this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tools/zipcodec/zip_reader.h"

namespace archex::zipcodec {

// The stream of a located entry's unpacked bytes in its method, its packed bytes read from fd.
// Only for a method of method_table.h.
// The heavy libraries (bzip2, LZMA and xz, zstd, and the archive library for PPMd) are loaded
// the first time a method needs them, so that an archive of deflated entries loads only zlib.
std::unique_ptr<EntryStream> make_entry_stream(int fd, const ZipEntry& entry, const Located& at);

}  // namespace archex::zipcodec
