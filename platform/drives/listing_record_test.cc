#include "platform/drives/listing_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

using archex::testing::read_host_file;
using archex::testing::TempDir;

TEST(ListingRecord, ALeftoverIsTakenOnlyAsTheRunLeftIt) {
  TempDir root;
  ListingRecord record(root.path());
  std::string listing = root.write("DL.TXT", " Volume in drive C\r\n");
  std::optional<FileIdentity> id = own_file_identity(listing);
  ASSERT_TRUE(id);
  ASSERT_TRUE(record.write(*id));
  EXPECT_EQ(record.read(), id);
  struct stat st {};
  ASSERT_EQ(::stat(record.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Changed since in any way the record knows: the user's now.
  const std::function<void()> changes[] = {
      [&] { root.write("DL.TXT", " Volume in drive C\r\nmine\r\n"); },  // its size
      [&] {                                                             // its time
        struct timespec later[2] = {{0, UTIME_OMIT}, {id->modified_s + 1, id->modified_ns}};
        ::utimensat(AT_FDCWD, listing.c_str(), later, 0);
      },
      [&] { ::chmod(listing.c_str(), 0400); },                        // its mode
      [&] { ::link(listing.c_str(), (root / "KEEP.TXT").c_str()); },  // a second name
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    root.write("DL.TXT", " Volume in drive C\r\n");
    ::chmod(listing.c_str(), 0644);
    ::unlink((root / "KEEP.TXT").c_str());
    id = own_file_identity(listing);
    ASSERT_TRUE(record.write(*id));
    changes[i]();
    EXPECT_FALSE(record.take_leftover(listing));
    EXPECT_TRUE(read_host_file(listing));
  }

  // As the run left it: the file and its record go.
  ::unlink((root / "KEEP.TXT").c_str());
  root.write("DL.TXT", " Volume in drive C\r\n");
  ASSERT_TRUE(record.write(*own_file_identity(listing)));
  EXPECT_TRUE(record.take_leftover(listing));
  EXPECT_FALSE(read_host_file(listing));
  EXPECT_FALSE(read_host_file(record.path()));
  EXPECT_FALSE(record.take_leftover(listing));  // nothing left to take
}

TEST(ListingRecord, WhatCannotBeTrustedIsNoRecordAndStaysAsItIs) {
  TempDir root;
  std::string listing = root.write("DL.TXT", "list\r\n");
  FileIdentity id = *own_file_identity(listing);
  // A record as a run writes it, kept aside to be put in place in the cases' ways.
  TempDir aside;
  ListingRecord good(aside.path());
  ASSERT_TRUE(good.write(id));
  std::string text = *read_host_file(good.path());
  const std::string at = root / std::string(ListingRecord::kName);

  struct Case {
    const char* label;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a link to a record", [&] { ::symlink(good.path().c_str(), at.c_str()); }},
      {"others may write it", [&] { root.write(std::string(ListingRecord::kName), text); }},
      {"a second name",
       [&] {
         root.write(std::string(ListingRecord::kName), text);
         ::chmod(at.c_str(), 0600);
         ::link(at.c_str(), (root / "OTHER").c_str());
       }},
      {"a file of the user's",
       [&] {
         root.write(std::string(ListingRecord::kName), "my notes\n");
         ::chmod(at.c_str(), 0600);
       }},
      {"a directory", [&] { ::mkdir(at.c_str(), 0700); }},
      {"another user's",
       [&] {
         root.write(std::string(ListingRecord::kName), text);
         ::chmod(at.c_str(), 0600);
         if (::geteuid() == 0) ::chown(at.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "another user's" && ::geteuid() != 0) continue;  // needs root
    ::unlink(at.c_str());
    ::rmdir(at.c_str());
    ::unlink((root / "OTHER").c_str());
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(at.c_str(), &before), 0);
    std::optional<std::string> bytes = read_host_file(at);
    ListingRecord record(root.path());
    EXPECT_FALSE(record.read());
    EXPECT_FALSE(record.take_leftover(listing));
    EXPECT_TRUE(read_host_file(listing));
    EXPECT_FALSE(record.write(id));
    record.remove();
    struct stat after {};
    ASSERT_EQ(::lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_host_file(at), bytes);
  }
}

TEST(ListingRecord, WhatARunLeftWhileWritingOneIsOursToWriteAndRemove) {
  TempDir root;
  std::string listing = root.write("DL.TXT", "list\r\n");
  FileIdentity id = *own_file_identity(listing);
  ListingRecord record(root.path());
  ASSERT_TRUE(record.write(id));
  const std::string whole = *read_host_file(record.path());
  for (const std::string& left : {std::string(), whole.substr(0, 10), whole + "trailing"}) {
    SCOPED_TRACE(left);
    ::unlink(record.path().c_str());
    root.write(std::string(ListingRecord::kName), left);
    ::chmod(record.path().c_str(), 0600);
    EXPECT_FALSE(record.read());
    EXPECT_TRUE(record.write(id));
    EXPECT_EQ(read_host_file(record.path()), whole);
    ::truncate(record.path().c_str(), static_cast<off_t>(left.size()));
    record.remove();
    EXPECT_FALSE(read_host_file(record.path()));
  }
}

TEST(ListingRecord, OnlyAPlainFileOfOursWithOneNameHasAnIdentity) {
  TempDir root;
  std::string file = root.write("DL.TXT", "x");
  EXPECT_TRUE(own_file_identity(file));
  ::symlink(file.c_str(), (root / "LINK").c_str());
  EXPECT_FALSE(own_file_identity(root / "LINK"));
  EXPECT_FALSE(own_file_identity(root / "NONE"));
  EXPECT_FALSE(own_file_identity(root.mkdir("DIR")));
  if (::geteuid() == 0) {
    ::chown(file.c_str(), 65534, 65534);
    EXPECT_FALSE(own_file_identity(file));
  }
}

}  // namespace
}  // namespace archex::platform
