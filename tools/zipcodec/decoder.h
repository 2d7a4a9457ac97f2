// The decoders of ZIP entries' and compressed files' packed bytes, and this library's own ones
// for the old ZIP methods: shrink (1), reduce (2 to 5), implode (6) and deflate64 (9). Each turns
// packed bytes, pulled from a PackedSource, into unpacked bytes, pulled in blocks by the caller,
// so that the caller can check its bounds and the CRC as the bytes arrive. A stream that cannot be
// decoded raises DamagedStream; nothing else is thrown for the content. The decoders over the
// compression libraries (library_decoders.h) are Decoders too; which decodes each ZIP method is
// in method_table.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace archex::zipcodec {

// The packed data of one entry, read in order. read() fills at most out.size() bytes and returns
// how many it gave; 0 means the packed data has ended. It may throw for a host read error.
class PackedSource {
 public:
  virtual ~PackedSource() = default;
  virtual size_t read(std::span<uint8_t> out) = 0;
};

// A packed stream that breaks the method's rules: a code that names nothing, a tree that cannot
// be built, data that ends before the stream does. what() is a short lower-case reason for the
// console ("invalid shrink code", "imploded data ends early").
class DamagedStream : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the local and central headers say of an entry that a decoder needs.
struct EntryParams {
  uint16_t method = 0;         // the ZIP compression method number
  uint16_t flags = 0;          // the general-purpose bit flag (implode reads bits 1 and 2)
  uint64_t unpacked_size = 0;  // the size the headers state for the unpacked data
  // Whether unpacked_size is the entry's: false for a local entry whose CRC and sizes sit in a
  // descriptor that was not found.
  bool size_known = true;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Fills out with the next unpacked bytes and returns how many; 0 once the stream has ended.
  // Methods whose stream has no end of its own (shrink, reduce, implode) end after
  // unpacked_size bytes. Raises DamagedStream for a stream that breaks the method's rules or
  // ends early.
  virtual size_t read(std::span<uint8_t> out) = 0;
  // Once the stream has ended: the bytes read from the PackedSource that the stream did not use;
  // nothing when the decoder cannot tell.
  virtual std::optional<uint64_t> unused_input() const { return std::nullopt; }
  // The streams begun so far, for a form that holds several one after the other (the members of
  // a gzip file, the streams of a bzip2 file); 1 for the others.
  virtual uint64_t streams() const { return 1; }
};

// Whether this library decodes the method: 1 to 6 and 9 (method_table.h).
bool decodes(uint16_t method);

// A decoder for the entry's method over its packed data; the source must outlive the decoder.
// Only for a method that decodes() accepts.
std::unique_ptr<Decoder> make_decoder(const EntryParams& entry, PackedSource& packed);

}  // namespace archex::zipcodec
