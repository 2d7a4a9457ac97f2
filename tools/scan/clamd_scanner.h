// A ClamAV daemon (clamd) behind the Scanner interface. File contents travel over the connection
// (INSTREAM), so the daemon needs no access to our files and may run on another machine; one
// session (IDSESSION) carries every file of a run. A file the daemon did not examine in full, or
// that was not examined because the daemon went away, is never clean.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host_fd.h"
#include "tools/scan/scanner.h"

namespace archex::tools {

// Where the daemon listens: a Unix socket path, or a TCP host and port.
struct ClamdAddress {
  bool unix_socket = true;
  std::string path;  // Unix socket
  std::string host;  // TCP
  std::string port;  // TCP, 1 to 65535
  // "unix:/run/clamav/clamd.ctl" or "tcp:host:3310", as the report names it.
  std::string text() const;
};

// The address ARCHEX_CLAMD gives: "/path", "unix:/path", "tcp:host:port", "host:port" (an IPv6
// host in brackets); nothing, with the reason in *why, for anything else.
std::optional<ClamdAddress> parse_clamd_address(const std::string& text, std::string* why);

// How long a daemon may keep us waiting, in milliseconds.
struct ClamdTimeouts {
  int connect_ms = 10'000;   // to set up a connection
  int io_ms = 30'000;        // for each send, and for a reply to a command other than a scan
  int verdict_ms = 180'000;  // for a scan's reply: above clamd's default MaxScanTime of 2 minutes
};

// The daemon could not be reached or did not answer as clamd does; what() says why.
class DaemonUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the daemon's reply to INSTREAM means ("stream: OK", "stream: NAME FOUND", "... ERROR"):
// limit and encryption alerts and errors are not-fully-scanned, never findings or clean.
ScanResult classify_stream_reply(const std::string& reply);

class ClamdScanner : public Scanner {
 public:
  // Opens the session and asks the daemon's version; throws DaemonUnreachable.
  explicit ClamdScanner(const ClamdAddress& address, const ClamdTimeouts& timeouts = {});
  // Ends the session.
  ~ClamdScanner() override;
  ClamdScanner(const ClamdScanner&) = delete;
  ClamdScanner& operator=(const ClamdScanner&) = delete;

  // Streams the file to the daemon. A lost session is opened again once; once the daemon cannot
  // be reached or has let a timeout pass, every later file is not scanned without trying again.
  ScanResult scan(int fd, const std::string& name) override;

  // The daemon's VERSION reply: "ClamAV 1.4.6/27500/Sun Dec 20 08:00:00 2026".
  const std::string& version() const { return version_; }
  // Which daemon answered: its VERSION reply and, over a Unix socket, its process id, so that a
  // daemon restarted behind the same address is told apart.
  std::string identity() const;

  // Whether the last scan() came to no verdict because the daemon could not be reached or the
  // connection failed (the file may be sent to another daemon), and whether this scanner has
  // given the daemon up.
  bool lost() const { return lost_; }
  bool gone() const { return !gone_.empty(); }

  // One command of the session ("STATS") and the daemon's reply; nothing when it did not answer.
  std::optional<std::string> ask(const std::string& command);

 private:
  // A reply read to its NUL, or why none came; got_bytes: whether any byte of it arrived.
  struct Reply {
    bool ok = false;
    std::string text;
    std::string failure;
    bool got_bytes = false;
  };

  // Connects and starts a session; empty on success, else why not.
  std::string open_session();
  // Drops the connection; the next file opens a new session.
  void close_session();
  // Sends all of data; stops early, returning true with *pending set, when a reply arrives
  // first; false with *failure on a broken connection.
  bool send_all(const char* data, size_t size, bool* pending, std::string* failure);
  // Reads one NUL-ended reply, within timeout_ms; strips and checks the session's request id.
  Reply read_reply(int timeout_ms, unsigned id);
  // One INSTREAM exchange on the open session; *read_error: the file itself could not be read.
  Reply stream(int fd, int* read_error);

  ClamdAddress address_;
  ClamdTimeouts timeouts_;
  platform::UniqueFd sock_;
  unsigned next_id_ = 1;  // the request id the daemon gives the next command of the session
  std::string version_;
  long peer_pid_ = 0;       // the daemon's process over a Unix socket; 0 when not known
  std::string gone_;        // why the daemon cannot be reached, once it cannot
  bool timed_out_ = false;  // the last exchange ended because the daemon kept us waiting
  bool lost_ = false;       // the last scan() reached no verdict
  std::vector<char> buffer_;
};

}  // namespace archex::tools
