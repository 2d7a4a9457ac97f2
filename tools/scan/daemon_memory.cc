/*
 * Turns what was learnt of the ClamAV daemons into a text record in the run's folder and back.
 * keep() writes the output of facts_text() to a temporary file and renames it over the name
 * file_for() derives from the setting. recall() opens that same name, reads it up to a size limit
 * and hands the text to facts_from_text(), which takes a complete record or nothing. Failures on
 * either path are not reported: the caller sees no facts, as on a first start.
 */
#include "tools/scan/daemon_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/host_fd.h"
#include "tools/scan/engine_protocol.h"
#include "tools/tool_base/record_fields.h"

namespace archex::tools {

namespace {

// A record longer than this is not one SCAN wrote.
constexpr size_t kMaxRecord = 64 * 1024;

const char* alert_word(DaemonTraits::Alert a) {
  switch (a) {
    case DaemonTraits::Alert::kOn:
      return "on";
    case DaemonTraits::Alert::kOff:
      return "off";
    case DaemonTraits::Alert::kUnknown:
      break;
  }
  return "unknown";
}

// The inverse of alert_word(), so the words of the two must stay in step. Any other word gives
// nothing rather than kUnknown, so that a damaged record is refused instead of read as a probe
// without an answer.
std::optional<DaemonTraits::Alert> alert_of(const std::string& word) {
  if (word == "on") return DaemonTraits::Alert::kOn;
  if (word == "off") return DaemonTraits::Alert::kOff;
  if (word == "unknown") return DaemonTraits::Alert::kUnknown;
  return std::nullopt;
}

// A field's text; nothing for one that SCAN did not write.
std::optional<std::string> unescaped(std::string_view field) {
  bool well_formed = true;
  std::string text = unescape_field(field, &well_formed);
  if (!well_formed) return std::nullopt;
  return text;
}

// Copies the pieces into strings of their own: the caller passes a temporary line, and views into
// it would dangle once the call's statement ends.
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string_view> fields = split_fields(line);
  return {fields.begin(), fields.end()};
}

}  // namespace

std::string facts_text(const DaemonFacts& facts) {
  std::string out;
  for (const DaemonSeen& d : facts.daemons) {
    // Threads stand second here but third in DaemonSeen, and facts_from_text() puts them back in
    // order. The texts are escaped because a raw tab or newline in an address would shift the
    // fields or split the line.
    out += "daemon\t" + escape_field(d.address) + "\t" + std::to_string(d.threads) + "\t" +
           escape_field(d.identity) + "\t" + escape_field(d.eicar) + "\n";
  }
  const ProbeAnswers& p = facts.probes;
  out += "eicar\t" + escape_field(p.traits.eicar) + "\n";
  out += std::string("encrypted\t") + alert_word(p.traits.encrypted) + "\n";
  out += std::string("exceeds_max\t") + alert_word(p.traits.exceeds_max) + "\n";
  out += "proven_whole\t" + std::to_string(p.proven_whole) + "\n";
  out += "known_cut\t" + std::to_string(p.known_cut) + "\n";
  return out;
}

std::optional<DaemonFacts> facts_from_text(const std::string& text) {
  DaemonFacts facts;
  // Bits 1, 2, 4, 8 and 16 stand for the five probe lines, so a complete record gives 31.
  unsigned seen = 0;  // the probe lines met, each once
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;  // a record cut short
    std::vector<std::string> f = fields_of(text.substr(start, end - start));
    start = end + 1;
    const std::string& key = f[0];
    if (key == "daemon" && f.size() == 5) {
      std::optional<std::string> address = unescaped(f[1]), identity = unescaped(f[3]),
                                 eicar = unescaped(f[4]);
      std::optional<uint64_t> threads = engine_protocol::number_of(f[2]);
      // The upper bound is checked on the 64-bit number, before the cast to unsigned below, so the
      // cast loses nothing.
      if (!address || !identity || !eicar || !threads || *threads == 0 || *threads > 1'000'000)
        return std::nullopt;
      facts.daemons.push_back({*address, *identity, static_cast<unsigned>(*threads), *eicar});
      continue;
    }
    if (f.size() != 2) return std::nullopt;
    ProbeAnswers& p = facts.probes;
    if (key == "eicar") {
      std::optional<std::string> sig = unescaped(f[1]);
      if (!sig) return std::nullopt;
      p.traits.eicar = *sig;
      seen |= 1;
    } else if (key == "encrypted" || key == "exceeds_max") {
      std::optional<DaemonTraits::Alert> a = alert_of(f[1]);
      if (!a) return std::nullopt;
      (key == "encrypted" ? p.traits.encrypted : p.traits.exceeds_max) = *a;
      seen |= key == "encrypted" ? 2 : 4;
    } else if (key == "proven_whole" || key == "known_cut") {
      std::optional<uint64_t> n = engine_protocol::number_of(f[1]);
      if (!n) return std::nullopt;
      (key == "proven_whole" ? p.proven_whole : p.known_cut) = *n;
      seen |= key == "proven_whole" ? 8 : 16;
    } else {
      return std::nullopt;
    }
  }
  // Daemon lines are written first, so a record cut at a line's end lacks at least one probe line.
  // Without known_cut, for example, seen is 15 and the record is refused.
  if (seen != 31 || facts.daemons.empty()) return std::nullopt;
  return facts;
}

DaemonMemory::DaemonMemory(std::optional<platform::RunLink> run) : run_(std::move(run)) {}

// Reads run_ without a check, so callers must first make sure there is a run.
std::string DaemonMemory::file_for(const std::string& setting) const {
  // The setting may be long and hold any byte: the file is named by its hash (FNV-1a), and the
  // record names the daemons it tells of, which are checked on recall.
  uint64_t h = 14695981039346656037ull;
  // The bytes are taken as unsigned, since a negative char would be sign-extended and flip the
  // upper bits of h. The product is meant to wrap at 64 bits.
  for (unsigned char c : setting) h = (h ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "/clamd-%016" PRIx64 ".facts", h);
  return run_->folder + name;
}

std::optional<DaemonFacts> DaemonMemory::recall(const std::string& setting) const {
  if (!run_) return std::nullopt;
  platform::UniqueFd fd(open(file_for(setting).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error or a record above 64 KiB empties the text, which facts_from_text() then refuses
    // for want of a daemon. At the end of the file n is 0 and the text read so far is kept.
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxRecord) {
      if (n != 0) text.clear();
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return facts_from_text(text);
}

void DaemonMemory::keep(const std::string& setting, const DaemonFacts& facts) const {
  if (!run_) return;
  std::string file = file_for(setting);
  // The temporary file lies in the same folder as the final one, as rename() cannot move a file
  // across file systems. mkostemp() replaces the six X in place, so temp holds the real name
  // afterwards.
  std::string temp = file + ".XXXXXX";
  platform::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return;
  bool written = platform::try_write_all(fd.get(), facts_text(facts)) == 0;
  try {
    // Closed before the rename, because a host may report a failed write only on close; the record
    // must not take its final name before that is known.
    fd.close();
  } catch (const platform::DosFailure&) {
    written = false;  // what the host could not store is no record
  }
  // Another start reads the record whole or not at all.
  if (!written || rename(temp.c_str(), file.c_str()) != 0) unlink(temp.c_str());
}

}  // namespace archex::tools
