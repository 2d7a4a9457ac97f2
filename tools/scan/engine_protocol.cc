/*
 * Frames lists of text fields as length-prefixed messages on a stream socket, with at most one
 * descriptor handed over per message. send_message() builds the whole message and send_all()
 * pushes it out; read_message() takes the length, then the body, through read_all() and splits it.
 * Both sides hold to kMaxMessage. The remaining functions close inherited descriptors and turn
 * numbers and result kinds into fields and back.
 */
#include "tools/scan/engine_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace archex::tools::engine_protocol {

namespace {

// Lowest byte first whatever the host's order: 258 goes out as 2, 1, 0, 0. Bits above 32 are
// dropped, but send_message() refuses a body anywhere near that long.
void put_u32(std::string& out, size_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
}

uint32_t get_u32(const char* p) {
  uint32_t n = 0;
  // Without the unsigned cast, a byte of 0x80 or more would be sign-extended and overwrite the
  // higher bytes with ones.
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(p[i]);
  return n;
}

bool send_all(int sock, const char* data, size_t size, int fd) {
  while (size > 0) {
    msghdr msg{};
    iovec iov{const_cast<char*>(data), size};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // The socket may take part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return here, where SIGPIPE would end the process.
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    fd = -1;  // the descriptor went with the first byte
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes; a descriptor that comes along goes to *fd (when asked for).
bool read_all(int sock, char* out, size_t size, platform::UniqueFd* fd) {
  while (size > 0) {
    msghdr msg{};
    iovec iov{out, size};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // The header's length covers the header itself, so CMSG_LEN(0) is taken off to leave the
      // bytes of the descriptors.
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int got;
        std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
        // Owned at once: a descriptor that is not moved to *fd is closed at the end of this turn
        // and does not leak.
        platform::UniqueFd came(got);
        if (fd != nullptr && !*fd) *fd = std::move(came);  // else more than a message may carry
      }
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The fields "scan" and "a.txt" make a body of 4 + 4 + 4 + 5 = 17 bytes, and 21 with the leading
// length.
bool send_message(int sock, const Fields& fields, int fd) {
  std::string body;
  for (const std::string& f : fields) {
    put_u32(body, f.size());
    body += f;
  }
  if (body.size() > kMaxMessage) return false;
  std::string message;
  put_u32(message, body.size());
  message += body;
  return send_all(sock, message.data(), message.size(), fd);
}

std::optional<Fields> read_message(int sock, platform::UniqueFd* fd) {
  // Emptied first, because read_all() fills *fd only while it holds nothing; a descriptor left
  // from an earlier message would be taken for this one's.
  if (fd != nullptr) fd->reset();
  auto fail = [&]() -> std::optional<Fields> {
    if (fd != nullptr) fd->reset();
    return std::nullopt;
  };
  char head[4];
  if (!read_all(sock, head, sizeof head, fd)) return fail();
  uint32_t size = get_u32(head);
  // Checked before the body is allocated, so a bad length cannot ask for up to 4 GiB.
  if (size > kMaxMessage) return fail();
  std::string body(size, '\0');
  if (!read_all(sock, body.data(), size, fd)) return fail();
  Fields fields;
  for (size_t at = 0; at < body.size();) {
    if (body.size() - at < 4) return fail();
    uint32_t n = get_u32(body.data() + at);
    at += 4;
    // Compared with what is left, which cannot wrap as at never passes the end. A body of length 0
    // skips the loop and gives an empty list, so callers must check the count before using a
    // field.
    if (n > body.size() - at) return fail();
    fields.push_back(body.substr(at, n));
    at += n;
  }
  return fields;
}

// Closes the gaps between the kept descriptors. Keeping 7 and 5 closes 3 to 4, then 6, then
// everything from 8 up. Negative, standard and repeated numbers fall below from and are skipped.
void close_all_but(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = STDERR_FILENO + 1;
  for (int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0u, 0);
}

std::optional<uint64_t> number_of(const std::string& text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. Other numbers of 20 digits can
  // still be too large, which the overflow checks below catch.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, 10u, &n) ||
        __builtin_add_overflow(n, static_cast<uint64_t>(c - '0'), &n))
      return std::nullopt;
  }
  return n;
}

// These words travel between the processes, so a change here needs the same change in
// kind_of_word().
const char* kind_word(ScanResult::Kind kind) {
  switch (kind) {
    case ScanResult::Kind::kClean:
      return "clean";
    case ScanResult::Kind::kInfected:
      return "infected";
    case ScanResult::Kind::kNotFullyScanned:
      return "partial";
    case ScanResult::Kind::kError:
      break;
  }
  return "error";
}

std::optional<ScanResult::Kind> kind_of_word(const std::string& word) {
  if (word == "clean") return ScanResult::Kind::kClean;
  if (word == "infected") return ScanResult::Kind::kInfected;
  if (word == "partial") return ScanResult::Kind::kNotFullyScanned;
  if (word == "error") return ScanResult::Kind::kError;
  return std::nullopt;
}

}  // namespace archex::tools::engine_protocol
