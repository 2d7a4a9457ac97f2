// compressed_decode: a test tool that decodes one compressed file (gzip, bzip2, xz, compress,
// lzip, LZMA alone, zstd) as SCAN recognises and decodes it, for the tests to check the decoders
// against the programs that wrote the files.
//   compressed_decode [READ_SIZE] < file > unpacked     (the form's name on standard error)
// Exit code 0 decoded, 2 damaged (the reason on standard error), 3 bad usage, 4 not a form known.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/zipcodec/compressed_file.h"
#include "tools/zipcodec/zip_reader.h"

namespace {

// Standard input, its first bytes read ahead to tell the form.
class StdinSource : public archex::zipcodec::PackedSource {
 public:
  StdinSource() { head_.resize(std::fread(head_.data(), 1, head_.size(), stdin)); }
  const std::vector<uint8_t>& head() const { return head_; }
  size_t read(std::span<uint8_t> out) override {
    size_t n = 0;
    while (n < out.size() && pos_ < head_.size()) out[n++] = head_[pos_++];
    return n + std::fread(out.data() + n, 1, out.size() - n, stdin);
  }

 private:
  std::vector<uint8_t> head_ = std::vector<uint8_t>(archex::zipcodec::kCompressedHeadSize);
  size_t pos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace archex::zipcodec;
  if (argc > 2) {
    std::fprintf(stderr, "usage: compressed_decode [READ_SIZE]\n");
    return 3;
  }
  size_t read_size = argc == 2 ? std::strtoul(argv[1], nullptr, 0) : 256 * 1024;
  if (read_size == 0) {
    std::fprintf(stderr, "compressed_decode: READ_SIZE must be at least 1\n");
    return 3;
  }
  StdinSource source;
  CompressedForm form = recognise_compressed(source.head());
  std::fprintf(stderr, "form: %s\n", std::string(compressed_form_name(form)).c_str());
  if (form == CompressedForm::kNone) return 4;
  std::vector<uint8_t> block(read_size);
  try {
    std::unique_ptr<Decoder> decoder = make_compressed_decoder(form, source);
    for (;;) {
      size_t n = decoder->read(block);
      if (n == 0) break;
      std::fwrite(block.data(), 1, n, stdout);
    }
  } catch (const DamagedStream& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "compressed_decode: %s\n", e.what());
    return 2;
  } catch (const BadEntry& e) {
    std::fprintf(stderr, "compressed_decode: %s\n", e.what());
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 3;
}
