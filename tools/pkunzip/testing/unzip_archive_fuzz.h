// The body of the PKUNZIP archive fuzz target: the input is a whole archive, unpacked by the
// Extractor into a fresh directory that already holds a file, with small bounds. Checked:
// - nothing appears outside the directory: its parent holds only it and an empty sibling;
// - the file that was there keeps its content, and no ARX.RPT appears;
// - the directory holds only plain files (no link, folder or special file), each under a name
//   that is its own safe leaf, one for every file counted as unpacked;
// - no file is larger than the bound for one file, and all together stay within the bound for
//   the archive;
// - the archive's own bytes handed over in the record's bytes file are the archive's: every
//   piece of one place holds that place's bytes, and the pieces make up the file exactly.
// Before that the archive is listed (-V) and tested (-T), which must write nothing at all.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/fuzz_support.h"
#include "platform/testing/host_testing.h"
#include "tools/pkunzip/extractor.h"

namespace archex::fuzzing {

class UnzipArchiveFuzzer {
 public:
  UnzipArchiveFuzzer() : null_(std::fopen("/dev/null", "w")) {
    base_ = tmp_.mkdir("base");
    tmp_.write("archive.zip", "");
  }
  ~UnzipArchiveFuzzer() {
    if (null_) std::fclose(null_);
  }

  std::optional<std::string> run(const uint8_t* data, size_t size) {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
    std::filesystem::create_directories(base_ + "/TARGET", ec);
    std::filesystem::create_directories(base_ + "/SIBLING", ec);
    tmp_.write("base/TARGET/EXISTING.TXT", "keep");
    {
      std::ofstream a(tmp_ / "archive.zip", std::ios::binary | std::ios::trunc);
      a.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tools::UnzipLimits limits;
    limits.max_total = 1024 * 1024;
    limits.max_entry = 256 * 1024;
    limits.max_files = 40;
    limits.max_ratio = 50;
    tools::NameTable names;
    names.add("ARX.RPT");
    names.add("EXISTING.TXT");
    int dir_fd = ::open((base_ + "/TARGET").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int archive_fd = ::open((tmp_ / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC);
    if (dir_fd < 0 || archive_fd < 0) return std::string("cannot set up the directories");
    for (tools::UnzipMode mode : {tools::UnzipMode::kList, tools::UnzipMode::kTest}) {
      tools::UnzipCounts seen =
          tools::Extractor(dir_fd, names, limits, null_ ? null_ : stdout, nullptr, mode)
              .extract(archive_fd);
      if (seen.unpacked != 0 || names_in(base_ + "/TARGET").size() != 1) {
        ::close(archive_fd);
        ::close(dir_fd);
        return std::string(mode == tools::UnzipMode::kList ? "the listing" : "the test") +
               " wrote into the directory";
      }
    }
    tools::UnzipCounts counts;
    {
      tools::UnzipRecordWriter record(dir_fd, "C:\\ARCHIVE.ZIP", tmp_ / "archive.zip");
      counts = tools::Extractor(dir_fd, names, limits, null_ ? null_ : stdout, &record)
                   .extract(archive_fd);
      record.end(counts.unpacked);
    }
    std::optional<std::string> fault = check(counts, limits);
    if (!fault) fault = check_pieces(dir_fd, std::string(data, data + size));
    ::close(archive_fd);
    ::close(dir_fd);
    return fault;
  }

 private:
  static std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }

  std::optional<std::string> check(const tools::UnzipCounts& counts,
                                   const tools::UnzipLimits& limits) {
    std::vector<std::string> top = names_in(base_);
    if (top.size() != 2) return "the parent holds " + std::to_string(top.size()) + " entries";
    if (!names_in(base_ + "/SIBLING").empty()) return std::string("a file landed beside");
    std::ifstream kept(base_ + "/TARGET/EXISTING.TXT", std::ios::binary);
    std::stringstream content;
    content << kept.rdbuf();
    if (content.str() != "keep") return std::string("the file already there was changed");
    uint64_t total = 0;
    unsigned files = 0;
    for (const std::string& n : names_in(base_ + "/TARGET")) {
      if (n == "EXISTING.TXT" || n == tools::kUnzipRecordName || n == tools::kArchiveBytesName)
        continue;
      std::string what = "unpacked " + printable_bytes(n);
      if (n == "ARX.RPT") return what + ": the report's name";
      struct stat st;
      if (lstat((base_ + "/TARGET/" + n).c_str(), &st) != 0) return what + ": cannot be read";
      if (!S_ISREG(st.st_mode)) return what + ": not a plain file";
      if (tools::safe_leaf(n).name != n) return what + ": not a safe name";
      if (static_cast<uint64_t>(st.st_size) > limits.max_entry)
        return what + ": larger than the bound for one file";
      total += static_cast<uint64_t>(st.st_size);
      ++files;
    }
    if (total > limits.max_total) return std::string("more than the bound for the archive");
    if (files != counts.unpacked)
      return std::to_string(files) + " files left, " + std::to_string(counts.unpacked) +
             " counted as unpacked";
    return std::nullopt;
  }

  std::optional<std::string> check_pieces(int dir_fd, const std::string& archive) {
    std::vector<tools::UnzipRun> runs = tools::read_unzip_record(dir_fd);
    if (runs.size() != 1 || !runs[0].finished) return std::string("the record holds no whole run");
    std::string bytes;
    {
      std::ifstream in(base_ + "/TARGET/" + tools::kArchiveBytesName, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      bytes = content.str();
    }
    uint64_t at = 0;
    for (const tools::ArchivePiece& p : runs[0].pieces) {
      std::string what = std::string("piece ") + tools::archive_part_name(p.part) + " at " +
                         std::to_string(p.first);
      if (p.offset != at) return what + ": not where the last one ended";
      if (p.offset + p.length > bytes.size()) return what + ": past the end of the bytes file";
      if (p.last >= archive.size()) return what + ": past the end of the archive";
      at += p.length;
      if (p.part == tools::ArchivePart::kHeaders) continue;
      if (p.length != p.last - p.first + 1 ||
          bytes.compare(p.offset, p.length, archive, p.first, p.length) != 0)
        return what + ": not the archive's bytes there";
    }
    if (at != bytes.size()) return std::string("bytes in the bytes file that no piece names");
    return std::nullopt;
  }

  testing::TempDir tmp_;
  std::string base_;
  std::FILE* null_;
};

}  // namespace archex::fuzzing
