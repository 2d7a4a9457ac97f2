#include "tools/scan/look_inside.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/conditions.h"
#include "platform/host_fd.h"
#include "tools/scan/containers.h"
#include "tools/zipcodec/zip_layout.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::tools {

namespace {

using Kind = ScanResult::Kind;
using zipcodec::CompressedForm;
using zipcodec::read_at;

thread_local LookInside* current = nullptr;

// The forms the engine opens itself (and hands what is in them to its callbacks); the others it
// examines only as the bytes stand.
bool engine_opens(CompressedForm form) {
  return form == CompressedForm::kGzip || form == CompressedForm::kBzip2 ||
         form == CompressedForm::kXz;
}

// The first bytes of a ZIP archive: a local header, or the end record of an empty one.
bool starts_like_zip(std::span<const uint8_t> head) {
  if (head.size() < zipcodec::kSigSize) return false;
  uint32_t sig = zipcodec::le32(head.data());
  return sig == zipcodec::kLocalSig || sig == zipcodec::kEndSig;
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

MemoryFile::MemoryFile() : fd_(memfd_create("scan-entry", MFD_CLOEXEC)) {
  if (!fd_) platform::throw_errno();
}

void MemoryFile::append(const uint8_t* data, size_t n) {
  platform::write_all(fd_.get(), data, n);
}

int MemoryFile::rewound() {
  if (lseek(fd_.get(), 0, SEEK_SET) != 0) platform::throw_errno();
  return fd_.get();
}

// ---- EngineUnpacking --------------------------------------------------------------------------

std::unique_ptr<EngineUnpacking> EngineUnpacking::of(LookInside& look, int fd, const char* bytes,
                                                     size_t size, bool lasts,
                                                     const std::string& path, uint32_t depth) {
  if (!look.scanner().looks_inside_containers() || depth >= look.limits().max_recursion ||
      size > look.limits().max_filesize)
    return nullptr;
  uint8_t head[zipcodec::kCompressedHeadSize];
  size_t got = std::min(sizeof head, size);
  if (fd < 0) {
    std::memcpy(head, bytes, got);
  } else {
    got = read_at(fd, 0, head, got);
  }
  CompressedForm form = zipcodec::recognise_compressed({head, got});
  if (!engine_opens(form)) return nullptr;
  std::unique_ptr<EngineUnpacking> u(new EngineUnpacking);
  u->form_ = form;
  u->path_ = path;
  u->depth_ = depth;
  // The file is kept until the engine is done with it, and after: the engine's descriptor (one
  // of its own where the engine's may go first), the bytes that last, or a copy of them.
  if (fd >= 0) {
    if (!lasts) {
      u->own_fd_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (!u->own_fd_) platform::throw_errno();
    }
    u->fd_ = lasts ? fd : u->own_fd_.get();
    u->check_ = zipcodec::UnpackedCheck::of(u->fd_, size, form);
  } else if (lasts) {
    u->bytes_ = {reinterpret_cast<const uint8_t*>(bytes), size};
    u->check_ = zipcodec::UnpackedCheck::of(u->bytes_, form);
  } else {
    u->copy_ = std::make_unique<MemoryFile>();
    u->copy_->append(reinterpret_cast<const uint8_t*>(bytes), size);
    u->fd_ = u->copy_->fd();
    u->check_ = zipcodec::UnpackedCheck::of(u->fd_, size, form);
  }
  return u;
}

EngineUnpacking::~EngineUnpacking() = default;

void EngineUnpacking::unpacked(int fd, const char* bytes, size_t size) {
  if (++files_made_ > 1) return;
  if (bytes != nullptr) {
    check_.add({reinterpret_cast<const uint8_t*>(bytes), size});
    return;
  }
  std::unique_ptr<uint8_t[]> buf(new uint8_t[LookInside::kBlock]);
  for (uint64_t at = 0; at < size;) {
    size_t n = read_at(fd, at, buf.get(),
                       static_cast<size_t>(std::min<uint64_t>(LookInside::kBlock, size - at)));
    if (n == 0) break;
    check_.add({buf.get(), n});
    at += n;
  }
}

ScanResult EngineUnpacking::done(LookInside& look) {
  if (files_made_ == 1 && check_.passes()) return {};
  // One file made, or none at all (nothing came out): what the engine saw is known.
  const zipcodec::Digest none;
  const zipcodec::Digest* saw = files_made_ == 1   ? &check_.digest()
                                : files_made_ == 0 ? &none
                                                   : nullptr;
  if (fd_ < 0) {
    // Decoded from a file: the bytes that lasted are copied into one only now.
    copy_ = std::make_unique<MemoryFile>();
    copy_->append(bytes_.data(), bytes_.size());
    fd_ = copy_->fd();
  }
  return look.engine_missed(fd_, form_, path_, depth_, saw);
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
    keep(worst, payload(fd, form, path, depth, nullptr));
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

ScanResult LookInside::engine_missed(int fd, CompressedForm form, const std::string& path,
                                     uint32_t depth, const zipcodec::Digest* engine_saw) {
  return payload(fd, form, path, depth, engine_saw);
}

ScanResult LookInside::payload(int fd, CompressedForm form, const std::string& path, uint32_t depth,
                               const zipcodec::Digest* engine_saw) {
  const std::string form_name(zipcodec::compressed_form_name(form));
  const std::string where = inside_text(path, depth);
  auto unopened = [&](const std::string& why) -> ScanResult {
    return {Kind::kNotFullyScanned, where + (depth > 0 ? "is " : "") + "compressed data (" +
                                        form_name + ") that could not be opened (" + why + ")"};
  };
  if (!take_file()) return {Kind::kNotFullyScanned, "more files inside than the scan limit"};
  const bool by_engine = engine_opens(form);
  // The unpacked bytes are kept for the scanner when the engine does not open the form, and for a
  // look inside them where the scanner does not hand back what it unpacks.
  std::optional<MemoryFile> file;
  if (!by_engine) file.emplace();
  auto start = [&](FileSource& source) { return zipcodec::make_compressed_decoder(form, source); };
  FileSource source(fd);
  std::unique_ptr<zipcodec::Decoder> decoder;
  try {
    decoder = start(source);
  } catch (const zipcodec::DamagedStream& bad) {
    return unopened(bad.what());
  } catch (const zipcodec::BadEntry& bad) {
    return unopened(bad.what());  // a library that cannot be loaded
  }
  zipcodec::Digest ours;
  std::string damage;
  try {
    for (bool first = true;; first = false) {
      std::span<uint8_t> buf = first ? block().first(kPeek) : block();
      size_t n = decoder->read(buf);
      if (n == 0) break;
      if (first && by_engine && !scanner_.looks_inside_containers() && worth_a_look(buf.first(n)))
        file.emplace();
      if (ours.size + n > limits_.max_filesize) {
        return {Kind::kNotFullyScanned, where + "unpacks to more than the scan size limit"};
      }
      if (!take_bytes(n)) {
        return {Kind::kNotFullyScanned,
                where + "unpacks past the scan size limit of the whole file"};
      }
      ours.add(buf.first(n));
      if (file) file->append(buf.data(), n);
    }
  } catch (const zipcodec::DamagedStream& bad) {
    damage = bad.what();  // what came out before the damage is examined all the same
  } catch (const zipcodec::BadEntry& bad) {
    damage = bad.what();
  }
  // LZMA alone has no magic number: a header that only looks like one and from which nothing
  // decodes is another file's data.
  if (form == CompressedForm::kLzmaAlone && ours.size == 0 && !damage.empty()) return {};
  // What the engine unpacked of a form it opens may fall short of what is there: then the bytes
  // decoded here are scanned as well.
  bool scan_it = !by_engine;
  if (by_engine) {
    scan_it = engine_saw != nullptr
                  ? !(ours == *engine_saw)
                  : !damage.empty() || (form == CompressedForm::kBzip2 && decoder->streams() > 1);
  }
  if (scan_it && !file) {
    // Decoded once more to be kept, which only a file the engine did not read whole costs: the
    // bounds were counted the first time.
    file.emplace();
    FileSource again(fd);
    try {
      std::unique_ptr<zipcodec::Decoder> d = start(again);
      for (uint64_t left = ours.size; left > 0;) {
        std::span<uint8_t> buf = block();
        size_t n = d->read(buf.first(static_cast<size_t>(std::min<uint64_t>(buf.size(), left))));
        if (n == 0) break;
        file->append(buf.data(), n);
        left -= n;
      }
    } catch (const zipcodec::DamagedStream&) {
      // The same damage as the first time, past the bytes kept.
    } catch (const zipcodec::BadEntry&) {
    }
  }
  // The unpacked bytes are named by their form below the file: "E.LZ/(lzip data)".
  const std::string inner_path = path + "(" + form_name + " data)/";
  ScanResult worst;
  if (scan_it) {
    keep(worst, decoded(*file, own_name(inner_path), inside_text(inner_path, depth + 1), inner_path,
                        depth + 1));
  } else if (file) {
    keep(worst, inside(file->fd(), inner_path, depth + 1));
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
