// The shared libraries the decoders load the first time an entry or a file needs them (bzip2,
// liblzma, zstd, and the archive library for PPMd and the containers SCAN opens), so that a run
// over deflated archives loads zlib only; and the bound on the memory any decoder may ask for.
#pragma once

#include <cstdint>
#include <string>

#include "tools/zipcodec/zip_reader.h"

namespace archex::zipcodec {

// No decoder may ask for more memory than this (an xz or LZMA dictionary, a zstd window).
inline constexpr uint64_t kMemoryLimit = uint64_t{1} << 30;

// A shared library opened at first use and kept for the rest of the run; its symbols are looked
// up by name. A library that cannot be loaded, or lacks a symbol, raises BadEntry ("the xz library
// is missing"): what needs it cannot be decoded, nothing worse.
class Library {
 public:
  Library(const char* soname, const char* what) : soname_(soname), what_(what) {}
  template <typename F>
  F get(const char* symbol) {
    return reinterpret_cast<F>(lookup(symbol));
  }

 private:
  void* lookup(const char* symbol);

  const char* soname_;
  const char* what_;
  void* handle_ = nullptr;
};

Library& bzip2_library();
Library& lzma_library();
Library& zstd_library();
Library& archive_library();

}  // namespace archex::zipcodec
