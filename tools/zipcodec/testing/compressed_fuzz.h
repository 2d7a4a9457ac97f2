// The body of the compressed-file fuzz target: the input's first byte chooses the block and piece
// sizes, the rest is a file, decoded as SCAN decodes it when its first bytes show a compressed
// form. Checked: nothing but DamagedStream comes out of a decoder (a crash, a hang or another
// exception is a fault), and the file pulled in small blocks from a source that gives it in small
// pieces gives the same bytes and the same damage as in large ones (the block in which the damage
// shows may be lost with it), and the file's own records checked against the bytes that came out
// tell the same whether the bytes come in one piece or in many.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/zipcodec/compressed_file.h"
#include "tools/zipcodec/testing/decode_testing.h"
#include "tools/zipcodec/unpacked_check.h"

namespace archex::zipcodec::fuzzing {

class CompressedFileFuzzer {
 public:
  std::optional<std::string> run(const uint8_t* data, size_t size) const {
    if (size < 1) return std::nullopt;
    std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    CompressedForm form =
        recognise_compressed({data + 1, std::min<size_t>(size - 1, kCompressedHeadSize)});
    if (form == CompressedForm::kNone) return std::nullopt;
    size_t block = 1 + data[0] % 23;
    size_t piece = 1 + data[0] % 11;
    Outcome whole = decode(form, file, 64 * 1024, 1 << 16);
    Outcome split = decode(form, file, block, piece);
    std::string where = std::string(compressed_form_name(form)) + " in blocks of " +
                        std::to_string(block) + " from pieces of " + std::to_string(piece);
    if (!whole.fault.empty()) return whole.fault;
    if (!split.fault.empty()) return split.fault + ", " + where;
    // The file's own records, checked against what came out, tell the same whatever the pieces.
    UnpackedCheck one = UnpackedCheck::of({data + 1, size - 1}, form);
    UnpackedCheck pieces = one;
    const std::string& bytes = whole.decoded.bytes;
    one.add({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    for (size_t at = 0; at < bytes.size(); at += piece) {
      pieces.add({reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                  std::min(piece, bytes.size() - at)});
    }
    if (one.passes() != pieces.passes() || !(one.digest() == pieces.digest()))
      return "the check of the records depends on the pieces, " + where;
    return testing::disagreement(whole.decoded, split.decoded, where);
  }

 private:
  // A decode (stopped at kMost bytes) and anything else it threw or did wrong.
  struct Outcome {
    testing::Decoded decoded;
    std::string fault;
  };
  static constexpr size_t kMost = 256 << 10;

  static Outcome decode(CompressedForm form, std::string_view file, size_t block, size_t piece) {
    Outcome out;
    testing::PieceSource source(file, piece);
    std::vector<uint8_t> buf(block);
    try {
      std::unique_ptr<Decoder> decoder = make_compressed_decoder(form, source);
      for (;;) {
        if (out.decoded.bytes.size() >= kMost) {
          out.decoded.bounded = true;
          break;
        }
        size_t n = decoder->read(buf);
        if (n == 0) break;
        if (n > buf.size()) {
          out.fault = "a read handed out more than it was asked for";
          break;
        }
        out.decoded.bytes.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      }
    } catch (const DamagedStream& e) {
      out.decoded.damage = e.what();
    } catch (const std::exception& e) {
      out.fault = std::string("threw: ") + e.what();
    }
    return out;
  }
};

}  // namespace archex::zipcodec::fuzzing
