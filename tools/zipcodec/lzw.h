// The decoder of compress's .Z files: the three-byte header (0x1F 0x9D, then the widest code size
// and the block-mode flag), then LZW codes of 9 bits up to the widest, with the table cleared by
// code 256 in block mode. The same family as shrink, with a table of up to 65536 codes.
#pragma once

#include <memory>

#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec {

// The two bytes every .Z file begins with.
inline constexpr uint8_t kCompressMagic[2] = {0x1f, 0x9d};

// The decoder over a .Z file's bytes, its header included. The data has no end of its own: the
// stream ends with the bytes.
std::unique_ptr<Decoder> make_lzw_decoder(PackedSource& packed);

}  // namespace archex::zipcodec
