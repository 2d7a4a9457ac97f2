#include "tools/zipcodec/method_table.h"

#include <optional>

#include "tools/zipcodec/deflate64.h"
#include "tools/zipcodec/implode.h"
#include "tools/zipcodec/library_decoders.h"
#include "tools/zipcodec/reduce.h"
#include "tools/zipcodec/shrink.h"

namespace archex::zipcodec {

namespace {

std::unique_ptr<Decoder> inflate(const EntryParams&, PackedSource& packed) {
  return make_inflate_decoder(packed, false);
}
std::unique_ptr<Decoder> bzip2(const EntryParams&, PackedSource& packed) {
  return make_bzip2_decoder(packed, false);
}
std::unique_ptr<Decoder> zip_lzma(const EntryParams& entry, PackedSource& packed) {
  // The end marker may stand at the end (bit 1 says it does); without it, the stated size ends
  // the data.
  std::optional<uint64_t> size;
  if (!(entry.flags & 0x02) && entry.size_known) size = entry.unpacked_size;
  return make_zip_lzma_decoder(packed, size);
}
std::unique_ptr<Decoder> zstd(const EntryParams&, PackedSource& packed) {
  return make_zstd_decoder(packed);
}
std::unique_ptr<Decoder> xz(const EntryParams&, PackedSource& packed) {
  return make_lzma_container_decoder(packed, LzmaContainer::kXz);
}

using enum Codec;

constexpr ZipMethod kMethods[] = {
    {0, "stored", "Stored", "Extracting", kStored, true, nullptr},
    {1, "shrunk", "Shrunk", "Unshrinking", kOurs, false, make_shrink_decoder},
    {2, "reduced (factor 1)", "Reduced1", "Unreducing", kOurs, false, make_reduce_decoder},
    {3, "reduced (factor 2)", "Reduced2", "Unreducing", kOurs, false, make_reduce_decoder},
    {4, "reduced (factor 3)", "Reduced3", "Unreducing", kOurs, false, make_reduce_decoder},
    {5, "reduced (factor 4)", "Reduced4", "Unreducing", kOurs, false, make_reduce_decoder},
    {6, "imploded", "Imploded", "Exploding", kOurs, true, make_implode_decoder},
    {8, "deflated", "Deflated", "Inflating", kZlib, true, inflate},
    {9, "deflated (64K)", "Deflat64", "Inflating", kOurs, true, make_deflate64_decoder},
    {12, "bzip2", "BZip2", "Unpacking", kOnDemand, true, bzip2},
    {14, "LZMA", "LZMA", "Unpacking", kOnDemand, false, zip_lzma},
    {93, "zstd", "Zstd", "Unpacking", kOnDemand, false, zstd},
    {95, "xz", "XZ", "Unpacking", kOnDemand, false, xz},
    {98, "PPMd", "PPMd", "Unpacking", kOnDemand, false, nullptr},
};

}  // namespace

const ZipMethod* find_method(uint16_t number) {
  for (const ZipMethod& m : kMethods) {
    if (m.number == number) return &m;
  }
  return nullptr;
}

std::string method_label(uint16_t number) {
  const ZipMethod* m = find_method(number);
  return m != nullptr ? m->label : "method " + std::to_string(number);
}

bool decodes(uint16_t method) {
  const ZipMethod* m = find_method(method);
  return m != nullptr && m->codec == Codec::kOurs;
}

std::unique_ptr<Decoder> make_decoder(const EntryParams& entry, PackedSource& packed) {
  if (!decodes(entry.method)) {
    throw DamagedStream("compression method " + std::to_string(entry.method) +
                        " is not one of this library's");
  }
  return find_method(entry.method)->make(entry, packed);
}

}  // namespace archex::zipcodec
