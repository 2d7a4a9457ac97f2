#include "tools/pkunzip/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/conditions.h"
#include "platform/host_fd.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"
#include "tools/zipcodec/method_table.h"
#include "tools/zipcodec/zip_names.h"

namespace archex::tools {

using zipcodec::BadArchive;
using zipcodec::BadEntry;
using zipcodec::ChecksFailed;
using zipcodec::DamagedStream;
using zipcodec::EntryStream;
using zipcodec::EntryType;
using zipcodec::host_name;
using zipcodec::Located;
using zipcodec::ZipEntry;
using zipcodec::ZipReader;

namespace {

constexpr size_t kWriteBlock = 128 * 1024;
// Creation attempts for one entry when other files of the same name keep appearing.
constexpr int kCreateAttempts = 100;
// Room left free on the disk, so that the record and the scanner's report can still be written.
constexpr uint64_t kDiskReserve = 1024 * 1024;

// The console verb for a method, as the DOS unzip program named its work.
const char* verb_for(uint16_t method) {
  const zipcodec::ZipMethod* m = zipcodec::find_method(method);
  return m != nullptr ? m->verb : "Unpacking";
}

bool holds_data(const ZipEntry& e) {
  // Every stored byte is data; an empty deflated stream is two bytes.
  return e.unpacked_size > 0 || e.packed_size > (e.method == 0 ? 0 : 2);
}

// An entry of a method no decoder knows that holds no byte at all: there is nothing to decode,
// and it is unpacked as the empty file it is.
bool nothing_to_decode(const ZipEntry& e) {
  return !zipcodec::method_supported(e.method) && e.packed_size == 0 && e.unpacked_size == 0 &&
         e.crc == 0;
}

// The data of such an entry.
class NoData : public EntryStream {
 public:
  size_t read(std::span<uint8_t>) override { return 0; }
  uint64_t packed_read() const override { return 0; }
};

std::string range_text(zipcodec::ByteRange r) {
  return "bytes " + std::to_string(r.begin) + "-" + std::to_string(r.end - 1);
}

}  // namespace

Extractor::Extractor(int dir_fd, NameTable names, UnzipLimits limits, std::FILE* out,
                     UnzipRecordWriter* record, UnzipMode mode)
    : mode_(mode),
      dir_fd_(dir_fd),
      names_(std::move(names)),
      limits_(limits),
      out_(out),
      record_(mode == UnzipMode::kUnpack ? record : nullptr) {
  if (mode_ != UnzipMode::kUnpack) {
    // Nothing is written: only the bounds on one file hold (in a test).
    limits_.max_files = UINT64_MAX;
    limits_.max_total = UINT64_MAX;
    budget_ = UINT64_MAX;
    return;
  }
  budget_ = limits_.max_total;
  struct statvfs vfs;
  if (fstatvfs(dir_fd_, &vfs) == 0) {
    // One archive takes at most half the room there is, so that the archives after it (and
    // the scanner's reports) still find some.
    uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    uint64_t room = free_bytes > kDiskReserve ? (free_bytes - kDiskReserve) / 2 : 0;
    if (room < budget_) {
      budget_ = room;
      budget_is_disk_ = true;
    }
  }
}

UnzipCounts Extractor::extract(int archive_fd) {
  // Only an unpacking hands the archive's own bytes over: a listing or a test writes nothing.
  own_ = std::make_unique<OwnBytes>(
      archive_fd, mode_ == UnzipMode::kUnpack ? record_ : nullptr,
      [this](uint64_t n) { return take_room(n); },
      [this](const UnzipProblem& p) {
        line("  Not handed to the scan: " + p.reason);
        record(p);
      });
  std::unique_ptr<ZipReader> reader;
  bool directory_ok = true;
  try {
    reader = std::make_unique<ZipReader>(archive_fd);
  } catch (const BadArchive& bad) {
    line(std::string("  Archive damaged or not a ZIP archive: ") + bad.what());
    record(UnzipProblem::about_archive(ProblemKind::kUnreadable, bad.what()));
    counts_.damaged = true;
    reader = std::make_unique<ZipReader>(archive_fd, ZipReader::WithoutDirectory{});
    directory_ok = false;
  }
  ZipEntry e;
  try {
    while (stop_reason_.empty() && reader->next(e)) {
      own_->central_header(e, shown(e));
      Located at;
      try {
        at = reader->locate(e);
      } catch (const BadEntry& bad) {
        if (mode_ == UnzipMode::kList) {
          list_row(e, std::string("cannot be reached: ") + bad.what());
        } else if (mode_ == UnzipMode::kTest) {
          line("  Not tested: " + shown(e) + " (" + bad.what() + ")");
          ++counts_.skipped;
        } else {
          // Its bytes are claimed by no entry: they are handed over as such.
          skip(shown(e), bad.what());
        }
        counts_.damaged = true;
        continue;
      }
      unpack_entry(*reader, e, at);
      hand_over_entry(e, at);
    }
  } catch (const BadArchive& bad) {
    line(std::string("  Archive damaged: ") + bad.what() +
         "; the rest of its directory is not read");
    record(UnzipProblem::about_directory(ProblemKind::kUnreadable, bad.what()));
    counts_.damaged = true;
    directory_ok = false;
  }
  if (!stop_reason_.empty()) {
    record_rest(*reader, directory_ok);
  } else {
    examine_unlisted(*reader);
  }
  if (mode_ == UnzipMode::kList) {
    if (!heading_shown_) list_heading();
    for (const std::string& l : listing_total(listed_, listed_unpacked_, listed_packed_)) line(l);
  }
  if (reader->directory().end > 0) own_->end_records(*reader);
  own_->finish();
  return counts_;
}

void Extractor::hand_over_entry(const ZipEntry& e, const Located& at) {
  const std::string entry = shown(e);
  own_->local_header(at, entry);
  if (fate_.in_file && fate_.used) {
    own_->part({at.data + std::min(*fate_.used, at.data_end - at.data), at.data_end},
               ArchivePart::kStreamTail, entry);
  } else if (!fate_.named) {
    // No file holds it decoded, or where its stream ends cannot be told: as it stands.
    own_->part({at.data, at.data_end}, ArchivePart::kPackedData, entry);
  }
  own_->fixed({at.data_end, at.end});  // the data descriptor
}

std::string Extractor::take_room(uint64_t n) {
  if (n > limits_.max_entry) {
    return "larger than the limit of " + std::to_string(limits_.max_entry) + " bytes for one file";
  }
  if (total_ + n > budget_) {
    return budget_is_disk_ ? "passes the free space on the disk"
                           : "passes the limit of " + std::to_string(limits_.max_total) +
                                 " bytes for the whole archive";
  }
  total_ += n;
  return "";
}

void Extractor::record_rest(ZipReader& reader, bool directory_ok) {
  ZipEntry e;
  if (directory_ok) {
    try {
      while (reader.next(e)) {
        try {
          reader.locate(e);
        } catch (const BadEntry&) {
        }
        skip(shown(e), "not reached: " + stop_reason_);
      }
    } catch (const BadArchive& bad) {
      record(UnzipProblem::about_directory(ProblemKind::kUnreadable, bad.what()));
    }
  }
  for (const zipcodec::ByteRange& r : reader.unlisted()) {
    if (reader.directory().end > 0 && reader.only_directory_records(r)) continue;
    line("  Unlisted: " + range_text(r) +
         " (not in the central directory, not examined: " + stop_reason_ + ")");
    record(
        UnzipProblem::about_bytes(ProblemKind::kNotUnpacked, r.begin, r.end - 1,
                                  "not in the central directory; not examined: " + stop_reason_));
  }
}

void Extractor::examine_unlisted(ZipReader& reader) {
  for (const zipcodec::ByteRange& gap : reader.unlisted()) {
    uint64_t pos = gap.begin;
    uint64_t rest = gap.begin;  // where the bytes no found entry covers begin
    // Bytes no entry claims (a prefix, padding, an earlier archive's directory, a trailer, the
    // whole file when it is no ZIP) are handed to the scan as they stand; once a bound stopped
    // the run they are only named.
    auto leftover = [&](uint64_t end) {
      if (rest >= end) return;
      zipcodec::ByteRange r{rest, end};
      if (!stop_reason_.empty()) {
        line("  Unlisted: " + range_text(r) +
             " (not in the central directory, not examined: " + stop_reason_ + ")");
        record(UnzipProblem::about_bytes(
            ProblemKind::kNotUnpacked, r.begin, r.end - 1,
            "not in the central directory; not examined: " + stop_reason_));
        return;
      }
      own_->part(r, ArchivePart::kUnclaimed, "");
    };
    // Once a bound stops the run, the rest of this range and the later ones are only named.
    while (stop_reason_.empty()) {
      std::optional<ZipEntry> found = reader.find_local(gap, pos);
      if (!found) break;
      Located at;
      try {
        at = reader.locate(*found);
      } catch (const BadEntry&) {
        pos = found->local_offset + 4;
        continue;
      }
      leftover(found->local_offset);
      // A listing's row says so itself.
      if (mode_ != UnzipMode::kList) {
        line("  Unlisted: " + shown_host(host_name(found->name, found->utf8)) + " at byte " +
             std::to_string(found->local_offset) + " (not in the central directory)");
      }
      rest = at.end;
      unpack_entry(reader, *found, at);
      hand_over_entry(*found, at);
      pos = at.end;
    }
    leftover(gap.end);
  }
}

std::string Extractor::shown(const ZipEntry& e) const {
  std::string s = shown_host(host_name(e.name, e.utf8));
  if (s.empty()) s = "(no name)";
  if (!e.listed) s += " (at byte " + std::to_string(e.local_offset) + ")";
  return s;
}

std::string Extractor::refusal(const ZipEntry& e) const {
  switch (e.type()) {
    case EntryType::kSymlink:
      return "symbolic link, not made";
    case EntryType::kSpecial:
      // A device or FIFO is never made; one that holds data (an archive made from a pipe) has
      // its data unpacked as a plain file instead.
      if (!holds_data(e)) return "device or special file, not made";
      break;
    default:
      break;
  }
  if (e.aes) return "encrypted (AES), not unpacked";
  if (e.encrypted()) return "encrypted, not unpacked";
  if (!zipcodec::method_supported(e.method) && !nothing_to_decode(e)) {
    return "compression method " + std::to_string(e.method) + " is not known";
  }
  return "";
}

std::string Extractor::entry_note(const ZipEntry& e) const {
  std::string note;
  auto add = [&note](const std::string& what) { note += (note.empty() ? "" : ", ") + what; };
  if (e.type() == EntryType::kSymlink) add("symbolic link");
  if (e.type() == EntryType::kSpecial) add("device or special file");
  if (e.aes) {
    add("encrypted (AES)");
  } else if (e.encrypted()) {
    add("encrypted");
  }
  if (!zipcodec::method_supported(e.method) && !nothing_to_decode(e)) {
    add("compression method " + std::to_string(e.method) + " is not known");
  }
  return note;
}

void Extractor::list_heading() {
  for (const std::string& l : listing_heading()) line(l);
  heading_shown_ = true;
}

void Extractor::list_row(const ZipEntry& e, const std::string& note) {
  if (!heading_shown_) list_heading();
  std::string said = entry_note(e);
  if (!e.listed) said += std::string(said.empty() ? "" : ", ") + "not in the central directory";
  if (!note.empty()) said += (said.empty() ? "" : ", ") + note;
  line(listing_row(e, shown(e), said));
  ++listed_;
  listed_unpacked_ += e.unpacked_size;
  listed_packed_ += e.packed_size;
}

Extractor::Flow Extractor::test_entry(ZipReader& reader, const ZipEntry& e, const Located& at,
                                      const std::string& entry) {
  if (!refusal(e).empty()) {
    line("  Not tested: " + entry + " (" + entry_note(e) + ")");
    ++counts_.skipped;
    return Flow::kNext;
  }
  if (!block_) block_.reset(new uint8_t[kWriteBlock]);
  std::span<uint8_t> buf(block_.get(), kWriteBlock);
  uint64_t size = 0;
  std::string fault;  // why the entry is damaged
  std::string bound;  // the bound that stopped the test
  try {
    std::unique_ptr<EntryStream> stream =
        nothing_to_decode(e) ? std::make_unique<NoData>() : reader.open(e, at);
    while (size_t n = stream->read(buf)) {
      size += n;
      if (size > limits_.max_entry) {
        bound =
            "larger than the limit of " + std::to_string(limits_.max_entry) + " bytes for one file";
        break;
      }
      if (size > UnzipLimits::kRatioFloor && size / limits_.max_ratio > stream->packed_read()) {
        bound =
            "unpacks to more than " + std::to_string(limits_.max_ratio) + " times its packed size";
        break;
      }
    }
  } catch (const BadEntry& bad) {
    fault = bad.what();
  } catch (const DamagedStream& bad) {  // ChecksFailed among them
    fault = bad.what();
  } catch (const platform::DosFailure& f) {
    fault = std::string("cannot be read: ") + f.what();
  }
  if (!fault.empty()) {
    line("  Testing: " + entry + "  damaged (" + fault + ")");
    ++counts_.not_whole;
    counts_.damaged = true;
  } else if (!bound.empty()) {
    line("  Testing: " + entry + "  not tested in full (" + bound + ")");
    ++counts_.skipped;
  } else {
    line("  Testing: " + entry + "  OK");
    ++counts_.tested;
  }
  return Flow::kNext;
}

Extractor::Flow Extractor::unpack_entry(ZipReader& reader, const ZipEntry& e, const Located& at) {
  fate_ = {};
  if (mode_ == UnzipMode::kList) {
    list_row(e, "");
    return Flow::kNext;
  }
  const std::string entry = shown(e);
  std::string stored = host_name(e.name, e.utf8);
  const bool folder = e.type() == EntryType::kDirectory;
  if (folder && !holds_data(e)) return Flow::kNext;  // folders are not made
  if (mode_ == UnzipMode::kTest) return test_entry(reader, e, at, entry);
  std::string reason = refusal(e);
  if (!reason.empty()) {
    // A link or special file without data holds nothing to examine; one with data does, and so
    // does every other entry refused (its few bytes may be all it has).
    const bool link_or_special = e.type() == EntryType::kSymlink || e.type() == EntryType::kSpecial;
    if (holds_data(e) || !link_or_special) {
      skip(entry, reason);
    } else {
      line("  Skipped: " + entry + " (" + reason + ")");
    }
    return Flow::kNext;
  }
  if (files_seen_ >= limits_.max_files) {
    stop("more than " + std::to_string(limits_.max_files) + " files in the archive");
    line("  Stopped: " + stop_reason_ + "; the rest is not unpacked");
    skip(entry, "not reached: " + stop_reason_);
    return Flow::kStop;
  }
  ++files_seen_;
  // A folder entry that holds data is unpacked as a file of the folder's name.
  std::string why;
  if (folder) {
    while (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) stored.pop_back();
    why = "a folder entry that holds data";
  }
  SafeName leaf = safe_leaf(stored);
  std::string wanted = leaf.name;
  if (leaf.refused || wanted.empty()) {
    wanted = "ENTRY" + std::to_string(e.listed ? e.index + 1 : e.local_offset);
    why = "no usable file name";
  } else if (leaf.device) {
    why = "a DOS device name";
  } else if (leaf.shortened) {
    why = "a name too long";
  } else if (leaf.trimmed) {
    why = "dots or blanks DOS cannot show";
  } else if (leaf.replaced) {
    why = "characters DOS does not allow";
  }

  std::unique_ptr<EntryStream> stream;
  if (!block_) block_.reset(new uint8_t[kWriteBlock]);
  std::span<uint8_t> first(block_.get(), kWriteBlock);
  size_t got = 0;
  // The first block is read before anything is created, so that an entry that cannot be
  // decoded at all leaves no file behind.
  try {
    stream = nothing_to_decode(e) ? std::make_unique<NoData>() : reader.open(e, at);
    got = stream->read(first);
  } catch (const BadEntry& bad) {
    skip(entry, bad.what());
    return Flow::kNext;
  } catch (const DamagedStream& bad) {
    skip(entry, std::string("damaged: ") + bad.what());
    counts_.damaged = true;
    return Flow::kNext;
  } catch (const platform::DosFailure& f) {
    skip(entry, std::string("cannot be read: ") + f.what());
    counts_.damaged = true;
    return Flow::kNext;
  }
  std::string name = names_.choose(wanted);
  if (!why.empty()) {
    line("  Renamed: " + entry + " -> " + shown_host(wanted) + " (" + why + ")");
  }
  if (name != wanted) {
    line("  Renamed: " + shown_host(wanted) + " -> " + shown_host(name) + " (name in use)");
  }
  platform::UniqueFd fd = create_file(&name);
  if (!fd) {
    record(UnzipProblem::about_entry(ProblemKind::kNotUnpacked, entry, "", "cannot be created"));
    fate_.named = true;
    return Flow::kNext;
  }
  record_file(name);
  if (!why.empty() || name != wanted) ++counts_.renamed;
  if (nothing_to_decode(e)) {
    line("  Note: " + entry + " is stored with compression method " + std::to_string(e.method) +
         ", which is not known, but holds no data: it is unpacked as an empty file");
  }
  if (e.type() == EntryType::kSpecial) {
    line("  Note: " + entry +
         " is stored as a device or special file; its data is unpacked as a "
         "plain file");
  }
  line(std::string("  ") + verb_for(e.method) + ": " + shown_host(name));
  Flow flow = copy_data(*stream, e, std::move(fd), name, entry, first.first(got));
  return flow;
}

platform::UniqueFd Extractor::create_file(std::string* name) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    platform::UniqueFd fd(
        openat(dir_fd_, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EEXIST) {
      int err = errno;
      line("  Skipped: " + shown_host(*name) + " (cannot be created: " + host_error_text(err) +
           ")");
      ++counts_.skipped;
      counts_.write_failed = true;
      if (err == ENOSPC || err == EDQUOT) stop("the disk is full");
      return {};
    }
    names_.add(*name);
    std::string again = names_.choose(*name);
    line("  Renamed: " + shown_host(*name) + " -> " + shown_host(again) + " (name in use)");
    *name = again;
  }
  line("  Skipped: " + shown_host(*name) + " (cannot be created: no free name)");
  ++counts_.skipped;
  return {};
}

Extractor::Flow Extractor::copy_data(EntryStream& stream, const ZipEntry& e, platform::UniqueFd fd,
                                     const std::string& name, const std::string& entry_shown,
                                     std::span<const uint8_t> block) {
  // The first block is already in block_ and is written before the next read reuses it.
  std::span<uint8_t> buf(block_.get(), kWriteBlock);
  uint64_t size = 0;
  std::string partial;  // why the file holds only part of the entry
  std::string damaged;  // why the file, read whole, fails its check
  for (;;) {
    if (block.empty()) {
      try {
        size_t n = stream.read(buf);
        if (n == 0) break;
        block = std::span<const uint8_t>(buf.data(), n);
      } catch (const ChecksFailed& bad) {
        damaged = bad.what();
        break;
      } catch (const DamagedStream& bad) {
        partial = std::string("damaged: ") + bad.what();
        break;
      } catch (const platform::DosFailure& f) {
        partial = std::string("cannot be read: ") + f.what();
        break;
      }
    }
    // The bounds, checked before the bytes are written: a file stops at the first bound it meets
    // and keeps what came before it.
    uint64_t room = block.size();
    if (size + room > limits_.max_entry) {
      room = limits_.max_entry - size;
      partial =
          "larger than the limit of " + std::to_string(limits_.max_entry) + " bytes for one file";
    }
    if (total_ + size + room > budget_) {
      room = budget_ - total_ - size;
      partial = budget_is_disk_ ? "passes the free space on the disk"
                                : "passes the limit of " + std::to_string(limits_.max_total) +
                                      " bytes for the whole archive";
      stop(partial);
    }
    uint64_t after = size + room;
    if (partial.empty() && after > UnzipLimits::kRatioFloor &&
        after / limits_.max_ratio > stream.packed_read()) {
      partial =
          "unpacks to more than " + std::to_string(limits_.max_ratio) + " times its packed size";
      room = 0;
    }
    if (int err = room > 0 ? platform::try_write_all(fd.get(), block.data(), room) : 0; err != 0) {
      partial = "cannot be written: " + host_error_text(err);
      counts_.write_failed = true;
      // A file that cannot be written ends the run: the next one would fare no better.
      stop(err == ENOSPC || err == EDQUOT ? "the disk is full"
           : err == EFBIG                 ? "a file reaches the file size limit"
                                          : "a file cannot be written");
    }
    size += room;
    block = {};
    if (!partial.empty()) break;
  }
  if (auto t = entry_time(e)) {
    // The file keeps the date and time stored for it, as the directory listing shows them.
    struct timespec times[2] = {{0, UTIME_OMIT}, {*t, 0}};
    futimens(fd.get(), times);
  }
  // A write the host took and then could not store shows only here.
  try {
    fd.close();
  } catch (const platform::DosFailure& failure) {
    if (partial.empty()) {
      partial = "cannot be written: " + host_error_text(failure.host_errno());
      counts_.write_failed = true;
    }
  }
  total_ += size;
  ++counts_.unpacked;
  const std::string file = shown_host(name);
  // A file that holds the whole stream decoded (checked or not) holds the entry's data; one cut
  // short is named as such.
  fate_.in_file = partial.empty();
  fate_.named = !partial.empty();
  if (fate_.in_file) fate_.used = stream.packed_used();
  if (!partial.empty()) {
    line("  Partial: " + file + " (" + partial + "; kept as far as it was read)");
    record(UnzipProblem::about_entry(ProblemKind::kPartial, entry_shown, name, partial));
    ++counts_.not_whole;
    if (partial.rfind("damaged", 0) == 0) counts_.damaged = true;
  } else if (!damaged.empty()) {
    line("  Damaged: " + file + " (" + damaged + "; kept as it was read)");
    record(UnzipProblem::about_entry(ProblemKind::kDamaged, entry_shown, name, damaged));
    ++counts_.not_whole;
    counts_.damaged = true;
  } else if (!e.listed) {
    record(UnzipProblem::about_entry(ProblemKind::kUnlisted, entry_shown, name,
                                     "not in the central directory; unpacked whole"));
  }
  if (!stop_reason_.empty()) {
    line("  Stopped: " + stop_reason_ + "; the rest is not unpacked");
    return Flow::kStop;
  }
  return Flow::kNext;
}

void Extractor::stop(const std::string& reason) {
  if (stop_reason_.empty()) stop_reason_ = reason;
  counts_.stopped = true;
}

void Extractor::skip(const std::string& entry, const std::string& reason) {
  fate_.named = true;
  line("  Skipped: " + entry + " (" + reason + ")");
  record(UnzipProblem::about_entry(ProblemKind::kNotUnpacked, entry, "", reason));
  ++counts_.skipped;
}

void Extractor::record(const UnzipProblem& problem) {
  write_record([&] { record_->problem(problem); });
}

void Extractor::record_file(const std::string& name) {
  write_record([&] { record_->file(name); });
}

void Extractor::write_record(const std::function<void()>& write) {
  if (record_ == nullptr) return;
  try {
    write();
  } catch (const platform::DosFailure& f) {
    line(std::string("PKUNZIP: the unpacking record cannot be written: ") + f.what());
    counts_.write_failed = true;
    record_ = nullptr;
  }
}

void Extractor::line(const std::string& text) {
  console_line(out_, text);
}

}  // namespace archex::tools
