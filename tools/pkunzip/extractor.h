// Unpacking one ZIP archive, flat, into one directory, as a hostile archive cannot abuse it: every
// file is created new (never over an existing one, never through a link) under a safe leaf name,
// links and special files are never made, encrypted entries are not unpacked, every file's CRC
// is checked, and the bounds of UnzipLimits hold as the bytes arrive. Nothing goes unseen: every
// entry that is not unpacked whole (skipped, cut short by a bound or by damage, failing its
// check, not reached) and every byte range the central directory does not list is named on the
// console and in the unpacking record that SCAN reads. Damaged and partial files are kept for the
// scan rather than deleted unseen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/host_fd.h"
#include "tools/pkunzip/entry_listing.h"
#include "tools/pkunzip/own_bytes.h"
#include "tools/pkunzip/unzip_limits.h"
#include "tools/pkunzip/unzip_names.h"
#include "tools/unzip_record/unzip_record.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::tools {

// What a run does with the archive's entries.
enum class UnzipMode {
  kUnpack,  // every file into the directory
  kTest,    // -T: every entry decoded and checked, nothing written
  kList,    // -V: every entry listed with its facts (entry_listing.h), nothing decoded or written
};

// What one run unpacked (tested, listed).
struct UnzipCounts {
  unsigned unpacked = 0;      // files left in the directory (whole, partial or damaged)
  unsigned skipped = 0;       // entries with nothing in the directory
  unsigned renamed = 0;       // files given another name than the stored one
  unsigned tested = 0;        // kTest: entries decoded whole that passed their checks
  unsigned not_whole = 0;     // files left partial or failing their check (kTest: entries
                              // that failed it)
  bool damaged = false;       // damaged data or an archive that could not be read whole
  bool stopped = false;       // a bound for the whole archive ended the run early
  bool write_failed = false;  // a file could not be created or written
};

class Extractor {
 public:
  // dir_fd: the directory to unpack into (kept open by the caller); names: the names already in
  // use there; out: the console; record: the unpacking record, or null for none. A test or a
  // listing writes nothing: it takes no record, and the bounds on the whole archive (its file
  // count, its total, the free space) do not apply to it; a test holds each entry to the bounds
  // on one file.
  Extractor(int dir_fd, NameTable names, UnzipLimits limits, std::FILE* out,
            UnzipRecordWriter* record, UnzipMode mode = UnzipMode::kUnpack);

  // Unpacks every file of the archive open on archive_fd (a regular file). Never throws for the
  // archive's content.
  UnzipCounts extract(int archive_fd);

 private:
  enum class Flow { kNext, kStop };

  // One entry of the directory, or one found outside it (listed false).
  Flow unpack_entry(zipcodec::ZipReader& reader, const zipcodec::ZipEntry& e,
                    const zipcodec::Located& at);
  // Hands the entry's local header, and what of its data no file holds, to the scan.
  void hand_over_entry(const zipcodec::ZipEntry& e, const zipcodec::Located& at);
  // Whether n more bytes may be written to the folder (see OwnBytes::TakeRoom).
  std::string take_room(uint64_t n);
  // The entries after a stop and the unlisted ranges, each named as not unpacked.
  void record_rest(zipcodec::ZipReader& reader, bool directory_ok);
  // The ranges the directory does not list: entries found there are unpacked, the rest named.
  void examine_unlisted(zipcodec::ZipReader& reader);
  // The name an entry is stored under, as the console and the record show it (shown text).
  std::string shown(const zipcodec::ZipEntry& e) const;
  // What the entry is besides a file ("symbolic link", "encrypted"), for a test or a listing.
  std::string entry_note(const zipcodec::ZipEntry& e) const;
  // The listing's heading, once.
  void list_heading();
  // A row of the listing (note: more to say of it, or empty).
  void list_row(const zipcodec::ZipEntry& e, const std::string& note);
  // Decodes and checks one entry without writing it.
  Flow test_entry(zipcodec::ZipReader& reader, const zipcodec::ZipEntry& e,
                  const zipcodec::Located& at, const std::string& entry);
  // The reason an entry is not unpacked at all, or empty.
  std::string refusal(const zipcodec::ZipEntry& e) const;
  // Creates the file under the claimed name (renaming again on a clash); an empty owner on
  // failure.
  platform::UniqueFd create_file(std::string* name);
  // Writes the entry's data, beginning with the block already read.
  Flow copy_data(zipcodec::EntryStream& stream, const zipcodec::ZipEntry& e, platform::UniqueFd fd,
                 const std::string& name, const std::string& entry_shown,
                 std::span<const uint8_t> block);
  // Names an entry with nothing in the directory.
  void skip(const std::string& entry, const std::string& reason);
  // Writes a problem to the record (once it fails, the console says so and it is left).
  void record(const UnzipProblem& problem);
  // Writes to the record that a file was created, as soon as it is there, so that SCAN can tell
  // when a file unpacked is gone before the scan.
  void record_file(const std::string& name);
  void write_record(const std::function<void()>& write);
  // Ends the run: later entries are named as not reached.
  void stop(const std::string& reason);
  // A console line of shown text.
  void line(const std::string& text);

  UnzipMode mode_;
  bool heading_shown_ = false;  // kList: the listing's heading is out
  uint64_t listed_unpacked_ = 0;
  uint64_t listed_packed_ = 0;
  uint64_t listed_ = 0;
  int dir_fd_;
  NameTable names_;
  UnzipLimits limits_;
  std::FILE* out_;
  UnzipRecordWriter* record_;
  UnzipCounts counts_;
  uint64_t total_ = 0;
  uint64_t budget_ = 0;  // bytes the run may still write: the total bound and the free space
  bool budget_is_disk_ = false;
  uint64_t files_seen_ = 0;
  std::string stop_reason_;  // why the run stopped; empty while it goes on
  // What became of the packed data of the entry unpacked last: in a file (with the bytes its
  // stream took, where its method tells), named in the record as not unpacked whole, or
  // neither (an entry not made, which holds at most a few bytes).
  struct DataFate {
    bool in_file = false;
    bool named = false;
    std::optional<uint64_t> used;
  };
  DataFate fate_;
  std::unique_ptr<OwnBytes> own_;     // the archive's own bytes, handed to the scan
  std::unique_ptr<uint8_t[]> block_;  // the unpacked bytes on their way to a file
};

}  // namespace archex::tools
