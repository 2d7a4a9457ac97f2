#include "tools/zipcodec/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tools/zipcodec/testing/zip_reader_fuzz.h"
#include "tools/zipcodec/testing/zip_test_writer.h"

namespace archex::zipcodec {
namespace {

using testing::MemoryFile;
using testing::TestEntry;
using testing::TestLayout;
using testing::write_zip;

std::string read_all(EntryStream& s) {
  std::string out;
  std::vector<uint8_t> buf(1000);
  while (size_t n = s.read(buf)) out.append(reinterpret_cast<const char*>(buf.data()), n);
  return out;
}

// Patches a little-endian field of the archive at the n-th occurrence of a signature.
void patch(std::string& zip, uint32_t sig, size_t offset, uint64_t value, size_t width,
           int occurrence = 0) {
  std::string s;
  testing::put32(s, sig);
  size_t at = 0;
  for (int i = 0; i <= occurrence; ++i) at = zip.find(s, i == 0 ? 0 : at + 1);
  ASSERT_NE(at, std::string::npos);
  for (size_t i = 0; i < width; ++i) zip[at + offset + i] = static_cast<char>(value >> (8 * i));
}

// Every entry read, located and decoded: "name=data" lines, or "name: reason".
std::string read_archive(const std::string& zip) {
  MemoryFile f(zip);
  ZipReader r(f.fd());
  std::string out;
  ZipEntry e;
  while (r.next(e)) {
    try {
      Located at = r.locate(e);
      auto s = r.open(e, at);
      out += e.name + "=" + read_all(*s) + "\n";
    } catch (const std::exception& ex) {
      out += e.name + ": " + ex.what() + "\n";
    }
  }
  return out;
}

TEST(ZipReader, SoundLayoutsReadBackWhole) {
  std::vector<TestEntry> two = {{"A.TXT", "alpha", false}, {"B.TXT", std::string(5000, 'b'), true}};
  struct Case {
    const char* label;
    TestLayout layout;
  } cases[6];
  cases[0].label = "plain";
  cases[1].label = "a comment";
  cases[1].layout.comment = "the archive's comment";
  cases[2].label = "bytes before the archive";
  cases[2].layout.prefix = std::string(300, 'M');
  cases[3].label = "zip64 end records";
  cases[3].layout.zip64_end = true;
  cases[4].label = "zip64 end records after a prefix";
  cases[4].layout.prefix = "MZ";
  cases[4].layout.zip64_end = true;
  cases[5].label = "directory in reverse order";
  cases[5].layout.reverse_directory = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string zip = write_zip(two, c.layout);
    std::string got = read_archive(zip);
    if (c.layout.reverse_directory) {
      EXPECT_EQ(got, "B.TXT=" + two[1].data + "\nA.TXT=alpha\n");
    } else {
      EXPECT_EQ(got, "A.TXT=alpha\nB.TXT=" + two[1].data + "\n");
    }
    MemoryFile f(zip);
    ZipReader r(f.fd());
    ZipEntry e;
    while (r.next(e)) r.locate(e);
    std::vector<ByteRange> gaps = r.unlisted();
    if (c.layout.prefix.empty()) {
      EXPECT_TRUE(gaps.empty());
    } else {
      ASSERT_EQ(gaps.size(), 1u);
      EXPECT_EQ(gaps[0].begin, 0u);
      EXPECT_EQ(gaps[0].end, c.layout.prefix.size());
    }
  }
}

TEST(ZipReader, ArchivesItCannotOpen) {
  std::string one = write_zip({{"A", "a", false}});
  std::string split = one;
  patch(split, kEndSig, 4, 1, 2);
  std::string cd_outside = one;
  patch(cd_outside, kEndSig, 16, 0x7ffffff0, 4);
  std::string cd_too_big = one;
  patch(cd_too_big, kEndSig, 12, 0xfffffff0, 4);
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "an empty file"},
      {"text", std::string(100, 't'), "no ZIP end record"},
      {"a split archive's part", split, "a part of a split archive"},
      {"the directory elsewhere", cd_outside, "no central directory where the end record says"},
      {"the directory larger than the file", cd_too_big, "larger than the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryFile f(c.bytes);
    try {
      ZipReader r(f.fd());
      ADD_FAILURE() << "opened";
    } catch (const BadArchive& bad) {
      EXPECT_NE(std::string(bad.what()).find(c.reason), std::string::npos) << bad.what();
    }
  }
}

TEST(ZipReader, EntriesThatLieAreRefusedAndTheRestRead) {
  std::vector<TestEntry> three = {
      {"A", "first", false}, {"B", "second", false}, {"C", "third", false}};
  std::string offset_past_end = write_zip(three);
  patch(offset_past_end, kCentralSig, 42, 0xfffffff0, 4, 1);
  std::string size_past_end = write_zip(three);
  patch(size_past_end, kCentralSig, 20, 0x7ffffff0, 4, 1);
  std::string into_directory = write_zip(three);
  patch(into_directory, kCentralSig, 20, 60, 4, 2);  // C's data runs into the directory
  std::string bad_crc = write_zip({{"A", "first", false}, {"B", "second", false, 0, 0, 20, true}});
  std::string cut = write_zip({{"A", "first", false}, {"B", std::string(4000, 'z'), true}});
  patch(cut, kCentralSig, 20, 5, 4, 1);  // B's deflated data said to be 5 bytes
  TestLayout alias;
  alias.aliases = {{"SAME", 0}};
  struct Case {
    const char* label;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"a local header past the end", offset_past_end,
       "A=first\nB: its local header is missing\nC=third\n"},
      {"data past the end", size_past_end,
       "A=first\nB: its data lies outside the archive\nC=third\n"},
      {"data into the directory", into_directory,
       "A=first\nB=second\nC: its data overlaps another entry's or the directory\n"},
      {"two names for one header", write_zip(three, alias),
       "A=first\nB=second\nC=third\nSAME: its data overlaps another entry's or the directory\n"},
      {"a CRC that does not match", bad_crc, "A=first\nB: CRC error\n"},
      {"deflated data cut short", cut, "A=first\nB: deflated data ends early\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_archive(c.bytes), c.want);
  }
}

TEST(ZipReader, OverflowingZip64FieldsAreRefused) {
  // A zip64 extra field whose offset and size add past 64 bits.
  std::string zip = write_zip({{"A", "data", false}});
  std::string extra;
  testing::put16(extra, 1);
  testing::put16(extra, 16);
  testing::put64(extra, 0xfffffffffffffff0ull);  // packed size
  testing::put64(extra, 0);                      // local header offset
  size_t cd = zip.find("PK\x01\x02");
  patch(zip, kCentralSig, 20, 0xffffffff, 4);
  patch(zip, kCentralSig, 42, 0xffffffff, 4);
  patch(zip, kCentralSig, 30, extra.size(), 2);
  zip.insert(cd + 46 + 1, extra);
  patch(zip, kEndSig, 12, 46 + 1 + extra.size(), 4);
  EXPECT_EQ(read_archive(zip), "A: its data lies outside the archive\n");
}

TEST(ZipReader, OutOfOrderEntriesAreMergedAndGapsFound) {
  // Many entries listed in reverse, with one local entry left out of the directory: every listed
  // one is located, and the one left out is the only unlisted range, where find_local finds it.
  std::vector<TestEntry> many;
  for (int i = 0; i < 9000; ++i) many.push_back({"E" + std::to_string(i), "x", false});
  TestLayout layout;
  layout.reverse_directory = true;
  layout.omit = {4321};
  std::string zip = write_zip(many, layout);
  MemoryFile f(zip);
  ZipReader r(f.fd());
  ZipEntry e;
  int n = 0;
  while (r.next(e)) {
    r.locate(e);
    ++n;
  }
  EXPECT_EQ(n, 8999);
  std::vector<ByteRange> gaps = r.unlisted();
  ASSERT_EQ(gaps.size(), 1u);
  std::optional<ZipEntry> found = r.find_local(gaps[0], gaps[0].begin);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "E4321");
  EXPECT_FALSE(found->listed);
  Located at = r.locate(*found);
  EXPECT_EQ(at.end, gaps[0].end);
  EXPECT_EQ(read_all(*r.open(*found, at)), "x");
}

TEST(ZipReader, EntryTypesFromNamesAndAttributes) {
  struct Case {
    std::string name;
    uint16_t made_by;
    uint32_t attr;
    EntryType type;
  } cases[] = {
      {"file", 20, 0, EntryType::kFile},
      {"dir/", 20, 0, EntryType::kDirectory},
      {"dir\\", 20, 0, EntryType::kDirectory},
      {"DOSDIR", 20, 0x10, EntryType::kDirectory},
      {"link", 3 << 8, 0120777u << 16, EntryType::kSymlink},
      {"fifo", 3 << 8, 0010644u << 16, EntryType::kSpecial},
      {"dev", 19 << 8, 0020644u << 16, EntryType::kSpecial},
      {"unixfile", 3 << 8, 0100644u << 16 | 0x10, EntryType::kFile},
      {"ntfs", 10 << 8, 0120777u << 16, EntryType::kFile},  // no Unix mode on that host
  };
  for (const Case& c : cases) {
    ZipEntry e;
    e.name = c.name;
    e.made_by = c.made_by;
    e.external_attr = c.attr;
    EXPECT_EQ(e.type(), c.type) << c.name;
  }
}

// The fuzz target's body over its seeds (the archives scripts/fuzz_seeds.py writes), their
// mutations and random recipes, so that every build runs it.
TEST(ZipReaderFuzz, SeedsMutationsAndRecipes) {
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("/tools/"));
  std::string dir = ::testing::TempDir() + "/zip_reader_seeds";
  std::string cmd = "python3 " + root + "/scripts/fuzz_seeds.py " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fuzzing::ZipReaderFuzzer fuzzer;
  std::mt19937 rng(2024);
  auto holds = [&](const std::string& input) {
    auto error = fuzzer.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    EXPECT_FALSE(error) << *error
                        << "\ninput: " << ::archex::fuzzing::printable_bytes(input.substr(0, 300));
  };
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string seed = bytes.str();
    SCOPED_TRACE(entry.path().filename().string());
    ++seeds;
    holds(seed);
    for (int i = 0; i < 30; ++i) {
      std::string m = seed;
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
        m[1 + rng() % (m.size() - 1)] = static_cast<char>(rng());
      holds(m);
    }
  }
  EXPECT_GE(seeds, 5);
  for (int i = 0; i < 200; ++i) {
    std::string recipe(1 + rng() % 40, '\0');
    for (char& c : recipe) c = static_cast<char>(rng());
    if (recipe[0] == 'P') recipe[0] = 'Q';
    holds(recipe);
  }
}

}  // namespace
}  // namespace archex::zipcodec
