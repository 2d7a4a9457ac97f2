#include "tools/scan/probe_files.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "tools/zipcodec/zip_layout.h"

namespace archex::tools {

namespace {

// The EICAR test file, each byte XORed with kScramble.
constexpr unsigned char kScramble = 0x5a;
constexpr unsigned char kEicarScrambled[] = {
    0x02, 0x6f, 0x15, 0x7b, 0x0a, 0x7f, 0x1a, 0x1b, 0x0a, 0x01, 0x6e, 0x06, 0x0a, 0x00,
    0x02, 0x6f, 0x6e, 0x72, 0x0a, 0x04, 0x73, 0x6d, 0x19, 0x19, 0x73, 0x6d, 0x27, 0x7e,
    0x1f, 0x13, 0x19, 0x1b, 0x08, 0x77, 0x09, 0x0e, 0x1b, 0x14, 0x1e, 0x1b, 0x08, 0x1e,
    0x77, 0x1b, 0x14, 0x0e, 0x13, 0x0c, 0x13, 0x08, 0x0f, 0x09, 0x77, 0x0e, 0x1f, 0x09,
    0x0e, 0x77, 0x1c, 0x13, 0x16, 0x1f, 0x7b, 0x7e, 0x12, 0x71, 0x12, 0x70};

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// One entry's archive, laid out as the ZIP format describes it: local header, data, central
// header, end record.
std::string one_entry_zip(const std::string& name, const std::string& packed, uint16_t method,
                          uint16_t flags, uint32_t crc, uint32_t size) {
  std::string out;
  auto header = [&](bool central) {
    put32(out, central ? zipcodec::kCentralSig : zipcodec::kLocalSig);
    if (central) put16(out, 20);  // made by
    put16(out, 20);               // needed
    put16(out, flags);
    put16(out, method);
    put16(out, 0);       // time
    put16(out, 0x2821);  // date
    put32(out, crc);
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, size);
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);  // extra
    if (central) {
      put16(out, 0);  // comment
      put16(out, 0);  // disk
      put16(out, 0);  // internal attributes
      put32(out, 0);  // external attributes
      put32(out, 0);  // local header offset
    }
    out += name;
  };
  header(false);
  out += packed;
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  header(true);
  uint32_t cd_size = static_cast<uint32_t>(out.size()) - cd_offset;
  put32(out, zipcodec::kEndSig);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string deflated(const std::string& data) {
  uLongf bound = compressBound(static_cast<uLong>(data.size())) + 16;
  std::string out(bound, '\0');
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start the compressor");
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("the compressor did not finish");
  return out;
}

}  // namespace

std::string eicar_test_file() {
  std::string out;
  for (unsigned char c : kEicarScrambled) out.push_back(static_cast<char>(c ^ kScramble));
  return out;
}

std::string stored_zip(const std::string& name, const std::string& data, bool encrypted) {
  if (!encrypted) return one_entry_zip(name, data, 0, 0, crc_of(data), data.size());
  // The 12-byte encryption header ahead of the (here unencrypted) data: what the engine looks at
  // is the flag.
  std::string packed = std::string(12, '\x5a') + data;
  return one_entry_zip(name, packed, 0, 1, crc_of(data), data.size());
}

std::string nested_zips(const std::string& data, unsigned depth) {
  // Deflated, so that the outer file does not hold the data as it stands, where a scan of the
  // raw bytes would find it without opening a single archive.
  std::string out = data;
  for (unsigned i = 0; i < depth; ++i) {
    std::string packed = deflated(out);
    out = one_entry_zip(i == 0 ? "E.COM" : "IN.ZIP", packed, 8, 0, crc_of(out),
                        static_cast<uint32_t>(out.size()));
  }
  return out;
}

std::string zip_with_eicar_at_end(uint64_t size) {
  const std::string eicar = eicar_test_file();
  if (size < eicar.size() || size > 0xffffffffu) throw std::invalid_argument("probe size");
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start the compressor");
  }
  std::string packed;
  std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
  uint64_t left = size - eicar.size();
  uLong crc = crc32(0, nullptr, 0);
  auto feed = [&](const unsigned char* p, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
    crc = crc32(crc, p, static_cast<uInt>(n));
  };
  while (left > 0) {
    size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    feed(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  feed(reinterpret_cast<const unsigned char*>(eicar.data()), eicar.size(), Z_FINISH);
  deflateEnd(&z);
  return one_entry_zip("ZEROS.BIN", packed, 8, 0, static_cast<uint32_t>(crc),
                       static_cast<uint32_t>(size));
}

}  // namespace archex::tools
