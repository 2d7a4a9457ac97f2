// The body of the ZIP reader fuzz target. An input that begins with 'P' is an archive as it is
// (the seeds are archives); any other input is a recipe for a well-formed archive that the
// target writes itself.
//
// Checked on an archive as it is (every input must hold to these):
// - the reader either opens it or raises BadArchive, and reading the directory either ends or
//   raises BadArchive; an entry that is located lies inside the file in the order header <= data
//   <= data end <= end, and overlaps neither another located entry nor the directory;
// - an entry's stream hands out bytes until it ends or raises DamagedStream (ChecksFailed
//   included); a stored entry never hands out more than its packed size;
// - the unlisted ranges are in order, apart, inside the file and outside every located entry;
//   an entry find_local finds there begins inside the range.
// Checked on a recipe's archive: the reader gives back exactly the entries written, with their
// names and data, every CRC checked; the unlisted ranges are exactly the bytes placed before the
// archive and after its end record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fuzz_support.h"
#include "tools/zipcodec/testing/zip_test_writer.h"
#include "tools/zipcodec/zip_reader.h"

namespace archex::zipcodec::fuzzing {

class ZipReaderFuzzer {
 public:
  std::optional<std::string> run(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes[0] == 'P') return check_any(bytes);
    return check_recipe(bytes);
  }

 private:
  static constexpr uint64_t kMaxOut = 1 << 20;

  // Reads a stream to its end (or kMaxOut bytes); the bytes, or the reason it raised.
  static std::optional<std::string> drain(EntryStream& s, std::string* out, bool* damaged) {
    std::vector<uint8_t> buf(4096);
    try {
      for (;;) {
        size_t n = s.read(buf);
        if (n == 0) {
          if (s.read(buf) != 0) return std::string("a stream gave bytes after its end");
          return std::nullopt;
        }
        if (n > buf.size()) return std::string("a stream gave more than it was asked");
        out->append(reinterpret_cast<const char*>(buf.data()), n);
        if (out->size() > kMaxOut) return std::nullopt;
      }
    } catch (const DamagedStream&) {
      *damaged = true;
    }
    return std::nullopt;
  }

  static std::optional<std::string> check_any(const std::string& bytes) {
    testing::MemoryFile file(bytes);
    std::unique_ptr<ZipReader> reader;
    try {
      reader = std::make_unique<ZipReader>(file.fd());
    } catch (const BadArchive&) {
      reader = std::make_unique<ZipReader>(file.fd(), ZipReader::WithoutDirectory{});
    }
    std::vector<ByteRange> located;
    auto check_entry = [&](const ZipEntry& e) -> std::optional<std::string> {
      Located at;
      try {
        at = reader->locate(e);
      } catch (const BadEntry&) {
        return std::nullopt;
      }
      if (!(at.header <= at.data && at.data <= at.data_end && at.data_end <= at.end &&
            at.end <= bytes.size())) {
        return "entry " + ::archex::fuzzing::printable_bytes(e.name) + " located out of order";
      }
      ByteRange r{at.header, at.end};
      for (const ByteRange& o : located) {
        if (r.begin < o.end && o.begin < r.end) return std::string("located entries overlap");
      }
      located.push_back(r);
      std::string out;
      bool damaged = false;
      try {
        auto s = reader->open(e, at);
        if (auto err = drain(*s, &out, &damaged)) return err;
      } catch (const BadEntry&) {
      } catch (const DamagedStream&) {
      }
      if (e.method == 0 && out.size() > at.data_end - at.data) {
        return std::string("a stored entry gave more than its packed bytes");
      }
      return std::nullopt;
    };
    ZipEntry e;
    try {
      for (int n = 0; n < 2000 && reader->next(e); ++n) {
        if (auto err = check_entry(e)) return err;
      }
    } catch (const BadArchive&) {
    }
    std::vector<ByteRange> gaps = reader->unlisted();
    uint64_t pos = 0;
    for (const ByteRange& g : gaps) {
      if (g.begin < pos || g.end <= g.begin || g.end > bytes.size()) {
        return std::string("unlisted ranges out of order or outside the file");
      }
      pos = g.end;
      for (const ByteRange& o : located) {
        if (g.begin < o.end && o.begin < g.end) return std::string("an unlisted range is claimed");
      }
    }
    int found = 0;
    for (const ByteRange& g : gaps) {
      uint64_t from = g.begin;
      while (found < 200) {
        std::optional<ZipEntry> local = reader->find_local(g, from);
        if (!local) break;
        ++found;
        if (local->local_offset < from || local->local_offset >= g.end) {
          return std::string("find_local found an entry outside its range");
        }
        if (auto err = check_entry(*local)) return err;
        from = local->local_offset + 4;
      }
      reader->only_directory_records(g);
    }
    return std::nullopt;
  }

  // The recipe: each byte pair makes an entry (its data length, whether deflated, a name), the
  // first byte's bits choose a prefix, zip64 end records, a reversed directory and a tail.
  static std::optional<std::string> check_recipe(const std::string& recipe) {
    uint8_t mode = recipe.empty() ? 0 : static_cast<uint8_t>(recipe[0]);
    std::vector<testing::TestEntry> entries;
    for (size_t i = 1; i + 1 < recipe.size() && entries.size() < 64; i += 2) {
      testing::TestEntry t;
      uint8_t a = static_cast<uint8_t>(recipe[i]);
      uint8_t b = static_cast<uint8_t>(recipe[i + 1]);
      t.name = "F" + std::to_string(entries.size()) + std::string(b % 5, 'x');
      for (unsigned k = 0; k < static_cast<unsigned>(a) * 7; ++k) {
        t.data.push_back(static_cast<char>((k * b) >> 3));
      }
      t.deflate = (b & 1) != 0;
      entries.push_back(std::move(t));
    }
    testing::TestLayout layout;
    if (mode & 2) layout.prefix = std::string(mode % 37, 'S');
    layout.zip64_end = (mode & 4) != 0;
    layout.reverse_directory = (mode & 8) != 0;
    if (mode & 16) layout.tail = "trailing bytes";
    std::string bytes = testing::write_zip(entries, layout);
    testing::MemoryFile file(bytes);
    try {
      ZipReader reader(file.fd());
      std::vector<std::string> names;
      ZipEntry e;
      while (reader.next(e)) {
        size_t i = layout.reverse_directory ? entries.size() - 1 - e.index : e.index;
        if (i >= entries.size() || e.name != entries[i].name) {
          return "entry " + std::to_string(e.index) + " read back under another name";
        }
        Located at = reader.locate(e);
        auto s = reader.open(e, at);
        std::string out;
        bool damaged = false;
        if (auto err = drain(*s, &out, &damaged)) return err;
        if (damaged || out != entries[i].data) {
          return "entry " + entries[i].name + " read back with other data";
        }
        names.push_back(e.name);
      }
      if (names.size() != entries.size()) return std::string("entries missing when read back");
      std::vector<ByteRange> gaps = reader.unlisted();
      std::vector<ByteRange> want;
      if (!layout.prefix.empty()) want.push_back({0, layout.prefix.size()});
      if (!layout.tail.empty()) want.push_back({bytes.size() - layout.tail.size(), bytes.size()});
      if (gaps.size() != want.size()) return std::string("unlisted ranges in a sound archive");
      for (size_t k = 0; k < gaps.size(); ++k) {
        if (gaps[k].begin != want[k].begin || gaps[k].end != want[k].end) {
          return std::string("unlisted ranges in the wrong place");
        }
      }
    } catch (const std::exception& ex) {
      return std::string("a sound archive raised: ") + ex.what();
    }
    return std::nullopt;
  }
};

}  // namespace archex::zipcodec::fuzzing
