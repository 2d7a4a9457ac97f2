// Decoders over Debian's compression libraries (zlib, bzip2, liblzma, zstd), for ZIP entries and
// for files that are one compressed stream alike: each pulls packed bytes from a PackedSource and
// hands out the unpacked bytes in blocks, raising DamagedStream as the Decoder interface says.
// The libraries other than zlib are loaded at first use (libraries.h); one that cannot be loaded
// raises BadEntry from the make_ function.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec {

// Deflated data: raw (ZIP method 8), or the members of a gzip file one after the other. Bytes
// after the last member that do not begin another are not the file's data, as gzip reads it.
std::unique_ptr<Decoder> make_inflate_decoder(PackedSource& packed, bool gzip);

// bzip2: one stream (ZIP method 12), or the streams of a .bz2 file one after the other.
std::unique_ptr<Decoder> make_bzip2_decoder(PackedSource& packed, bool file);

// LZMA as ZIP method 14 stores it: a version, the size of the properties, the properties, then
// raw LZMA data that ends by its end marker, or after size bytes when one is given.
std::unique_ptr<Decoder> make_zip_lzma_decoder(PackedSource& packed, std::optional<uint64_t> size);

// The container forms of liblzma: xz (ZIP method 95 and .xz files, streams one after the other),
// lzip (members one after the other, data after the last one not the file's) and LZMA alone (the
// 13-byte header of the old .lzma files, then one stream).
enum class LzmaContainer { kXz, kLzip, kLzmaAlone };
std::unique_ptr<Decoder> make_lzma_container_decoder(PackedSource& packed, LzmaContainer form);

// Zstandard frames one after the other (ZIP method 93 and .zst files).
std::unique_ptr<Decoder> make_zstd_decoder(PackedSource& packed);

}  // namespace archex::zipcodec
