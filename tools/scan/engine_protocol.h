// How SCAN speaks to the engine its run keeps loaded (resident_engine.h), over a Unix stream
// socket in the run's private folder. Every message is a list of text fields:
//
//   message := length:u32 field*          (length: the bytes of the fields that follow)
//   field   := length:u32 byte*
//
// with lengths little-endian. A message may carry one open descriptor (SCM_RIGHTS) with its
// first byte. The exchanges, first field the verb:
//
//   client: "hello" protocol config generation    generation "0" for a new SCAN start, else the
//                                                   engine the start's first connection was given
//   engine: "engine" generation version signatures limit*4 (folder version)*
//         | "refused" why
//   client: "scan" name       + the descriptor of the file, open for reading
//   engine: "result" kind detail                   kind: clean, infected, partial, error
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_fd.h"
#include "tools/scan/scanner.h"

namespace archex::tools::engine_protocol {

inline constexpr const char* kProtocol = "archex-engine 1";
// The socket's name in the run's folder.
inline constexpr const char* kSocketName = "engine.sock";
// No message of the protocol is longer: a name or a database list is far shorter.
inline constexpr size_t kMaxMessage = 1 << 20;

using Fields = std::vector<std::string>;

// Sends one message, with fd (when not -1) passed along; false when the connection failed.
bool send_message(int sock, const Fields& fields, int fd = -1);

// Reads one message; *fd gets a descriptor that came with it (close-on-exec; none when none came,
// and any further ones are closed). Nothing when the connection ended or broke or the message is
// not one of the protocol's.
std::optional<Fields> read_message(int sock, platform::UniqueFd* fd = nullptr);

// In a process SCAN forks (the engine, a worker): closes every descriptor but the standard
// streams and those kept, so that nothing of SCAN's is held open by it.
void close_all_but(std::vector<int> keep);

// A number as a field: decimal digits only; nothing for anything else or past 64 bits.
std::optional<uint64_t> number_of(const std::string& text);

// A result's kind as a field, and back (nothing for a word that names none).
const char* kind_word(ScanResult::Kind kind);
std::optional<ScanResult::Kind> kind_of_word(const std::string& word);

}  // namespace archex::tools::engine_protocol
