// A ZIP writer for the reader's tests and fuzz target only: entries stored or deflated, laid out
// as the format describes, with the departures a hostile archive makes on request (bytes before
// the archive, zip64 end records, entries left out of the directory, further directory entries
// naming one local header, entries out of order, a trailing tail).
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zipcodec/zip_layout.h"

namespace archex::zipcodec::testing {

struct TestEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  uint16_t flags = 0;
  uint32_t external_attr = 0;
  uint16_t made_by = 20;
  bool bad_crc = false;
};

struct TestLayout {
  std::string prefix;              // bytes before the archive, not counted in its offsets
  bool zip64_end = false;          // zip64 end record and locator
  bool reverse_directory = false;  // directory entries in the reverse order of the data
  std::vector<size_t> omit;        // entries left out of the directory
  std::vector<std::pair<std::string, size_t>> aliases;  // further names for an entry's header
  std::string comment;
  std::string tail;  // bytes after the end record's comment
};

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The fields a local and a central header share, from the version needed to the extra field's
// length (none here); the name's length is the row's, which an alias makes another name's.
inline void put_shared_fields(std::string& out, const TestEntry& e, uint32_t crc, size_t packed,
                              size_t name_size) {
  put16(out, 20);
  put16(out, e.flags);
  put16(out, e.deflate ? 8 : 0);
  put16(out, 0);
  put16(out, 0x2821);
  put32(out, crc);
  put32(out, static_cast<uint32_t>(packed));
  put32(out, static_cast<uint32_t>(e.data.size()));
  put16(out, static_cast<uint32_t>(name_size));
  put16(out, 0);
}

// The archive's bytes, the prefix included.
inline std::string write_zip(const std::vector<TestEntry>& entries, const TestLayout& layout = {}) {
  std::string out;
  struct Placed {
    uint32_t crc;
    std::string packed;
    uint64_t offset;
  };
  std::vector<Placed> placed;
  for (const TestEntry& e : entries) {
    Placed p;
    p.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.bad_crc) p.crc ^= 0x5a5a5a5a;
    p.packed = e.deflate ? raw_deflate(e.data) : e.data;
    p.offset = out.size();
    put32(out, kLocalSig);
    put_shared_fields(out, e, p.crc, p.packed.size(), e.name.size());
    out += e.name;
    out += p.packed;
    placed.push_back(std::move(p));
  }
  std::vector<std::pair<std::string, size_t>> rows;
  for (size_t i = 0; i < entries.size(); ++i) {
    bool omitted = false;
    for (size_t o : layout.omit) omitted |= o == i;
    if (!omitted) rows.emplace_back(entries[i].name, i);
  }
  if (layout.reverse_directory) std::reverse(rows.begin(), rows.end());
  for (const auto& a : layout.aliases) rows.push_back(a);
  const uint64_t cd_offset = out.size();
  for (const auto& [name, i] : rows) {
    const TestEntry& e = entries[i];
    const Placed& p = placed[i];
    put32(out, kCentralSig);
    put16(out, e.made_by);
    put_shared_fields(out, e, p.crc, p.packed.size(), name.size());
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, e.external_attr);
    put32(out, static_cast<uint32_t>(p.offset));
    out += name;
  }
  const uint64_t cd_size = out.size() - cd_offset;
  if (layout.zip64_end) {
    const uint64_t end64 = out.size();
    put32(out, kEnd64Sig);
    put64(out, kEnd64Fixed - 12);  // the record after this field
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, rows.size());
    put64(out, rows.size());
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, kLocator64Sig);
    put32(out, 0);
    put64(out, end64);
    put32(out, 1);
  }
  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  uint32_t count = layout.zip64_end ? kCountInZip64 : static_cast<uint32_t>(rows.size() & 0xffff);
  put16(out, count);
  put16(out, count);
  put32(out, layout.zip64_end ? kInZip64 : static_cast<uint32_t>(cd_size));
  put32(out, layout.zip64_end ? kInZip64 : static_cast<uint32_t>(cd_offset));
  put16(out, static_cast<uint32_t>(layout.comment.size()));
  out += layout.comment;
  out += layout.tail;
  return layout.prefix + out;
}

// A file descriptor holding bytes, for the reader (a file in memory).
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) {
    fd_ = memfd_create("zip-reader-test", MFD_CLOEXEC);
    if (fd_ >= 0) {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace archex::zipcodec::testing
