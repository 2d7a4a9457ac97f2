#include "tools/zipcodec/unpacked_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/conditions.h"
#include "tools/zipcodec/libraries.h"
#include "tools/zipcodec/zip_layout.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::zipcodec {

namespace {

// Zeros after the last gzip member (a block device's padding) that the check looks past.
constexpr uint64_t kMostPadding = 4096;
// How much of a gzip file is read at a time in the look for a second member.
constexpr size_t kGzipChunk = 1 << 16;
// An index of more blocks than this is decoded rather than checked.
constexpr uint64_t kMostBlocks = 1 << 16;
constexpr size_t kXzHeader = 12;  // a stream's header and footer
constexpr uint8_t kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0};

uint32_t crc32_of(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// The bytes of an xz check of this kind (the format's table: 0, 4, 8, 16, 32, 64 by threes).
size_t check_size(unsigned kind) {
  if (kind == 0) return 0;
  static constexpr size_t kSizes[] = {4, 8, 16, 32, 64};
  return kSizes[(kind - 1) / 3];
}

// A multibyte integer of the xz index, at most nine bytes of seven bits each.
std::optional<uint64_t> varint(const std::vector<uint8_t>& b, size_t* at) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 9 && *at < b.size(); ++i) {
    uint8_t c = b[(*at)++];
    v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) return (i > 0 && c == 0) ? std::nullopt : std::optional<uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

// The file the records are read from: a descriptor, or bytes in memory.
struct UnpackedCheck::Source {
  int fd = -1;
  std::span<const uint8_t> bytes;

  // As many of n bytes at offset as the file holds; fewer at its end or on a host error.
  size_t read_at(uint64_t offset, uint8_t* out, size_t n) const {
    if (fd < 0) {
      if (offset >= bytes.size()) return 0;
      n = static_cast<size_t>(std::min<uint64_t>(n, bytes.size() - offset));
      std::memcpy(out, bytes.data() + offset, n);
      return n;
    }
    try {
      return zipcodec::read_at(fd, offset, out, n);
    } catch (const platform::DosFailure&) {
      return 0;  // the decoding that follows meets the error and names it
    }
  }
};

void Digest::add(std::span<const uint8_t> bytes) {
  // zlib takes at most 4 GiB at a time.
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min<size_t>(bytes.size() - at, size_t{1} << 30);
    crc = static_cast<uint32_t>(crc32(crc, bytes.data() + at, static_cast<uInt>(n)));
    at += n;
  }
  size += bytes.size();
}

UnpackedCheck UnpackedCheck::of(int fd, uint64_t size, CompressedForm form) {
  return read(Source{fd, {}}, size, form);
}

UnpackedCheck UnpackedCheck::of(std::span<const uint8_t> file, CompressedForm form) {
  return read(Source{-1, file}, file.size(), form);
}

bool UnpackedCheck::may_hold_second_member(const Source& in, uint64_t size) {
  static constexpr uint8_t kMember[] = {0x1f, 0x8b, 0x08};
  std::vector<uint8_t> chunk(kGzipChunk + 2);
  // Each read starts two bytes before the last one ended, so a header across them is seen.
  for (uint64_t at = 1; at + 2 < size; at += kGzipChunk) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    const size_t got = in.read_at(at, chunk.data(), want);
    if (got != want) return true;  // unread: decoded, which meets the error and names it
    if (std::search(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got),
                    std::begin(kMember), std::end(kMember)) != chunk.begin() + got)
      return true;
  }
  return false;
}

UnpackedCheck UnpackedCheck::read(const Source& in, uint64_t size, CompressedForm form) {
  UnpackedCheck c;
  if (form == CompressedForm::kGzip) {
    // The smallest gzip file: a 10-byte header, an empty deflate block, the 8-byte trailer.
    if (size < 20) return c;
    // The trailer is the last member's: a file that may hold another member after the first
    // (its header's magic and method anywhere past the start) is decoded, never checked, so
    // that bytes made to match that trailer cannot stand for a member the engine did not read.
    if (may_hold_second_member(in, size)) return c;
    const uint64_t tail = std::min<uint64_t>(size - 10, 8 + kMostPadding);
    std::vector<uint8_t> t(tail);
    if (in.read_at(size - tail, t.data(), tail) != tail) return c;
    size_t zeros = 0;
    while (zeros + 8 < t.size() && t[t.size() - 1 - zeros] == 0) ++zeros;
    for (size_t k = 0; k <= zeros; ++k) {
      const uint8_t* p = t.data() + t.size() - 8 - k;
      c.trailers_.emplace_back(le32(p), le32(p + 4));
    }
    return c;
  }
  if (form != CompressedForm::kXz) return c;  // bzip2 and the others: decoded, never checked

  c.xz_ = true;
  c.failed_ = true;  // until the records are read whole
  uint8_t head[kXzHeader];
  if (size < 2 * kXzHeader || in.read_at(0, head, sizeof head) != sizeof head) return c;
  if (!std::equal(kXzMagic, kXzMagic + 6, head) || crc32_of(head + 6, 2) != le32(head + 8))
    return c;
  // Stream padding (zeros in fours) may follow the footer.
  uint64_t end = size;
  for (uint8_t four[4];
       end >= 3 * kXzHeader && in.read_at(end - 4, four, 4) == 4 && le32(four) == 0;)
    end -= 4;
  uint8_t foot[kXzHeader];
  if (in.read_at(end - kXzHeader, foot, sizeof foot) != sizeof foot) return c;
  if (foot[10] != 'Y' || foot[11] != 'Z' || crc32_of(foot + 4, 6) != le32(foot) ||
      foot[8] != head[6] || foot[9] != head[7] || head[6] != 0 || (head[7] & 0xf0) != 0)
    return c;
  c.check_kind_ = head[7];
  if (c.check_kind_ != 0 && c.check_kind_ != 1 && c.check_kind_ != 4) return c;
  const uint64_t index_size = (static_cast<uint64_t>(le32(foot + 4)) + 1) * 4;
  if (index_size > end - 2 * kXzHeader || index_size > 16 * kMostBlocks + 16) return c;
  const uint64_t index_at = end - kXzHeader - index_size;
  std::vector<uint8_t> index(index_size);
  if (in.read_at(index_at, index.data(), index.size()) != index.size()) return c;
  if (index[0] != 0 ||
      crc32_of(index.data(), index.size() - 4) != le32(index.data() + index.size() - 4))
    return c;
  size_t at = 1;
  std::optional<uint64_t> count = varint(index, &at);
  if (!count || *count > kMostBlocks) return c;
  const size_t csize = check_size(c.check_kind_);
  uint64_t block_at = kXzHeader;
  for (uint64_t i = 0; i < *count; ++i) {
    std::optional<uint64_t> unpadded = varint(index, &at);
    std::optional<uint64_t> unpacked = varint(index, &at);
    if (!unpadded || !unpacked || *unpadded < csize + 5 || *unpadded > index_at) return c;
    Block b;
    b.size = *unpacked;
    if (csize > 0) {
      uint8_t v[8];
      // Padding to four bytes comes between the block's data and its check.
      const uint64_t check_at = block_at + ((*unpadded - csize + 3) & ~uint64_t{3});
      if (check_at + csize > index_at || in.read_at(check_at, v, csize) != csize) return c;
      b.check = csize == 4 ? le32(v) : le64(v);
    }
    c.blocks_.push_back(b);
    block_at += (*unpadded + 3) & ~uint64_t{3};
  }
  // The blocks fill the stream from its header to its index: one stream, nothing before it.
  while (at < index.size() - 4) {
    if (index[at++] != 0) return c;
  }
  if (block_at != index_at) return c;
  if (c.check_kind_ == 4) {
    try {
      c.crc64_ = lzma_library().get<uint64_t (*)(const uint8_t*, size_t, uint64_t)>("lzma_crc64");
    } catch (const BadEntry&) {
      return c;
    }
  }
  c.failed_ = false;
  while (c.block_ < c.blocks_.size() && c.blocks_[c.block_].size == 0) {
    if (c.blocks_[c.block_].check != 0) c.failed_ = true;  // the check of no bytes is 0
    ++c.block_;
  }
  return c;
}

void UnpackedCheck::add(std::span<const uint8_t> bytes) {
  digest_.add(bytes);
  if (!xz_ || failed_) return;
  // zlib's CRC-32 takes at most 4 GiB at a time: pieces of a block are taken in 1 GiB at most.
  while (!bytes.empty()) {
    if (block_ >= blocks_.size()) {
      failed_ = true;  // more than the index states
      return;
    }
    const Block& b = blocks_[block_];
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({bytes.size(), b.size - in_block_, uint64_t{1} << 30}));
    if (check_kind_ == 1) {
      running_ = crc32(static_cast<uLong>(running_), bytes.data(), static_cast<uInt>(n));
    } else if (check_kind_ == 4) {
      running_ = crc64_(bytes.data(), n, running_);
    }
    in_block_ += n;
    bytes = bytes.subspan(n);
    // A block ends: its check, then on to the next that holds any byte.
    while (block_ < blocks_.size() && in_block_ == blocks_[block_].size) {
      if (check_kind_ != 0 && running_ != blocks_[block_].check) failed_ = true;
      ++block_;
      in_block_ = 0;
      running_ = 0;
    }
  }
}

bool UnpackedCheck::passes() const {
  if (xz_) return !failed_ && block_ == blocks_.size();
  for (const auto& [crc, size] : trailers_) {
    if (crc == digest_.crc && size == static_cast<uint32_t>(digest_.size)) return true;
  }
  return false;
}

}  // namespace archex::zipcodec
