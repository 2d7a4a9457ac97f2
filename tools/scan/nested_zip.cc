#include "tools/scan/nested_zip.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>

#include "platform/conditions.h"
#include "tools/scan/look_inside.h"
#include "tools/zipcodec/method_table.h"
#include "tools/zipcodec/zip_layout.h"
#include "tools/zipcodec/zip_names.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::tools {

namespace {

using Kind = ScanResult::Kind;
using zipcodec::BadArchive;
using zipcodec::BadEntry;
using zipcodec::ByteRange;
using zipcodec::ChecksFailed;
using zipcodec::DamagedStream;
using zipcodec::EntryStream;
using zipcodec::ZipEntry;
using zipcodec::ZipReader;

// Whether the entry's local header gives its sizes in the zip64 form (0xFFFFFFFF, the sizes in
// an extra field): the engine passes over such an entry without a word, so it is decoded here.
bool zip64_local(int fd, const zipcodec::Located& at) {
  uint8_t h[zipcodec::kLocalFixed];
  ssize_t n;
  do {
    n = pread(fd, h, sizeof h, static_cast<off_t>(at.header));
  } while (n < 0 && errno == EINTR);
  if (n < 0) platform::throw_errno();
  if (n != static_cast<ssize_t>(sizeof h)) return false;
  return zipcodec::le32(h + zipcodec::kLocalPackedAt) == zipcodec::kInZip64 ||
         zipcodec::le32(h + zipcodec::kLocalUnpackedAt) == zipcodec::kInZip64;
}

// An entry as the lines name it: its stored name as the archive means it (host text, which the
// lines show with stand-ins for controls).
std::string entry_name(const ZipEntry& e) {
  return e.name.empty() ? std::string("an entry without a name")
                        : zipcodec::host_name(e.name, e.utf8);
}

// One ZIP archive looked into: its entries, listed or not, and the bytes no entry accounts for.
class ZipLook {
 public:
  ZipLook(LookInside& look, int fd, ZipReader& reader, const std::string& path, uint32_t depth)
      : look_(look), fd_(fd), reader_(reader), path_(path), depth_(depth) {}

  ScanResult run();

 private:
  // One entry; *end: one past its bytes in the archive, once located.
  ScanResult entry(const ZipEntry& e, uint64_t* end = nullptr);
  // Bytes between entries that belong to none, unless they are an earlier archive's directory or
  // zero padding: what they hold cannot be told, so the archive is not examined in full.
  ScanResult stray(ByteRange r);
  std::string archive_text() const {
    return path_.empty() ? std::string("the archive") : path_.substr(0, path_.size() - 1);
  }

  LookInside& look_;
  int fd_;
  ZipReader& reader_;
  const std::string& path_;
  uint32_t depth_;
};

ScanResult ZipLook::run() {
  ScanResult worst;
  ZipEntry e;
  uint64_t count = 0;
  const std::string too_many = "more files inside " +
                               (path_.empty() ? std::string("it") : archive_text()) +
                               " than the scan limit";
  try {
    while (reader_.next(e)) {
      if (++count > look_.limits().max_files) {
        LookInside::keep(worst, {Kind::kNotFullyScanned, too_many});
        return worst;
      }
      LookInside::keep(worst, entry(e));
      if (worst.kind == Kind::kInfected) return worst;
    }
  } catch (const BadArchive& bad) {
    LookInside::keep(worst, {Kind::kNotFullyScanned, "the directory of " + archive_text() +
                                                         " breaks off (" + bad.what() + ")"});
    return worst;
  }
  // Entries the directory does not list (local entries it passes over, an archive joined in
  // front): the engine goes by the directory, so they are decoded and scanned here.
  for (const ByteRange& gap : reader_.unlisted()) {
    if (reader_.only_directory_records(gap)) continue;
    // Bytes before the archive (a program that unpacks it) and after its end are scanned as
    // they stand with the file; between entries they are stray.
    const bool between = gap.begin > 0 && gap.end < reader_.file_size();
    uint64_t rest = gap.begin;  // where the bytes no found entry covers begin
    for (uint64_t pos = gap.begin;;) {
      std::optional<ZipEntry> found = reader_.find_local(gap, pos);
      if (!found) break;
      if (++count > look_.limits().max_files) {
        LookInside::keep(worst, {Kind::kNotFullyScanned, too_many});
        return worst;
      }
      uint64_t end = 0;
      LookInside::keep(worst, entry(*found, &end));
      if (worst.kind == Kind::kInfected) return worst;
      if (end > found->local_offset) {
        if (between) LookInside::keep(worst, stray({rest, found->local_offset}));
        rest = std::max(rest, end);
      }
      pos = std::max(found->local_offset + 4, end);
    }
    if (between) LookInside::keep(worst, stray({rest, gap.end}));
  }
  return worst;
}

ScanResult ZipLook::stray(ByteRange r) {
  if (r.begin >= r.end) return {};
  r.begin = reader_.after_directory_records(r);
  if (r.begin >= r.end || reader_.only_zeros(r)) return {};
  return {Kind::kNotFullyScanned, "data the directory of " + archive_text() +
                                      " does not list, bytes " + std::to_string(r.begin) + "-" +
                                      std::to_string(r.end - 1) + ", is no entry that can be read"};
}

ScanResult ZipLook::entry(const ZipEntry& e, uint64_t* end) {
  const std::string name = path_ + entry_name(e);
  const std::string inside = e.listed
                                 ? "a file inside, " + name + ", "
                                 : "data the directory of " + archive_text() + " does not list, " +
                                       name + " at byte " + std::to_string(e.local_offset) + ", ";
  const bool empty = e.packed_size == 0 && e.unpacked_size == 0;
  // Every entry is located, so that the bytes no entry accounts for are known at the end.
  zipcodec::Located at;
  try {
    at = reader_.locate(e);
  } catch (const BadEntry& bad) {
    if (empty) return {};
    return {Kind::kNotFullyScanned, inside + "cannot be reached (" + bad.what() + ")"};
  }
  if (end != nullptr) *end = at.end;
  if (empty) return {};
  if (e.encrypted()) return {Kind::kNotFullyScanned, inside + "is encrypted"};
  const NestedLimits& limits = look_.limits();
  if (e.unpacked_size > limits.max_filesize) {
    return {Kind::kNotFullyScanned, inside + "is larger than the scan size limit"};
  }
  // The engine reads the listed files of these methods itself; a directory or link entry that
  // holds data it may pass over, so that is decoded here, as is what the directory does not list.
  Scanner& scanner = look_.scanner();
  const zipcodec::ZipMethod* method = zipcodec::find_method(e.method);
  bool engine_reads = e.listed && method != nullptr && method->engine_reads_nested &&
                      e.type() == zipcodec::EntryType::kFile && !zip64_local(fd_, at) &&
                      scanner.reads_members_whole(e.unpacked_size);
  if (method == nullptr) {
    return {Kind::kNotFullyScanned, inside + "is packed with " + zipcodec::method_label(e.method) +
                                        ", which cannot be decoded"};
  }
  // What the engine reads itself it has examined, and with the engine in this process what is
  // inside it comes by its callbacks; a daemon's is decoded here only to be looked into.
  if (engine_reads && scanner.looks_inside_containers()) return {};
  auto undecodable = [&](const char* why) -> ScanResult {
    if (engine_reads) return {};
    return {Kind::kNotFullyScanned, inside + "cannot be decoded (" + why + ")"};
  };
  std::unique_ptr<EntryStream> stream;
  try {
    stream = reader_.open(e, at);
  } catch (const BadEntry& bad) {
    return {Kind::kNotFullyScanned, inside + "cannot be reached (" + bad.what() + ")"};
  } catch (const DamagedStream& bad) {
    return undecodable(bad.what());
  }

  std::optional<MemoryFile> file;
  uint64_t size = 0;
  std::string damage;
  try {
    for (bool first = true;; first = false) {
      // A small first read tells whether an entry the engine reads itself is worth a look,
      // without decoding much of it.
      std::span<uint8_t> block = first ? look_.block().first(LookInside::kPeek) : look_.block();
      size_t n = stream->read(block);
      if (n == 0) break;
      if (first) {
        if (engine_reads && !look_.worth_a_look(block.first(n))) return {};
        if (!look_.take_file()) {
          return {Kind::kNotFullyScanned, "more files inside than the scan limit"};
        }
        file.emplace();
      }
      size += n;
      if (size > limits.max_filesize) {
        return {Kind::kNotFullyScanned, inside + "is larger than the scan size limit"};
      }
      if (!look_.take_bytes(n)) {
        return {Kind::kNotFullyScanned, inside + "is past the scan size limit of the whole file"};
      }
      file->append(block.data(), n);
    }
  } catch (const ChecksFailed& failed) {
    damage = failed.what();  // every byte came out: scanned as it reads, and named damaged
  } catch (const DamagedStream& bad) {
    return undecodable(bad.what());
  } catch (const BadEntry& bad) {
    return undecodable(bad.what());  // a decoding library that cannot be loaded says so here
  }
  if (!file) file.emplace();  // an entry whose data came out empty

  ScanResult worst;
  if (engine_reads) {
    LookInside::keep(worst, look_.inside(file->fd(), name + "/", depth_ + 1));
  } else {
    LookInside::keep(worst, look_.decoded(*file, name, inside, name + "/", depth_ + 1));
  }
  if (worst.kind == Kind::kInfected) return worst;
  if (!damage.empty()) {
    LookInside::keep(worst, {Kind::kError, inside + "fails its check (" + damage + ")"});
  }
  return worst;
}

}  // namespace

ScanResult look_inside_zip(LookInside& look, int fd, const std::string& path, uint32_t depth) {
  std::unique_ptr<ZipReader> reader;
  try {
    reader = ZipReader::if_archive(fd);
    if (!reader) return {};
  } catch (const BadArchive&) {
    // Not a ZIP archive (or not one we can read): the engine's verdict on it stands alone.
    return {};
  }
  return ZipLook(look, fd, *reader, path, depth).run();
}

}  // namespace archex::tools
