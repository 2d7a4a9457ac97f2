// The result file for scripts: when the setting ARCHEX_RESULT_FILE names a file, the programs and
// SCAN append one JSON object per line to it (one per archive, one for the run), so that a script
// learns from one file whether a run was clean, infected, not fully examined or failed. Without
// the setting nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace archex::platform {

// A JSON object built field by field, in the order given.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view utf8);
  JsonObject& number(std::string_view key, uint64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  // A DOS text (code page 437) as the characters it shows: "CAF\x82.TXT" is "CAFé.TXT".
  JsonObject& dos(std::string_view key, std::string_view cp437);
  // A host path. When it is not valid UTF-8 the text holds U+FFFD for each byte that is not, and
  // a second field, key + "_bytes", holds the path with those bytes escaped (escape_host_bytes),
  // so that the file can be found again.
  JsonObject& host(std::string_view key, std::string_view path);
  // A value that is already JSON (an array or an object).
  JsonObject& raw(std::string_view key, std::string_view json);
  // The object, "{...}".
  std::string str() const;

 private:
  void key(std::string_view k);
  std::string body_;
};

// A JSON string literal of UTF-8 text: quotes, backslashes and control characters escaped; a byte
// that is not part of valid UTF-8 becomes U+FFFD, so the line is always valid JSON.
std::string json_string(std::string_view utf8);

// "[a,b,...]" of JSON values.
std::string json_array(const std::vector<std::string>& values);

// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view s);

// A host path with every byte that is not part of valid UTF-8, and every '%', written as %HH (two
// upper-case hexadecimal digits); unescape_host_bytes gives the bytes back.
std::string escape_host_bytes(std::string_view path);
std::string unescape_host_bytes(std::string_view escaped);

// The top-level fields of one object read back from the result file: string values decoded to
// UTF-8, every other value as its JSON text ("3", "true", "[...]").
using JsonFields = std::map<std::string, std::string>;

// The objects of the result file's lines from byte offset `from` on (lines that are not objects
// are passed over); none when the setting is unset or the file is gone. A failing read raises
// DosFailure.
std::vector<JsonFields> read_result_objects(uint64_t from);

// The size of the result file now (0 when the setting is unset or the file missing): where the
// lines of a run begin.
uint64_t result_file_size();

// Appends the line (one JSON object) to the file named by ARCHEX_RESULT_FILE, with one write in
// append mode; nothing when the setting is unset or empty. A failing write raises DosFailure.
void append_result_line(const std::string& json_object);

// At start-up, before any outside program runs: makes a relative ARCHEX_RESULT_FILE absolute
// (from start_dir) in the environment, so that the outside programs, which run in other folders,
// append to the same file, and checks that the file can be opened for appending (it is created
// when missing). Raises DosFailure when it cannot; nothing when the setting is unset or empty.
void prepare_result_file(const std::string& start_dir);

}  // namespace archex::platform
