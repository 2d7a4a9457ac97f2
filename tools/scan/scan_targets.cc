#include "tools/scan/scan_targets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/conditions.h"
#include "platform/cp437.h"
#include "platform/drives/dos_names.h"
#include "tools/tool_base/tool_env.h"
#include "tools/unzip_record/unzip_record.h"

namespace archex::tools {

namespace {

constexpr const char* kEveryFile = "*.*";

ScanItem item_for(const std::string& dir_text, const std::string& host_dir,
                  std::string_view host_name, std::string_view dos_name) {
  ScanItem item;
  item.dos_path = join_dos(dir_text, std::string(dos_name));
  item.host_path = host_dir + "/" + std::string(host_name);
  if (!same_spelling(host_name, dos_name)) item.host_name = host_name;
  return item;
}

bool is_real_dir(const std::string& host_path) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names packed one after the other, each ended by a NUL: a few bytes more than the names
// themselves, where a string apiece would cost 32 bytes and more.
class NameList {
 public:
  void add(std::string_view name) {
    at_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(name);
    text_.push_back('\0');
  }
  size_t size() const { return at_.size(); }
  std::string_view operator[](size_t i) const { return text_.c_str() + at_[i]; }
  // Into bytewise order of the names.
  void sort() {
    std::sort(at_.begin(), at_.end(), [this](uint32_t a, uint32_t b) {
      return std::string_view(text_.c_str() + a) < std::string_view(text_.c_str() + b);
    });
  }

 private:
  std::string text_;
  std::vector<uint32_t> at_;
};

// A directory's names as DOS sees them, in the drive table's order (host names sorted
// bytewise), with no more than the names: a folder of many thousand files costs a few dozen
// bytes a file, and each entry is looked at only when its turn comes.
struct Listing {
  NameList host;
  NameList dos;  // empty when every name is its own DOS name
  std::string_view dos_name(size_t i) const { return dos.size() == 0 ? host[i] : dos[i]; }
};

Listing list_names(const std::string& host_dir) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(host_dir.c_str()));
  if (!dir) platform::throw_errno(platform::HostOp::kLookupDir);
  Listing l;
  bool own_names = true;  // every name an upper-case 8.3 name, which is its own DOS name
  errno = 0;
  while (dirent* e = readdir(dir.get())) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    own_names = own_names && platform::fits_8_3(n) && platform::ascii_upper(n) == n;
    l.host.add(n);
  }
  if (errno != 0) platform::throw_errno();
  l.host.sort();
  if (!own_names) {
    // Aliases depend on every name of the directory; only such a directory pays for them.
    std::vector<std::string> names;
    names.reserve(l.host.size());
    for (size_t i = 0; i < l.host.size(); ++i) names.emplace_back(l.host[i]);
    for (const std::string& d : platform::assign_dos_names(names)) l.dos.add(d);
  }
  return l;
}

}  // namespace

bool same_spelling(std::string_view host_name, std::string_view dos_name) {
  return upper(host_name) == upper(platform::cp437_to_utf8(dos_name));
}

std::string join_dos(const std::string& dir_text, const std::string& name) {
  if (!dir_text.empty() && dir_text.back() == '\\') return dir_text + name;
  return dir_text + "\\" + name;
}

TargetWalker::TargetWalker(const platform::Drives& drives, bool subdirectories, Visit visit,
                           Missing missing)
    : drives_(drives),
      subdirectories_(subdirectories),
      visit_(std::move(visit)),
      missing_(std::move(missing)) {}

void TargetWalker::walk(const std::string& target) {
  platform::DosPath path;
  try {
    path = drives_.absolute(target);
    std::string pattern = kEveryFile;
    if (!path.components.empty() && platform::has_wildcard(path.components.back())) {
      pattern = path.components.back();
      path.components.pop_back();
    }
    platform::HostLocation where = drives_.locate(path);
    if (!where.exists) {
      missing_(path.text(), "File not found");
    } else if (where.is_dir) {
      walk_dir(path, where.host_path, pattern);
    } else {
      ScanItem item{path.text(), where.host_path, ""};
      std::string host_leaf = where.host_path.substr(where.host_path.rfind('/') + 1);
      if (!path.components.empty() && !same_spelling(host_leaf, path.components.back())) {
        item.host_name = host_leaf;
      }
      visit_(item);
    }
  } catch (const platform::DosFailure& failure) {
    missing_(path.components.empty() ? target : path.text(), failure.what());
  }
}

void TargetWalker::walk_dir(const platform::DosPath& dir, const std::string& host_dir,
                            const std::string& pattern) {
  Listing l;
  try {
    l = list_names(host_dir);
  } catch (const platform::DosFailure& failure) {
    missing_(dir.text(), failure.what());
    return;
  }
  const std::string dir_text = dir.text();
  if (enter_) enter_(dir_text, host_dir, pattern == kEveryFile);
  std::vector<size_t> subdirs;
  for (size_t i = 0; i < l.host.size(); ++i) {
    std::string host_path = host_dir + "/" + std::string(l.host[i]);
    // A link to a directory is offered as a file, so that the scan names it as not followed.
    if (is_real_dir(host_path)) {
      if (subdirectories_) subdirs.push_back(i);
    } else if (platform::is_hidden_name(l.host[i])) {
      // Hidden host files have no DOS name: every file is examined all the same, under its host
      // name; the unpacking record and its copy of the archive's own bytes are SCAN's input, not
      // files of the folder (the record's pieces cover every byte of the copy).
      if (pattern == kEveryFile && l.host[i] != kUnzipRecordName && l.host[i] != kArchiveBytesName)
        visit_({join_dos(dir_text, std::string(l.host[i])), host_path, ""});
    } else if (platform::wildcard_match(pattern, l.dos_name(i))) {
      visit_(item_for(dir_text, host_dir, l.host[i], l.dos_name(i)));
    }
  }
  for (size_t i : subdirs) {
    std::string host_path = host_dir + "/" + std::string(l.host[i]);
    if (platform::is_hidden_name(l.host[i])) {
      // No DOS path reaches into it: offered as a file, so that the scan names it passed over.
      visit_({join_dos(dir_text, std::string(l.host[i])), host_path, ""});
      continue;
    }
    platform::DosPath sub = dir;
    sub.components.emplace_back(l.dos_name(i));
    walk_dir(sub, host_path, pattern);
  }
}

}  // namespace archex::tools
