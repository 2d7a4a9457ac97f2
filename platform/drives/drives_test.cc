/*
 * Runs a Drives object against real folder trees in a temporary directory and compares its answers
 * with what is on the host. One group of tests builds the drives from environment settings and
 * sends them back out to a child. The next maps DOS names to host names and back, then changes and
 * makes directories over one tree of awkward names. The last makes directories while other entries
 * appear and vanish, and checks the result against a second Drives with no earlier readings.
 * Expected failures pass through refusal(), which turns a thrown condition into a comparable
 * value.
 */
#include "platform/drives/drives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process/locations.h"
#include "platform/testing/host_testing.h"

namespace archex::platform {
namespace {

using archex::testing::ScopedEnv;
using archex::testing::TempDir;

// The condition a call refuses with, or nullopt when it succeeds.
template <typename F>
std::optional<DosCondition> refusal(F&& f) {
  try {
    // Only DosFailure is turned into a value; an exception of an unrelated type leaves this helper
    // and fails the test that called it.
    f();
  } catch (const DosFailure& e) {
    return e.condition();
  }
  return std::nullopt;
}

// Used in assertion messages, where an empty optional has to read as something.
std::string name_of(std::optional<DosCondition> c) {
  return c ? condition_name(*c) : "success";
}

// ---------------------------------------------------------------------------------------------
// The drive table

class DriveTableTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // nullopt stands for no setting, so a test sees the drive settings only if it makes them itself,
  // with a further ScopedEnv or setenv in its body.
  ScopedEnv drives_{"ARCHEX_DRIVES", std::nullopt};
  ScopedEnv state_{"ARCHEX_DOS_STATE", std::nullopt};
  ScopedEnv zdrive_{"ARCHEX_ZDRIVE", std::nullopt};
};

// With no table the start directory is itself the root of C:, which is why the current directory
// reads as "\" and not as a path below it. Z: comes from the second argument.
TEST_F(DriveTableTest, WithoutTableCIsTheStartDirectory) {
  std::string start = tmp_.mkdir("start");
  std::string z = tmp_.mkdir("zdrive");
  Drives d = Drives::from_environment(start, z);
  EXPECT_EQ(d.current_drive(), 'C');
  EXPECT_EQ(d.current_dir_text('C'), "\\");
  EXPECT_EQ(d.host_root('C'), start);
  EXPECT_EQ(d.host_root('Z'), z);
  EXPECT_FALSE(d.has_drive('D'));
  EXPECT_EQ(d.current_host_dir(), start);
}

TEST_F(DriveTableTest, TableLettersAnyCaseAndCurrentDriveHoldsTheStartDirectory) {
  std::string c = tmp_.mkdir("c");
  std::string d_root = tmp_.mkdir("d");
  // Below the root of D: this is zips/Long Name. The space cannot stay in a DOS name, so the
  // second part becomes its first six letters and a number, LONGNA~1, while zips only changes
  // case.
  std::string start = tmp_.mkdir("d/zips/Long Name");
  // A small drive letter and the empty entries left by the closing ";;" are both accepted, as long
  // as some entry names a drive.
  ScopedEnv table("ARCHEX_DRIVES", "c=" + c + ";D=" + d_root + ";;");
  Drives d = Drives::from_environment(start, "");
  EXPECT_TRUE(d.has_drive('C'));
  EXPECT_TRUE(d.has_drive('d'));
  EXPECT_FALSE(d.has_drive('Q'));
  // An empty second argument and no Z entry in the table leave the drive out altogether.
  EXPECT_FALSE(d.has_drive('Z'));
  EXPECT_EQ(d.current_drive(), 'D');
  EXPECT_EQ(d.current_dir_text('D'), "\\ZIPS\\LONGNA~1");
  EXPECT_EQ(d.current_dir_text('C'), "\\");
  EXPECT_EQ(d.current_host_dir(), start);
}

// A table the program cannot use is refused whole, naming the entry at fault: a drive is never
// other than what the user named, and drive Z: never becomes the current drive by default.
TEST_F(DriveTableTest, UnusableTablesAreRefusedNamingTheEntry) {
  std::string c = tmp_.mkdir("c");
  std::string z = tmp_.mkdir("z");
  // The entry named is the piece between semicolons that fails: "C=<c>;D:/tmp" is reported as
  // "D:/tmp". A letter given twice, in whichever case, is reported at its second use. With ";;"
  // there is no entry to name, so the whole text is given. A table with Z: alone is refused
  // because it leaves no drive to start on.
  const struct {
    std::string table;
    std::string entry;  // what the message names
  } cases[] = {
      {"garbage", "garbage"},
      {"C:/tmp", "C:/tmp"},
      {"C=" + c + ";D:/tmp", "D:/tmp"},
      {"C=" + c + ";c=" + z, "c=" + z},
      {"C=", "C="},
      {"1=" + c, "1=" + c},
      {";;", ";;"},
      {"Z=" + z, "Z=" + z},
  };
  for (const auto& k : cases) {
    ScopedEnv table("ARCHEX_DRIVES", k.table);
    try {
      Drives::from_environment(tmp_.path(), z);
      // Reached only when nothing was thrown, so a table that is accepted counts as a failure.
      ADD_FAILURE() << k.table << " was taken";
    } catch (const DriveSettingFailure& f) {
      EXPECT_EQ(std::string(f.what()), "Invalid drive setting (ARCHEX_DRIVES): " + k.entry)
          << k.table;
    }
  }
}

// A start directory that no longer exists (empty start_dir) is refused wherever the table would
// take a folder from it; a table of absolute paths starts at C:\.
TEST_F(DriveTableTest, GoneStartDirectoryIsNeverAnotherFolder) {
  std::string c = tmp_.mkdir("c");
  // Without a table C: would be the start directory itself, so an empty one leaves nothing to
  // build on.
  EXPECT_EQ(refusal([] { Drives::from_environment("", ""); }), DosCondition::kPathNotFound);
  {
    ScopedEnv table("ARCHEX_DRIVES", "C=relative");
    EXPECT_EQ(refusal([] { Drives::from_environment("", ""); }), DosCondition::kPathNotFound);
  }
  ScopedEnv table("ARCHEX_DRIVES", "C=" + c);
  Drives d = Drives::from_environment("", "");
  EXPECT_EQ(d.current_drive(), 'C');
  EXPECT_EQ(d.current_host_dir(), c);
}

TEST_F(DriveTableTest, DeepestRootWinsAndOutsideStartsAtC) {
  std::string outer = tmp_.mkdir("outer");
  std::string inner = tmp_.mkdir("outer/inner");
  std::string start = tmp_.mkdir("outer/inner/here");
  {
    // The start directory lies below both roots. E: has the deeper one, so it becomes current, and
    // only the part below that root, here, shows in its directory text.
    ScopedEnv table("ARCHEX_DRIVES", "C=" + outer + ";E=" + inner);
    Drives d = Drives::from_environment(start, "");
    EXPECT_EQ(d.current_drive(), 'E');
    EXPECT_EQ(d.current_dir_text('E'), "\\HERE");
  }
  {
    // This time the start directory contains both roots and lies below neither, so the depth of a
    // root plays no part and the program starts at C:\.
    ScopedEnv table("ARCHEX_DRIVES", "C=" + inner + "/here;E=" + inner);
    Drives d = Drives::from_environment(tmp_.path(), "");
    EXPECT_EQ(d.current_drive(), 'C');
    EXPECT_EQ(d.current_dir_text('C'), "\\");
  }
}

TEST_F(DriveTableTest, ZdriveSettingOverrides) {
  std::string z1 = tmp_.mkdir("z1");
  std::string z2 = tmp_.mkdir("z2");
  std::string z3 = tmp_.mkdir("z3");
  EXPECT_EQ(Drives::from_environment(tmp_.path(), z1).host_root('Z'), z1);
  ScopedEnv table("ARCHEX_DRIVES", "C=" + tmp_.path() + ";Z=" + z2);
  EXPECT_EQ(Drives::from_environment(tmp_.path(), z1).host_root('Z'), z2);
  // All three sources are now present at once: the argument z1, the Z entry z2 in the table and
  // this setting. Each check in this test adds a stronger source over the ones before it, which
  // stay in place.
  ScopedEnv setting("ARCHEX_ZDRIVE", z3);
  EXPECT_EQ(Drives::from_environment(tmp_.path(), z1).host_root('Z'), z3);
}

TEST_F(DriveTableTest, ChildProgramGetsTableAndState) {
  std::string c = tmp_.mkdir("c/temp/sub");
  std::string e = tmp_.mkdir("e/zips");
  std::string z = tmp_.mkdir("z");
  Drives parent;
  parent.add_drive('C', tmp_ / "c");
  parent.add_drive('E', tmp_ / "e");
  parent.add_drive('Z', z);
  // This path has no drive letter and goes to C:, the current drive until set_current_drive below.
  // The next one moves E: while C: is still current.
  parent.change_dir("\\temp\\sub");
  parent.change_dir("E:zips");
  parent.set_current_drive('E');

  std::vector<std::string> vars = parent.to_environment();
  ASSERT_EQ(vars.size(), 2u);
  // The state holds the current drive first and then the full current directory of each drive in
  // DOS form. A drive that was never moved, such as Z:, appears with its root.
  EXPECT_EQ(vars[1], "ARCHEX_DOS_STATE=E;C:\\TEMP\\SUB;E:\\ZIPS;Z:\\");
  for (const std::string& v : vars) {
    // The split is at the first '=' because the table's value holds more of them, one for each
    // drive.
    size_t eq = v.find('=');
    setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
  }
  // The start directory and the Z: argument given here match nothing in the parent, so the values
  // checked below can only have come from the two variables.
  Drives child = Drives::from_environment("/", "");
  EXPECT_EQ(child.host_root('C'), tmp_ / "c");
  EXPECT_EQ(child.host_root('Z'), z);
  EXPECT_EQ(child.current_drive(), 'E');
  EXPECT_EQ(child.current_dir_text('C'), "\\TEMP\\SUB");
  EXPECT_EQ(child.current_dir_text('E'), "\\ZIPS");
  EXPECT_EQ(child.current_host_dir(), e);
}

TEST(Locations, FindZdrive) {
  TempDir tmp;
  tmp.mkdir("build/zdrive");
  tmp.mkdir("prefix/bin");
  tmp.mkdir("prefix/lib/archex/zdrive");
  tmp.mkdir("bare");
  // No file called archex is created in these folders; the search works from the path text and the
  // folders around it. It finds zdrive beside the program, or in lib/archex next to the program's
  // bin folder, and gives an empty string otherwise.
  EXPECT_EQ(find_zdrive(tmp / "build/archex"), tmp / "build/zdrive");
  EXPECT_EQ(find_zdrive(tmp / "prefix/bin/archex"), tmp / "prefix/lib/archex/zdrive");
  EXPECT_EQ(find_zdrive(tmp / "bare/archex"), "");
  EXPECT_FALSE(executable_path().empty());
  EXPECT_EQ(executable_folder(), executable_path().substr(0, executable_path().rfind('/')));
}

// ---------------------------------------------------------------------------------------------
// Names

// Drive C: over a tree of awkward host names, drive D: over a second tree.
class NamesTest : public ::testing::Test {
 protected:
  NamesTest() {
    tmp_.mkdir("c/TEMP/SUB");
    tmp_.mkdir("c/temp2");
    tmp_.mkdir("c/Long Directory Name");
    tmp_.mkdir("c/.hidden");
    // These two names differ only in case and so want the same DOS name. Capitals sort first, so
    // FOO.ZIP keeps the plain name and foo.zip is known as FOO~1.ZIP throughout these tests.
    tmp_.write("c/foo.zip", "lower");
    tmp_.write("c/FOO.ZIP", "upper");
    tmp_.write("c/archive.tar.gz", "");
    tmp_.write("c/TEMP/DL.TXT", "");
    // A sibling of c, so a link to it from inside c leads out of the root of C: but still to
    // something that exists.
    tmp_.mkdir("outside");
    tmp_.write("outside/SECRET.TXT", "");
    symlink((tmp_ / "outside").c_str(), (tmp_ / "c/LINKOUT").c_str());
    symlink((tmp_ / "outside/SECRET.TXT").c_str(), (tmp_ / "c/FILEOUT").c_str());
    // The target is relative and resolves to c/TEMP, so this link stays inside the drive and may
    // be followed, unlike the two before it.
    symlink("TEMP", (tmp_ / "c/LINKIN").c_str());
    symlink("nowhere", (tmp_ / "c/DANGLING").c_str());
    tmp_.mkdir("d/ZIPS");
    drives_.add_drive('C', tmp_ / "c");
    drives_.add_drive('D', tmp_ / "d");
  }

  TempDir tmp_;
  Drives drives_;
};

TEST_F(NamesTest, Absolute) {
  drives_.change_dir("\\TEMP");
  drives_.change_dir("D:\\ZIPS");
  // The path is resolved as text against the current directories C:\TEMP and D:\ZIPS. Components
  // that do not exist, such as a, b and x, are kept in the case given. An empty path gives the
  // current directory itself.
  struct Case {
    const char* path;
    std::string text;
  } cases[] = {
      {"\\", "C:\\"},
      {"SUB", "C:\\TEMP\\SUB"},
      {"sub\\..\\x", "C:\\TEMP\\x"},
      {"/a//b/./c/", "C:\\a\\b\\c"},
      {"D:FOO", "D:\\ZIPS\\FOO"},
      {"d:\\FOO", "D:\\FOO"},
      {"..", "C:\\"},
      {"", "C:\\TEMP"},
  };
  for (const auto& c : cases) EXPECT_EQ(drives_.absolute(c.path).text(), c.text) << c.path;
  // Climbing above the root is refused and not cut short at the root.
  EXPECT_EQ(refusal([&] { drives_.absolute("\\.."); }), DosCondition::kPathNotFound);
  EXPECT_EQ(refusal([&] { drives_.absolute("Q:\\"); }), DosCondition::kPathNotFound);
}

TEST_F(NamesTest, Locate) {
  // An entry that exists is found whatever the case of the path. If only the last component is
  // missing, the result is the name that would be created: upper case, cut to eight and three
  // characters, so LongFileName.text gives LONGFILE.TEX. A missing component further up is
  // refused.
  struct Case {
    const char* path;
    std::optional<std::string> host;  // below the drive's host root; nullopt: refused
    bool exists;
    std::string dos;  // the DOS names of the components
  } cases[] = {
      {"\\temp\\sub", "TEMP/SUB", true, "TEMP\\SUB"},
      {"\\Temp\\dl.txt", "TEMP/DL.TXT", true, "TEMP\\DL.TXT"},
      {"\\temp2", "temp2", true, "TEMP2"},
      {"\\TEMP2", "temp2", true, "TEMP2"},
      {"\\foo.zip", "foo.zip", true, "FOO~1.ZIP"},  // exact host name first
      {"\\Foo.Zip", "FOO.ZIP", true, "FOO.ZIP"},
      {"\\FOO~1.ZIP", "foo.zip", true, "FOO~1.ZIP"},
      {"\\archiv~1.gz", "archive.tar.gz", true, "ARCHIV~1.GZ"},
      {"\\LONGDI~1", "Long Directory Name", true, "LONGDI~1"},
      {"\\Long Directory Name", "Long Directory Name", true, "LONGDI~1"},
      {"\\linkin\\dl.txt", "LINKIN/DL.TXT", true, "LINKIN\\DL.TXT"},
      {"\\new.txt", "NEW.TXT", false, "NEW.TXT"},
      {"\\temp\\LongFileName.text", "TEMP/LONGFILE.TEX", false, "TEMP\\LONGFILE.TEX"},
      {"\\missing\\new.txt", std::nullopt, false, ""},
      {"\\foo.zip\\x", std::nullopt, false, ""},  // a file on the way
      {"\\.hidden\\x", std::nullopt, false, ""},
      {"\\linkout", std::nullopt, false, ""},
      {"\\linkout\\SECRET.TXT", std::nullopt, false, ""},
      {"\\linkout\\NEW.TXT", std::nullopt, false, ""},
      {"\\fileout", std::nullopt, false, ""},
      {"\\dangling", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    // Declared outside the lambda so that the location outlives the call and can be checked
    // afterwards.
    HostLocation loc;
    auto r = refusal([&] { loc = drives_.locate(drives_.absolute(c.path)); });
    if (!c.host) {
      EXPECT_EQ(r, DosCondition::kPathNotFound) << c.path;
      continue;
    }
    // A fatal check, since the location is not filled in when the call was refused.
    ASSERT_EQ(r, std::nullopt) << c.path << ": " << name_of(r);
    EXPECT_EQ(loc.host_path, tmp_ / "c/" + *c.host) << c.path;
    EXPECT_EQ(loc.exists, c.exists) << c.path;
    std::string dos;
    for (const auto& s : loc.dos_components) dos += (dos.empty() ? "" : "\\") + s;
    EXPECT_EQ(dos, c.dos) << c.path;
  }
  // The root of a drive, and a leaf DOS cannot name.
  HostLocation root = drives_.locate(drives_.absolute("D:\\"));
  EXPECT_TRUE(root.exists && root.is_dir);
  EXPECT_EQ(root.host_path, tmp_ / "d");
  // The leaf is not refused here: an empty create_name marks it as one that cannot be created, and
  // make_dir of the same path is refused in MakeDirRefusalsCreateNothing.
  EXPECT_EQ(drives_.locate(drives_.absolute("\\a+b")).create_name, "");
}

// A name with no exact host entry is matched from the directory's names alone: its upper-case
// form belongs to the first host name of that form in sorted order, an alias to the name the
// listing gives it, and a shortened form of a long name finds nothing.
TEST_F(NamesTest, MissingNamesFollowTheCaseAndAliasRules) {
  tmp_.mkdir("c/CASE");
  for (const char* n : {"Foo.txt", "foo.txt", "bar.TXT", "longname.text", "Baz.txt", "BAZ.TXT"})
    tmp_.write(std::string("c/CASE/") + n, n);
  // In byte order the directory reads BAZ.TXT, Baz.txt, Foo.txt, bar.TXT, foo.txt, longname.text.
  // So FOO.TXT belongs to Foo.txt, and foo.txt is left with FOO~1.TXT. Nothing owns FOO~2.TXT,
  // which is therefore a free name. LONGNAME.TEX is free too, because longname.text answers only
  // to its alias.
  struct Case {
    const char* path;
    std::string host;  // below C:\CASE
    bool exists;
    std::string dos;
  } cases[] = {
      {"FOO.TXT", "Foo.txt", true, "FOO.TXT"},
      {"foo~1.txt", "foo.txt", true, "FOO~1.TXT"},
      {"Bar.txt", "bar.TXT", true, "BAR.TXT"},
      {"baz.txt", "BAZ.TXT", true, "BAZ.TXT"},
      {"BAZ~1.TXT", "Baz.txt", true, "BAZ~1.TXT"},
      {"LONGNA~1.TEX", "longname.text", true, "LONGNA~1.TEX"},
      {"LONGNAME.TEX", "LONGNAME.TEX", false, "LONGNAME.TEX"},
      {"NEW.TXT", "NEW.TXT", false, "NEW.TXT"},
      {"FOO~2.TXT", "FOO~2.TXT", false, "FOO~2.TXT"},
  };
  for (const auto& c : cases) {
    HostLocation loc = drives_.locate(drives_.absolute(std::string("\\CASE\\") + c.path));
    EXPECT_EQ(loc.host_path, tmp_ / "c/CASE/" + c.host) << c.path;
    EXPECT_EQ(loc.exists, c.exists) << c.path;
    EXPECT_EQ(loc.dos_components.back(), c.dos) << c.path;
  }
}

// Host names in UTF-8 are seen, found and created in the code page (\xc4 is 8E, \xd6 is 99); a
// host name that is not UTF-8 is seen and found under its alias only.
TEST_F(NamesTest, CodePageNamesBothWays) {
  tmp_.mkdir("c/CP");
  for (const char* n :
       {"\xC3\x84RGER.ZIP", "\xC3\xA4rger.txt", "\x8E.TXT", "\xC3\xA9t\xC3\xA9 long.zip"})
    tmp_.write(std::string("c/CP/") + n, n);
  std::vector<std::string> seen;
  for (const DosEntry& e : drives_.list(tmp_ / "c/CP")) seen.push_back(e.dos_name);
  // The order follows the host bytes, and 8E sorts before C3. The byte that is not UTF-8 shows as
  // "_" in an alias. The small letter 84 keeps its case while the plain letters beside it are
  // raised. The last alias counts six characters of the code page, not six bytes of UTF-8.
  EXPECT_EQ(seen, (std::vector<std::string>{"_~1.TXT", "\x8ERGER.ZIP", "\x84RGER.TXT",
                                            "\x82T\x82LON~1.ZIP"}));
  struct Case {
    const char* path;
    std::string host;  // below C:\CP
    bool exists;
  } cases[] = {
      {"\x8ERGER.ZIP", "\xC3\x84RGER.ZIP", true},
      {"\x8Erger.zip", "\xC3\x84RGER.ZIP", true},
      {"\x84RGER.TXT", "\xC3\xA4rger.txt", true},
      {"\x82T\x82LON~1.ZIP", "\xC3\xA9t\xC3\xA9 long.zip", true},
      {"_~1.TXT", "\x8E.TXT", true},
      {"\x8E.TXT", "\xC3\x84.TXT", false},  // the not-UTF-8 name is not this one
      {"\x99L", "\xC3\x96L", false},
  };
  for (const auto& c : cases) {
    HostLocation loc = drives_.locate(drives_.absolute(std::string("\\CP\\") + c.path));
    EXPECT_EQ(loc.host_path, tmp_ / "c/CP/" + c.host) << c.path;
    EXPECT_EQ(loc.exists, c.exists) << c.path;
  }
  // The plain letter l is raised to L on the way, and the name is written to the host in UTF-8,
  // which the stat below checks without going through Drives.
  drives_.make_dir("\\CP\\\x99l");
  struct stat st;
  EXPECT_EQ(stat((tmp_ / "c/CP/\xC3\x96L").c_str(), &st), 0);
  drives_.change_dir("\\CP\\\x99L");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\CP\\\x99L");
  EXPECT_EQ(drives_.current_host_dir(), tmp_ / "c/CP/\xC3\x96L");
}

TEST_F(NamesTest, ListShowsAliasesInSortedOrder) {
  // A directory ends in "/", a plain file in its size; a dangling link is neither.
  std::vector<std::string> seen;
  // Links are described by what they lead to: FILEOUT has size 0 because SECRET.TXT is empty,
  // where the link's own size would be the length of its target path. LINKOUT is listed as a
  // directory although locate refuses to enter it.
  for (const DosEntry& e : drives_.list(tmp_ / "c"))
    seen.push_back(e.host_name + "=" + e.dos_name + (e.is_dir ? "/" : "") +
                   (e.is_file ? " " + std::to_string(e.size) : ""));
  // The entry .hidden is still listed, but with an empty DOS name, so callers have to skip it. For
  // archive.tar.gz only the part after the last dot counts as the extension.
  std::vector<std::string> expected = {
      ".hidden=/",
      "DANGLING=DANGLING",
      "FILEOUT=FILEOUT 0",
      "FOO.ZIP=FOO.ZIP 5",
      "LINKIN=LINKIN/",
      "LINKOUT=LINKOUT/",
      "Long Directory Name=LONGDI~1/",
      "TEMP=TEMP/",
      "archive.tar.gz=ARCHIV~1.GZ 0",
      "foo.zip=FOO~1.ZIP 5",
      "temp2=TEMP2/",
  };
  EXPECT_EQ(seen, expected);
}

// ---------------------------------------------------------------------------------------------
// change_dir and make_dir

TEST_F(NamesTest, ChangeDirIsPerDriveAndKeepsTheCurrentDrive) {
  drives_.change_dir("temp");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\TEMP");
  drives_.change_dir("sub");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\TEMP\\SUB");
  drives_.change_dir("D:\\zips");
  EXPECT_EQ(drives_.current_drive(), 'C');
  EXPECT_EQ(drives_.current_dir_text('D'), "\\ZIPS");
  // A drive letter without a backslash starts from that drive's own directory, \ZIPS here, so ".."
  // reaches the root of D: and leaves C: alone.
  drives_.change_dir("D:..");
  EXPECT_EQ(drives_.current_dir_text('D'), "\\");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\TEMP\\SUB");
  // Two steps up from \TEMP\SUB reach the root first. The directory is entered by its long host
  // name but remembered under its alias.
  drives_.change_dir("..\\..\\Long Directory Name");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\LONGDI~1");
  EXPECT_EQ(drives_.current_host_dir(), tmp_ / "c/Long Directory Name");
  drives_.change_dir("\\");
  EXPECT_EQ(drives_.current_dir_text('C'), "\\");
}

TEST_F(NamesTest, ChangeDirRefusalsChangeNothing) {
  drives_.change_dir("\\TEMP");
  // The empty path and "D:" are refused although absolute() resolves an empty path to the current
  // directory: a change needs a directory to be named.
  struct Case {
    const char* path;
    DosCondition c;
  } cases[] = {
      {"", DosCondition::kPathNotFound},          {"D:", DosCondition::kPathNotFound},
      {"\\nothere", DosCondition::kPathNotFound}, {"\\foo.zip", DosCondition::kPathNotFound},
      {"\\..", DosCondition::kPathNotFound},      {"Q:\\", DosCondition::kPathNotFound},
      {"\\linkout", DosCondition::kPathNotFound}, {"\\.hidden", DosCondition::kPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { drives_.change_dir(c.path); }), c.c) << c.path;
    // Checked after every case, so a refusal that had already moved the directory would show at
    // the path that caused it.
    EXPECT_EQ(drives_.current_dir_text('C'), "\\TEMP") << c.path;
    EXPECT_EQ(drives_.current_drive(), 'C');
  }
}

TEST_F(NamesTest, MakeDirCreatesUpperCase) {
  drives_.change_dir("\\temp");
  drives_.make_dir("new");
  // The parent New is found as the NEW made one line earlier, so a directory just created has to
  // be visible to the next call.
  drives_.make_dir("\\temp\\New\\inner");
  // A name being created is simply cut to eight characters, giving LONGDIRE; numbered aliases are
  // only for host names that already exist.
  drives_.make_dir("D:LongDirectoryName");
  struct stat st;
  EXPECT_EQ(stat((tmp_ / "c/TEMP/NEW/INNER").c_str(), &st), 0);
  EXPECT_EQ(stat((tmp_ / "d/LONGDIRE").c_str(), &st), 0);
}

TEST_F(NamesTest, MakeDirRefusalsCreateNothing) {
  // Whatever already holds the name, a file, a directory or the root, gives kExists. A parent that
  // is missing or leads outside the drive, or a name DOS cannot form, gives kPathNotFound.
  struct Case {
    const char* path;
    DosCondition c;
  } cases[] = {
      {"\\TEMP", DosCondition::kExists},        {"\\temp\\dl.txt", DosCondition::kExists},
      {"\\foo.zip", DosCondition::kExists},     {"\\", DosCondition::kExists},
      {"", DosCondition::kPathNotFound},        {"\\missing\\new", DosCondition::kPathNotFound},
      {"\\a+b", DosCondition::kPathNotFound},   {"\\linkout\\new", DosCondition::kPathNotFound},
      {"\\..\\x", DosCondition::kPathNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { drives_.make_dir(c.path); }), c.c) << c.path;
  // As the last component a missing name is no refusal, in contrast to its use as a parent in the
  // cases above.
  EXPECT_EQ(refusal([&] { drives_.locate(drives_.absolute("\\MISSING")); }), std::nullopt);
  struct stat st;
  // Directories are created in upper case, so these are the names that would be there had a
  // refused call still made something.
  EXPECT_NE(stat((tmp_ / "outside/NEW").c_str(), &st), 0);
  EXPECT_NE(stat((tmp_ / "c/A+B").c_str(), &st), 0);
}

TEST_F(NamesTest, PermissionRefusalsAsNobody) {
  tmp_.mkdir("c/LOCKED");
  tmp_.mkdir("c/RONLY");
  // Other users get no search permission here, so the folder cannot be entered. Mode 0555 on the
  // next one lets them read and enter it but not add to it.
  chmod((tmp_ / "c/LOCKED").c_str(), 0600);
  chmod((tmp_ / "c/RONLY").c_str(), 0555);
  auto as_nobody = [&](auto op) {
    int r = archex::testing::run_unprivileged([&] {
      auto c = refusal(op);
      // The result comes back as a plain int, so the condition is moved up by one to keep 0 for
      // success.
      return c ? static_cast<int>(*c) + 1 : 0;
    });
    return r;
  };
  int denied = static_cast<int>(DosCondition::kAccessDenied) + 1;
  EXPECT_EQ(as_nobody([&] { drives_.change_dir("\\locked"); }), denied);
  EXPECT_EQ(as_nobody([&] { drives_.make_dir("\\ronly\\new"); }), denied);
  EXPECT_EQ(as_nobody([&] { drives_.change_dir("\\ronly"); }), 0);
}

TEST_F(NamesTest, MakeDirOnReadOnlyFileSystem) {
  // Made while the tree is still writable; only the attempt inside it runs on the read-only file
  // system.
  std::string ro = tmp_.mkdir("c/ROFS");
  int r = archex::testing::run_on_read_only_fs(ro, [&] {
    auto c = refusal([&] { drives_.make_dir("\\rofs\\new"); });
    return c ? static_cast<int>(*c) + 1 : 0;
  });
  // Keeps a machine that cannot make such a mount apart from a wrong condition, which the next
  // check reports.
  ASSERT_NE(r, archex::testing::kChildSetupFailed) << "no read-only mount possible here";
  EXPECT_EQ(r, static_cast<int>(DosCondition::kWriteProtected) + 1);
}

// ---------------------------------------------------------------------------------------------
// The index of a directory the program makes directories in

class NameIndexTest : public NamesTest {
 protected:
  // Every DOS name a fresh reading gives leads to its own host entry through drives_, and
  // make_dir of it is refused as existing.
  void expect_as_fresh_reading(const std::string& dos_dir) {
    HostLocation dir = drives_.locate(drives_.absolute(dos_dir));
    // A new object has no earlier reading of the directory to lean on, so its list shows what the
    // names on disk alone lead to.
    Drives fresh;
    fresh.add_drive('C', tmp_ / "c");
    for (const DosEntry& e : fresh.list(dir.host_path)) {
      // Names such as .hidden have no DOS name and cannot be looked up through one.
      if (e.dos_name.empty()) continue;
      HostLocation loc = drives_.locate(drives_.absolute(dos_dir + "\\" + e.dos_name));
      EXPECT_TRUE(loc.exists) << e.dos_name;
      EXPECT_EQ(loc.host_path, dir.host_path + "/" + e.host_name) << e.dos_name;
      EXPECT_EQ(loc.dos_components.back(), e.dos_name) << e.host_name;
      // Being refused also keeps the directory unchanged while the loop walks over its list.
      EXPECT_EQ(refusal([&] { drives_.make_dir(dos_dir + "\\" + e.dos_name); }),
                DosCondition::kExists)
          << e.dos_name;
    }
  }

  // Another program's change, seen through the directory's change time. The modification time
  // is moved as well, so that a file system whose times move only with a coarse clock tick shows
  // the change too.
  void other_writer(const std::string& rel, bool dir) {
    std::string p = tmp_ / ("c/ZIPS/" + rel);
    if (dir) {
      // A fatal failure leaves only this helper, not the test that called it.
      ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
    } else {
      tmp_.write("c/ZIPS/" + rel, "x");
    }
    struct stat st;
    ASSERT_EQ(stat((tmp_ / "c/ZIPS").c_str(), &st), 0);
    // UTIME_OMIT leaves the access time alone. The modification time goes to ten seconds past the
    // one the new entry has just left, and setting it moves the change time as well.
    struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tmp_ / "c/ZIPS").c_str(), times, 0), 0);
  }
};

TEST_F(NameIndexTest, AnotherWritersNamesAreFoundBetweenTwoMakeDirs) {
  tmp_.mkdir("c/ZIPS");
  // These names differ only far past the eighth character, so every one of them needs a numbered
  // alias, and the numbers depend on which other names are present.
  for (int i = 0; i < 50; ++i)
    tmp_.write("c/ZIPS/long archive name " + std::to_string(i) + ".zip", "");
  // Makes drives_ read the directory before anyone else changes it, so the later checks show
  // whether that first reading is still relied on.
  drives_.make_dir("C:\\ZIPS\\A1");
  expect_as_fresh_reading("C:\\ZIPS");
  // A name that takes the DOS name A2, a long name whose alias comes before all others, and a
  // name removed.
  other_writer("a2", true);
  other_writer("long archive name.zip", false);
  ASSERT_EQ(::unlink((tmp_ / "c/ZIPS/long archive name 7.zip").c_str()), 0);
  other_writer("B2", true);
  // The host folder is called a2, so creating A2 would succeed on a case-sensitive file system and
  // leave two folders with one DOS name. The refusal depends on noticing the new entry.
  EXPECT_EQ(refusal([&] { drives_.make_dir("C:\\ZIPS\\A2"); }), DosCondition::kExists);
  EXPECT_EQ(drives_.locate(drives_.absolute("C:\\ZIPS\\a2")).host_path, tmp_ / "c/ZIPS/a2");
  drives_.make_dir("C:\\ZIPS\\A3");
  expect_as_fresh_reading("C:\\ZIPS");
}

TEST_F(NameIndexTest, OwnNamesKeepTheAliasesOfAFreshReading) {
  tmp_.mkdir("c/ZIPS");
  for (const char* n : {"long name a.zip", "long name b.zip", "Mixed.Zip", "x y"})
    tmp_.write(std::string("c/ZIPS/") + n, "");
  // Names written like aliases, next to the aliases of the long names, and names of the code page.
  for (const char* n : {"LONGNA~3.ZIP", "X~2", "LONGNA~9.ZIP", "A", "\x8ERGER", "\x99L"})
    drives_.make_dir(std::string("C:\\ZIPS\\") + n);
  expect_as_fresh_reading("C:\\ZIPS");
  EXPECT_EQ(drives_.locate(drives_.absolute("C:\\ZIPS\\\x99L")).host_path,
            tmp_ / "c/ZIPS/\xC3\x96L");
  // Mixed.Zip already fits a DOS name and owns MIXED.ZIP. The alias in the next check is no entry
  // on the host at all, yet it is taken just the same.
  EXPECT_EQ(refusal([&] { drives_.make_dir("C:\\ZIPS\\mixed.zip"); }), DosCondition::kExists);
  EXPECT_EQ(refusal([&] { drives_.make_dir("C:\\ZIPS\\LONGNA~1.ZIP"); }), DosCondition::kExists);
}

}  // namespace
}  // namespace archex::platform
