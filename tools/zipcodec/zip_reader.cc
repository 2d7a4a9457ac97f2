#include "tools/zipcodec/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/conditions.h"
#include "tools/zipcodec/method_table.h"
#include "tools/zipcodec/zip_layout.h"
#include "tools/zipcodec/zip_methods.h"

namespace archex::zipcodec {

namespace {

// Out-of-order ranges wait in pending_ until this many, then are merged into sorted_ at once.
constexpr size_t kPendingMax = 4096;

// The fields that the central and the local header share, in the same order from "version
// needed" on: f points at that field (central header + 6, local header + 4).
void read_shared_fields(ZipEntry& e, const uint8_t* f) {
  e.needed = le16(f);
  e.flags = le16(f + 2);
  e.utf8 = (e.flags & 0x800) != 0;
  e.method = le16(f + 4);
  e.dos_time = le16(f + 6);
  e.dos_date = le16(f + 8);
  e.crc = le32(f + 10);
  e.packed_size = le32(f + 14);
  e.unpacked_size = le32(f + 18);
}

// a + b, or nothing when it does not fit 64 bits.
std::optional<uint64_t> add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The extra fields of a header: zip64 sizes, AES, the extended timestamp.
struct Extras {
  bool aes = false;
  uint16_t aes_method = 0;
  std::optional<int64_t> mtime;
};

// Applies the fields of one header's extra block to the entry. need_*: which fields stand as
// 0xFFFFFFFF (or 0xFFFF) in the fixed part and are to come from the zip64 field, in its order.
Extras read_extras(const uint8_t* p, size_t n, ZipEntry* e, bool need_unpacked, bool need_packed,
                   bool need_offset) {
  Extras x;
  while (n >= 4) {
    uint16_t id = le16(p);
    size_t len = le16(p + 2);
    p += 4;
    n -= 4;
    if (len > n) break;  // a field that runs past the block: the rest is not read
    const uint8_t* f = p;
    size_t left = len;
    if (id == kZip64Extra) {
      auto take = [&](uint64_t* field) {
        if (left < 8) return;
        *field = le64(f);
        f += 8;
        left -= 8;
      };
      if (need_unpacked) take(&e->unpacked_size);
      if (need_packed) take(&e->packed_size);
      if (need_offset) take(&e->local_offset);
    } else if (id == kAesExtra && len >= 7) {
      x.aes = true;
      x.aes_method = le16(f + 5);
    } else if (id == kTimestampExtra && len >= 5 && (f[0] & 1)) {
      x.mtime = static_cast<int32_t>(le32(f + 1));
    }
    p += len;
    n -= len;
  }
  return x;
}

void apply_extras(const Extras& x, ZipEntry* e) {
  if (x.aes && e->method == 99) {
    e->aes = true;
    e->method = x.aes_method;
  }
  e->mtime = x.mtime;
}

}  // namespace

// ---- Entry facts ---------------------------------------------------------------------------

uint32_t ZipEntry::unix_mode() const {
  return host() == kHostUnix || host() == kHostMacOsX ? external_attr >> 16 : 0;
}

EntryType ZipEntry::type() const {
  uint32_t mode = unix_mode();
  switch (mode & 0170000) {
    case 0120000:
      return EntryType::kSymlink;
    case 0040000:
      return EntryType::kDirectory;
    case 0020000:
    case 0060000:
    case 0010000:
    case 0140000:
      return EntryType::kSpecial;
    default:
      break;
  }
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryType::kDirectory;
  // The DOS directory attribute, for hosts that store DOS attributes in the low byte.
  if (mode == 0 && (external_attr & 0x10) != 0) return EntryType::kDirectory;
  return EntryType::kFile;
}

// ---- The directory buffer ------------------------------------------------------------------

// Reads the central directory in order through one buffer, so that memory does not grow with
// the directory.
class ZipReader::Buffer {
 public:
  explicit Buffer(int fd) : fd_(fd) {}
  // Makes n bytes at offset available and returns them; nullptr when the file ends before.
  const uint8_t* get(uint64_t offset, size_t n) {
    if (offset < start_ || offset - start_ > len_ || n > len_ - (offset - start_)) {
      // Not cleared first: a small archive should not pay for a large block's zeroing.
      size_t want = std::max<size_t>(n, kBlock);
      if (want > capacity_) {
        data_.reset(new uint8_t[want]);
        capacity_ = want;
      }
      len_ = read_at(fd_, offset, data_.get(), want);
      start_ = offset;
      if (len_ < n) return nullptr;
    }
    return data_.get() + (offset - start_);
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  int fd_;
  uint64_t start_ = 0;
  size_t len_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

// ---- The end records -----------------------------------------------------------------------

ZipReader::ZipReader(int fd) : fd_(fd), buffer_(std::make_unique<Buffer>(fd)) {
  struct stat st;
  if (fstat(fd, &st) != 0) platform::throw_errno();
  file_size_ = static_cast<uint64_t>(st.st_size);
  if (file_size_ == 0) throw BadArchive("an empty file");
  if (!read_end_records()) throw BadArchive("no ZIP end record");
}

ZipReader::ZipReader(int fd, IfArchive, bool* archive)
    : fd_(fd), buffer_(std::make_unique<Buffer>(fd)) {
  struct stat st;
  if (fstat(fd, &st) != 0) platform::throw_errno();
  file_size_ = static_cast<uint64_t>(st.st_size);
  *archive = file_size_ != 0 && read_end_records();
}

std::unique_ptr<ZipReader> ZipReader::if_archive(int fd) {
  bool archive = false;
  std::unique_ptr<ZipReader> reader(new ZipReader(fd, IfArchive{}, &archive));
  if (!archive) reader.reset();
  return reader;
}

ZipReader::ZipReader(int fd, WithoutDirectory) : fd_(fd), buffer_(std::make_unique<Buffer>(fd)) {
  struct stat st;
  if (fstat(fd, &st) != 0) platform::throw_errno();
  file_size_ = static_cast<uint64_t>(st.st_size);
}

ZipReader::~ZipReader() = default;

bool ZipReader::read_end_records() {
  size_t tail = static_cast<size_t>(std::min<uint64_t>(file_size_, kEndFixed + kMaxComment));
  // Not cleared first: every byte is read into it.
  std::unique_ptr<uint8_t[]> tail_buf(new uint8_t[tail]);
  uint8_t* buf = tail_buf.get();
  uint64_t tail_start = file_size_ - tail;
  if (read_at(fd_, tail_start, buf, tail) != tail) throw BadArchive("the file ends early");
  // The last end record whose comment ends at the end of the file; failing that, the last one
  // whose comment fits (bytes after it are then not listed). Only where a signature's first
  // byte stands is a record looked for, found backwards a block at a time.
  std::optional<size_t> found;
  std::optional<size_t> loose;
  for (size_t before = tail < kEndFixed ? 0 : tail - kEndFixed + 1; before > 0;) {
    const void* p = memrchr(buf, kEndSig & 0xff, before);
    if (p == nullptr) break;
    size_t i = static_cast<size_t>(static_cast<const uint8_t*>(p) - buf);
    before = i;
    if (le32(&buf[i]) != kEndSig) continue;
    size_t end = i + kEndFixed + le16(&buf[i + 20]);
    if (end == tail) {
      found = i;
      break;
    }
    if (end < tail && !loose) loose = i;
  }
  if (!found) found = loose;
  if (!found) return false;
  const uint8_t* eocd = &buf[*found];
  const uint64_t eocd_pos = tail_start + *found;
  tail_end_ = eocd_pos + kEndFixed + le16(eocd + 20);
  uint32_t disk = le16(eocd + 4);
  uint32_t cd_disk = le16(eocd + 6);
  uint64_t on_disk = le16(eocd + 8);
  stated_entries_ = le16(eocd + 10);
  uint64_t cd_size = le32(eocd + 12);
  uint64_t cd_offset = le32(eocd + 16);
  uint64_t records_begin = eocd_pos;  // where the end records start (zip64 ones included)
  end_records_.end = {eocd_pos, eocd_pos + kEndFixed};
  end_records_.comment = {eocd_pos + kEndFixed, tail_end_};

  // The zip64 locator stands right before the end record.
  if (eocd_pos >= kLocator64Size) {
    uint8_t loc[kLocator64Size];
    if (read_at(fd_, eocd_pos - kLocator64Size, loc, kLocator64Size) == kLocator64Size &&
        le32(loc) == kLocator64Sig) {
      uint64_t stated = le64(loc + 8);
      if (le32(loc + 16) > 1) throw BadArchive("a part of a split archive");
      // The zip64 end record where the locator says, or right before it when a prefix moved it.
      uint8_t rec[kEnd64Fixed];
      uint64_t at = stated;
      bool ok = at < eocd_pos && read_at(fd_, at, rec, kEnd64Fixed) == kEnd64Fixed &&
                le32(rec) == kEnd64Sig;
      if (!ok && eocd_pos >= kEnd64Fixed + kLocator64Size) {
        at = eocd_pos - kEnd64Fixed - kLocator64Size;
        ok = read_at(fd_, at, rec, kEnd64Fixed) == kEnd64Fixed && le32(rec) == kEnd64Sig;
      }
      if (!ok) throw BadArchive("the zip64 end record is missing");
      disk = le32(rec + 16);
      cd_disk = le32(rec + 20);
      on_disk = le64(rec + 24);
      stated_entries_ = le64(rec + 32);
      cd_size = le64(rec + 40);
      cd_offset = le64(rec + 48);
      records_begin = at;
      // The zip64 end record may be followed by its extensible data, up to the locator.
      claim({at, eocd_pos});
      end_records_.zip64 = {at, eocd_pos - kLocator64Size};
      end_records_.locator = {eocd_pos - kLocator64Size, eocd_pos};
    }
  }
  if (disk != 0 || cd_disk != 0 || on_disk != stated_entries_) {
    throw BadArchive("a part of a split archive");
  }
  // The directory ends where the end records begin, or earlier when something stands between
  // (a digital signature record, or bytes that are not listed).
  if (cd_size > records_begin) throw BadArchive("the central directory is larger than the file");
  auto cd_end = add(cd_offset, cd_size);
  auto has_central = [&](uint64_t at) {
    uint8_t sig[kSigSize];
    return cd_size == 0 ||
           (read_at(fd_, at, sig, kSigSize) == kSigSize && le32(sig) == kCentralSig);
  };
  if (cd_end && *cd_end <= records_begin && has_central(cd_offset)) {
    shift_ = 0;
  } else if (cd_end && *cd_end < records_begin && has_central(records_begin - cd_size)) {
    // Bytes before the archive (a self-extractor's program, another archive): every offset it
    // states is off by their length.
    shift_ = records_begin - cd_size - cd_offset;
  } else {
    throw BadArchive("no central directory where the end record says");
  }
  cd_begin_ = cd_offset + shift_;
  cd_end_ = cd_begin_ + cd_size;
  cd_pos_ = cd_begin_;
  claim({cd_begin_, cd_end_});
  claim({eocd_pos, tail_end_});
  size_t guess = static_cast<size_t>(std::min<uint64_t>(stated_entries_, cd_size / kCentralFixed));
  // In-order archives merge into a handful of ranges; reserve only for a modest archive.
  sorted_.reserve(std::min<size_t>(guess + 4, 1024));
  return true;
}

// ---- The central directory -----------------------------------------------------------------

bool ZipReader::next(ZipEntry& e) {
  if (cd_pos_ >= cd_end_) return false;
  const uint8_t* h = cd_end_ - cd_pos_ >= 4 ? buffer_->get(cd_pos_, 4) : nullptr;
  if (h == nullptr) throw BadArchive("the central directory breaks off");
  if (le32(h) == kSignatureSig) return false;
  if (le32(h) != kCentralSig || cd_end_ - cd_pos_ < kCentralFixed) {
    throw BadArchive("the central directory breaks off after entry " +
                     std::to_string(read_entries_));
  }
  h = buffer_->get(cd_pos_, kCentralFixed);
  if (h == nullptr) throw BadArchive("the central directory breaks off");
  size_t nlen = le16(h + 28);
  size_t xlen = le16(h + 30);
  size_t clen = le16(h + 32);
  size_t whole = kCentralFixed + nlen + xlen + clen;
  if (cd_end_ - cd_pos_ < whole) {
    throw BadArchive("the central directory breaks off after entry " +
                     std::to_string(read_entries_));
  }
  h = buffer_->get(cd_pos_, whole);
  if (h == nullptr) throw BadArchive("the central directory breaks off");
  e = ZipEntry();
  e.index = read_entries_;
  e.central_offset = cd_pos_;
  e.central_extra_len = static_cast<uint16_t>(xlen);
  e.comment_len = static_cast<uint16_t>(clen);
  e.made_by = le16(h + 4);
  read_shared_fields(e, h + 6);
  uint32_t disk = le16(h + 34);
  e.external_attr = le32(h + 38);
  e.local_offset = le32(h + 42);
  e.name.assign(reinterpret_cast<const char*>(h + kCentralFixed), nlen);
  Extras x = read_extras(h + kCentralFixed + nlen, xlen, &e, e.unpacked_size == kInZip64,
                         e.packed_size == kInZip64, e.local_offset == kInZip64);
  apply_extras(x, &e);
  if (disk != 0 && disk != kCountInZip64) {
    throw BadArchive("entry " + std::to_string(read_entries_ + 1) + " lies on another disk");
  }
  auto shifted = add(e.local_offset, shift_);
  e.local_offset = shifted ? *shifted : UINT64_MAX;
  cd_pos_ += whole;
  ++read_entries_;
  return true;
}

// ---- Local headers and claimed ranges ------------------------------------------------------

Located ZipReader::locate(const ZipEntry& e) {
  Located at;
  at.header = e.local_offset;
  uint8_t h[kLocalFixed];
  if (e.local_offset >= file_size_ || read_at(fd_, e.local_offset, h, kLocalFixed) != kLocalFixed ||
      le32(h) != kLocalSig) {
    throw BadEntry("its local header is missing");
  }
  at.name_len = le16(h + 26);
  at.extra_len = le16(h + 28);
  uint64_t data = e.local_offset + kLocalFixed + at.name_len + at.extra_len;
  auto data_end = add(data, e.packed_size);
  if (data > file_size_ || !data_end || *data_end > file_size_) {
    throw BadEntry("its data lies outside the archive");
  }
  at.data = data;
  at.data_end = *data_end;
  at.end = at.data_end;
  if (e.flags & 0x08) {
    // The data descriptor: with or without its signature, with 4- or 8-byte sizes. The form
    // whose values match the directory's is the one there.
    uint8_t d[24];
    size_t got = read_at(fd_, at.data_end, d, sizeof d);
    const bool sig = got >= 4 && le32(d) == kDescriptorSig;
    const uint8_t* v = sig ? d + 4 : d;
    size_t have = sig ? got - 4 : got;
    size_t len = 0;
    if (have >= 12 && le32(v) == e.crc && le32(v + 4) == (e.packed_size & 0xffffffff)) len = 12;
    if (have >= 20 && le32(v) == e.crc && le64(v + 4) == e.packed_size &&
        le64(v + 12) == e.unpacked_size) {
      len = 20;
    }
    if (len == 0) len = std::min<size_t>(have, 12);
    at.end += len + (sig ? 4 : 0);
  }
  ByteRange r{at.header, at.end};
  if (overlaps(r)) throw BadEntry("its data overlaps another entry's or the directory");
  claim(r);
  return at;
}

bool ZipReader::overlaps(ByteRange r) const {
  if (r.begin == r.end) return false;
  auto hit = [&](const std::vector<ByteRange>& v) {
    auto it = std::upper_bound(v.begin(), v.end(), r.begin,
                               [](uint64_t b, const ByteRange& x) { return b < x.end; });
    return it != v.end() && it->begin < r.end;
  };
  return hit(sorted_) || hit(pending_);
}

void ZipReader::claim(ByteRange r) {
  if (r.begin >= r.end) return;
  if (sorted_.empty() || r.begin >= sorted_.back().end) {
    if (!sorted_.empty() && r.begin == sorted_.back().end) {
      sorted_.back().end = r.end;
    } else {
      sorted_.push_back(r);
    }
    return;
  }
  auto it = std::lower_bound(pending_.begin(), pending_.end(), r.begin,
                             [](const ByteRange& x, uint64_t b) { return x.begin < b; });
  pending_.insert(it, r);
  if (pending_.size() < kPendingMax) return;
  std::vector<ByteRange> merged;
  merged.reserve(sorted_.size() + pending_.size());
  std::merge(sorted_.begin(), sorted_.end(), pending_.begin(), pending_.end(),
             std::back_inserter(merged),
             [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  pending_.clear();
  sorted_.clear();
  for (const ByteRange& m : merged) {
    if (!sorted_.empty() && m.begin <= sorted_.back().end) {
      sorted_.back().end = std::max(sorted_.back().end, m.end);
    } else {
      sorted_.push_back(m);
    }
  }
  sorted_.shrink_to_fit();
}

std::vector<ByteRange> ZipReader::unlisted() const {
  std::vector<ByteRange> all;
  all.reserve(sorted_.size() + pending_.size());
  std::merge(sorted_.begin(), sorted_.end(), pending_.begin(), pending_.end(),
             std::back_inserter(all),
             [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> gaps;
  uint64_t pos = 0;
  for (const ByteRange& r : all) {
    if (r.begin > pos) gaps.push_back({pos, r.begin});
    pos = std::max(pos, r.end);
  }
  if (pos < file_size_) gaps.push_back({pos, file_size_});
  return gaps;
}

// ---- Entries outside the directory ---------------------------------------------------------

std::optional<ZipEntry> ZipReader::find_local(ByteRange range, uint64_t from) {
  range.end = std::min(range.end, file_size_);
  constexpr size_t kChunk = 64 * 1024;
  // Kept for later calls and never cleared: a range may hold many headers.
  if (!scan_buf_) scan_buf_.reset(new uint8_t[kChunk + 3]);
  if (!desc_buf_) desc_buf_.reset(new uint8_t[kChunk + 16]);
  std::span<uint8_t> buf(scan_buf_.get(), kChunk + 3);
  for (uint64_t pos = std::max(from, range.begin); pos + kLocalFixed <= range.end;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk + 3, range.end - pos));
    size_t got = read_at(fd_, pos, buf.data(), want);
    if (got < 4) break;
    for (size_t i = 0; i + 4 <= got; ++i) {
      if (le32(&buf[i]) != kLocalSig) continue;
      uint64_t at = pos + i;
      uint8_t h[kLocalFixed];
      if (at + kLocalFixed > range.end || read_at(fd_, at, h, kLocalFixed) != kLocalFixed) break;
      size_t nlen = le16(h + 26);
      size_t xlen = le16(h + 28);
      uint64_t data = at + kLocalFixed + nlen + xlen;
      if (data > range.end) continue;
      std::vector<uint8_t> nx(nlen + xlen);
      if (read_at(fd_, at + kLocalFixed, nx.data(), nx.size()) != nx.size()) continue;
      ZipEntry e;
      e.listed = false;
      e.index = at;
      read_shared_fields(e, h + 4);
      e.local_offset = at;
      e.name.assign(reinterpret_cast<const char*>(nx.data()), nlen);
      Extras x = read_extras(nx.data() + nlen, xlen, &e, e.unpacked_size == kInZip64,
                             e.packed_size == kInZip64, false);
      apply_extras(x, &e);
      if (e.flags & 0x08) {
        // The sizes stand in the descriptor after the data: the first descriptor signature
        // whose packed size is the distance to it. The next local header ends the search (the
        // data cannot run past it), so that a range full of such headers is read once, not once
        // for each of them.
        e.crc_known = false;
        e.packed_size = range.end - data;
        e.unpacked_size = UINT64_MAX;
        std::span<uint8_t> scan(desc_buf_.get(), kChunk + 16);
        bool done = false;
        for (uint64_t p = data; p + 4 <= range.end && !done;) {
          size_t n = read_at(fd_, p, scan.data(),
                             static_cast<size_t>(std::min<uint64_t>(scan.size(), range.end - p)));
          if (n < 4) break;
          for (size_t k = 0; k + 4 <= n && !done; ++k) {
            uint32_t sig = le32(&scan[k]);
            if (sig == kDescriptorSig && k + 16 <= n && le32(&scan[k + 8]) == p + k - data) {
              e.crc = le32(&scan[k + 4]);
              e.packed_size = p + k - data;
              e.unpacked_size = le32(&scan[k + 12]);
              e.crc_known = true;
              done = true;
            } else if (sig == kLocalSig) {
              e.packed_size = p + k - data;
              done = true;
            }
          }
          if (n < scan.size()) break;
          p += n - 15;
        }
      }
      auto end = add(data, e.packed_size);
      if (!end || *end > range.end) e.packed_size = range.end - data;
      return e;
    }
    if (got < want) break;
    pos += got - 3;
  }
  return std::nullopt;
}

bool ZipReader::only_zeros(ByteRange r) {
  uint8_t block[4096];
  for (uint64_t pos = r.begin; pos < r.end;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, r.end - pos));
    size_t got = read_at(fd_, pos, block, want);
    if (got == 0) return false;
    for (size_t i = 0; i < got; ++i) {
      if (block[i] != 0) return false;
    }
    pos += got;
  }
  return true;
}

bool ZipReader::only_directory_records(ByteRange r) {
  return after_directory_records(r) == r.end;
}

uint64_t ZipReader::after_directory_records(ByteRange r) {
  uint64_t pos = r.begin;
  while (pos < r.end) {
    uint8_t h[kCentralFixed];
    size_t got =
        read_at(fd_, pos, h, static_cast<size_t>(std::min<uint64_t>(sizeof h, r.end - pos)));
    if (got < 4) return pos;
    uint32_t sig = le32(h);
    uint64_t len = 0;
    if (sig == kCentralSig && got >= kCentralFixed) {
      len = kCentralFixed + le16(h + 28) + le16(h + 30) + le16(h + 32);
    } else if (sig == kEndSig && got >= kEndFixed) {
      len = kEndFixed + le16(h + 20);
    } else if (sig == kEnd64Sig && got >= 12) {
      len = 12 + le64(h + 4);
    } else if (sig == kLocator64Sig) {
      len = kLocator64Size;
    } else if (sig == kSignatureSig && got >= 6) {
      len = 6 + le16(h + 4);
    } else {
      return pos;
    }
    auto next = add(pos, len);
    if (!next || *next > r.end) return pos;
    pos = *next;
  }
  return pos;
}

// ---- Streams -------------------------------------------------------------------------------

bool method_supported(uint16_t method) {
  return find_method(method) != nullptr;
}

std::unique_ptr<EntryStream> ZipReader::open(const ZipEntry& entry, const Located& at) {
  if (!method_supported(entry.method)) {
    throw BadEntry("compression method " + std::to_string(entry.method) + " is not known");
  }
  return make_entry_stream(fd_, entry, at);
}

}  // namespace archex::zipcodec
