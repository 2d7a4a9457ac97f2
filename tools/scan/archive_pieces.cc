#include "tools/scan/archive_pieces.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/conditions.h"
#include "platform/drives/host_dirs.h"
#include "platform/host_fd.h"
#include "tools/scan/unzip_findings.h"
#include "tools/tool_base/tool_console.h"
#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

constexpr size_t kCopyBlock = 256 * 1024;

}  // namespace

std::vector<ScanItem> piece_items(const std::vector<UnzipRun>& runs, const std::string& dir_dos,
                                  const std::string& host_dir) {
  std::vector<ScanItem> items;
  const std::string bytes_file = platform::join_host_path(host_dir, kArchiveBytesName);
  std::vector<std::pair<uint64_t, uint64_t>> named;  // [offset, end) of every piece
  for (size_t r = 0; r < runs.size(); ++r) {
    for (const ArchivePiece& p : runs[r].pieces) {
      ScanItem item(runs[r].archive_dos, bytes_file, "");
      item.piece = ScanItem::Piece{p.offset, p.length, piece_subject(runs[r], p, dir_dos),
                                   piece_description(p), r};
      items.push_back(std::move(item));
      named.emplace_back(p.offset, p.offset + p.length);
    }
  }
  // The walk leaves the copy out of the folder's files, as the record's pieces cover it: whatever
  // of it no piece names (put there by hand, or by a run whose record line was lost) is examined
  // all the same, as one more piece.
  struct stat st;
  if (lstat(bytes_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return items;
  std::sort(named.begin(), named.end());
  uint64_t pos = 0;
  named.emplace_back(static_cast<uint64_t>(st.st_size), UINT64_MAX);
  for (const auto& [begin, end] : named) {
    if (begin > pos) {
      ScanItem item(dir_dos, bytes_file, "");
      const std::string what = "bytes " + std::to_string(pos) + "-" + std::to_string(begin - 1) +
                               " of the folder's copy of archive bytes that no record names";
      item.piece = ScanItem::Piece{pos, begin - pos, shown_dos(dir_dos) + " " + what, what,
                                   runs.empty() ? 0 : runs.size() - 1};
      items.push_back(std::move(item));
    }
    pos = std::max(pos, end);
  }
  return items;
}

PieceFile open_piece(const ScanItem& item) {
  PieceFile piece;
  // Only a regular file, never through a link; a FIFO in its place never holds the scan.
  platform::UniqueFd src;
  try {
    src = platform::open_host_file(item.host_path, O_RDONLY);
  } catch (const platform::NotRegularFile&) {
    piece.missing = "the folder's copy of them is not a regular file";
    return piece;
  } catch (const platform::DosFailure& failure) {
    piece.missing = "the folder's copy of them cannot be opened (" +
                    host_error_text(failure.host_errno()) + ")";
    return piece;
  }
  platform::UniqueFd fd(memfd_create("scan-piece", MFD_CLOEXEC));
  if (!fd) platform::throw_errno();
  auto block = std::make_unique<uint8_t[]>(kCopyBlock);
  const uint64_t offset = item.piece->offset, length = item.piece->length;
  for (uint64_t done = 0; done < length;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, length - done));
    ssize_t n = pread(src.get(), block.get(), want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::throw_errno();
    }
    if (n == 0) {
      piece.missing = "the folder's copy of them is cut short";
      return piece;
    }
    platform::write_all(fd.get(), block.get(), static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
  }
  if (lseek(fd.get(), 0, SEEK_SET) != 0) platform::throw_errno();
  piece.fd = std::move(fd);
  return piece;
}

}  // namespace archex::tools
