// One command line as the interpreter reads it: redirections taken out (> replaces a file, >>
// appends to it, < reads from it), then the command word and the tail that the command receives.
#pragma once

#include <string>
#include <string_view>

namespace archex::command_com {

struct ParsedCommand {
  std::string name;     // the command word as typed, e.g. "dir" or "C:\TOOLS\PKUNZIP"
  std::string tail;     // the rest of the line, starting with the character after the name
  std::string input;    // file name after <, or empty
  std::string output;   // file name after > or >>, or empty
  bool append = false;  // >> rather than >
};

// Splits a line. A redirection's file name follows its sign after optional blanks and runs to
// the next blank, tab, < or >; when a sign appears twice, the last one counts. The command word
// ends at a blank, a tab, a / or one of , ; = (which DOS takes as blanks before the word).
ParsedCommand parse_command_line(std::string_view line);

// Whether two command words are the same without regard to case.
bool same_word(std::string_view a, std::string_view b);

}  // namespace archex::command_com
