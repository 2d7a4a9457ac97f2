// The body of the listing fuzz target: arbitrary bytes as a file on channel 1, read with
// read_item, read_line and at_end in an order the input chooses, through a buffer whose size the
// input chooses too (so that every byte can fall on a block boundary). Checked:
// - nothing crashes, and every read ends (a successful read consumes at least one byte);
// - at_end consumes nothing and is -1 exactly when both readers raise 62 (62 from read_item is
//   also right when only blanks were left; at_end is -1 after it);
// - no text holds a NUL byte or is longer than 32767 bytes;
// - read_line alone gives what a plain model of the line rules gives.
// Used by the libFuzzer target (files/listing_fuzz.cc) and by a unit test that runs it over a
// few thousand random inputs (files/listing_fuzz_test.cc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "files/channels.h"
#include "platform/host_files.h"
#include "platform/testing/fake_keyboard.h"
#include "platform/testing/host_testing.h"
#include "runtime/runtime_error.h"

namespace archex::fuzzing {

// Host files that serve one byte string as the content of every file opened for reading.
class BytesHostFiles final : public platform::HostFiles {
 public:
  void set_bytes(std::string bytes) { bytes_ = std::move(bytes); }

  Handle open_read(const std::string&) override {
    pos_ = 0;
    return 3;
  }
  Handle open_read_write(const std::string&) override { throw platform::DosFailure(kDenied); }
  Handle create(const std::string&) override { throw platform::DosFailure(kDenied); }
  size_t read(Handle, char* buf, size_t n) override {
    size_t k = std::min(n, bytes_.size() - pos_);
    bytes_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }
  void seek(Handle, int64_t offset) override { pos_ = static_cast<size_t>(offset); }
  void write_at(Handle, const char*, size_t, int64_t) override {
    throw platform::DosFailure(kDenied);
  }
  int64_t size(Handle) override { return static_cast<int64_t>(bytes_.size()); }
  platform::FileId id(Handle) override { return {1, 1}; }
  platform::FileId id(const std::string&) override { return {1, 1}; }
  void close(Handle) override {}
  void remove(const std::string&) override { throw platform::DosFailure(kDenied); }

 private:
  static constexpr platform::DosCondition kDenied = platform::DosCondition::kAccessDenied;
  std::string bytes_;
  size_t pos_ = 0;
};

// What read_line gives, by the line rules alone, over the bytes before the first mark 26.
inline std::vector<std::string> model_lines(const std::string& bytes) {
  std::string d = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < d.size()) {
    std::string v;
    bool after_lf = false;
    while (pos < d.size()) {
      char b = d[pos++];
      if (b == '\0') continue;
      if (b == '\r' && !after_lf) {
        if (pos < d.size() && d[pos] == '\n') ++pos;
        break;
      }
      if (v.size() == kMaxTextLength) {
        --pos;
        break;
      }
      after_lf = b == '\n';
      v.push_back(b);
    }
    lines.push_back(v);
  }
  return lines;
}

class ListingFuzzer {
 public:
  ListingFuzzer() {
    std::ofstream(dir_ / "DL.TXT").close();
    drives_.add_drive('C', dir_.string());
  }

  // Runs one input. The first byte picks the buffer size and the order of the reads, the
  // rest is the file. Gives a description of the first broken rule, or nullopt.
  std::optional<std::string> run(const uint8_t* data, size_t size) {
    uint32_t seed = size > 0 ? data[0] * 2654435761u + 1 : 1;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty()) bytes.erase(0, 1);
    host_.set_bytes(bytes);
    int16_t record_length = seed % 3 == 0 ? -1 : static_cast<int16_t>(1 + (seed >> 8) % 80);
    if (auto e = mixed_reads(bytes, seed, record_length)) return e;
    return line_reads(bytes, record_length);
  }

 private:
  static std::optional<std::string> check_text(const Text& t, const char* what) {
    if (t.size() > kMaxTextLength) return std::string(what) + ": text over the limit";
    if (t.find('\0') != Text::npos) return std::string(what) + ": NUL byte kept";
    return std::nullopt;
  }

  // 0 when the read completes, else the number raised.
  template <typename F>
  static int raised(F&& f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  }

  std::optional<std::string> mixed_reads(const std::string& bytes, uint32_t seed,
                                         int16_t record_length) {
    files_.open_for_input("I", 1, "\\DL.TXT", record_length);
    std::optional<std::string> error;
    size_t reads = 0;
    for (;;) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      int16_t end = files_.at_end(1);
      if (files_.at_end(1) != end) {
        error = "at_end consumed a byte";
        break;
      }
      Text t;
      int n = seed % 2 == 0 ? raised([&] { t = files_.read_item(1); })
                            : raised([&] { t = files_.read_line(1); });
      if (end == -1) {
        if (n != kInputPastEnd) error = "a read after at_end -1 did not raise 62";
        break;
      }
      if (n == kInputPastEnd) {
        if (seed % 2 != 0) error = "read_line raised 62 before the end";
        if (files_.at_end(1) != -1) error = "at_end is 0 after 62";
        break;
      }
      if (n != 0) {
        error = "read raised " + std::to_string(n);
        break;
      }
      if ((error = check_text(t, seed % 2 == 0 ? "read_item" : "read_line"))) break;
      if (++reads > bytes.size()) {
        error = "a read consumed nothing";
        break;
      }
    }
    files_.close_channel({1});
    return error;
  }

  std::optional<std::string> line_reads(const std::string& bytes, int16_t record_length) {
    std::vector<std::string> expected = model_lines(bytes);
    files_.open_for_input("I", 1, "\\DL.TXT", record_length);
    std::optional<std::string> error;
    for (size_t i = 0; !error; ++i) {
      Text t;
      int n = raised([&] { t = files_.read_line(1); });
      if (i == expected.size()) {
        if (n != kInputPastEnd) error = "more lines than the model";
      } else if (n != 0) {
        error = "line " + std::to_string(i + 1) + " raised " + std::to_string(n);
      } else if (t != expected[i]) {
        error = "line " + std::to_string(i + 1) + " differs from the model";
      }
      if (i == expected.size()) break;
    }
    files_.close_channel({1});
    return error;
  }

  archex::testing::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  platform::Drives drives_;
  platform::FakeKeyboard keyboard_;
  Program program_{keyboard_, ProgramHooks{}};
  BytesHostFiles host_;
  Files files_{drives_, program_, &host_};
};

}  // namespace archex::fuzzing
