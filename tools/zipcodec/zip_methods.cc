#include "tools/zipcodec/zip_methods.h"

#include <archive.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/conditions.h"
#include "tools/zipcodec/libraries.h"
#include "tools/zipcodec/method_table.h"
#include "tools/zipcodec/zip_layout.h"

namespace archex::zipcodec {

size_t read_at(int fd, uint64_t offset, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      platform::throw_errno();
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

namespace {

constexpr size_t kInBlock = 64 * 1024;

// ---- The packed bytes and the checks -------------------------------------------------------

// The packed bytes of one entry, [pos, end) of the file.
class PackedRange : public PackedSource {
 public:
  PackedRange(int fd, uint64_t pos, uint64_t end) : fd_(fd), pos_(pos), end_(end) {}
  size_t read(std::span<uint8_t> out) override {
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), end_ - pos_));
    size_t got = n == 0 ? 0 : read_at(fd_, pos_, out.data(), n);
    pos_ += got;
    used_ += got;
    return got;
  }
  uint64_t used() const { return used_; }
  bool at_end() const { return pos_ == end_; }

 private:
  int fd_;
  uint64_t pos_;
  uint64_t end_;
  uint64_t used_ = 0;
};

// Counts and checks what a method's decoder hands out: the CRC and the stated size at the end.
class CheckedStream : public EntryStream {
 public:
  CheckedStream(int fd, const ZipEntry& e, const Located& at)
      : packed_(fd, at.data, at.data_end),
        crc_expected_(e.crc),
        stated_(e.unpacked_size),
        checks_(e.crc_known) {}

  size_t read(std::span<uint8_t> out) final {
    if (done_ || out.empty()) return 0;
    out = out.first(std::min<size_t>(out.size(), size_t{1} << 30));
    size_t n = decode(out);
    if (n > 0) {
      crc_ = crc32_z(crc_, out.data(), n);
      size_ += n;
      return n;
    }
    done_ = true;
    if (checks_) {
      if (size_ != stated_) {
        throw ChecksFailed("stated size " + std::to_string(stated_) + ", unpacked " +
                           std::to_string(size_));
      }
      if (crc_ != crc_expected_) throw ChecksFailed("CRC error");
    }
    return 0;
  }
  uint64_t packed_read() const final { return packed_.used(); }
  std::optional<uint64_t> packed_used() const final {
    std::optional<uint64_t> unused = done_ ? unused_input() : std::nullopt;
    if (!unused || *unused > packed_.used()) return std::nullopt;
    return packed_.used() - *unused;
  }

 protected:
  // The next unpacked bytes of the method; 0 at the end of its stream.
  virtual size_t decode(std::span<uint8_t> out) = 0;
  // At the end of the method's stream: the packed bytes read and not used; nothing when the
  // method cannot tell.
  virtual std::optional<uint64_t> unused_input() const = 0;

  PackedRange packed_;

 private:
  uint32_t crc_expected_;
  uint64_t stated_;
  bool checks_;
  bool done_ = false;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

class StoredStream : public CheckedStream {
 public:
  using CheckedStream::CheckedStream;
  size_t decode(std::span<uint8_t> out) override { return packed_.read(out); }
  std::optional<uint64_t> unused_input() const override { return 0; }
};

// A method whose Decoder reads the entry's packed bytes: those of this library (1 to 6 and 9)
// and those over the compression libraries.
class DecodedStream : public CheckedStream {
 public:
  DecodedStream(int fd, const ZipEntry& e, const Located& at, const ZipMethod& method)
      : CheckedStream(fd, e, at) {
    EntryParams p;
    p.method = e.method;
    p.flags = e.flags;
    p.unpacked_size = e.unpacked_size;
    p.size_known = e.crc_known;
    decoder_ = method.make(p, packed_);
  }
  size_t decode(std::span<uint8_t> out) override { return decoder_->read(out); }
  std::optional<uint64_t> unused_input() const override { return decoder_->unused_input(); }

 private:
  std::unique_ptr<Decoder> decoder_;
};

// PPMd (98) through the archive library: it reads a one-entry archive made here around the
// packed bytes, through callbacks, so that the bytes are still read once and in blocks.
class PpmdStream : public CheckedStream {
 public:
  PpmdStream(int fd, const ZipEntry& e, const Located& at) : CheckedStream(fd, e, at) {
    Library& lib = archive_library();
    auto read_new = lib.get<archive* (*)()>("archive_read_new");
    auto support = lib.get<int (*)(archive*)>("archive_read_support_format_zip_streamable");
    auto open = lib.get<int (*)(archive*, void*, archive_open_callback*, archive_read_callback*,
                                archive_close_callback*)>("archive_read_open");
    auto next_header = lib.get<int (*)(archive*, archive_entry**)>("archive_read_next_header");
    read_block_ =
        lib.get<int (*)(archive*, const void**, size_t*, la_int64_t*)>("archive_read_data_block");
    error_ = lib.get<const char* (*)(archive*)>("archive_error_string");
    free_ = lib.get<int (*)(archive*)>("archive_read_free");
    write_header(e, at.data_end - at.data);
    a_ = read_new();
    if (a_ == nullptr) throw DamagedStream("cannot start PPMd");
    support(a_);
    archive_entry* entry = nullptr;
    if (open(a_, this, nullptr, &PpmdStream::feed, nullptr) != ARCHIVE_OK ||
        next_header(a_, &entry) < ARCHIVE_WARN) {
      // The destructor does not run for a constructor that throws.
      std::string why = "invalid PPMd data: " + reason();
      free_(a_);
      a_ = nullptr;
      throw DamagedStream(why);
    }
  }
  ~PpmdStream() override {
    if (a_ != nullptr) free_(a_);
  }
  // The archive library reads ahead as it likes: where the stream ended cannot be told.
  std::optional<uint64_t> unused_input() const override { return std::nullopt; }
  size_t decode(std::span<uint8_t> out) override {
    while (pending_.empty()) {
      if (ended_) return 0;
      const void* p = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      int r = read_block_(a_, &p, &len, &offset);
      if (r == ARCHIVE_EOF) return 0;
      // A warning comes with the last block: the library's own check of the CRC or the size,
      // which ours makes too. The block's bytes are still the entry's.
      if (r == ARCHIVE_WARN) {
        ended_ = true;
      } else if (r != ARCHIVE_OK) {
        throw DamagedStream("invalid PPMd data: " + reason());
      }
      if (len > 0 && p != nullptr) pending_ = {static_cast<const uint8_t*>(p), len};
    }
    size_t n = std::min(out.size(), pending_.size());
    std::copy_n(pending_.begin(), n, out.begin());
    pending_ = pending_.subspan(n);
    return n;
  }

 private:
  static la_ssize_t feed(archive*, void* self, const void** block) {
    auto* s = static_cast<PpmdStream*>(self);
    if (!s->header_.empty()) {
      s->block_.swap(s->header_);
      s->header_.clear();
    } else {
      s->block_.resize(kInBlock);
      s->block_.resize(s->packed_.read(s->block_));
    }
    *block = s->block_.data();
    return static_cast<la_ssize_t>(s->block_.size());
  }
  void write_header(const ZipEntry& e, uint64_t packed) {
    auto put16 = [&](uint32_t v) {
      header_.push_back(static_cast<uint8_t>(v));
      header_.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
      put16(v & 0xffff);
      put16(v >> 16);
    };
    const bool big = packed >= kInZip64 || e.unpacked_size >= kInZip64;
    put32(kLocalSig);
    put16(63);
    put16(e.flags & ~0x0809u);
    put16(98);
    put16(e.dos_time);
    put16(e.dos_date);
    put32(e.crc);
    put32(big ? kInZip64 : static_cast<uint32_t>(packed));
    put32(big ? kInZip64 : static_cast<uint32_t>(e.unpacked_size));
    put16(1);
    put16(big ? 20 : 0);
    header_.push_back('P');
    if (big) {
      put16(kZip64Extra);
      put16(16);
      put32(static_cast<uint32_t>(e.unpacked_size));
      put32(static_cast<uint32_t>(e.unpacked_size >> 32));
      put32(static_cast<uint32_t>(packed));
      put32(static_cast<uint32_t>(packed >> 32));
    }
  }
  std::string reason() {
    const char* t = error_(a_);
    std::string r = t != nullptr ? t : "unreadable";
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
  }

  int (*read_block_)(archive*, const void**, size_t*, la_int64_t*);
  const char* (*error_)(archive*);
  int (*free_)(archive*);
  archive* a_ = nullptr;
  std::vector<uint8_t> header_;
  std::vector<uint8_t> block_;
  std::span<const uint8_t> pending_;  // the rest of the library's last block
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<EntryStream> make_entry_stream(int fd, const ZipEntry& e, const Located& at) {
  const ZipMethod& method = *find_method(e.method);
  if (method.codec == Codec::kStored) return std::make_unique<StoredStream>(fd, e, at);
  if (method.make == nullptr) return std::make_unique<PpmdStream>(fd, e, at);
  return std::make_unique<DecodedStream>(fd, e, at, method);
}

}  // namespace archex::zipcodec
