#include "tools/scan/clamav_scanner.h"

#include <clamav.h>
#include <dirent.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>

#include "platform/conditions.h"
#include "platform/host_fd.h"
#include "tools/scan/clean_cache.h"
#include "tools/scan/look_inside.h"
#include "tools/tool_base/tool_env.h"
#include "tools/zipcodec/zip_names.h"

namespace archex::tools {

namespace {

// The file in our own database folder whose first line names its version.
constexpr const char* kVersionFile = "ARCHEX.VER";

struct ScanContext;
void note_engine_error(ScanContext* context, const char* msg);

// The scan in progress on this thread: the engine tells some errors without its context.
thread_local ScanContext* scanning = nullptr;

// Only the engine's errors reach the console; its notes and warnings are its own business. An
// error in the middle of a scan is the file's too: the engine may give up on a file (when it
// cannot make its temporary folder, for one) and still answer clean.
void engine_message(enum cl_msg severity, const char* fullmsg, const char* msg, void* /*context*/) {
  if (severity != CL_MSG_ERROR) return;
  std::fprintf(stderr, "SCAN: engine: %s", fullmsg);
  if (scanning != nullptr && msg != nullptr) note_engine_error(scanning, msg);
}

std::string lower_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  return names;
}

// The version line of our own database, or the versions of the official database files.
std::string folder_version(const std::string& folder) {
  std::ifstream ver(folder + "/" + kVersionFile);
  std::string line;
  if (ver && std::getline(ver, line) && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    return line;
  }
  std::string out;
  for (const std::string& name : folder_names(folder)) {
    std::string ext = lower_extension(name);
    if (ext != "cvd" && ext != "cld") continue;
    cl_cvd* head = cl_cvdhead((folder + "/" + name).c_str());
    if (head == nullptr) continue;
    if (!out.empty()) out += ", ";
    out += name.substr(0, name.rfind('.')) + " " + std::to_string(head->version);
    cl_cvdfree(head);
  }
  return out.empty() ? "local signatures" : out;
}

// What one scan learns through the engine's callbacks.
struct ScanContext {
  std::string noted;  // the latest detection's name
  uint64_t max_filesize = 0;
  // The member an archive's directory announced last, with the largest size its headers state
  // (the local header may state none when a data descriptor follows the data).
  std::string member;
  uint64_t member_size = 0;
  bool member_pending = false;
  std::string not_whole;  // why a member was not examined whole; empty when all were
  // SCAN's look inside the files the engine takes out: where this scan's file lies in it, the
  // names of the files at each depth of the engine's walk, and the worst it found.
  LookInside* look = nullptr;
  uint32_t base_depth = 0;
  std::string base_path;
  std::vector<std::string> names;  // as the lines name them
  std::vector<std::string> types;  // the engine's type of the file at each depth
  ScanResult inside;
  bool short_of_memory = false;  // a callback ran out of memory: the file is not vouched for
  std::string engine_error;      // the first error the engine told while it examined the file
  // The engine's memory of clean contents, and the files taken out in this scan that go into it
  // when the scan ends clean with nothing decoded by SCAN itself, with their depths.
  CleanCache* cache = nullptr;
  std::vector<std::pair<CleanCache::Key, uint32_t>> clean_candidates;
  // The files of the engine's walk it is not done with, innermost last, by the descriptor it gave
  // for each; one in a form the engine opens itself is watched until the engine is done with it.
  struct Open {
    uint32_t level = 0;
    int fd = -1;
    std::unique_ptr<EngineUnpacking> unpacking;
  };
  std::vector<Open> open;
};

// The key of bytes for the memory of clean contents; nothing for bytes too large to be
// remembered or larger than the engine examines whole, or when the digest cannot be made.
std::optional<CleanCache::Key> content_key(const void* bytes, size_t size, uint64_t max_filesize) {
  if (bytes == nullptr || size == 0 || size > CleanCache::kLargest || size > max_filesize)
    return std::nullopt;
  CleanCache::Key key;
  key.size = size;
  // The library's public digest calls; finishing frees the context, as does destroying it.
  void* digest = cl_hash_init("sha256");
  if (digest == nullptr) return std::nullopt;
  if (cl_update_hash(digest, bytes, size) != 0) {
    cl_hash_destroy(digest);
    return std::nullopt;
  }
  if (cl_finish_hash(digest, key.digest.data()) != 0) return std::nullopt;
  return key;
}

// The engine calls back from C, through which nothing may be thrown: a callback that runs out of
// memory (under a memory limit) marks the file as not examined in full and lets the engine go on.
template <typename Body>
auto without_throwing(ScanContext* c, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    c->short_of_memory = true;
    if constexpr (!std::is_void_v<decltype(body())>) return CL_CLEAN;
  }
}

void note_engine_error(ScanContext* c, const char* msg) {
  without_throwing(c, [&] {
    if (!c->engine_error.empty()) return;
    c->engine_error = msg;
    while (!c->engine_error.empty() &&
           (c->engine_error.back() == '\n' || c->engine_error.back() == '\r'))
      c->engine_error.pop_back();
    if (c->engine_error.empty()) c->engine_error = "an error without a text";
  });
}

void note_detection(int /*fd*/, const char* virname, void* context) {
  auto* c = static_cast<ScanContext*>(context);
  without_throwing(c, [&] {
    if (virname != nullptr) c->noted = virname;
  });
}

// Whether the engine's type names a ZIP archive or a format built on one (office documents).
bool zip_type(const char* type) {
  if (type == nullptr) return false;
  std::string_view t = type;
  return t == "CL_TYPE_ZIP" || t == "CL_TYPE_ZIPSFX" || t.rfind("CL_TYPE_OOXML", 0) == 0;
}

// A name the engine gives a file it took out of a container of the type, as the lines name it: a
// ZIP's entry names are its stored bytes, read as the archive means them. The engine does not pass
// on an entry's UTF-8 flag, so a name that is UTF-8 is taken for a flagged one.
std::string engine_name(const char* container_type, const char* name) {
  if (name == nullptr) return "";
  return zip_type(container_type) ? zipcodec::host_name(name, true) : std::string(name);
}

std::string member_text(const std::string& name) {
  return !name.empty() ? name : std::string("a file");
}

// An archive member as the archive's headers describe it, before the engine unpacks it. The
// engine unpacks a member larger than its file size limit only in part and says nothing of it, so
// the limit is checked here.
cl_error_t note_member(const char* container_type, unsigned long /*fsize_container*/,
                       const char* filename, unsigned long fsize_real, int /*is_encrypted*/,
                       unsigned int /*filepos_container*/, void* context) {
  auto* c = static_cast<ScanContext*>(context);
  return without_throwing(c, [&] {
    std::string name = filename != nullptr ? filename : "";
    // A zip64 header gives 0xFFFFFFFF here, not a size; SCAN's own look into the ZIP checks those.
    if (fsize_real == 0xffffffffu) return CL_CLEAN;
    if (c->not_whole.empty() && c->max_filesize > 0 && fsize_real > c->max_filesize) {
      c->not_whole = "a file inside, " + member_text(engine_name(container_type, filename)) +
                     ", is larger than the scan size limit";
    }
    // Only a ZIP's headers are known to state every member's size.
    if (container_type == nullptr || std::string_view(container_type) != "CL_TYPE_ZIP") {
      c->member_pending = false;
      return CL_CLEAN;
    }
    if (c->member_pending && c->member == name) {
      c->member_size = std::max<uint64_t>(c->member_size, fsize_real);
    } else {
      c->member = name;
      c->member_size = fsize_real;
      c->member_pending = true;
    }
    return CL_CLEAN;
  });
}

// A file the engine is about to examine. An archive member that comes out at another size than
// its headers state was cut short (or its headers lie): not examined whole.
void check_member_size(ScanContext* c, const char* file_name, size_t file_size) {
  if (!c->member_pending) return;
  if ((file_name != nullptr ? file_name : "") != c->member) return;
  c->member_pending = false;
  if (c->not_whole.empty() && file_size != c->member_size) {
    c->not_whole = "a file inside, " + member_text(engine_name("CL_TYPE_ZIP", file_name)) +
                   ", came out at " + std::to_string(file_size) +
                   " bytes where the archive states " + std::to_string(c->member_size);
  }
}

// How the files inside the file at this level of the engine's walk are named ("IN.ZIP/").
std::string path_at(const ScanContext* c, uint32_t level) {
  std::string path = c->base_path;
  for (uint32_t l = 1; l <= level; ++l) {
    if (!c->names[l].empty()) path += c->names[l] + "/";
  }
  return path;
}

// What the look inside could not do, for a file at this level: not fully scanned.
void cannot_look(ScanContext* c, uint32_t level, const std::exception& e) {
  LookInside::keep(c->inside, {ScanResult::Kind::kNotFullyScanned,
                               LookInside::inside_text(path_at(c, level), c->base_depth + level) +
                                   "cannot be looked into (" + e.what() + ")"});
}

// The engine is done with the innermost open file: a form it opens itself is looked at once more
// (EngineUnpacking::done), unless something was found already. Nothing may be thrown back
// through the engine.
void close_innermost(ScanContext* c, bool infected) {
  ScanContext::Open last = std::move(c->open.back());
  c->open.pop_back();
  if (!last.unpacking || infected || c->inside.kind == ScanResult::Kind::kInfected) return;
  try {
    LookInside::keep(c->inside, last.unpacking->done(*c->look));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    cannot_look(c, last.level, e);
  }
}

// A file the engine took out of a container, at its depth in the engine's walk, looked into as
// a file SCAN was given. Nothing may be thrown back through the engine.
void look_inside_member(ScanContext* c, int fd, size_t file_size, const char* file_buffer,
                        uint32_t level) {
  const std::string path = path_at(c, level);
  const uint32_t depth = c->base_depth + level;
  try {
    // The engine hands over a file of its own, or (for a part of its parent) only the bytes.
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) == file_size) {
      LookInside::keep(c->inside, c->look->inside(fd, path, depth));
    } else if (file_buffer != nullptr && file_size > 0) {
      MemoryFile copy;
      copy.append(reinterpret_cast<const uint8_t*>(file_buffer), file_size);
      LookInside::keep(c->inside, c->look->inside(copy.fd(), path, depth));
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    cannot_look(c, level, e);
  }
}

// Whether the engine's descriptor for a file is the whole of it (else it gave only the bytes).
bool whole_file(int fd, size_t file_size) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) == file_size;
}

// A file the engine is about to examine, at its level of the walk, opened: what it made of a
// file in a form it opens itself is checked.
void note_open(ScanContext* c, int fd, size_t file_size, const char* file_buffer, uint32_t level,
               bool layer) {
  // Files the engine went past without saying it was done with them are done with now.
  while (!c->open.empty() && c->open.back().level >= level) close_innermost(c, false);
  if (!layer && !c->open.empty() && c->open.back().unpacking && c->open.back().level + 1 == level)
    c->open.back().unpacking->unpacked(whole_file(fd, file_size) ? fd : -1,
                                       file_size > 0 ? file_buffer : nullptr, file_size);
  ScanContext::Open o;
  o.level = level;
  o.fd = fd;
  c->open.push_back(std::move(o));
}

// The file just opened is watched if it is in a form the engine opens itself.
void watch_open(ScanContext* c, int fd, size_t file_size, const char* file_buffer, uint32_t level) {
  const bool whole = whole_file(fd, file_size);
  if (!whole && (file_buffer == nullptr || file_size == 0)) return;
  try {
    // The file the scan was given, and the engine's map of it, last until the scan returns.
    c->open.back().unpacking =
        EngineUnpacking::of(*c->look, whole ? fd : -1, whole ? nullptr : file_buffer, file_size,
                            level == 0, path_at(c, level), c->base_depth + level);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    cannot_look(c, level, e);
  }
}

// A file the engine is about to examine. An archive member that comes out at another size than
// its headers state was cut short (or its headers lie): not examined whole. Every file taken out
// of a container is looked into.
cl_error_t inspect_file(int fd, const char* type, const char** /*ancestors*/,
                        size_t /*parent_file_size*/, const char* file_name, size_t file_size,
                        const char* file_buffer, uint32_t recursion_level,
                        uint32_t layer_attributes, void* context) {
  auto* c = static_cast<ScanContext*>(context);
  return without_throwing(c, [&] {
    if (c->names.size() <= recursion_level) {
      c->names.resize(recursion_level + 1);
      c->types.resize(recursion_level + 1);
    }
    c->types[recursion_level] = type != nullptr ? type : "";
    c->names[recursion_level] = engine_name(
        recursion_level > 0 ? c->types[recursion_level - 1].c_str() : nullptr, file_name);
    // A layer the engine made to match on (normalised text) is no file of the container's.
    const bool layer = (layer_attributes & LAYER_ATTRIBUTES_NORMALIZED) != 0;
    note_open(c, fd, file_size, file_buffer, recursion_level, layer);
    if (recursion_level == 0) {
      watch_open(c, fd, file_size, file_buffer, recursion_level);
      return CL_CLEAN;
    }
    check_member_size(c, file_name, file_size);
    if (layer) return CL_CLEAN;
    if (c->inside.kind == ScanResult::Kind::kInfected) return CL_VIRUS;
    // The same bytes found clean before, here or deeper down, are passed over as clean.
    const uint32_t depth = c->base_depth + recursion_level;
    std::optional<CleanCache::Key> key;
    if (c->cache != nullptr) key = content_key(file_buffer, file_size, c->max_filesize);
    if (key && c->cache->known(*key, depth)) return CL_BREAK;
    if (key) c->clean_candidates.emplace_back(*key, depth);
    watch_open(c, fd, file_size, file_buffer, recursion_level);
    look_inside_member(c, fd, file_size, file_buffer, recursion_level);
    // Found: the rest of the file need not be walked.
    return c->inside.kind == ScanResult::Kind::kInfected ? CL_VIRUS : CL_CLEAN;
  });
}

// The engine is done with a file: the innermost open one of its descriptor, and any inside that
// the engine did not say it was done with.
cl_error_t file_done(int fd, int result, const char* /*virname*/, void* context) {
  auto* c = static_cast<ScanContext*>(context);
  return without_throwing(c, [&] {
    auto it = std::find_if(c->open.rbegin(), c->open.rend(),
                           [&](const ScanContext::Open& o) { return o.fd == fd; });
    if (it == c->open.rend()) return CL_CLEAN;
    for (size_t n = static_cast<size_t>(it - c->open.rbegin()) + 1; n > 0; --n)
      close_innermost(c, result == CL_VIRUS);
    return c->inside.kind == ScanResult::Kind::kInfected ? CL_VIRUS : CL_CLEAN;
  });
}

// The engine's answer on a file, with what its callbacks learnt.
ScanResult engine_result(cl_error_t r, const char* virname, const ScanContext& context) {
  if (context.short_of_memory && r != CL_VIRUS)
    return {ScanResult::Kind::kNotFullyScanned, "not enough memory to examine it in full"};
  // SCAN's own look names what the engine failed on in the words the daemon's path uses too (a
  // damaged file the engine opens is decoded and named by SCAN).
  if (!context.engine_error.empty() && r == CL_CLEAN &&
      context.inside.kind == ScanResult::Kind::kClean) {
    return {ScanResult::Kind::kNotFullyScanned,
            "not scanned: the engine could not work (" + context.engine_error + ")"};
  }
  switch (r) {
    case CL_CLEAN:
      if (!context.not_whole.empty())
        return {ScanResult::Kind::kNotFullyScanned, context.not_whole};
      return {};
    case CL_VIRUS:
      if (virname != nullptr) return classify_detection(virname);
      if (!context.noted.empty()) return classify_detection(context.noted);
      return {ScanResult::Kind::kNotFullyScanned, "the engine stopped without a signature name"};
    case CL_ETIMEOUT:
    case CL_EMAXREC:
    case CL_EMAXSIZE:
    case CL_EMAXFILES:
      // A limit that ended the scan as an error rather than as a heuristic alert.
      return {ScanResult::Kind::kNotFullyScanned, std::string("scan limit: ") + cl_strerror(r)};
    case CL_EMEM:
    case CL_EMAP:
    case CL_ETMPFILE:
    case CL_ETMPDIR:
      // The engine lacked memory or room to work in: the file is not damaged, only not examined.
      return {ScanResult::Kind::kNotFullyScanned,
              std::string("not scanned: the engine could not work (") + cl_strerror(r) + ")"};
    default:
      return {ScanResult::Kind::kError, cl_strerror(r)};
  }
}

// A folder for the engine's temporary files on a memory file system of the user's: the engine
// makes and removes a folder for every file it examines, which costs a disk far more than memory.
// Only where the file system has room for what one file may unpack to (the scan size limit);
// empty when there is none such.
constexpr const char* kTemporaryPrefix = "archex-scan.";

// The temporary folders of engines that ended without removing theirs (a SCAN killed in the
// middle): a folder nobody holds the lock of any more.
void sweep_left_folders(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> left;
  while (dirent* e = readdir(dir)) {
    if (std::string_view(e->d_name).rfind(kTemporaryPrefix, 0) == 0) left.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : left) {
    std::string path = base + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
}

std::string memory_temporary_folder(uint64_t room_needed, platform::UniqueFd* lock) {
  std::vector<std::string> candidates;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    candidates.push_back(runtime);
  candidates.push_back("/dev/shm");
  for (const std::string& base : candidates) {
    struct statfs fs;
    struct stat st;
    if (statfs(base.c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC) continue;
    if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (access(base.c_str(), W_OK | X_OK) != 0) continue;
    if (static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) < room_needed)
      continue;
    sweep_left_folders(base);
    std::string folder = base + "/" + kTemporaryPrefix + "XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) continue;
    // Held while an engine uses the folder (by every process that shares the engine).
    lock->reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (*lock && flock(lock->get(), LOCK_SH) == 0) return folder;
    lock->reset();
    rmdir(folder.c_str());
  }
  return "";
}

void set_limit(cl_engine* engine, cl_engine_field field, const std::optional<uint64_t>& value) {
  if (!value) return;
  if (cl_engine_set_num(engine, field, static_cast<long long>(*value)) != CL_SUCCESS) {
    throw EngineFailure("the engine refuses a limit setting");
  }
}

}  // namespace

EngineLimits engine_limits_from_environment(std::string* bad) {
  EngineLimits limits;
  struct Setting {
    const char* name;
    std::optional<uint64_t>* field;
  } settings[] = {
      {"ARCHEX_SCAN_MAX_FILESIZE", &limits.max_filesize},
      {"ARCHEX_SCAN_MAX_SCANSIZE", &limits.max_scansize},
      {"ARCHEX_SCAN_MAX_FILES", &limits.max_files},
      {"ARCHEX_SCAN_MAX_RECURSION", &limits.max_recursion},
  };
  bad->clear();
  for (const Setting& s : settings) {
    const char* value = std::getenv(s.name);
    if (value == nullptr) continue;
    *s.field = parse_size(value);
    if (!*s.field) {
      *bad = s.name;
      break;
    }
  }
  return limits;
}

ScanResult classify_detection(const std::string& signature) {
  struct Known {
    const char* prefix;
    const char* reason;
  } static constexpr kNotFull[] = {
      {"Heuristics.Limits.Exceeded.MaxFileSize", "larger than the scan size limit"},
      {"Heuristics.Limits.Exceeded.MaxScanSize", "more content than the scan size limit"},
      {"Heuristics.Limits.Exceeded.MaxFiles", "more files inside than the scan limit"},
      {"Heuristics.Limits.Exceeded.MaxRecursion", "archives nested deeper than the scan limit"},
      {"Heuristics.Limits.Exceeded", "a scan limit was reached"},
      {"Heuristics.Encrypted", "encrypted content"},
  };
  for (const Known& k : kNotFull) {
    if (signature.rfind(k.prefix, 0) == 0) {
      return {ScanResult::Kind::kNotFullyScanned, std::string(k.reason) + " (" + signature + ")"};
    }
  }
  return {ScanResult::Kind::kInfected, signature};
}

bool ClamavScanner::holds_databases(const std::string& folder) {
  static const std::set<std::string> kDatabaseExtensions = {
      "cvd", "cld", "cud",  "ndb", "ndu", "hdb", "hdu", "hsb", "hsu",  "mdb",
      "mdu", "msb", "msu",  "ldb", "ldu", "cdb", "idb", "pdb", "gdb",  "wdb",
      "ftm", "yar", "yara", "cbc", "crb", "sfp", "fp",  "ign", "ign2", "imp"};
  for (const std::string& name : folder_names(folder)) {
    if (kDatabaseExtensions.count(lower_extension(name)) != 0) return true;
  }
  return false;
}

std::string ClamavScanner::engine_version() {
  return std::string("ClamAV ") + cl_retver();
}

ClamavScanner::ClamavScanner(const std::vector<std::string>& folders, const EngineLimits& limits) {
  cl_set_clcb_msg(engine_message);
  if (cl_error_t r = cl_init(CL_INIT_DEFAULT); r != CL_SUCCESS) {
    throw EngineFailure(std::string("cannot start the engine: ") + cl_strerror(r));
  }
  engine_ = cl_engine_new();
  if (engine_ == nullptr) throw EngineFailure("cannot start the engine: out of memory");
  cl_engine_set_clcb_virus_found(engine_, note_detection);
  cl_engine_set_clcb_meta(engine_, note_member);
  cl_engine_set_clcb_file_inspection(engine_, inspect_file);
  cl_engine_set_clcb_post_scan(engine_, file_done);
  try {
    for (const std::string& folder : folders) {
      unsigned before = signatures_;
      cl_error_t r = cl_load(folder.c_str(), engine_, &signatures_, CL_DB_STDOPT);
      if (r != CL_SUCCESS) {
        throw EngineFailure("cannot load the database " + folder + ": " + cl_strerror(r));
      }
      databases_.push_back({folder, folder_version(folder) + ", " +
                                        std::to_string(signatures_ - before) + " signatures"});
    }
    set_limit(engine_, CL_ENGINE_MAX_FILESIZE, limits.max_filesize);
    set_limit(engine_, CL_ENGINE_MAX_SCANSIZE, limits.max_scansize);
    set_limit(engine_, CL_ENGINE_MAX_FILES, limits.max_files);
    set_limit(engine_, CL_ENGINE_MAX_RECURSION, limits.max_recursion);
    // The engine remembers a file it found clean and passes over a copy of it later, so that a
    // copy of a member it examined only in part would read clean with no word of the limit.
    if (cl_engine_set_num(engine_, CL_ENGINE_DISABLE_CACHE, 1) != CL_SUCCESS) {
      throw EngineFailure("the engine refuses to work without its cache of clean files");
    }
    int err = CL_SUCCESS;
    long long scansize = cl_engine_get_num(engine_, CL_ENGINE_MAX_SCANSIZE, &err);
    temporary_folder_ = memory_temporary_folder(
        err == CL_SUCCESS && scansize > 0 ? uint64_t(scansize) : 0, &temporary_lock_);
    if (!temporary_folder_.empty() &&
        cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, temporary_folder_.c_str()) != CL_SUCCESS) {
      rmdir(temporary_folder_.c_str());
      temporary_folder_.clear();
    }
    if (cl_error_t r = cl_engine_compile(engine_); r != CL_SUCCESS) {
      throw EngineFailure(std::string("cannot prepare the signatures: ") + cl_strerror(r));
    }
    auto get = [&](cl_engine_field field, auto* out) {
      int err = CL_SUCCESS;
      long long v = cl_engine_get_num(engine_, field, &err);
      if (err == CL_SUCCESS && v > 0) *out = static_cast<std::remove_pointer_t<decltype(out)>>(v);
    };
    get(CL_ENGINE_MAX_FILESIZE, &max_filesize_);
    get(CL_ENGINE_MAX_FILESIZE, &limits_.max_filesize);
    get(CL_ENGINE_MAX_SCANSIZE, &limits_.max_scansize);
    get(CL_ENGINE_MAX_FILES, &limits_.max_files);
    get(CL_ENGINE_MAX_RECURSION, &limits_.max_recursion);
  } catch (...) {
    cl_engine_free(engine_);
    remove_temporary_folder();
    throw;
  }
}

ClamavScanner::~ClamavScanner() {
  cl_engine_free(engine_);
  remove_temporary_folder();
}

void ClamavScanner::leave_temporary_folder() {
  temporary_folder_.clear();
  temporary_lock_.reset();
}

void ClamavScanner::remove_temporary_folder() {
  if (temporary_folder_.empty()) return;
  std::error_code ignored;  // what the engine left behind goes with the memory file system
  std::filesystem::remove_all(temporary_folder_, ignored);
  temporary_folder_.clear();
  temporary_lock_.reset();
}

namespace {

// A file this small is read whole and handed to the engine from memory: the engine's own map of a
// descriptor costs it a mapping made and unmade for every file, which weighs most on the small
// ones and grows with every thread that shares the process. Larger files keep being read only as
// far as the engine asks.
constexpr size_t kInMemory = 1 << 20;

// The bytes of a small file, read for the engine; one block per thread, kept for its next file.
// A file examined inside another on the same thread (the look inside hands decoded bytes over)
// goes by its descriptor, as the block is still the outer file's.
struct MemoryCopy {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  bool in_use = false;
};
thread_local MemoryCopy memory_copy;

// Reads the whole of a small regular file on fd into the thread's block; false (the engine then
// maps the descriptor itself) for a larger file, a nested one, or one that cannot be read so.
bool read_small_file(int fd, size_t* size) {
  struct stat st;
  if (memory_copy.in_use || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kInMemory)
    return false;
  const size_t want = static_cast<size_t>(st.st_size);
  if (memory_copy.capacity < want) {
    size_t grown = std::max<size_t>(want, 64 * 1024);
    memory_copy.data.reset(new (std::nothrow) uint8_t[grown]);
    memory_copy.capacity = memory_copy.data ? grown : 0;
    if (!memory_copy.data) return false;
  }
  size_t done = 0;
  while (done < want) {
    ssize_t r = pread(fd, memory_copy.data.get() + done, want - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;  // the engine meets the same fault and names it
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (done == 0) return false;
  *size = done;
  return true;
}

}  // namespace

ScanResult ClamavScanner::scan(int fd, const std::string& name) {
  cl_scan_options options = {};
  options.general = CL_SCAN_GENERAL_HEURISTICS;
  options.parse = ~0u;  // every format the engine can take apart, archives among them
  options.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE |
                      CL_SCAN_HEURISTIC_ENCRYPTED_DOC;
  const char* virname = nullptr;
  unsigned long scanned = 0;
  ScanContext context;
  context.max_filesize = max_filesize_;
  std::optional<LookInside> own;
  context.look = LookInside::on_this_thread();
  if (context.look == nullptr) context.look = &own.emplace(*this, limits_);
  context.base_depth = context.look->engine_depth();
  context.base_path = context.look->engine_path();
  cl_error_t r = CL_SUCCESS;
  size_t size = 0;
  cl_fmap_t* map = nullptr;
  context.cache = &clean_;
  if (read_small_file(fd, &size)) {
    std::optional<CleanCache::Key> key =
        content_key(memory_copy.data.get(), size, context.max_filesize);
    if (key && clean_.known(*key, context.base_depth)) return {};
    map = cl_fmap_open_memory(memory_copy.data.get(), size);
  }
  const uint64_t bytes_before = context.look->bytes_taken();
  const uint64_t files_before = context.look->files_taken();
  struct Scanning {
    ScanContext* outer = scanning;
    ~Scanning() { scanning = outer; }
  } on_this_thread;
  scanning = &context;
  if (map != nullptr) {
    memory_copy.in_use = true;
    r = cl_scanmap_callback(map, name.c_str(), &virname, &scanned, engine_, &options, &context);
    memory_copy.in_use = false;
    cl_fmap_close(map);
  } else {
    r = cl_scandesc_callback(fd, name.c_str(), &virname, &scanned, engine_, &options, &context);
  }
  // Files the engine left open when it stopped are done with now.
  without_throwing(&context, [&] {
    while (!context.open.empty()) close_innermost(&context, r == CL_VIRUS);
  });
  // What the look inside found weighs as the engine's own findings do; it stopped the engine
  // once it found something.
  if (context.inside.kind == ScanResult::Kind::kInfected) return context.inside;
  ScanResult result = engine_result(r, virname, context);
  LookInside::keep(result, context.inside);
  // What SCAN decoded itself counts against bounds shared with the rest of the file, so a file
  // taken out here would not come out the same alone: only a scan that decoded nothing vouches.
  if (result.kind == ScanResult::Kind::kClean && context.look->bytes_taken() == bytes_before &&
      context.look->files_taken() == files_before) {
    for (const auto& [key, depth] : context.clean_candidates) clean_.add(key, depth);
  }
  return result;
}

}  // namespace archex::tools
