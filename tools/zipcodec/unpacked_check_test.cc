// The records of gzip and xz files against bytes said to be unpacked from them: honest files of
// every shape the check takes pass, and every damage, short or changed unpacking, and shape it
// leaves to a decoding fails.
#include "tools/zipcodec/unpacked_check.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <string>

#include "tools/zipcodec/libraries.h"
#include "tools/zipcodec/testing/zip_test_writer.h"

namespace archex::zipcodec {
namespace {

std::string words(size_t n, unsigned seed) {
  std::string out;
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
  for (size_t i = 0; out.size() < n; ++i) out += kWords[(i * 7 + seed + i / 3) % 5];
  out.resize(n);
  return out;
}

std::string gzip_of(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An xz stream of data with the check, in blocks of block_size bytes (0: one block).
std::string xz_of(const std::string& data, lzma_check check, uint64_t block_size = 0) {
  Library& lib = lzma_library();
  auto encoder_mt = lib.get<lzma_ret (*)(lzma_stream*, const lzma_mt*)>("lzma_stream_encoder_mt");
  auto code = lib.get<lzma_ret (*)(lzma_stream*, lzma_action)>("lzma_code");
  auto end = lib.get<void (*)(lzma_stream*)>("lzma_end");
  lzma_mt mt{};
  mt.threads = 1;
  mt.block_size = block_size != 0 ? block_size : data.size() + 1;
  mt.preset = 6;
  mt.check = check;
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(encoder_mt(&s, &mt), LZMA_OK);
  std::string out(data.size() + 4096, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = out.size();
  lzma_ret r;
  while ((r = code(&s, LZMA_FINISH)) == LZMA_OK) {
  }
  EXPECT_EQ(r, LZMA_STREAM_END);
  out.resize(s.total_out);
  end(&s);
  return out;
}

bool passes(const std::string& file, CompressedForm form, const std::string& unpacked,
            size_t piece = 7) {
  testing::MemoryFile f(file);
  UnpackedCheck check = UnpackedCheck::of(f.fd(), file.size(), form);
  auto bytes = reinterpret_cast<const uint8_t*>(unpacked.data());
  for (size_t at = 0; at < unpacked.size(); at += piece)
    check.add({bytes + at, std::min(piece, unpacked.size() - at)});
  return check.passes();
}

TEST(UnpackedCheck, HonestFilesPassAndWhatFallsShortOrIsLeftToDecodingFails) {
  const std::string data = words(20000, 1);
  std::string changed = data;
  changed[15000] ^= 1;
  const std::string gz = gzip_of(data);
  std::string gz_crc = gz;
  gz_crc[gz.size() - 8] ^= 1;
  const std::string xz = xz_of(data, LZMA_CHECK_CRC64);
  const std::string xz_blocks = xz_of(data, LZMA_CHECK_CRC64, 4096);
  std::string xz_check = xz;  // the one block's check is the last 8 bytes before the index
  xz_check[xz.size() - 12 - (static_cast<uint8_t>(xz[xz.size() - 8]) + 1) * 4 - 1] ^= 1;
  struct Case {
    const char* label;
    std::string file;
    CompressedForm form;
    std::string unpacked;
    bool passes;
  } cases[] = {
      {"gzip", gz, CompressedForm::kGzip, data, true},
      {"gzip of nothing", gzip_of(""), CompressedForm::kGzip, "", true},
      {"gzip and zeros after it", gz + std::string(300, '\0'), CompressedForm::kGzip, data, true},
      {"gzip, a byte changed", gz, CompressedForm::kGzip, changed, false},
      {"gzip, a byte short", gz, CompressedForm::kGzip, data.substr(1), false},
      {"gzip cut short", gz.substr(0, gz.size() * 3 / 4), CompressedForm::kGzip, data, false},
      {"gzip, its CRC broken", gz_crc, CompressedForm::kGzip, data, false},
      {"gzip of two members", gzip_of(data) + gzip_of(data), CompressedForm::kGzip, data + data,
       false},
      // The trailer is the second member's: it matches the first alone, which is all an unpacking
      // that stopped at the first member gave.
      {"gzip of two members, the first alone", gzip_of(data) + gzip_of(data), CompressedForm::kGzip,
       data, false},
      {"xz, CRC-64", xz, CompressedForm::kXz, data, true},
      {"xz, CRC-32", xz_of(data, LZMA_CHECK_CRC32), CompressedForm::kXz, data, true},
      {"xz, no check", xz_of(data, LZMA_CHECK_NONE), CompressedForm::kXz, data, true},
      {"xz of nothing", xz_of("", LZMA_CHECK_CRC64), CompressedForm::kXz, "", true},
      {"xz in blocks", xz_blocks, CompressedForm::kXz, data, true},
      {"xz in blocks, read a byte at a time", xz_blocks, CompressedForm::kXz, data, true},
      {"xz and stream padding", xz + std::string(8, '\0'), CompressedForm::kXz, data, true},
      {"xz in blocks, a byte changed", xz_blocks, CompressedForm::kXz, changed, false},
      {"xz, a byte short", xz, CompressedForm::kXz, data.substr(1), false},
      {"xz, a byte more", xz, CompressedForm::kXz, data + "x", false},
      {"xz cut short", xz.substr(0, xz.size() * 3 / 4), CompressedForm::kXz, data, false},
      {"xz, its check broken", xz_check, CompressedForm::kXz, data, false},
      {"xz, SHA-256", xz_of(data, LZMA_CHECK_SHA256), CompressedForm::kXz, data, false},
      {"xz of two streams", xz + xz, CompressedForm::kXz, data + data, false},
      {"bzip2", "BZh91AY&SY" + data, CompressedForm::kBzip2, data, false},
  };
  for (const Case& c : cases) {
    const size_t piece = std::string(c.label).find("a byte at a time") != std::string::npos ? 1 : 7;
    EXPECT_EQ(passes(c.file, c.form, c.unpacked, piece), c.passes) << c.label;
  }
}

TEST(UnpackedCheck, TheDigestTellsTwoUnpackingsApart) {
  Digest a, b, c;
  a.add({reinterpret_cast<const uint8_t*>("abcdef"), 6});
  b.add({reinterpret_cast<const uint8_t*>("abc"), 3});
  b.add({reinterpret_cast<const uint8_t*>("def"), 3});
  c.add({reinterpret_cast<const uint8_t*>("abcdeg"), 6});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.crc, crc32(0, reinterpret_cast<const Bytef*>("abcdef"), 6));
}

}  // namespace
}  // namespace archex::zipcodec
