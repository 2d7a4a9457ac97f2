// The ZIP compression methods this library knows, one row each: what the console lines call it,
// what PKUNZIP says as it unpacks it, who decodes it, and whether the scan engine decodes it
// itself inside a nested ZIP. Every question about a method is answered from here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/zipcodec/decoder.h"

namespace archex::zipcodec {

// Who turns a method's packed bytes into the entry's bytes.
enum class Codec : uint8_t {
  kStored,    // nobody: the packed bytes are the entry's
  kOurs,      // a decoder of this library (shrink, reduce, implode, deflate64)
  kZlib,      // zlib, which every program links
  kOnDemand,  // a library loaded the first time an entry needs it (libraries.h)
};

struct ZipMethod {
  uint16_t number;
  const char* label;   // for console lines: "deflated", "reduced (factor 3)"
  const char* column;  // for PKUNZIP's listing, at most eight characters: "Deflated"
  const char* verb;    // PKUNZIP's line as it unpacks an entry: "Inflating"
  Codec codec;
  // The engine decodes the method itself in a ZIP inside a file it examines (found by trying
  // each method on it, EICAR in an inner ZIP). Zstandard is counted out: its packed data held
  // EICAR as it stands in every trial, so the engine's find told nothing.
  bool engine_reads_nested;
  // The decoder over the entry's packed bytes; null for stored entries and for PPMd, which the
  // archive library reads from an archive of its own around them.
  std::unique_ptr<Decoder> (*make)(const EntryParams& entry, PackedSource& packed);
};

// The method's row; null for a method this library does not decode.
const ZipMethod* find_method(uint16_t number);

// The label of any method: the row's, else "method N".
std::string method_label(uint16_t number);

}  // namespace archex::zipcodec
