#include "driver/usage.h"

#include <cstdio>
#include <string_view>

#include "platform/process/install_layout.h"

namespace archex {
namespace {

// Lines of at most 79 columns, so that the text reads on an 80-column terminal.
std::string help_text(Deliverable which) {
  bool batch = which == Deliverable::kArchexBatch;
  std::string name = batch ? "archex-batch" : "archex";
  std::string s = "Usage: " + name + " [DIRECTORY]\n       " + name + " --help | --version\n\n";
  if (batch) {
    s += "Unpacks every ZIP archive of DIRECTORY into a subdirectory named after it,\n"
         "then has SCAN examine them all in one run, with one report in DIRECTORY:\n"
         "DIRECTORY\\ARX.RPT.\n\n";
  } else {
    s += "Unpacks every ZIP archive of DIRECTORY into a subdirectory named after it\n"
         "and has SCAN examine each one at once. The report ARX.RPT stays in each\n"
         "subdirectory, with a line naming the archive.\n\n";
  }
  s += "DIRECTORY is a DOS path on the drives of ARCHEX_DRIVES, such as 'C:\\ZIPS'\n"
       "(quoted for the shell; not ended by a backslash). Without it, the prompt\n"
       "screen asks for it, and END there quits. When standard input is not a\n"
       "terminal, the prompt reads the directory from it, ended by a carriage return:\n"
       "  printf 'C:\\\\ZIPS\\r' | " +
       name +
       "\n\n"
       "The screen is the terminal; the exit code is always 0.\n\n"
       "Settings (environment variables, all optional):\n"
       "  ARCHEX_DRIVES         drive letters to host folders: 'C=/home/me;D=/srv'\n"
       "                        (without it, C: is the current folder)\n"
       "  ARCHEX_RESULT_FILE    a file to append one JSON line per archive and one\n"
       "                        for the run to (clean, infected, not fully examined)\n"
       "  ARCHEX_EXIT_DIR_FILE  a file to write the final current directory to\n"
       "  ARCHEX_ZDRIVE         the folder of drive Z: (the outside programs)\n"
       "  COMSPEC, ARCHEX_SPEAKER, ARCHEX_SPEAKER_WAV, ARCHEX_PRINTER,\n"
       "  ARCHEX_LABEL_<letter>, ARCHEX_CLAMAV_DB, ARCHEX_CLAMD, ARCHEX_SCAN_MAX_*,\n"
       "  ARCHEX_UNZIP_MAX_*: see " +
       name + "(1).\n";
  return s;
}

}  // namespace

std::optional<std::string> usage_request(Deliverable which, int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  std::string_view arg = argv[1];
  if (arg == "--help") return help_text(which);
  if (arg == "--version") {
    std::string name = which == Deliverable::kArchexBatch ? "archex-batch" : "archex";
    return name + " " + std::string(platform::kVersion) + "\n";
  }
  return std::nullopt;
}

bool answer_usage_request(Deliverable which, int argc, char** argv) {
  std::optional<std::string> text = usage_request(which, argc, argv);
  if (!text) return false;
  const std::string& shown = *text;
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace archex
