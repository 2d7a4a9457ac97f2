#include "tools/scan/clean_cache.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace archex::tools {

namespace {

struct Slot {
  std::array<uint8_t, 32> digest;
  uint64_t size;  // 0: the slot is free (no empty contents are remembered)
  uint32_t depth;
  uint32_t unused;
};

}  // namespace

// Two tables, each filled to half at most so that a look-up finds a free slot soon: new contents
// go into the recent one; when it is half full the older one is emptied and takes its place.
struct CleanCache::Shared {
  pthread_mutex_t mu;
  size_t per_table;  // slots in each table, a power of two
  size_t count[2];
  unsigned recent;
  Slot slots[];  // table t at slots + t * per_table

  Slot* table(unsigned t) { return slots + t * per_table; }

  // Takes the lock; false when it cannot be had. A holder that died may have left a slot half
  // written: everything is forgotten then.
  bool take() {
    int r = pthread_mutex_lock(&mu);
    if (r == EOWNERDEAD) {
      clear(0);
      clear(1);
      pthread_mutex_consistent(&mu);
      return true;
    }
    return r == 0;
  }

  void clear(unsigned t) {
    std::memset(static_cast<void*>(table(t)), 0, per_table * sizeof(Slot));
    count[t] = 0;
  }

  // The slot that holds key in table t, or the free one where it would go; null when the table
  // has neither (it never fills that far).
  Slot* find(unsigned t, const Key& key) {
    size_t h;
    std::memcpy(&h, key.digest.data(), sizeof h);
    Slot* tab = table(t);
    for (size_t n = 0, i = h & (per_table - 1); n < per_table; ++n, i = (i + 1) & (per_table - 1)) {
      Slot& s = tab[i];
      if (s.size == 0 || (s.size == key.size && s.digest == key.digest)) return &s;
    }
    return nullptr;
  }
};

CleanCache::CleanCache(size_t slots) {
  size_t per_table = 1;
  while (per_table * 2 < slots / 2 + 1 && per_table < (size_t(1) << 30)) per_table *= 2;
  per_table = std::max<size_t>(per_table, 2);
  bytes_ = sizeof(Shared) + 2 * per_table * sizeof(Slot);
  void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  auto* s = static_cast<Shared*>(p);  // the mapping comes zeroed: every table empty
  s->per_table = per_table;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int r = pthread_mutex_init(&s->mu, &attr);
  pthread_mutexattr_destroy(&attr);
  if (r != 0) {
    munmap(p, bytes_);
    return;
  }
  shared_ = s;
}

CleanCache::~CleanCache() {
  if (shared_ == nullptr) return;
  pthread_mutex_destroy(&shared_->mu);
  munmap(shared_, bytes_);
}

bool CleanCache::known(const Key& key, uint32_t depth) const {
  if (shared_ == nullptr || key.size == 0) return false;
  Shared* s = shared_;
  if (!s->take()) return false;
  bool found = false;
  for (unsigned t : {s->recent, s->recent ^ 1u}) {
    Slot* slot = s->find(t, key);
    if (slot != nullptr && slot->size != 0 && slot->depth >= depth) found = true;
  }
  pthread_mutex_unlock(&s->mu);
  return found;
}

void CleanCache::add(const Key& key, uint32_t depth) {
  if (shared_ == nullptr || key.size == 0) return;
  Shared* s = shared_;
  if (!s->take()) return;
  Slot* older = s->find(s->recent ^ 1u, key);
  if (older != nullptr && older->size != 0) depth = std::max(depth, older->depth);
  Slot* slot = s->find(s->recent, key);
  if (slot != nullptr && slot->size != 0) {
    slot->depth = std::max(slot->depth, depth);
  } else {
    if (s->count[s->recent] >= s->per_table / 2) {
      s->recent ^= 1u;
      s->clear(s->recent);
      slot = s->find(s->recent, key);
    }
    // A table is never more than half full, so a free slot is always found.
    slot->digest = key.digest;
    slot->depth = depth;
    slot->size = key.size;  // last: the slot is taken
    ++s->count[s->recent];
  }
  pthread_mutex_unlock(&s->mu);
}

}  // namespace archex::tools
