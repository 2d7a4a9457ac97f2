/*
 * Passes the archive's own bytes (headers, names, extra fields, comments) to the unpacking record.
 * Short ranges gather in one buffer that goes out as a single headers piece, while long ones are
 * copied from the archive block by block as pieces of their own. Either way room is asked for
 * before anything is written, and a refusal is reported as a problem. The first failed read or
 * write drops the record, which turns later calls into no-ops. finish() sends what is still
 * gathered, so it belongs after the last range.
 */
#include "tools/pkunzip/own_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/conditions.h"
#include "tools/zipcodec/zip_layout.h"

namespace archex::tools {

namespace {

using zipcodec::ByteRange;
using zipcodec::kCentralFixed;
using zipcodec::kEnd64Fixed;
using zipcodec::kLocalFixed;
using zipcodec::kSigSize;
using zipcodec::read_at;

// The headers are handed over in pieces of at most this, so that memory stays flat however many
// entries an archive has.
constexpr size_t kHeadersMax = 4 << 20;
constexpr size_t kCopyBlock = 64 * 1024;

// A skip beyond the end gives an empty range, which fixed() ignores: {10, 12} with skip 4 becomes
// {12, 12}.
ByteRange after(ByteRange r, uint64_t skip) {
  return {std::min(r.begin + skip, r.end), r.end};
}

}  // namespace

OwnBytes::OwnBytes(int archive_fd, UnzipRecordWriter* record, TakeRoom take_room, Problem problem)
    : archive_fd_(archive_fd),
      record_(record),
      take_room_(std::move(take_room)),
      problem_(std::move(problem)) {}

void OwnBytes::fixed(ByteRange r) {
  if (record_ == nullptr || r.begin >= r.end) return;
  size_t n = static_cast<size_t>(r.end - r.begin);
  // The first range in an empty buffer sets the start afresh, so flush_headers() need not reset
  // it. Ranges {100, 126} and then {40, 60} leave first 40 and last 125, the last being inclusive.
  headers_first_ = headers_.empty() ? r.begin : std::min(headers_first_, r.begin);
  size_t at = headers_.size();
  headers_.resize(at + n);
  try {
    // The second resize cuts the buffer to the bytes really read, so a short read leaves no zero
    // padding in the piece.
    headers_.resize(at +
                    read_at(archive_fd_, r.begin, reinterpret_cast<uint8_t*>(&headers_[at]), n));
  } catch (const platform::DosFailure& f) {
    headers_.resize(at);
    failed(std::string("the archive cannot be read: ") + f.what());
    return;
  }
  headers_last_ = std::max(headers_last_, r.end - 1);
  if (headers_.size() >= kHeadersMax) flush_headers();
}

void OwnBytes::part(ByteRange r, ArchivePart part, const std::string& entry) {
  if (record_ == nullptr || r.begin >= r.end) return;
  const uint64_t min = part == ArchivePart::kName ? kNamePieceMin : kPieceMin;
  if (r.end - r.begin < min) {
    fixed(r);
    return;
  }
  // A refusal costs only this range: the record stays in use, and a later, smaller part may still
  // find room.
  std::string no_room = take_room_(r.end - r.begin);
  if (!no_room.empty()) {
    problem_(UnzipProblem::about_bytes(
        ProblemKind::kNotUnpacked, r.begin, r.end - 1,
        std::string(archive_part_name(part)) + " of the archive, " + "not examined: " + no_room));
    return;
  }
  // The bytes go to the record first; the piece() call after them says which part, entry and range
  // they were.
  if (!copy(r)) return;
  try {
    record_->piece(part, entry, r.begin, r.end - 1);
    handed_ += r.end - r.begin;
  } catch (const platform::DosFailure& f) {
    failed(f.what());
  }
}

void OwnBytes::extra_fields(ByteRange r, const std::string& entry) {
  uint64_t pos = r.begin;
  // fixed() and part() can drop the record midway, hence the test on each round. The subtraction
  // is unsigned, so r.end must not lie below r.begin; pos is held to r.end by the clamp below.
  while (record_ != nullptr && r.end - pos >= 4) {
    uint8_t h[4];
    try {
      if (read_at(archive_fd_, pos, h, 4) != 4) break;
    } catch (const platform::DosFailure& f) {
      failed(std::string("the archive cannot be read: ") + f.what());
      return;
    }
    uint64_t len = zipcodec::le16(h + 2);
    fixed({pos, pos + 4});
    pos += 4;
    // A field that runs past the block: the rest of the block is its data, as far as it goes.
    uint64_t end = std::min(pos + len, r.end);
    part({pos, end}, ArchivePart::kExtra, entry);
    pos = end;
  }
  // What remains is a tail of one to three bytes, too short for a field's head, or the rest after
  // a short read; part() ignores an empty range.
  part({pos, r.end}, ArchivePart::kExtra, entry);
}

void OwnBytes::central_header(const zipcodec::ZipEntry& e, const std::string& entry) {
  const uint64_t at = e.central_offset;
  fixed({at + kSigSize, at + kCentralFixed});
  uint64_t name = at + kCentralFixed;
  uint64_t extra = name + e.name.size();
  uint64_t comment = extra + e.central_extra_len;
  part({name, extra}, ArchivePart::kName, entry);
  extra_fields({extra, comment}, entry);
  part({comment, comment + e.comment_len}, ArchivePart::kComment, entry);
}

void OwnBytes::local_header(const zipcodec::Located& at, const std::string& entry) {
  fixed({at.header + kSigSize, at.header + kLocalFixed});
  uint64_t name = at.header + kLocalFixed;
  // The name length comes from the located local header, not from the directory's entry, and the
  // extra block is whatever lies between the name and the data.
  uint64_t extra = name + at.name_len;
  part({name, extra}, ArchivePart::kName, entry);
  extra_fields({extra, at.data}, entry);
}

void OwnBytes::end_records(const zipcodec::ZipReader& reader) {
  part(reader.directory_rest(), ArchivePart::kDirectoryRest, "");
  zipcodec::ZipReader::EndRecords end = reader.end_records();
  if (end.zip64.end > end.zip64.begin) {
    // The fixed fields are clamped to the record's end, so a short record leaves an empty range
    // for the data after them.
    ByteRange fields{end.zip64.begin, std::min(end.zip64.begin + kEnd64Fixed, end.zip64.end)};
    fixed(after(fields, kSigSize));
    part({fields.end, end.zip64.end}, ArchivePart::kZip64Data, "");
  }
  fixed(after(end.locator, kSigSize));
  fixed(after(end.end, kSigSize));
  part(end.comment, ArchivePart::kArchiveComment, "");
}

void OwnBytes::finish() {
  flush_headers();
}

void OwnBytes::flush_headers() {
  if (record_ == nullptr || headers_.empty()) return;
  // Room for gathered bytes is taken here, once for the whole batch, not as each range arrives.
  std::string no_room = take_room_(headers_.size());
  try {
    if (!no_room.empty()) {
      // Gathered from all over the archive: a range would read as the whole of it.
      problem_(UnzipProblem::about_archive(ProblemKind::kNotUnpacked,
                                           "its headers and short fields (" +
                                               std::to_string(headers_.size()) +
                                               " bytes), not examined: " + no_room));
    } else {
      record_->piece_bytes(reinterpret_cast<const uint8_t*>(headers_.data()), headers_.size());
      record_->piece(ArchivePart::kHeaders, "", headers_first_, headers_last_);
      handed_ += headers_.size();
    }
  } catch (const platform::DosFailure& f) {
    failed(f.what());
  }
  headers_.clear();
  // Needed because fixed() only ever raises this value; an old one would stretch the next batch's
  // range.
  headers_last_ = 0;
}

bool OwnBytes::copy(ByteRange r) {
  auto block = std::make_unique<uint8_t[]>(kCopyBlock);
  for (uint64_t pos = r.begin; pos < r.end;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, r.end - pos));
    try {
      size_t got = read_at(archive_fd_, pos, block.get(), want);
      if (got == 0) break;  // the archive shrank: what is there is handed over
      record_->piece_bytes(block.get(), got);
      pos += got;
    } catch (const platform::DosFailure& f) {
      failed(f.what());
      return false;
    }
  }
  return true;
}

void OwnBytes::failed(const std::string& why) {
  // Dropping the record before reporting means one report at most, and clearing the buffer leaves
  // finish() nothing to send.
  record_ = nullptr;
  headers_.clear();
  problem_(
      UnzipProblem::about_archive(ProblemKind::kNotUnpacked,
                                  "its own bytes (headers, names, comments) could not be handed "
                                  "over: " +
                                      why));
}

}  // namespace archex::tools
