// JSON as the result file and SCAN's report objects carry it: a writer of objects field by field,
// string literals that are always valid JSON, host paths whose bytes survive, and a reader that
// takes the top-level fields of one object apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// The top-level fields of one object: string values decoded to UTF-8, every other value as its
// JSON text ("3", "true", "[...]").
using JsonFields = std::map<std::string, std::string>;

// The fields of text that is one JSON object and nothing else (blanks aside); nothing otherwise.
std::optional<JsonFields> read_json_object(std::string_view text);

}  // namespace archex::platform
