/*
 * Checks the record's text form and its storage in a run's folder. The first test sends a sample
 * through facts_text() and facts_from_text(), then damages that text in one way per case and
 * expects a refusal. The second goes through keep() and recall() with a temporary folder, and then
 * without a run.
 */
#include "tools/scan/daemon_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/testing/host_testing.h"

namespace archex::tools {
namespace {

// The values are picked to strain the format: a tab inside an address, an empty signature at the
// end of a line, and an alert that is unknown.
DaemonFacts sample() {
  DaemonFacts f;
  f.daemons = {{"unix:/run/a\tb.sock", "ClamAV 1.4.6/27500/x (process 42)", 10, "Eicar-Sig"},
               {"tcp:[::1]:3310", "ClamAV 1.4.6", 3, ""}};
  f.probes.traits.eicar = "Eicar-Signature";
  f.probes.traits.encrypted = DaemonTraits::Alert::kOff;
  f.probes.traits.exceeds_max = DaemonTraits::Alert::kUnknown;
  f.probes.proven_whole = 65536;
  f.probes.known_cut = 1 << 20;
  return f;
}

TEST(DaemonMemory, FactsComeBackAsTheyWereKeptAndAnythingElseIsRefused) {
  std::string text = facts_text(sample());
  std::optional<DaemonFacts> back = facts_from_text(text);
  ASSERT_TRUE(back);
  // Comparing the texts covers every field that is written; the checks below look at the values
  // themselves, as a mistake made alike in both directions would leave the texts equal.
  EXPECT_EQ(facts_text(*back), text);
  EXPECT_EQ(back->daemons[0].address, "unix:/run/a\tb.sock");
  EXPECT_EQ(back->probes.traits.encrypted, DaemonTraits::Alert::kOff);
  EXPECT_EQ(back->probes.known_cut, 1u << 20);

  struct Case {
    const char* label;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"cut short", text.substr(0, text.size() - 1)},
      {"no daemon", text.substr(text.find("\neicar\t") + 1)},
      {"a probe line missing", text.substr(0, text.find("known_cut"))},
      {"an unknown alert word", text.substr(0, text.find("encrypted")) + "encrypted\tmaybe\n" +
                                    text.substr(text.find("exceeds_max"))},
      {"no threads", "daemon\tunix:/a\t0\tClamAV\t\n" + text.substr(text.find("\neicar\t") + 1)},
      {"a number too large", text + "known_cut\t99999999999999999999999\n"},
      {"an unknown line", text + "other\tx\n"},
  };
  // The cases start from the good text so that the labelled damage is the reason for the refusal.
  // The number too large, for instance, is added after a complete record, and its 23 digits exceed
  // the 20 that number_of() takes.
  for (const Case& c : refused) EXPECT_FALSE(facts_from_text(c.text)) << c.label;
}

TEST(DaemonMemory, KeptInTheRunFolderForTheSettingAndNothingOutsideARun) {
  archex::testing::TempDir tmp;
  std::string folder = tmp.mkdir("run");
  chmod(folder.c_str(), 0700);
  platform::RunLink link{folder, -1};
  DaemonMemory run(link);
  EXPECT_FALSE(run.recall("/a.sock"));
  run.keep("/a.sock", sample());
  std::optional<DaemonFacts> got = run.recall("/a.sock");
  ASSERT_TRUE(got);
  EXPECT_EQ(facts_text(*got), facts_text(sample()));
  // The longer setting hashes to another file name, so the record just kept is not found for it.
  EXPECT_FALSE(run.recall("/a.sock;/b.sock")) << "another setting, other daemons";

  DaemonMemory none(std::nullopt);
  none.keep("/a.sock", sample());
  EXPECT_FALSE(none.recall("/a.sock"));
}

}  // namespace
}  // namespace archex::tools
