// SCAN's own look inside the files it examines, for what the engine does not examine itself: ZIP
// archives (nested_zip.h), whose entries the engine cannot decode in every method; files in a
// compressed form the engine does not open (compress, lzip, LZMA alone, zstd), whose unpacked
// bytes are handed to the scanner as a file of their own; and, for a scanner that does not hand
// over the files it takes out of containers (a daemon), the containers around these (gzip, bzip2,
// xz, and through the archive library tar, 7z, cpio, RAR and cabinet files: containers.h). With
// the engine in this process, every file it takes out of a container at any depth comes to
// inside() from its callbacks, so that each gets the same look as a file SCAN was given.
//
// One LookInside serves one file SCAN examines, at every depth: what it decodes is bounded for
// the file as a whole, as the engine's limits bound what it unpacks. What cannot be decoded, or
// is over a bound, is not fully scanned, never clean.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tools/scan/nested_zip.h"
#include "tools/scan/scanner.h"
#include "tools/zipcodec/compressed_file.h"

namespace archex::tools {

// Bytes in an anonymous memory file, for the scanner and the readers to take as a file.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void append(const uint8_t* data, size_t n);
  // The descriptor, ready to be read from the start.
  int rewound();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class LookInside {
 public:
  LookInside(Scanner& scanner, const NestedLimits& limits);
  ~LookInside();
  LookInside(const LookInside&) = delete;
  LookInside& operator=(const LookInside&) = delete;

  // A file SCAN was given, open on fd (the caller keeps it): the scanner's verdict on it as it
  // stands, unless what lies inside it weighs more (infected, or not fully scanned where the
  // scanner found it clean). A host error reading fd raises platform::DosFailure.
  ScanResult examine(int fd, const std::string& name);

  // The file on fd at depth (0: the file SCAN was given), which the scanner examines as it
  // stands: what lies inside it that the engine does not examine. path: how the files inside it
  // are named ("" at the top, "IN.ZIP/" below).
  ScanResult inside(int fd, const std::string& path, uint32_t depth);

  // Bytes decoded here, at depth: handed to the scanner as a file named name, then looked into
  // (the files inside named by path). said ("a file inside, X, ") goes before what the scanner
  // says of it when that is neither clean nor infected.
  ScanResult decoded(MemoryFile& file, const std::string& name, const std::string& said,
                     const std::string& path, uint32_t depth);

  // Whether a file that begins with these bytes (up to kPeek of them) has anything for inside()
  // to do: a ZIP, a compressed form, or a container SCAN opens for this scanner.
  bool worth_a_look(std::span<const uint8_t> head) const;

  // Counts n more bytes decoded for the file; false once past the bound for the whole file.
  bool take_bytes(uint64_t n);
  // Counts one more file taken out; false once past the bound of files.
  bool take_file();
  // What has been counted so far against those bounds.
  uint64_t bytes_taken() const { return decoded_; }
  uint64_t files_taken() const { return files_; }

  Scanner& scanner() { return scanner_; }
  const NestedLimits& limits() const { return limits_; }
  // A block for reading in; never held across a call that may look inside again.
  std::span<uint8_t> block() { return {block_.get(), kBlock}; }

  // Where a file the scanner is handed now lies: its depth and how the files inside it are
  // named, for the engine's callbacks to go on from.
  uint32_t engine_depth() const { return engine_depth_; }
  const std::string& engine_path() const { return engine_path_; }

  // The LookInside whose file is being examined on this thread, or null.
  static LookInside* on_this_thread();

  // "a file inside, NAME, " for a file below the top (named by path, "IN.ZIP/"), "" for the top.
  static std::string inside_text(const std::string& path, uint32_t depth);
  // Keeps the first finding of the greatest weight: infected, then not fully scanned, then
  // damaged.
  static void keep(ScanResult& worst, const ScanResult& r);

  static constexpr size_t kPeek = 4096;
  static constexpr size_t kBlock = 256 * 1024;

 private:
  // A file in a compressed form: its unpacked bytes decoded and, when the engine does not open
  // the form, handed to the scanner; then looked into.
  ScanResult payload(int fd, zipcodec::CompressedForm form, const std::string& path,
                     uint32_t depth);

  Scanner& scanner_;
  NestedLimits limits_;
  uint64_t decoded_ = 0;  // bytes decoded so far for this file
  uint64_t files_ = 0;    // files taken out so far
  uint32_t engine_depth_ = 0;
  std::string engine_path_;
  LookInside* outer_ = nullptr;  // the one on this thread before this one
  std::unique_ptr<uint8_t[]> block_;
};

}  // namespace archex::tools
