// Contents the engine and SCAN's look inside found clean in full, remembered by their SHA-256
// digest and size for the life of one loaded engine, so that the same bytes met again (an
// archive's member and the file it was unpacked to, the same file in several archives) are not
// examined twice. Only what a second examination would find clean too goes in: bytes examined
// with nothing found, no limit met and nothing decoded by SCAN itself (whose bounds are shared
// with the rest of the file). Bytes found clean at one depth of nesting stand for the same bytes
// at that depth or nearer the top, where the nesting limits leave as much room or more.
//
// The memory is shared with every process forked from the one that made it (SCAN's worker
// processes, the engine a run keeps loaded), so that what one of them found clean spares the
// others; a process that dies while it holds the lock leaves nothing half written behind, as the
// next one to take the lock forgets everything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace archex::tools {

class CleanCache {
 public:
  struct Key {
    std::array<uint8_t, 32> digest{};
    uint64_t size = 0;
  };

  // Two tables of slots / 2 (slots a power of two), each filled to half at most, so that up to
  // slots / 2 contents are remembered; the older table is forgotten as the newer fills.
  // Without shared memory to be had, nothing is ever remembered.
  explicit CleanCache(size_t slots = kSlots);
  ~CleanCache();
  CleanCache(const CleanCache&) = delete;
  CleanCache& operator=(const CleanCache&) = delete;

  // Whether these contents were found clean at this depth or deeper. Safe from several threads
  // and processes.
  bool known(const Key& key, uint32_t depth) const;
  // Remembers contents found clean at this depth.
  void add(const Key& key, uint32_t depth);

  // Only files this small are remembered: the engine hands their bytes over whole.
  static constexpr uint64_t kLargest = 1 << 20;
  static constexpr size_t kSlots = 1 << 16;

 private:
  struct Shared;
  Shared* shared_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace archex::tools
