#include "tools/zipcodec/compressed_file.h"

#include <cstring>

#include "tools/zipcodec/library_decoders.h"
#include "tools/zipcodec/lzw.h"

namespace archex::zipcodec {

namespace {

bool starts_with(std::span<const uint8_t> head, const char* magic, size_t n) {
  return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

uint64_t le(std::span<const uint8_t> head, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(head[at + i]) << (8 * i);
  return v;
}

bool lzma_alone_header(std::span<const uint8_t> head) {
  if (head.size() < 14) return false;
  // lc + lp * 9 + pb * 45, each in range, and lc + lp within what liblzma decodes.
  unsigned props = head[0];
  if (props > (4 * 5 + 4) * 9 + 8) return false;
  unsigned lc = props % 9, lp = (props / 9) % 5;
  if (lc + lp > 4) return false;
  uint64_t dict = le(head, 1, 4);
  bool power = dict >= 4096 && (dict & (dict - 1)) == 0;
  uint64_t low = dict & (~dict + 1);  // the lowest bit set
  bool power_and_half =
      dict > 4096 && ((dict - low) & (dict - low - 1)) == 0 && low * 2 == dict - low;
  if (!power && !power_and_half) return false;
  uint64_t size = le(head, 5, 8);
  if (size != UINT64_MAX && size >= (uint64_t{1} << 38)) return false;
  return head[13] == 0;
}

}  // namespace

CompressedForm recognise_compressed(std::span<const uint8_t> head) {
  if (starts_with(head, "\x1f\x8b\x08", 3)) return CompressedForm::kGzip;
  if (starts_with(head, "BZh", 3) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9')
    return CompressedForm::kBzip2;
  if (starts_with(head,
                  "\xfd"
                  "7zXZ\0",
                  6))
    return CompressedForm::kXz;
  // compress: the widest code size 9 to 16 and the two reserved flag bits clear.
  if (head.size() >= 3 && head[0] == kCompressMagic[0] && head[1] == kCompressMagic[1] &&
      (head[2] & 0x60) == 0 && (head[2] & 0x1f) >= 9 && (head[2] & 0x1f) <= 16)
    return CompressedForm::kCompress;
  if (starts_with(head, "LZIP", 4) && head.size() >= 5 && head[4] <= 1)
    return CompressedForm::kLzip;
  if (starts_with(head, "\x28\xb5\x2f\xfd", 4)) return CompressedForm::kZstd;
  if (lzma_alone_header(head)) return CompressedForm::kLzmaAlone;
  return CompressedForm::kNone;
}

std::string_view compressed_form_name(CompressedForm form) {
  switch (form) {
    case CompressedForm::kGzip:
      return "gzip";
    case CompressedForm::kBzip2:
      return "bzip2";
    case CompressedForm::kXz:
      return "xz";
    case CompressedForm::kCompress:
      return "compress";
    case CompressedForm::kLzip:
      return "lzip";
    case CompressedForm::kLzmaAlone:
      return "LZMA alone";
    case CompressedForm::kZstd:
      return "zstd";
    case CompressedForm::kNone:
      break;
  }
  return "no compressed form";
}

std::unique_ptr<Decoder> make_compressed_decoder(CompressedForm form, PackedSource& packed) {
  switch (form) {
    case CompressedForm::kGzip:
      return make_inflate_decoder(packed, true);
    case CompressedForm::kBzip2:
      return make_bzip2_decoder(packed, true);
    case CompressedForm::kXz:
      return make_lzma_container_decoder(packed, LzmaContainer::kXz);
    case CompressedForm::kCompress:
      return make_lzw_decoder(packed);
    case CompressedForm::kLzip:
      return make_lzma_container_decoder(packed, LzmaContainer::kLzip);
    case CompressedForm::kLzmaAlone:
      return make_lzma_container_decoder(packed, LzmaContainer::kLzmaAlone);
    case CompressedForm::kZstd:
      return make_zstd_decoder(packed);
    case CompressedForm::kNone:
      break;
  }
  throw DamagedStream("not compressed data");
}

}  // namespace archex::zipcodec
