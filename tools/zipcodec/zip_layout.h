// The layout of a ZIP archive: the records' signatures, the fixed sizes of the headers, the ids of
// the extra fields that are read, and the little-endian fields themselves. The reader, everything
// that writes an archive (the tests' writer, SCAN's probes, the PPMd wrapper) and SCAN's nested
// scanner take these from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archex::zipcodec {

// The signatures that begin the records, as a little-endian 32-bit field.
inline constexpr uint32_t kLocalSig = 0x04034b50;       // "PK\3\4", a local header
inline constexpr uint32_t kCentralSig = 0x02014b50;     // "PK\1\2", a central directory header
inline constexpr uint32_t kEndSig = 0x06054b50;         // "PK\5\6", the end record
inline constexpr uint32_t kEnd64Sig = 0x06064b50;       // "PK\6\6", the zip64 end record
inline constexpr uint32_t kLocator64Sig = 0x07064b50;   // "PK\6\7", the zip64 end locator
inline constexpr uint32_t kDescriptorSig = 0x08074b50;  // "PK\7\8", a data descriptor
inline constexpr uint32_t kSignatureSig = 0x05054b50;   // "PK\5\5", the directory's signature
inline constexpr size_t kSigSize = 4;

// The fixed parts of the records, before their names, extra fields and comments.
inline constexpr size_t kLocalFixed = 30;
inline constexpr size_t kCentralFixed = 46;
inline constexpr size_t kEndFixed = 22;
inline constexpr size_t kEnd64Fixed = 56;
inline constexpr size_t kLocator64Size = 20;
inline constexpr size_t kMaxComment = 0xffff;

// Where a local header holds the sizes.
inline constexpr size_t kLocalPackedAt = 18;
inline constexpr size_t kLocalUnpackedAt = 22;

// A 32-bit size or offset (or a 16-bit count) with this value stands in the zip64 extra field.
inline constexpr uint32_t kInZip64 = 0xffffffff;
inline constexpr uint16_t kCountInZip64 = 0xffff;

// The extra fields that are read.
inline constexpr uint16_t kZip64Extra = 0x0001;
inline constexpr uint16_t kAesExtra = 0x9901;
inline constexpr uint16_t kTimestampExtra = 0x5455;  // the extended timestamp

inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
  return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
inline uint64_t le64(const uint8_t* p) {
  return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

}  // namespace archex::zipcodec
