// The bodies of the decoder fuzz targets, over an input laid out as a decoder fuzz input (flags,
// size / 16, packed data). fuzz_decoder: every input must end in decoded bytes or DamagedStream,
// never a crash or a hang, and a method that ends by the stated size never hands out more than
// that size. SplitReadFuzzer: the same packed data pulled in small blocks, from a source that
// gives it in small pieces, gives the same bytes and the same damage as in large ones; the flags'
// high byte, which no decoder reads, chooses the block and piece sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/zipcodec/decoder.h"
#include "tools/zipcodec/testing/decode_testing.h"

namespace archex::zipcodec {

inline int fuzz_decoder(uint16_t method, const uint8_t* data, size_t size) {
  if (size < testing::kFuzzHeaderSize) return 0;
  EntryParams entry = testing::fuzz_entry(method, data);
  testing::PieceSource packed(
      testing::as_chars({data + testing::kFuzzHeaderSize, size - testing::kFuzzHeaderSize}));
  std::vector<uint8_t> block(4096);
  uint64_t total = 0;
  try {
    std::unique_ptr<Decoder> decoder = make_decoder(entry, packed);
    for (;;) {
      size_t n = decoder->read(block);
      if (n == 0) break;
      total += n;
      if (method != 9 && total > entry.unpacked_size) std::abort();
      // Deflate64 has no stated end; a bounded run is enough for the fuzzer.
      if (total > (uint64_t{64} << 20)) break;
    }
  } catch (const DamagedStream&) {
  }
  return 0;
}

class SplitReadFuzzer {
 public:
  explicit SplitReadFuzzer(uint16_t method) : method_(method) {}

  std::optional<std::string> run(const uint8_t* data, size_t size) const {
    if (size < testing::kFuzzHeaderSize) return std::nullopt;
    EntryParams entry = testing::fuzz_entry(method_, data);
    // Up to 16 KiB of output: enough for every pending copy, and cheap in blocks of a few bytes.
    entry.unpacked_size = std::min<uint64_t>(entry.unpacked_size, 16 * 1024);
    return testing::split_read_differs(
        entry,
        testing::as_chars({data + testing::kFuzzHeaderSize, size - testing::kFuzzHeaderSize}),
        1 + data[1] % 23, 1 + data[1] % 11, kMost);
  }

 private:
  // Deflate64 has no stated end: its output is bounded here.
  static constexpr size_t kMost = 256 << 10;
  uint16_t method_;
};

// A decoder fuzz target's whole body: both rules over the target's method (see target_method).
inline int fuzz_decoder_target(const testing::DecoderTarget& target, const uint8_t* data,
                               size_t size) {
  uint16_t method = testing::target_method(target.method, data, size);
  if (auto error = SplitReadFuzzer(method).run(data, size)) {
    std::fprintf(stderr, "%s (method %u): %s\n", target.name, method, error->c_str());
    __builtin_trap();
  }
  return fuzz_decoder(method, data, size);
}

}  // namespace archex::zipcodec
