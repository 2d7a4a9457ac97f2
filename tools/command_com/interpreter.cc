#include "tools/command_com/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/conditions.h"
#include "platform/cp437.h"
#include "platform/drives/dos_names.h"
#include "platform/host_fd.h"
#include "tools/command_com/command_line.h"
#include "tools/tool_base/tool_console.h"

namespace archex::command_com {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBanner = "ARCHEX Command Interpreter";

// DOS text for the console, a terminal or a redirected standard output alike: in the locale's
// encoding, no control but the line ends passed on.
void write_console(int fd, std::string_view dos_text) {
  platform::write_all(fd, tools::ConsoleCharset::of_environment().encode_dos(dos_text));
}

// A host file that exists and is not a directory, for a DOS path; none when it is not there.
std::optional<std::string> existing_file(const platform::Drives& drives, std::string_view path) {
  try {
    platform::HostLocation where = drives.locate(drives.absolute(path));
    if (where.exists && !where.is_dir) return where.host_path;
  } catch (const platform::DosFailure& f) {
    // A path that leads nowhere only means the program is not there.
    if (f.condition() != platform::DosCondition::kPathNotFound &&
        f.condition() != platform::DosCondition::kFileNotFound) {
      throw;
    }
  }
  return std::nullopt;
}

// The DOS message for a refusal met while running a command.
std::string_view message_for(platform::DosCondition c) {
  switch (c) {
    case platform::DosCondition::kNoMemory:
      return "Insufficient memory";
    case platform::DosCondition::kDiskFull:
      return "Insufficient disk space";
    case platform::DosCondition::kAccessDenied:
    case platform::DosCondition::kExists:
      return "Access denied";
    case platform::DosCondition::kFileNotFound:
      return "File not found";
    case platform::DosCondition::kPathNotFound:
      return "Path not found";
    case platform::DosCondition::kWriteProtected:
      return "Write protect error";
    case platform::DosCondition::kNoDrive:
      return "Invalid drive";
    default:
      return "General failure";
  }
}

// Standard input and output of the interpreter pointed elsewhere for one command, and put back
// when the command is done.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(::fcntl(target, F_DUPFD_CLOEXEC, 3)) {
    if (!saved_ || ::dup2(fd, target) < 0) platform::throw_errno();
  }
  ~Redirect() { ::dup2(saved_.get(), target_); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  platform::UniqueFd saved_;
};

}  // namespace

std::optional<std::string> find_program(const platform::Drives& drives, std::string_view name) {
  if (name.empty() || platform::has_wildcard(name)) return std::nullopt;
  std::string word = platform::ascii_upper(name);
  size_t last_sep = word.find_last_of("\\/:");
  std::string_view leaf = last_sep == std::string::npos
                              ? std::string_view(word)
                              : std::string_view(word).substr(last_sep + 1);
  if (leaf.empty()) return std::nullopt;

  std::vector<std::string> candidates;
  size_t dot = leaf.find('.');
  if (dot == std::string_view::npos) {
    candidates = {word + ".COM", word + ".EXE"};
  } else {
    std::string_view ext = leaf.substr(dot + 1);
    if (ext != "COM" && ext != "EXE") return std::nullopt;
    candidates = {word};
  }
  bool has_place = last_sep != std::string::npos;
  for (const auto& c : candidates) {
    if (!has_place && !drives.has_drive('Z')) break;
    if (auto found = existing_file(drives, has_place ? c : "Z:\\" + c)) return found;
  }
  return std::nullopt;
}

Interpreter::Interpreter(platform::Drives& drives, platform::Launcher& launcher,
                         std::vector<std::string> environment, DirSources dir_sources)
    : drives_(drives),
      launcher_(launcher),
      environment_(std::move(environment)),
      dir_sources_(std::move(dir_sources)),
      console_fd_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) {
  if (!console_fd_) platform::throw_errno();
}

Interpreter::~Interpreter() = default;

void Interpreter::console(std::string_view text) {
  write_console(console_fd_.get(), text);
}

std::string Interpreter::prompt() const {
  char d = drives_.current_drive();
  return std::string(1, d) + ":" + drives_.current_dir_text(d) + ">";
}

void Interpreter::execute(std::string_view line) {
  run_line(line, false);
}

void Interpreter::execute_last(std::string_view line) {
  run_line(line, true);
}

void Interpreter::run_line(std::string_view line, bool last) {
  exit_code_ = 0;
  ParsedCommand cmd = parse_command_line(line);
  try {
    platform::UniqueFd in_file, out_file;
    std::optional<Redirect> in_redirect, out_redirect;
    if (!cmd.input.empty()) {
      std::optional<std::string> host = existing_file(drives_, cmd.input);
      if (host) in_file.reset(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
      if (!in_file) {
        console(std::string("File not found") + std::string(kCrLf));
        return;
      }
      in_redirect.emplace(STDIN_FILENO, in_file.get());
    }
    if (!cmd.output.empty()) {
      try {
        platform::HostLocation where = drives_.locate(drives_.absolute(cmd.output));
        // A file the owner may not write is read-only to DOS, which never replaces it.
        struct stat st {};
        bool can_open = where.exists ? !where.is_dir && ::stat(where.host_path.c_str(), &st) == 0 &&
                                           (st.st_mode & S_IWUSR) != 0
                                     : !where.create_name.empty();
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (cmd.append ? O_APPEND : O_TRUNC);
        if (can_open) out_file.reset(::open(where.host_path.c_str(), flags, 0666));
      } catch (const platform::DosFailure&) {
        // A path that cannot be resolved is a file that cannot be created, as below.
      }
      if (!out_file) {
        console(std::string("File creation error") + std::string(kCrLf));
        return;
      }
      out_redirect.emplace(STDOUT_FILENO, out_file.get());
    }
    // With a redirection the interpreter stays, to put its standard streams back after it.
    run_builtin_or_program(cmd.name, cmd.tail, last && !in_redirect && !out_redirect,
                           out_redirect.has_value());
  } catch (const platform::DosFailure& f) {
    console(std::string(message_for(f.condition())) + std::string(kCrLf));
  }
}

void Interpreter::run_builtin_or_program(const std::string& name, const std::string& tail,
                                         bool replace, bool output_to_file) {
  if (name.empty()) return;
  if (same_word(name, "DIR")) {
    DirOutput out = dir_command(drives_, tail, dir_sources_);
    // A DOS file (the driver's listing) keeps the DOS bytes; the console shows the characters.
    if (output_to_file) {
      platform::write_all(STDOUT_FILENO, out.listing);
    } else {
      write_console(STDOUT_FILENO, out.listing);
    }
    console(out.console);
    return;
  }
  if (same_word(name, "CD") || same_word(name, "CHDIR")) {
    change_directory(tail);
    return;
  }
  if (same_word(name, "EXIT")) {
    exit_ = true;
    return;
  }
  if (name.size() == 2 && name[1] == ':') {
    char letter = platform::ascii_upper(name.substr(0, 1))[0];
    if (drives_.has_drive(letter)) {
      drives_.set_current_drive(letter);
    } else {
      console(std::string("Invalid drive") + std::string(kCrLf));
    }
    return;
  }
  std::optional<std::string> program = find_program(drives_, name);
  if (!program) {
    console(std::string("Bad command or file name") + std::string(kCrLf));
    return;
  }
  std::vector<std::string> env = platform::with_entries(environment_, drives_.to_environment());
  if (replace) platform::replace_process(*program, tail, env, drives_.current_host_dir());
  exit_code_ =
      platform::exit_code_of(launcher_.run(*program, tail, env, drives_.current_host_dir()));
}

void Interpreter::change_directory(std::string_view tail) {
  size_t start = tail.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    char d = drives_.current_drive();
    console(std::string(1, d) + ":" + drives_.current_dir_text(d) + std::string(kCrLf));
    return;
  }
  size_t end = tail.find_first_of(" \t", start);
  std::string_view path = tail.substr(start, end == std::string_view::npos ? end : end - start);
  try {
    drives_.change_dir(path);
  } catch (const platform::DosFailure& f) {
    if (f.condition() != platform::DosCondition::kPathNotFound &&
        f.condition() != platform::DosCondition::kFileNotFound &&
        f.condition() != platform::DosCondition::kAccessDenied) {
      throw;
    }
    console(std::string("Invalid directory") + std::string(kCrLf));
  }
}

void Interpreter::interactive(int input_fd) {
  console(std::string(kBanner) + std::string(kCrLf));
  std::string pending;  // read but not yet taken as a line
  bool input_ended = false;
  while (!exit_) {
    console(std::string(kCrLf) + prompt());
    size_t end;
    while ((end = pending.find('\n')) == std::string::npos && !input_ended) {
      char buf[512];
      ssize_t n = ::read(input_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) platform::throw_errno();
      if (n == 0) input_ended = true;
      pending.append(buf, static_cast<size_t>(n > 0 ? n : 0));
    }
    if (end == std::string::npos && pending.empty()) {
      console(std::string(kCrLf));
      break;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Typed at a terminal, the line is UTF-8; DOS reads it in the code page.
    if (::isatty(input_fd)) line = platform::utf8_to_cp437(line);
    execute(line);
  }
}

}  // namespace archex::command_com
