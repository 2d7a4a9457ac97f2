#include "tools/scan/unzip_findings.h"

#include "platform/dos_names.h"
#include "tools/common/tool_env.h"

namespace archex::tools {

namespace {

// A problem's entry field names a place in the archive rather than an entry: "bytes 100-300"
// for unlisted data, "(the archive)" or "(the central directory)" for the archive itself.
bool is_place(const UnzipProblem& p) {
  const std::string& e = p.entry;
  if (p.kind == ProblemKind::kUnlisted && e.rfind("bytes ", 0) == 0) return true;
  return e.size() >= 2 && e.front() == '(' && e.back() == ')';
}

std::string with_reason(const std::string& what, const std::string& reason) {
  return reason.empty() ? what : what + " (" + reason + ")";
}

}  // namespace

std::vector<Finding> findings_of_run(const UnzipRun& run, const std::string& dir_dos) {
  using Kind = ScanResult::Kind;
  // Lines of a damaged record may stand before any archive is named.
  const std::string archive =
      run.archive_dos.empty() ? "the unpacking record in " + dir_dos : run.archive_dos;
  std::vector<Finding> out;
  for (const UnzipProblem& p : run.problems) {
    std::string subject = p.entry.empty() ? archive
                          : is_place(p)   ? archive + " " + p.entry
                                          : archive + " entry " + p.entry;
    std::string file = p.file.empty() ? "" : join_dos(dir_dos, p.file);
    ScanResult r;
    switch (p.kind) {
      case ProblemKind::kNotUnpacked:
        r = {Kind::kNotFullyScanned, with_reason("not unpacked", p.reason)};
        break;
      case ProblemKind::kPartial:
        r = {Kind::kNotFullyScanned,
             with_reason(file.empty() ? "only part unpacked" : "only part unpacked, as " + file,
                         p.reason)};
        break;
      case ProblemKind::kDamaged:
        r = {Kind::kError, file.empty() ? with_reason("damaged, not kept", p.reason)
                                        : with_reason("damaged", p.reason) + ", kept as " + file +
                                              " and scanned as it reads"};
        break;
      case ProblemKind::kUnlisted:
        r = {Kind::kNotFullyScanned,
             with_reason(file.empty() ? "data the archive's directory does not list"
                                      : "data the archive's directory does not list, unpacked "
                                        "as " +
                                            file + " as far as it could be",
                         p.reason)};
        break;
      case ProblemKind::kUnreadable:
        r = {Kind::kNotFullyScanned, with_reason("the archive could not be read", p.reason)};
        break;
    }
    out.push_back({subject, r});
  }
  if (!run.finished) {
    out.push_back({archive, {Kind::kNotFullyScanned, "the unpacking did not finish"}});
  }
  return out;
}

void UnpackedFiles::enter(const std::string& dos_dir, const std::string& host_dir,
                          const std::vector<UnzipRun>& runs, bool every_file) {
  dos_dir_ = dos_dir;
  host_dir_ = host_dir;
  expected_.clear();
  open_ = true;
  if (!every_file) return;
  for (const UnzipRun& run : runs) {
    for (const std::string& name : run.files) expected_.emplace(host_dir + "/" + name, name);
  }
  for (const std::string& path : before_) expected_.erase(path);
}

void UnpackedFiles::examined(const ScanItem& item) {
  if (!open_) {
    before_.insert(item.host_path);
    return;
  }
  expected_.erase(item.host_path);
}

std::vector<std::pair<ScanItem, ScanResult>> UnpackedFiles::not_scanned() {
  std::vector<std::pair<ScanItem, ScanResult>> out;
  for (const auto& [path, name] : expected_) {
    // The name the file would be seen under, were it there alone.
    std::string dos_name = platform::assign_dos_names({name}).front();
    ScanItem item{join_dos(dos_dir_, dos_name), path, upper(name) == dos_name ? "" : name};
    out.push_back({item,
                   {ScanResult::Kind::kNotFullyScanned,
                    "not scanned: PKUNZIP unpacked it, but it is no longer there as a file"}});
  }
  expected_.clear();
  return out;
}

}  // namespace archex::tools
