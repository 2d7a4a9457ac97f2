/*
 * Talks to one ClamAV daemon over a Unix or TCP socket, in a session that carries one numbered
 * command after another. A scan opens the session if there is none, streams the file in
 * length-prefixed chunks, reads the reply with the matching number and turns it into a scan
 * result. Sockets are non-blocking once connected, and waits for the daemon go through poll with a
 * time limit. A failed exchange closes the session, so a late reply cannot be taken for the answer
 * to a later command. Once the daemon is out of reach or has timed out, later scans answer at once
 * with the stored reason.
 */
#include "tools/scan/clamd_scanner.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/scan/clamav_scanner.h"
#include "tools/tool_base/tool_env.h"

namespace archex::tools {

namespace {

constexpr char kStreamCommand[] = "zINSTREAM";  // sent with its NUL
// Ten bytes: the nine letters and the NUL that ends a command of the "z" form.
constexpr size_t kStreamCommandSize = sizeof kStreamCommand;
// File bytes per INSTREAM chunk: large enough that a typical unpacked file goes in one send.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kLengthSize = 4;
// A reply longer than this is not one clamd sends.
constexpr size_t kMaxReply = 64 * 1024;

// The host's own reason for a failure of the daemon's socket ("Connection refused"). A socket is
// no DOS file or device, so the DOS conditions have no word for it; the report says what the
// host said. A refused read of a file to be scanned goes through host_error_text.
std::string errno_text(int err) {
  return std::strerror(err);
}

// The protocol wants the length with its highest byte first, whatever the host's own order: a full
// chunk of 262144 bytes is 00 04 00 00.
void put_length(char* at, uint32_t n) {
  at[0] = static_cast<char>(n >> 24);
  at[1] = static_cast<char>(n >> 16);
  at[2] = static_cast<char>(n >> 8);
  at[3] = static_cast<char>(n);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already past gives 0, never a negative number, which poll would take as waiting
  // without end.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for events on fd until the deadline; 0 on timeout, -1 with errno on failure.
int wait_for(int fd, short events, Clock::time_point deadline, short* revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, remaining_ms(deadline));
    // The deadline is a fixed point in time, so a retry after a signal waits only for what is left
    // of it.
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) *revents = p.revents;
    return r;
  }
}

// Connects a non-blocking socket within timeout_ms; the socket, or none with *why.
platform::UniqueFd connect_within(int family, const sockaddr* addr, socklen_t len, int timeout_ms,
                                  std::string* why) {
  // Owns the socket from here on, so each early return closes it.
  platform::UniqueFd owned(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = owned.get();
  if (!owned) {
    *why = errno_text(errno);
    return {};
  }
  if (family == AF_UNIX) {
    // A Unix connect does not complete in the background: while the daemon's queue of waiting
    // connections is full, a blocking one waits, for at most the send timeout.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // A timeout_ms of 2500 becomes 2 s and 500000 microseconds.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // When the send timeout runs out, connect fails with EAGAIN; it is reported as a timeout,
    // because the usual text for EAGAIN would mislead.
    if (connect(fd, addr, len) != 0) {
      *why = errno_text(errno == EAGAIN ? ETIMEDOUT : errno);
      return {};
    }
    // From here on the socket must not block: send_all and read_reply rely on EAGAIN to get to
    // their timed waits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return owned;
  }
  // A TCP connect does go on in the background, so the socket is made non-blocking first and poll
  // sets the limit.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) {
      *why = errno_text(errno);
      return {};
    }
    short revents = 0;
    int r = wait_for(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeout_ms), &revents);
    int err = 0;
    socklen_t err_len = sizeof err;
    if (r == 0) {
      err = ETIMEDOUT;
    } else if (r < 0) {
      // Being writable only means that the attempt is over. SO_ERROR, asked next, tells whether it
      // succeeded.
      err = errno;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) {
      err = errno;
    }
    if (err != 0) {
      *why = errno_text(err);
      return {};
    }
  }
  // Commands and the stream's last chunk are small and each waits for its reply.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return owned;
}

bool valid_port(const std::string& port) {
  // Five digits at most keep std::stoi in range; "65536" gets past this and is refused by the
  // comparison below.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

ScanResult not_scanned(const std::string& why) {
  return {ScanResult::Kind::kNotFullyScanned, "not scanned, " + why};
}

}  // namespace

// The normal form of an address, which the pool also compares to find repeats. A host with a colon
// in it is an IPv6 address and gets its brackets back, so the text can be parsed again.
std::string ClamdAddress::text() const {
  if (unix_socket) return "unix:" + path;
  if (host.find(':') != std::string::npos) return "tcp:[" + host + "]:" + port;
  return "tcp:" + host + ":" + port;
}

// Takes "/path", "unix:/path", "tcp:host:port" and "host:port", with an IPv6 host in brackets. On
// refusal *why is set and nothing is returned; on success *why is left alone.
std::optional<ClamdAddress> parse_clamd_address(const std::string& text, std::string* why) {
  ClamdAddress a;
  std::string rest = text;
  bool tcp = false;
  if (rest.rfind("unix:", 0) == 0) {
    rest = rest.substr(5);
    if (rest.empty() || rest[0] != '/') {
      *why = "a Unix socket needs an absolute path";
      return std::nullopt;
    }
  } else if (rest.rfind("tcp:", 0) == 0) {
    rest = rest.substr(4);
    tcp = true;
  }
  if (!tcp && !rest.empty() && rest[0] == '/') {
    // A path as long as sun_path is refused too, since open_session copies the closing NUL along
    // with it.
    if (rest.size() >= sizeof(sockaddr_un::sun_path)) {
      *why = "the socket path is longer than a Unix socket name may be";
      return std::nullopt;
    }
    a.path = rest;
    return a;
  }
  a.unix_socket = false;
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    // In "[::1]:3310" the bracket closes at 4 and the colon must stand at 5; the host is then
    // "::1" and the port starts at 6.
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      *why = "not [address]:port";
      return std::nullopt;
    }
    a.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    // Without brackets just one colon is allowed: in "::1:3310" nobody could tell where the host
    // ends.
    if (colon == std::string::npos || rest.find(':') != colon) {
      *why = "not a socket path, tcp:host:port or host:port";
      return std::nullopt;
    }
    a.host = rest.substr(0, colon);
  }
  a.port = rest.substr(colon + 1);
  if (a.host.empty() || !valid_port(a.port)) {
    *why = "not a socket path, tcp:host:port or host:port";
    return std::nullopt;
  }
  return a;
}

// Only the exact reply "stream: OK" gives the clean result. Whatever is neither that, a detection
// nor an error counts as not fully scanned, so a garbled reply cannot pass a file.
ScanResult classify_stream_reply(const std::string& reply) {
  constexpr const char* kStream = "stream: ";
  std::string body = reply.rfind(kStream, 0) == 0 ? reply.substr(std::strlen(kStream)) : reply;
  if (reply == "stream: OK") return {};
  if (reply.rfind(kStream, 0) == 0 && ends_with(body, " FOUND")) {
    // "stream: Some.Name FOUND" hands "Some.Name" to classify_detection, which chooses the result.
    return classify_detection(body.substr(0, body.size() - std::strlen(" FOUND")));
  }
  // An error need not carry the "stream: " prefix, so body is the whole reply when there is none.
  if (ends_with(body, " ERROR")) {
    body.resize(body.size() - std::strlen(" ERROR"));
    if (body.find("size limit exceeded") != std::string::npos) {
      return {ScanResult::Kind::kNotFullyScanned,
              "larger than the daemon accepts (its StreamMaxLength)"};
    }
    return {ScanResult::Kind::kNotFullyScanned, "the daemon could not examine it: " + body};
  }
  return {ScanResult::Kind::kNotFullyScanned, "unexpected reply from the daemon: " + reply};
}

// Opens the session and asks VERSION, so an object that exists has reached a daemon that answered
// as ClamAV; otherwise DaemonUnreachable is thrown. The buffer holds the largest single send: 10
// bytes of command, 4 of length, 262144 of data and 4 for the closing zero length.
ClamdScanner::ClamdScanner(const ClamdAddress& address, const ClamdTimeouts& timeouts)
    : address_(address),
      timeouts_(timeouts),
      buffer_(kStreamCommandSize + kLengthSize + kChunk + kLengthSize) {
  std::string why = open_session();
  if (!why.empty()) throw DaemonUnreachable(why);
  constexpr char kVersionCommand[] = "zVERSION";
  bool pending = false;
  if (!send_all(kVersionCommand, sizeof kVersionCommand, &pending, &why)) {
    close_session();
    throw DaemonUnreachable(why);
  }
  // open_session has just set the counter to 1, so VERSION is command 1 and its reply begins with
  // "1: ".
  Reply r = read_reply(timeouts_.io_ms, next_id_++);
  if (!r.ok) {
    close_session();
    throw DaemonUnreachable(r.failure);
  }
  // Some other service may be listening at that address; its reply is quoted in the reason.
  if (r.text.rfind("ClamAV ", 0) != 0) {
    close_session();
    throw DaemonUnreachable("it does not answer as a ClamAV daemon: " + r.text);
  }
  version_ = r.text;
}

ClamdScanner::~ClamdScanner() {
  if (sock_) {
    constexpr char kEnd[] = "zEND";
    // A courtesy that must neither wait nor raise SIGPIPE when the daemon is already gone.
    ssize_t ignored = send(sock_.get(), kEnd, sizeof kEnd, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;  // the daemon ends the session on close as well
  }
  close_session();
}

// The process id tells a restarted daemon from the earlier one of the same version. Over TCP no
// process id is fetched, and the version stands alone.
std::string ClamdScanner::identity() const {
  return peer_pid_ > 0 ? version_ + " (process " + std::to_string(peer_pid_) + ")" : version_;
}

// Sends one command without data and returns its reply. Any failure closes the session and gives
// nothing; the object stays usable, since the next scan opens a new session.
std::optional<std::string> ClamdScanner::ask(const std::string& command) {
  if (!sock_) return std::nullopt;
  std::string line = "z" + command;
  bool pending = false;
  std::string why;
  // The added byte is the NUL at the end of c_str(), which ends the command.
  if (!send_all(line.c_str(), line.size() + 1, &pending, &why)) {
    close_session();
    return std::nullopt;
  }
  Reply r = read_reply(timeouts_.io_ms, next_id_++);
  if (!r.ok) {
    close_session();
    return std::nullopt;
  }
  return r.text;
}

// Returns an empty string on success and the reason otherwise.
std::string ClamdScanner::open_session() {
  std::string why;
  if (address_.unix_socket) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The size + 1 bytes fit because parse_clamd_address refused longer paths.
    std::memcpy(sa.sun_path, address_.path.c_str(), address_.path.size() + 1);
    sock_ = connect_within(AF_UNIX, reinterpret_cast<sockaddr*>(&sa), sizeof sa,
                           timeouts_.connect_ms, &why);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int r = getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &found);
    if (r != 0) return std::string("cannot find the host: ") + gai_strerror(r);
    // A name may have several addresses. Each is tried with the full connect timeout until one
    // accepts, and why keeps the last failure.
    for (addrinfo* ai = found; ai != nullptr && !sock_; ai = ai->ai_next) {
      sock_ =
          connect_within(ai->ai_family, ai->ai_addr, ai->ai_addrlen, timeouts_.connect_ms, &why);
    }
    freeaddrinfo(found);
  }
  if (!sock_) return why;
  if (address_.unix_socket) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(sock_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0) peer_pid_ = peer.pid;
  }
  constexpr char kSession[] = "zIDSESSION";
  bool pending = false;
  // The daemon does not answer this command, so a refusal shows only at the first one that has a
  // reply.
  if (!send_all(kSession, sizeof kSession, &pending, &why)) {
    close_session();
    return why;
  }
  // The daemon numbers commands from 1 in each session, so the counter starts again with every new
  // socket.
  next_id_ = 1;
  return "";
}

void ClamdScanner::close_session() {
  sock_.reset();
}

// True means that all was sent or, with *pending set, that a reply is waiting and the rest was
// left unsent. In both cases the caller goes on to read the reply.
bool ClamdScanner::send_all(const char* data, size_t size, bool* pending, std::string* failure) {
  *pending = false;
  while (size > 0) {
    ssize_t n = send(sock_.get(), data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *failure = errno_text(errno);
      return false;
    }
    // The daemon is not reading: it is busy, or it has answered early (a size limit) and stopped.
    short revents = 0;
    // Also watches for input: a daemon that has answered and stopped reading never becomes
    // writable, and its answer would be missed until the timeout. The limit is set anew for each
    // wait, so a slow but steady transfer may take longer in all.
    int r = wait_for(sock_.get(), POLLOUT | POLLIN,
                     Clock::now() + std::chrono::milliseconds(timeouts_.io_ms), &revents);
    if (r == 0) {
      *failure = "the daemon took no data for " + std::to_string(timeouts_.io_ms / 1000) + " s";
      // Remembered apart from the failure text, because scan gives a daemon up after a timeout but
      // not after a broken connection.
      timed_out_ = true;
      return false;
    }
    if (r < 0) {
      *failure = errno_text(errno);
      return false;
    }
    if (revents & POLLIN) {
      *pending = true;
      return true;
    }
  }
  return true;
}

// Reads up to the NUL that ends a reply, checks its number and returns the text after it. The
// deadline covers the whole reply, however many pieces it comes in.
ClamdScanner::Reply ClamdScanner::read_reply(int timeout_ms, unsigned id) {
  Reply reply;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = recv(sock_.get(), buf, sizeof buf, 0);
    if (n > 0) {
      // Tells scan that the daemon did begin to answer, which rules out a retry.
      reply.got_bytes = true;
      text.append(buf, static_cast<size_t>(n));
      size_t nul = text.find('\0');
      if (nul != std::string::npos) {
        // What follows the NUL is dropped; commands go out one at a time, so no second reply is
        // expected.
        text.resize(nul);
        break;
      }
      if (text.size() > kMaxReply) {
        reply.failure = "the daemon's reply does not end";
        return reply;
      }
      continue;
    }
    if (n == 0) {
      reply.failure = "the daemon closed the connection";
      return reply;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      reply.failure = errno_text(errno);
      return reply;
    }
    short revents = 0;
    int r = wait_for(sock_.get(), POLLIN, deadline, &revents);
    if (r == 0) {
      reply.failure = "no reply from the daemon within " + std::to_string(timeout_ms / 1000) + " s";
      timed_out_ = true;
      return reply;
    }
    if (r < 0) {
      reply.failure = errno_text(errno);
      return reply;
    }
  }
  std::string prefix = std::to_string(id) + ": ";
  // For command 3 the reply must begin with "3: "; another number would be an answer to something
  // else.
  if (text.rfind(prefix, 0) != 0) {
    reply.failure = "unexpected reply from the daemon: " + text;
    return reply;
  }
  reply.ok = true;
  reply.text = text.substr(prefix.size());
  return reply;
}

// Sends the file from its current position as one INSTREAM command and returns the reply. After a
// complete send it waits verdict_ms, as the daemon scans now; after an early stop only io_ms. A
// file of 5 bytes goes out in a single send of 10 + 4 + 5 + 4 = 23 bytes.
ClamdScanner::Reply ClamdScanner::stream(int fd, int* read_error) {
  *read_error = 0;
  unsigned id = next_id_++;
  std::memcpy(buffer_.data(), kStreamCommand, kStreamCommandSize);
  size_t head = kStreamCommandSize;  // the command goes out with the first chunk
  bool pending = false;
  std::string failure;
  bool sent = true;
  for (bool done = false; !done && !pending;) {
    // Leaves room for the command, if it is still to go, and for the length, which is known only
    // after reading.
    char* data = buffer_.data() + head + kLengthSize;
    size_t got = 0;
    // Reads on after short reads, so the end of a small file is found in the same pass. A file of
    // exactly 262144 bytes needs a second pass, which sends the zero length alone.
    while (got < kChunk) {
      ssize_t n = read(fd, data + got, kChunk - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *read_error = errno;
        // The daemon still waits for the rest of the stream, so the caller must close the session.
        return {};
      }
      if (n == 0) {
        done = true;
        break;
      }
      got += static_cast<size_t>(n);
    }
    size_t size = head;
    // An empty read gets no length of its own, since a zero length means the end.
    if (got > 0) {
      put_length(buffer_.data() + head, static_cast<uint32_t>(got));
      size += kLengthSize + got;
    }
    if (done) {
      put_length(buffer_.data() + size, 0);  // the zero-length chunk ends the stream
      size += kLengthSize;
    }
    // Later chunks carry no command and start at the front of the buffer.
    head = 0;
    if (!send_all(buffer_.data(), size, &pending, &failure)) {
      sent = false;
      break;
    }
  }
  // After a failed send the daemon may still have said why it stopped taking data.
  Reply r = read_reply(sent && !pending ? timeouts_.verdict_ms : timeouts_.io_ms, id);
  // Joins both reasons: why the sending stopped and why no reply explained it.
  if (!r.ok && !sent) r.failure = failure + "; " + r.failure;
  return r;
}

// Makes at most two attempts, the second only when an older session broke before any reply. While
// lost_ stays true the pool may hand the file to another daemon, so it is cleared both when the
// daemon answers and when reading the file itself fails.
ScanResult ClamdScanner::scan(int fd, const std::string& /*name*/) {
  lost_ = true;  // until a verdict comes
  if (!gone_.empty()) return not_scanned(gone_);
  for (int attempt = 0;; ++attempt) {
    bool fresh = false;
    if (!sock_) {
      std::string why = open_session();
      if (!why.empty()) {
        // Being refused a connection is final for this object: later scans return this text
        // without trying again.
        gone_ = "the ClamAV daemon at " + address_.text() + " cannot be reached: " + why;
        return not_scanned(gone_);
      }
      fresh = true;
    }
    if (attempt > 0 && lseek(fd, 0, SEEK_SET) != 0) {
      // The trouble lies with the file, not the daemon, and another daemon would not help.
      lost_ = false;
      return {ScanResult::Kind::kError, host_error_text(errno)};
    }
    int read_error = 0;
    // Must speak for this attempt alone, as it decides below whether the daemon is given up.
    timed_out_ = false;
    Reply r = stream(fd, &read_error);
    // Looked at before r, which is an empty reply in this case and would pass for a lost
    // connection.
    if (read_error != 0) {
      lost_ = false;
      close_session();  // the stream is cut off half-way; the session cannot go on
      return {ScanResult::Kind::kError, host_error_text(read_error)};
    }
    if (r.ok) {
      lost_ = false;
      if (ends_with(r.text, " ERROR")) close_session();  // the daemon ends a session on an error
      return classify_stream_reply(r.text);
    }
    close_session();
    std::string why =
        "the connection to the ClamAV daemon at " + address_.text() + " failed: " + r.failure;
    // A daemon that keeps us waiting that long is stuck: later files would wait as long.
    if (timed_out_) {
      gone_ = why;
      return not_scanned(gone_);
    }
    // A session that sat idle may have been ended by the daemon: one more try on a new one.
    if (!fresh && !r.got_bytes && attempt == 0) continue;
    // gone_ stays empty here, so this file counts as lost but the next scan connects again.
    return not_scanned(why);
  }
}

}  // namespace archex::tools
