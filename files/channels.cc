#include "files/channels.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/drives/dos_names.h"
#include "runtime/condition_errors.h"
#include "runtime/runtime_error.h"

namespace archex {

using platform::DosCondition;
using platform::DosFailure;

namespace {

constexpr int kEnd = -1;
constexpr unsigned char kEndOfText = 26;
constexpr size_t kDefaultBuffer = 512;
constexpr int64_t kAppendLookBack = 128;

// A character that no DOS file name may hold.
bool refused_char(unsigned char c) {
  return c < 32 ||
         std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The host file's identity, for finding it open on a channel under another name (a hard link,
// an alias). Only that extra check needs it: when the host cannot tell, the names are compared
// alone, and the open or removal that follows meets the refusal itself and raises it.
std::optional<platform::FileId> identity_if_known(platform::HostFiles& host,
                                                  const std::string& host_path) {
  try {
    return host.id(host_path);
  } catch (const DosFailure&) {
    return std::nullopt;
  }
}

std::string dos_text(char drive, const std::vector<std::string>& components) {
  return platform::DosPath{drive, components}.text();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

struct Files::Resolved {
  platform::DosPath path;  // the drive and the upper-case components
  Text text;               // "C:\TEMP\DL.TXT"
  bool wildcard = false;   // the last component holds * or ?
};

struct Files::Channel {
  platform::HostFiles::Handle handle = -1;
  bool append = false;
  std::vector<char> buffer;
  size_t count = 0;  // bytes in the buffer
  size_t pos = 0;    // input: the next byte to deliver
  bool exhausted = false;
  int64_t write_pos = 0;  // append: where the buffer goes in the file
  Text resolved;          // the name as resolved
  Text canonical;         // the DOS names of the file found on the drive
  platform::FileId id;
};

Files::Files(platform::Drives& drives, Program& program, platform::HostFiles* host)
    : drives_(drives), host_(host ? *host : platform::posix_host_files()) {
  program.add_reset_action([this] { close_channel({}); });
  program.add_end_action([this] { close_channel({}); });
}

Files::~Files() {
  for (auto& [number, c] : channels_) {
    try {
      host_.close(c->handle);
    } catch (const DosFailure&) {
      // Nothing can be reported from here; the handle is released all the same.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Name resolution

Files::Resolved Files::resolve(const Text& name) const {
  auto upper_or_refused = [](std::string_view c) {
    if (c[0] == '.') raise_error(kBadFileName);
    std::string u;
    u.reserve(c.size());
    for (char ch : c) {
      if (refused_char(static_cast<unsigned char>(ch))) raise_error(kBadFileName);
      u.push_back(platform::ascii_upper(ch));
    }
    return u;
  };
  platform::ParsedDosPath p = platform::parse_dos_path(
      name, drives_.current_drive(),
      [this](char drive) -> const auto& { return drives_.current_dir(drive); }, upper_or_refused);
  if (p.above_root) raise_error(kBadFileName);
  Resolved r;
  r.path = std::move(p.path);
  r.wildcard = p.ends_in_name && platform::has_wildcard(r.path.components.back());
  r.text = dos_text(r.path.drive, r.path.components);
  return r;
}

Text Files::resolve_name(const Text& name) const {
  return resolve(name).text;
}

// ---------------------------------------------------------------------------------------------
// Opening

void Files::check_open_arguments(const Text& mode, ChannelNumber channel, const Text& name,
                                 int16_t record_length, Resolved& resolved) {
  if (mode.empty() ||
      std::string_view("IORAB").find(platform::ascii_upper(mode[0])) == std::string_view::npos)
    raise_error(kBadFileMode);
  if (name.empty()) raise_error(kBadFileNameOrNumber);
  resolved = resolve(name);
  if (resolved.wildcard) raise_error(kBadFileName);
  if (channel < 1 || channel > 255) raise_error(kBadFileNameOrNumber);
  if (is_open(channel)) raise_error(kFileAlreadyOpen);
  if (record_length <= 0 && record_length != -1) raise_error(kIllegalFunctionCall);
}

Files::Channel& Files::add_channel(ChannelNumber channel, Resolved& resolved,
                                   platform::HostFiles::Handle h, bool append,
                                   int16_t record_length) {
  auto c = std::make_unique<Channel>();
  c->handle = h;
  c->append = append;
  c->resolved = resolved.text;
  c->canonical = resolved.text;
  c->buffer.resize(record_length == -1 ? kDefaultBuffer : static_cast<size_t>(record_length));
  Channel& ref = *c;
  channels_[channel] = std::move(c);
  return ref;
}

void Files::open_for_input(const Text& mode, ChannelNumber channel, const Text& name,
                           int16_t record_length) {
  Resolved r;
  check_open_arguments(mode, channel, name, record_length, r);
  platform::HostLocation loc;
  platform::HostFiles::Handle h = -1;
  platform::FileId id;
  try {
    loc = drives_.locate(r.path);
    if (!loc.exists) raise_error(kFileNotFound);
    if (loc.is_dir) raise_error(kPathFileAccessError);
    h = host_.open_read(loc.host_path);
  } catch (const DosFailure& f) {
    raise_error(error_number(Operation::kOpenInput, f.condition()));
  }
  try {
    id = host_.id(h);
  } catch (const DosFailure& f) {
    host_.close(h);
    raise_error(error_number(Operation::kOpenInput, f.condition()));
  }
  Channel& c = add_channel(channel, r, h, false, record_length);
  c.canonical = dos_text(r.path.drive, loc.dos_components);
  c.id = id;
}

void Files::open_for_append(const Text& mode, ChannelNumber channel, const Text& name,
                            int16_t record_length) {
  Resolved r;
  check_open_arguments(mode, channel, name, record_length, r);

  // The same file open on another channel.
  std::optional<platform::HostLocation> loc;
  std::optional<DosCondition> locate_failure;
  try {
    loc = drives_.locate(r.path);
  } catch (const DosFailure& f) {
    locate_failure = f.condition();
  }
  std::optional<platform::FileId> existing_id;
  Text canonical = loc ? dos_text(r.path.drive, loc->dos_components) : r.text;
  if (loc && loc->exists) existing_id = identity_if_known(host_, loc->host_path);
  for (const auto& [number, c] : channels_) {
    if (c->resolved == r.text || c->canonical == canonical ||
        (existing_id && c->id == *existing_id))
      raise_error(kFileAlreadyOpen);
  }

  // The platform open, creating the file when it does not exist.
  if (locate_failure) raise_error(error_number(Operation::kOpenAppend, *locate_failure));
  platform::HostFiles::Handle h = -1;
  if (!loc->exists) {
    if (loc->create_name.empty()) raise_error(kPathFileAccessError);
    try {
      h = host_.create(loc->host_path);
    } catch (const DosFailure& f) {
      raise_error(error_number(Operation::kCreateFile, f.condition()));
    }
  } else {
    if (loc->is_dir) raise_error(kPathFileAccessError);
    try {
      h = host_.open_read_write(loc->host_path);
    } catch (const DosFailure& f) {
      raise_error(error_number(Operation::kOpenAppend, f.condition()));
    }
  }
  Channel& c = add_channel(channel, r, h, true, record_length);
  c.canonical = canonical;

  // The write position: the first end-of-text mark of the last 128 bytes, else the end.
  try {
    c.id = host_.id(h);
    int64_t size = host_.size(h);
    c.write_pos = size;
    if (size > 0) {
      int64_t start = std::max<int64_t>(0, size - kAppendLookBack);
      host_.seek(h, start);
      int64_t offset = start;
      while (next_byte(c) != kEnd) ++offset;
      if (c.pos < c.count && static_cast<unsigned char>(c.buffer[c.pos]) == kEndOfText)
        c.write_pos = offset;
    }
  } catch (const DosFailure& f) {
    free_channel(channel, false);
    raise_error(error_number(Operation::kRead, f.condition()));
  } catch (const RuntimeError&) {
    free_channel(channel, false);
    throw;
  }
  c.count = 0;
  c.pos = 0;
  c.exhausted = false;
}

// ---------------------------------------------------------------------------------------------
// The character source

int Files::next_byte(Channel& c) {
  if (c.exhausted) return kEnd;
  if (c.pos == c.count) {
    size_t n;
    try {
      n = host_.read(c.handle, c.buffer.data(), c.buffer.size());
    } catch (const DosFailure& f) {
      raise_error(error_number(Operation::kRead, f.condition()));
    }
    c.pos = 0;
    c.count = n;
    if (n == 0) {
      c.exhausted = true;
      return kEnd;
    }
  }
  auto b = static_cast<unsigned char>(c.buffer[c.pos]);
  if (b == kEndOfText) {
    c.exhausted = true;
    return kEnd;
  }
  ++c.pos;
  return b;
}

void Files::give_back(Channel& c) {
  assert(c.pos > 0);
  --c.pos;
}

// ---------------------------------------------------------------------------------------------
// Reading

Files::Channel& Files::select(ChannelNumber channel) {
  auto it = channel >= 1 && channel <= 255 ? channels_.find(channel) : channels_.end();
  if (it == channels_.end()) raise_error(kBadFileNameOrNumber);
  return *it->second;
}

Files::Channel& Files::select_for_read(ChannelNumber channel) {
  Channel& c = select(channel);
  if (c.append) raise_error(kInputPastEnd);
  return c;
}

int16_t Files::at_end(ChannelNumber channel) {
  Channel& c = select(channel);
  if (c.append) raise_error(kBadFileMode);
  if (next_byte(c) == kEnd) return -1;
  give_back(c);
  return 0;
}

void Files::end_of_item(Channel& c) {
  int b;
  do {
    b = next_byte(c);
  } while (b == ' ');
  if (b == kEnd || b == ',') return;
  if (b == '\r') {
    int n = next_byte(c);
    if (n != kEnd && n != '\n') give_back(c);
    return;
  }
  give_back(c);
}

Text Files::read_item(ChannelNumber channel) {
  Channel& c = select_for_read(channel);
  int b;
  do {
    b = next_byte(c);
  } while (b == ' ');
  if (b == kEnd) raise_error(kInputPastEnd);

  Text v;
  if (b == '"') {
    for (;;) {
      b = next_byte(c);
      if (b == kEnd || b == '"') break;
      if (b == 0) continue;
      if (v.size() == kMaxTextLength) {
        give_back(c);
        return v;
      }
      v.push_back(static_cast<char>(b));
    }
    end_of_item(c);
    return v;
  }

  bool at_data_end = false;
  bool after_lf = false;
  for (;; b = next_byte(c)) {
    if (b == kEnd) {
      at_data_end = true;
      break;
    }
    if (b == ',') break;
    if (b == '\r') {
      if (after_lf) {  // a CR right after line feeds is dropped; the item goes on
        after_lf = false;
        continue;
      }
      int n = next_byte(c);
      if (n != kEnd && n != '\n') give_back(c);
      break;
    }
    if (b == '\n') {
      after_lf = true;
      continue;
    }
    if (b == 0) continue;
    after_lf = false;
    if (v.size() == kMaxTextLength) {
      give_back(c);
      break;
    }
    v.push_back(static_cast<char>(b));
  }

  size_t first = v.find_first_not_of(" \t\n");
  if (first == Text::npos) {
    v.clear();
  } else if (v[first] == '"') {
    size_t close = v.find('"', first + 1);
    v = v.substr(first + 1, close == Text::npos ? Text::npos : close - first - 1);
  } else {
    size_t last = v.find_last_not_of(' ');
    v = v.substr(first, last - first + 1);
  }
  if (at_data_end) end_of_item(c);
  return v;
}

Text Files::read_line(ChannelNumber channel) {
  Channel& c = select_for_read(channel);
  int b = next_byte(c);
  if (b == kEnd) raise_error(kInputPastEnd);
  Text v;
  bool after_lf = false;
  for (; b != kEnd; b = next_byte(c)) {
    if (b == 0) continue;
    if (b == '\r' && !after_lf) {
      int n = next_byte(c);
      if (n != kEnd && n != '\n') give_back(c);
      return v;
    }
    // A CR right after line feeds is collected and does not end the line.
    if (v.size() == kMaxTextLength) {
      give_back(c);
      return v;
    }
    after_lf = b == '\n';
    v.push_back(static_cast<char>(b));
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Writing and closing

void Files::write_line(ChannelNumber channel, const Text& text) {
  Channel& c = select(channel);
  if (!c.append) raise_error(kBadFileMode);
  auto put = [&](const char* data, size_t n) {
    while (n > 0) {
      if (c.count == c.buffer.size()) flush(channel, c, false);
      size_t k = std::min(n, c.buffer.size() - c.count);
      std::memcpy(c.buffer.data() + c.count, data, k);
      c.count += k;
      data += k;
      n -= k;
    }
  };
  put(text.data(), text.size());
  put("\r\n", 2);
}

void Files::flush(ChannelNumber number, Channel& c, bool closing) {
  if (c.count == 0) return;
  try {
    host_.write_at(c.handle, c.buffer.data(), c.count, c.write_pos);
  } catch (const DosFailure& f) {
    uint16_t n = error_number(Operation::kWrite, f.condition());
    if (n == kDiskFull || closing) free_channel(number, false);
    raise_error(n);
  }
  c.write_pos += static_cast<int64_t>(c.count);
  c.count = 0;
}

void Files::free_channel(ChannelNumber number, bool raise_errors) {
  auto it = channels_.find(number);
  if (it == channels_.end()) return;
  platform::HostFiles::Handle h = it->second->handle;
  channels_.erase(it);
  try {
    host_.close(h);
  } catch (const DosFailure& f) {
    if (raise_errors) raise_error(error_number(Operation::kClose, f.condition()));
  }
}

void Files::close_channel(std::initializer_list<ChannelNumber> channels) {
  close_channel(std::vector<ChannelNumber>(channels));
}

void Files::close_channel(const std::vector<ChannelNumber>& channels) {
  std::vector<ChannelNumber> order = channels;
  if (order.empty())
    for (const auto& [number, c] : channels_) order.push_back(number);
  for (ChannelNumber number : order) {
    auto it = channels_.find(number);
    if (it == channels_.end()) continue;
    Channel& c = *it->second;
    if (c.append) flush(number, c, true);
    free_channel(number, true);
  }
}

// ---------------------------------------------------------------------------------------------
// Deleting

void Files::delete_file(const Text& name) {
  if (name.empty()) raise_error(kBadFileName);
  Resolved r = resolve(name);
  if (r.path.components.empty()) raise_error(kFileNotFound);
  std::string pattern = r.path.components.back();
  platform::DosPath dir{r.path.drive, r.path.components};
  dir.components.pop_back();

  platform::HostLocation where;
  std::vector<platform::DosEntry> entries;
  try {
    where = drives_.locate(dir);
    if (!where.exists || !where.is_dir) raise_error(kFileNotFound);
    entries = drives_.list(where.host_path);
  } catch (const DosFailure& f) {
    raise_error(error_number(Operation::kDelete, f.condition()));
  }

  struct Match {
    std::string host_path;
    Text canonical;
  };
  std::vector<Match> matches;
  for (const platform::DosEntry& e : entries) {
    if (e.hidden || e.dos_name.empty() || !e.is_file) continue;
    if (!platform::wildcard_match(pattern, e.dos_name)) continue;
    std::string host = where.host_path + "/" + e.host_name;
    if (!drives_.inside_root(r.path.drive, host)) continue;
    std::vector<std::string> comps = where.dos_components;
    comps.push_back(e.dos_name);
    matches.push_back({host, dos_text(r.path.drive, comps)});
  }
  if (matches.empty()) raise_error(kFileNotFound);

  for (const Match& m : matches) {
    std::optional<platform::FileId> id = identity_if_known(host_, m.host_path);
    for (const auto& [number, c] : channels_)
      if (c->canonical == m.canonical || (id && c->id == *id)) raise_error(kFileAlreadyOpen);
    try {
      host_.remove(m.host_path);
    } catch (const DosFailure& f) {
      raise_error(error_number(Operation::kDelete, f.condition()));
    }
  }
}

}  // namespace archex
