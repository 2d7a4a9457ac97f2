#include "tools/zipcodec/libraries.h"

#include <dlfcn.h>

#include <mutex>

namespace archex::zipcodec {

void* Library::lookup(const char* symbol) {
  {
    // SCAN decodes on several threads at once.
    static std::mutex opening;
    std::lock_guard<std::mutex> lock(opening);
    if (handle_ == nullptr) handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  }
  if (handle_ == nullptr) throw BadEntry(std::string("the ") + what_ + " library is missing");
  void* p = dlsym(handle_, symbol);
  if (p == nullptr) throw BadEntry(std::string("the ") + what_ + " library lacks " + symbol);
  return p;
}

Library& bzip2_library() {
  static Library lib("libbz2.so.1.0", "bzip2");
  return lib;
}
Library& lzma_library() {
  static Library lib("liblzma.so.5", "xz");
  return lib;
}
Library& zstd_library() {
  static Library lib("libzstd.so.1", "zstd");
  return lib;
}
Library& archive_library() {
  static Library lib("libarchive.so.13", "archive");
  return lib;
}

}  // namespace archex::zipcodec
