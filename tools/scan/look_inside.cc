#include "tools/scan/look_inside.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/conditions.h"
#include "tools/scan/containers.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::tools {

namespace {

using Kind = ScanResult::Kind;
using zipcodec::CompressedForm;

thread_local LookInside* current = nullptr;

// The forms the engine opens itself (and hands what is in them to its callbacks); the others it
// examines only as the bytes stand.
bool engine_opens(CompressedForm form) {
  return form == CompressedForm::kGzip || form == CompressedForm::kBzip2 ||
         form == CompressedForm::kXz;
}

// The first bytes of a ZIP archive: a local header, or the end record of an empty one.
bool starts_like_zip(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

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

// A whole file's bytes, read in order with positioned reads (the descriptor's offset is the
// caller's).
class FileSource : public zipcodec::PackedSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  size_t read(std::span<uint8_t> out) override {
    size_t n = read_at(fd_, pos_, out.data(), out.size());
    pos_ += n;
    return n;
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

bool is_zip(int fd) {
  try {
    return zipcodec::ZipReader::if_archive(fd) != nullptr;
  } catch (const zipcodec::BadArchive&) {
    return false;
  }
}

// The name path gives a file ("IN.ZIP/" names IN.ZIP), empty at the top.
std::string own_name(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

}  // namespace

// ---- MemoryFile -------------------------------------------------------------------------------

MemoryFile::MemoryFile() {
  fd_ = memfd_create("scan-entry", MFD_CLOEXEC);
  if (fd_ < 0) platform::throw_errno();
}

MemoryFile::~MemoryFile() {
  close(fd_);
}

void MemoryFile::append(const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      platform::throw_errno();
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

int MemoryFile::rewound() {
  if (lseek(fd_, 0, SEEK_SET) != 0) platform::throw_errno();
  return fd_;
}

// ---- LookInside -------------------------------------------------------------------------------

LookInside::LookInside(Scanner& scanner, const NestedLimits& limits)
    : scanner_(scanner), limits_(limits), outer_(current), block_(new uint8_t[kBlock]) {
  current = this;
}

LookInside::~LookInside() {
  current = outer_;
}

LookInside* LookInside::on_this_thread() {
  return current;
}

void LookInside::keep(ScanResult& worst, const ScanResult& r) {
  auto weight = [](Kind k) {
    switch (k) {
      case Kind::kInfected:
        return 3;
      case Kind::kNotFullyScanned:
        return 2;
      case Kind::kError:
        return 1;
      case Kind::kClean:
        break;
    }
    return 0;
  };
  if (weight(r.kind) > weight(worst.kind)) worst = r;
}

std::string LookInside::inside_text(const std::string& path, uint32_t depth) {
  if (depth == 0) return "";
  std::string name = own_name(path);
  return "a file inside, " + (name.empty() ? std::string("one without a name") : name) + ", ";
}

bool LookInside::take_bytes(uint64_t n) {
  decoded_ += n;
  return decoded_ <= limits_.max_scansize;
}

bool LookInside::take_file() {
  return ++files_ <= limits_.max_files;
}

bool LookInside::worth_a_look(std::span<const uint8_t> head) const {
  if (starts_like_zip(head)) return true;
  const bool wrappers = !scanner_.looks_inside_containers();
  CompressedForm form = zipcodec::recognise_compressed(
      head.first(std::min(head.size(), zipcodec::kCompressedHeadSize)));
  if (form != CompressedForm::kNone && (wrappers || !engine_opens(form))) return true;
  return wrappers && recognise_container(head) != ContainerForm::kNone;
}

ScanResult LookInside::examine(int fd, const std::string& name) {
  ScanResult result = scanner_.scan(fd, name);
  if (result.kind == Kind::kInfected) return result;
  ScanResult in = inside(fd, "", 0);
  if (in.kind == Kind::kInfected || result.kind == Kind::kClean) result = in;
  return result;
}

ScanResult LookInside::inside(int fd, const std::string& path, uint32_t depth) {
  uint8_t head[kPeek];
  std::span<const uint8_t> h(head, read_at(fd, 0, head, sizeof head));
  const bool wrappers = !scanner_.looks_inside_containers();
  CompressedForm form =
      zipcodec::recognise_compressed(h.first(std::min(h.size(), zipcodec::kCompressedHeadSize)));
  const bool compressed = form != CompressedForm::kNone && (wrappers || !engine_opens(form));
  ContainerForm container = wrappers ? recognise_container(h) : ContainerForm::kNone;
  if (depth >= limits_.max_recursion) {
    if (compressed || container != ContainerForm::kNone || is_zip(fd)) {
      return {Kind::kNotFullyScanned,
              inside_text(path, depth) + "holds archives nested deeper than the scan limit"};
    }
    return {};
  }
  ScanResult worst;
  if (compressed) {
    keep(worst, payload(fd, form, path, depth));
  } else if (form == CompressedForm::kNone) {
    if (container != ContainerForm::kNone) {
      keep(worst, look_inside_container(*this, fd, path, depth, container));
      if (worst.kind == Kind::kInfected) return worst;
    }
    // A ZIP, or a file that ends in one.
    keep(worst, look_inside_zip(*this, fd, path, depth));
  }
  return worst;
}

ScanResult LookInside::payload(int fd, CompressedForm form, const std::string& path,
                               uint32_t depth) {
  const std::string form_name(zipcodec::compressed_form_name(form));
  const std::string where = inside_text(path, depth);
  auto unopened = [&](const std::string& why) -> ScanResult {
    return {Kind::kNotFullyScanned, where + (depth > 0 ? "is " : "") + "compressed data (" +
                                        form_name + ") that could not be opened (" + why + ")"};
  };
  if (!take_file()) return {Kind::kNotFullyScanned, "more files inside than the scan limit"};
  // What the engine opens itself it has examined; it is decoded here only to look further in.
  const bool scan_it = !engine_opens(form);
  FileSource source(fd);
  std::unique_ptr<zipcodec::Decoder> decoder;
  try {
    decoder = zipcodec::make_compressed_decoder(form, source);
  } catch (const zipcodec::DamagedStream& bad) {
    return unopened(bad.what());
  } catch (const zipcodec::BadEntry& bad) {
    return unopened(bad.what());  // a library that cannot be loaded
  }
  MemoryFile file;
  uint64_t size = 0;
  std::string damage;
  try {
    for (bool first = true;; first = false) {
      std::span<uint8_t> buf = first ? block().first(kPeek) : block();
      size_t n = decoder->read(buf);
      if (n == 0) break;
      if (first && !scan_it && !worth_a_look(buf.first(n))) return {};
      size += n;
      if (size > limits_.max_filesize) {
        return {Kind::kNotFullyScanned, where + "unpacks to more than the scan size limit"};
      }
      if (!take_bytes(n)) {
        return {Kind::kNotFullyScanned,
                where + "unpacks past the scan size limit of the whole file"};
      }
      file.append(buf.data(), n);
    }
  } catch (const zipcodec::DamagedStream& bad) {
    damage = bad.what();  // what came out before the damage is examined all the same
  } catch (const zipcodec::BadEntry& bad) {
    damage = bad.what();
  }
  // LZMA alone has no magic number: a header that only looks like one and from which nothing
  // decodes is another file's data.
  if (form == CompressedForm::kLzmaAlone && size == 0 && !damage.empty()) return {};
  // The unpacked bytes are named by their form below the file: "E.LZ/(lzip data)".
  const std::string inner_path = path + "(" + form_name + " data)/";
  ScanResult worst;
  if (scan_it) {
    keep(worst, decoded(file, own_name(inner_path), inside_text(inner_path, depth + 1), inner_path,
                        depth + 1));
  } else {
    keep(worst, inside(file.fd(), inner_path, depth + 1));
  }
  if (worst.kind == Kind::kInfected) return worst;
  if (!damage.empty()) keep(worst, unopened(damage));
  return worst;
}

ScanResult LookInside::decoded(MemoryFile& file, const std::string& name, const std::string& said,
                               const std::string& path, uint32_t depth) {
  // The engine's callbacks go on from where this file lies.
  struct Place {
    LookInside& self;
    uint32_t depth;
    std::string path;
    ~Place() {
      self.engine_depth_ = depth;
      self.engine_path_ = path;
    }
  } restore{*this, engine_depth_, engine_path_};
  engine_depth_ = depth;
  engine_path_ = path;
  ScanResult r = scanner_.scan(file.rewound(), name);
  if (r.kind == Kind::kInfected) return r;
  if (r.kind != Kind::kClean) r.detail = said + r.detail;
  ScanResult worst;
  keep(worst, r);
  keep(worst, inside(file.fd(), path, depth));
  return worst;
}

}  // namespace archex::tools
