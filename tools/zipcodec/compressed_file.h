// Files that are one compressed stream: gzip, bzip2, xz, compress (.Z), lzip (.lz), LZMA alone
// (.lzma) and Zstandard (.zst). recognise_compressed() tells the form from a file's first bytes;
// make_compressed_decoder() gives the stream of its unpacked bytes, bounded in memory as every
// decoder of this library (libraries.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec {

enum class CompressedForm { kNone, kGzip, kBzip2, kXz, kCompress, kLzip, kLzmaAlone, kZstd };

// The bytes recognise_compressed() looks at; fewer when the file is shorter.
inline constexpr size_t kCompressedHeadSize = 14;

// The form the first bytes of a file show. LZMA alone has no magic number: its 13-byte header is
// taken for one only when it looks as the writers of .lzma files make it (the properties in
// range, a dictionary size of 2^n or 2^n + 2^(n-1) from 4 KiB up, an unpacked size that is
// unknown or below 256 GiB) and the first byte of the stream after it is 0, as every LZMA stream
// begins.
CompressedForm recognise_compressed(std::span<const uint8_t> head);

// The form's name for report lines: "gzip", "bzip2", "xz", "compress", "lzip", "LZMA alone",
// "zstd".
std::string_view compressed_form_name(CompressedForm form);

// The decoder of a file in the form (not kNone) over its bytes, the header included. Raises
// BadEntry when the library the form needs cannot be loaded.
std::unique_ptr<Decoder> make_compressed_decoder(CompressedForm form, PackedSource& packed);

}  // namespace archex::zipcodec
