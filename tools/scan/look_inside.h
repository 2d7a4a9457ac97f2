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

#include "platform/host_fd.h"
#include "tools/scan/nested_zip.h"
#include "tools/scan/scanner.h"
#include "tools/zipcodec/compressed_file.h"
#include "tools/zipcodec/unpacked_check.h"

namespace archex::tools {

// Bytes in an anonymous memory file, for the scanner and the readers to take as a file.
class MemoryFile {
 public:
  MemoryFile();

  void append(const uint8_t* data, size_t n);
  // The descriptor, ready to be read from the start.
  int rewound();
  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
};

class LookInside;

// A file in a form the engine opens itself (gzip, bzip2, xz) as the engine in this process walks
// it. The engine unpacks such a file with no word when it is cut short or fails its check, so what
// it unpacks is checked against the file's own records as it comes (unpacked()), and once the
// engine is done with the file (done()) it is decoded here only when the two do not agree: a
// damaged file, a gzip file of several members, a bzip2 file (whose checks only a decoding can
// test; the engine reads only its first stream).
class EngineUnpacking {
 public:
  // For a file the engine is about to open, as the engine gives it (its descriptor when that is
  // the whole file, else its bytes), at depth, the files inside it named by path; nothing when
  // the file is in no such form, or the engine stops at it for a limit of look's (which it
  // names). lasts: the descriptor or the bytes stay valid until this is done with (the file the
  // scan was given), else they are kept here. A host error raises platform::DosFailure.
  static std::unique_ptr<EngineUnpacking> of(LookInside& look, int fd, const char* bytes,
                                             size_t size, bool lasts, const std::string& path,
                                             uint32_t depth);
  ~EngineUnpacking();
  EngineUnpacking(const EngineUnpacking&) = delete;
  EngineUnpacking& operator=(const EngineUnpacking&) = delete;

  // A file the engine made of it, as the engine gives it.
  void unpacked(int fd, const char* bytes, size_t size);
  // The engine is done with the file: what the look finds that the engine did not.
  ScanResult done(LookInside& look);

 private:
  EngineUnpacking() = default;

  zipcodec::CompressedForm form_ = zipcodec::CompressedForm::kNone;
  // The file: a descriptor (the engine's, one of its own, or a copy's), or bytes that last.
  int fd_ = -1;
  platform::UniqueFd own_fd_;  // the one of its own, when it keeps one
  std::span<const uint8_t> bytes_;
  std::unique_ptr<MemoryFile> copy_;
  zipcodec::UnpackedCheck check_;
  unsigned files_made_ = 0;
  std::string path_;
  uint32_t depth_ = 0;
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

  // A file in a form the engine opens itself, at depth, that the engine in this process has
  // unpacked into bytes of the digest engine_saw (nothing: it unpacked none) which do not match
  // the file's own records: decoded here, and what comes out scanned as a file of its own when it
  // is not what the engine saw; a file that cannot be decoded in full is named. engine_saw null:
  // what the engine made of it is not known.
  ScanResult engine_missed(int fd, zipcodec::CompressedForm form, const std::string& path,
                           uint32_t depth, const zipcodec::Digest* engine_saw);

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
  // the form or may not have seen them all, handed to the scanner; then looked into. engine_saw
  // as for engine_missed; with a scanner that does not hand back what it unpacks, the engine is
  // taken to have seen them all unless they cannot be decoded in full or lie in a bzip2 file's
  // later streams, which the engine does not read.
  ScanResult payload(int fd, zipcodec::CompressedForm form, const std::string& path, uint32_t depth,
                     const zipcodec::Digest* engine_saw);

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
