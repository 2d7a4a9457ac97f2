#include "platform/terminal/key_buffer.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace archex::platform {

void KeyBuffer::put_key(Key k, std::string typed) {
  keys_.push_back({k, std::move(typed)});
}

void KeyBuffer::put_events(unsigned events) {
  if ((events & kEventBreak) && !take_break_) {
    events &= ~static_cast<unsigned>(kEventBreak);
    keys_.push_back({Key{0, scan::kBreak}, {}});
  }
  events_ |= events;
}

unsigned KeyBuffer::take_events() {
  return std::exchange(events_, 0);
}

Key KeyBuffer::take_key() {
  assert(!keys_.empty());
  Key k = keys_.front().key;
  keys_.pop_front();
  return k;
}

bool KeyBuffer::take_break_key() {
  auto it = std::find_if(keys_.begin(), keys_.end(), [](const Entry& e) {
    return (e.key.ch == 3 && e.key.scan != 0) || (e.key.ch == 0 && e.key.scan == scan::kBreak);
  });
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return true;
}

std::string KeyBuffer::take_typed() {
  std::string bytes;
  for (const Entry& e : keys_) bytes += e.typed;
  keys_.clear();
  return bytes;
}

}  // namespace archex::platform
