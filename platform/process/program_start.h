// What a program is handed at its start: its arguments and the host directory it is started in.
// The programs and every stand-in outside program read them here.
#pragma once

#include <string>
#include <string_view>

namespace archex::platform {

// The arguments after the program name joined by single blanks, as the DOS command tail of a
// program started with them (no trimming: what each program drops is its own rule).
std::string join_arguments(int argc, char** argv);

// The host working directory. A directory that no longer exists (removed while a shell stood in
// it) is thrown as DosFailure with the condition of its errno.
std::string working_directory();

// Makes hitting a file size limit a refused write (EFBIG, a full disk for the file service) rather
// than the end of the process.
void ignore_file_size_signal();

// Opens /dev/null on standard input, output and error where they are closed (a shell's >&-), so
// that no file opened later takes one of their numbers and every outside program starts with all
// three: output that had nowhere to go still goes nowhere, and input ends at once.
void open_closed_standard_streams();

// Whether standard error is a terminal (for the messages only a person reads there).
bool stderr_is_terminal();

// Writes bytes to standard error, as write_to_stdout does to standard output.
void write_to_stderr(std::string_view bytes);

// Writes bytes to standard output before anything else is set up (a start-up failure). A write
// that fails is given up: there is nowhere left to report it.
void write_to_stdout(std::string_view bytes);

}  // namespace archex::platform
