/*
 * Recognises a container by its leading bytes and looks into the regular files it holds, decoding
 * them in-process through the archive library. The library's functions are looked up by name for
 * the form at hand, and it pulls the container's bytes through callbacks that use positioned
 * reads. Each file inside is judged by its first block, copied to a memory file if worth a look,
 * and handed back to LookInside one level deeper, with file and byte counts charged to the shared
 * bounds. Findings and shortfalls are folded into one result, while a host read error is raised as
 * an exception instead.
 */
#include "tools/scan/containers.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/conditions.h"
#include "tools/scan/look_inside.h"
#include "tools/zipcodec/libraries.h"

namespace archex::tools {

namespace {

using Kind = ScanResult::Kind;

// The length is passed in because some signatures contain NUL bytes. A head too short for the
// signature does not match: "ustar" at 257 needs at least 262 bytes.
bool has(std::span<const uint8_t> head, size_t at, const char* magic, size_t n) {
  return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

// The archive library's calls, looked up when a container is first opened.
struct ArchiveCalls {
  archive* (*read_new)();
  int (*support)(archive*);
  int (*support_rar5)(archive*);
  int (*set_read)(archive*, archive_read_callback*);
  int (*set_seek)(archive*, archive_seek_callback*);
  int (*set_skip)(archive*, archive_skip_callback*);
  int (*set_data)(archive*, void*);
  int (*open_archive)(archive*);
  int (*next_header)(archive*, archive_entry**);
  la_ssize_t (*read_data)(archive*, void*, size_t);
  const char* (*error)(archive*);
  int (*free_archive)(archive*);
  mode_t (*filetype)(archive_entry*);
  const char* (*pathname)(archive_entry*);

  explicit ArchiveCalls(ContainerForm form) {
    zipcodec::Library& lib = zipcodec::archive_library();
    read_new = lib.get<archive* (*)()>("archive_read_new");
    const char* format = "archive_read_support_format_tar";
    switch (form) {
      case ContainerForm::kSevenZip:
        format = "archive_read_support_format_7zip";
        break;
      case ContainerForm::kCpio:
        format = "archive_read_support_format_cpio";
        break;
      case ContainerForm::kRar:
        format = "archive_read_support_format_rar";
        break;
      case ContainerForm::kCabinet:
        format = "archive_read_support_format_cab";
        break;
      default:
        break;
    }
    support = lib.get<int (*)(archive*)>(format);
    // The two RAR generations have separate readers in the library but share one form here, so
    // both are looked up. Null for every other form tells the caller to skip the second
    // registration.
    support_rar5 = form == ContainerForm::kRar
                       ? lib.get<int (*)(archive*)>("archive_read_support_format_rar5")
                       : nullptr;
    set_read = lib.get<int (*)(archive*, archive_read_callback*)>("archive_read_set_read_callback");
    set_seek = lib.get<int (*)(archive*, archive_seek_callback*)>("archive_read_set_seek_callback");
    set_skip = lib.get<int (*)(archive*, archive_skip_callback*)>("archive_read_set_skip_callback");
    set_data = lib.get<int (*)(archive*, void*)>("archive_read_set_callback_data");
    open_archive = lib.get<int (*)(archive*)>("archive_read_open1");
    next_header = lib.get<int (*)(archive*, archive_entry**)>("archive_read_next_header");
    read_data = lib.get<la_ssize_t (*)(archive*, void*, size_t)>("archive_read_data");
    error = lib.get<const char* (*)(archive*)>("archive_error_string");
    free_archive = lib.get<int (*)(archive*)>("archive_read_free");
    filetype = lib.get<mode_t (*)(archive_entry*)>("archive_entry_filetype");
    pathname = lib.get<const char* (*)(archive_entry*)>("archive_entry_pathname");
  }
};

// The container's bytes for the library, read with positioned reads so that the descriptor's
// offset stays the caller's. A host error is kept and ends the reading; it is raised once the
// library has let go.
class Feed {
 public:
  Feed(int fd, uint64_t size) : fd_(fd), size_(size) {}

  // Hands out buf_ itself, so the bytes stay valid only until the next read. Returning 0 tells the
  // library the input has ended.
  static la_ssize_t read(archive*, void* self, const void** buffer) {
    auto* f = static_cast<Feed*>(self);
    *buffer = f->buf_;
    for (;;) {
      ssize_t n = pread(f->fd_, f->buf_, sizeof f->buf_, static_cast<off_t>(f->pos_));
      if (n >= 0) {
        f->pos_ += static_cast<uint64_t>(n);
        return n;
      }
      if (errno == EINTR) continue;
      f->error_ = errno;
      return -1;
    }
  }
  // Stops at the end of the file and returns the distance really covered: with size 1000 and
  // position 900, a request for 500 moves 100. The inner min keeps the subtraction from wrapping
  // when a seek has left pos_ beyond the end.
  static la_int64_t skip(archive*, void* self, la_int64_t request) {
    auto* f = static_cast<Feed*>(self);
    uint64_t n =
        std::min<uint64_t>(static_cast<uint64_t>(request), f->size_ - std::min(f->pos_, f->size_));
    f->pos_ += n;
    return static_cast<la_int64_t>(n);
  }
  // Needed for forms such as 7z, whose directory stands at the end of the file. A target before
  // the start is refused; one past the end is accepted, and the next read there returns 0.
  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto* f = static_cast<Feed*>(self);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(f->pos_)
                                        : static_cast<int64_t>(f->size_);
    int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    f->pos_ = static_cast<uint64_t>(to);
    return to;
  }
  int error() const { return error_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t pos_ = 0;
  int error_ = 0;
  uint8_t buf_[64 * 1024];
};

// Copies the message, since the library's own text does not outlive the archive handle.
std::string reason(const ArchiveCalls& calls, archive* a) {
  const char* text = calls.error(a);
  std::string r = text != nullptr && *text != '\0' ? text : "unreadable";
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

}  // namespace

ContainerForm recognise_container(std::span<const uint8_t> head) {
  // Tested first because a tar begins with its first member's name: one called "070701.txt" would
  // otherwise pass for cpio.
  if (has(head, 257, "ustar", 5)) return ContainerForm::kTar;
  if (has(head, 0, "7z\xbc\xaf\x27\x1c", 6)) return ContainerForm::kSevenZip;
  // cpio in its portable forms; the old binary one has a magic number of two bytes, which many
  // another file begins with by chance.
  if (has(head, 0, "070701", 6) || has(head, 0, "070702", 6) || has(head, 0, "070707", 6))
    return ContainerForm::kCpio;
  if (has(head, 0, "Rar!\x1a\x07\x00", 7) || has(head, 0, "Rar!\x1a\x07\x01\x00", 8))
    return ContainerForm::kRar;
  // The four zero bytes after the letters are part of the match, so text that merely starts with
  // "MSCF" is not taken for a cabinet.
  if (has(head, 0, "MSCF\0\0\0\0", 8)) return ContainerForm::kCabinet;
  return ContainerForm::kNone;
}

std::string_view container_form_name(ContainerForm form) {
  switch (form) {
    case ContainerForm::kTar:
      return "tar";
    case ContainerForm::kSevenZip:
      return "7z";
    case ContainerForm::kCpio:
      return "cpio";
    case ContainerForm::kRar:
      return "RAR";
    case ContainerForm::kCabinet:
      return "cabinet";
    case ContainerForm::kNone:
      break;
  }
  return "no container";
}

ScanResult look_inside_container(LookInside& look, int fd, const std::string& path, uint32_t depth,
                                 ContainerForm form) {
  const std::string form_name(container_form_name(form));
  const std::string where = LookInside::inside_text(path, depth);
  auto unopened = [&](const std::string& why) -> ScanResult {
    return {Kind::kNotFullyScanned, where + (depth > 0 ? "is " : "") + "compressed data (" +
                                        form_name + ") that could not be opened (" + why + ")"};
  };
  std::optional<ArchiveCalls> calls;
  try {
    // A library or function that cannot be had makes the container not fully scanned instead of
    // ending the run.
    calls.emplace(form);
  } catch (const zipcodec::BadEntry& missing) {
    return unopened(missing.what());
  }
  struct stat st;
  if (fstat(fd, &st) != 0) platform::throw_errno();
  Feed feed(fd, static_cast<uint64_t>(st.st_size));
  archive* a = calls->read_new();
  if (a == nullptr) return unopened("out of memory");
  // Frees the handle on every return and when host_error throws. Declared after feed and calls, it
  // is destroyed before them, so the callbacks and function pointers are still valid while the
  // library lets go.
  struct Free {
    const ArchiveCalls& calls;
    archive* a;
    ~Free() { calls.free_archive(a); }
  } free_it{*calls, a};
  calls->support(a);
  if (calls->support_rar5 != nullptr) calls->support_rar5(a);
  calls->set_read(a, &Feed::read);
  calls->set_seek(a, &Feed::seek);
  calls->set_skip(a, &Feed::skip);
  // Must precede the open call, which already starts reading through the callbacks.
  calls->set_data(a, &feed);
  // Files stored as they are need not be read to be passed over; packed ones are decoded through
  // so that the decoding counts against the bounds.
  const bool stored = form == ContainerForm::kTar || form == ContainerForm::kCpio;
  ScanResult worst;
  // Called before a library failure is put into words, so that a failed read of fd is not reported
  // as a damaged container. errno is set again from the saved value because library calls since
  // may have changed it.
  auto host_error = [&] {
    if (feed.error() != 0) {
      errno = feed.error();
      platform::throw_errno();
    }
  };
  if (calls->open_archive(a) != ARCHIVE_OK) {
    host_error();
    return unopened(reason(*calls, a));
  }
  for (;;) {
    archive_entry* e = nullptr;
    int r = calls->next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    // Warnings (-20) still deliver a usable entry; only failed (-25) and fatal (-30) end the walk,
    // keeping what was found so far.
    if (r < ARCHIVE_WARN) {
      host_error();
      LookInside::keep(worst, unopened(reason(*calls, a)));
      break;
    }
    if (calls->filetype(e) != AE_IFREG) continue;
    if (!look.take_file()) {
      LookInside::keep(
          worst, {Kind::kNotFullyScanned,
                  where + (depth > 0 ? "holds " : "") + "more files inside than the scan limit"});
      break;
    }
    const char* stored_name = calls->pathname(e);
    // path already ends in its separator: "a.7z/" and "b.zip" give "a.7z/b.zip", and the slash for
    // the next level is added when that name is passed on.
    const std::string name = path + (stored_name != nullptr ? stored_name : "");
    const std::string inside = LookInside::inside_text(name + "/", depth + 1);
    std::optional<MemoryFile> file;
    uint64_t size = 0;
    std::string damage;
    for (bool first = true;; first = false) {
      // The first read is only a peek, enough to decide whether the file is worth taking out;
      // those bytes are still counted and appended below like any others.
      std::span<uint8_t> buf = first ? look.block().first(LookInside::kPeek) : look.block();
      la_ssize_t n = calls->read_data(a, buf.data(), buf.size());
      if (n < 0) {
        host_error();
        damage = reason(*calls, a);
        break;
      }
      if (n == 0) break;
      if (first) {
        if (look.worth_a_look(buf.first(static_cast<size_t>(n)))) file.emplace();
        // Leaves before take_bytes, so an uninteresting stored file costs nothing against the byte
        // bound; the next header call passes over its contents.
        if (!file && stored) break;
      }
      size += static_cast<uint64_t>(n);
      if (!look.take_bytes(static_cast<uint64_t>(n))) {
        LookInside::keep(worst, {Kind::kNotFullyScanned,
                                 where + (depth > 0 ? "holds " : "") +
                                     "more content than the scan size limit of the whole file"});
        // The byte bound covers the whole outer file, so no later member could be read either and
        // the walk ends here.
        return worst;
      }
      if (!file) continue;
      // Checked before appending, so the memory file never grows past the limit; a file of exactly
      // the limit is kept. Only this member is given up, and the walk goes on.
      if (size > look.limits().max_filesize) {
        LookInside::keep(worst,
                         {Kind::kNotFullyScanned, inside + "is larger than the scan size limit"});
        file.reset();
        break;
      }
      file->append(buf.data(), static_cast<size_t>(n));
    }
    // A member that broke off midway is reported but not looked into, even if part of it was
    // copied. The next header call decides whether the container can be read further.
    if (!damage.empty()) {
      LookInside::keep(worst, unopened(name.empty() ? damage : name + ": " + damage));
      continue;
    }
    if (!file) continue;
    // The member is complete in its memory file by now, so nothing in look.block() is needed any
    // more. The descriptor belongs to file and lasts until the end of this round.
    LookInside::keep(worst, look.inside(file->fd(), name + "/", depth + 1));
    // Nothing found later could outweigh an infection, so the remaining members are not decoded.
    if (worst.kind == Kind::kInfected) return worst;
  }
  return worst;
}

}  // namespace archex::tools
