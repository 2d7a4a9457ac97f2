// SIGINT as the programs see it: a Break sent from outside (kill -INT), counted, with a pipe that
// wakes a waiting poll. While a child program runs, a SIGINT that the terminal sent (Ctrl-C, which
// the child has received as well, being in the terminal's foreground group) is the child's alone
// and is not counted; one that another process sent is counted and passed on to the child and
// every program it has started, as Ctrl-C would have reached them.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace archex::platform {

// Installs the handler (again); a SIGINT that is ignored stays ignored.
void install_break_signal();
// SIGINTs counted so far.
uint64_t break_signals();
// The read end of the wake pipe (-1 when there is none), and emptying it.
int break_wake_fd();
void drain_break_wake();

// While a child runs: which one (0 for none), so that the handler tells the terminal's Ctrl-C
// from an outside Break.
void set_break_child(pid_t child);
// Sends SIGINT to child and every process below it.
void interrupt_process_tree(pid_t child);

}  // namespace archex::platform
