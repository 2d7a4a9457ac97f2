// The file service: sequential text files on numbered channels (1 to 255). A file is opened for
// input or for appending under a channel number, read item by item or line by line (input) or
// given lines (append), and closed; files can be deleted by a name with wildcards. Every failure
// is raised as a RuntimeError with its number; nothing returns a failure value.
//
// Names are resolved to full upper-case DOS names ("C:\TEMP\DL.TXT") and found on the drives
// without regard to case, so "\dl.txt" and "\DL.TXT" are one file; a file that is created is
// created under its upper-case name. Files are read and written in blocks of 512 bytes through
// each channel's buffer; the byte 26 ends the text for a reader.
//
// Choices where DOS leaves a gap:
// - A name whose base is longer than 8 characters or whose extension is longer than 3 is
//   shortened to 8.3, as DOS shortens it. A drive letter that names no drive is a path that does
//   not exist (76). A name ending in a separator names the directory itself.
// - The modes O, R and B pass the mode check but the service has only the two opens.
// - A positive record length sets the size of the channel's buffer (at most 32767).
// - A read never makes a text longer than 32767 bytes: a longer line or item is returned in
//   pieces of 32767 bytes, the rest staying unread for the next read.
// - Bytes behind an end-of-text mark that open_for_append found stay in the file behind the
//   bytes written (nothing is cut off).
// - Another program holds a file when it has an exclusive flock(2) lock on it: the opens, reads
//   and deletions then raise 70 (see platform/host_files.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/text.h"
#include "platform/drives/drives.h"
#include "platform/host_files.h"
#include "runtime/program.h"

namespace archex {

using ChannelNumber = int16_t;

class Files {
 public:
  // Puts close-all (close_channel of the empty list) on the program's reset list and end list.
  // host is the host file seam; the process's POSIX one when null. drives, program and host
  // must outlive the service.
  Files(platform::Drives& drives, Program& program, platform::HostFiles* host = nullptr);
  // Gives back the handles of channels still open without writing their buffers (the end list
  // has written them on every orderly end).
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens an existing file for reading on the channel. 54, 52, 64, 55, 5, 76, 75, 70, 53.
  void open_for_input(const Text& mode, ChannelNumber channel, const Text& name,
                      int16_t record_length = -1);
  // Opens a file for appending on the channel, creating it when it does not exist; writing
  // starts at the first end-of-text mark of the last 128 bytes, else at the end.
  // 54, 52, 64, 55, 5, 76, 75, 70, 67.
  void open_for_append(const Text& mode, ChannelNumber channel, const Text& name,
                       int16_t record_length = -1);

  // -1 when no more data can be read on the input channel, 0 otherwise; consumes nothing.
  // 52, 54.
  int16_t at_end(ChannelNumber channel);
  // One item: quoted or up to a comma or line end, blanks trimmed. 52, 62.
  Text read_item(ChannelNumber channel);
  // One line, up to its carriage return, which is consumed with a line feed after it. 52, 62.
  Text read_line(ChannelNumber channel);
  // The text and CR LF into the append channel's buffer. 52, 54, 61, 75, 70.
  void write_line(ChannelNumber channel, const Text& text);

  // Closes the channels in the order given (an empty list: every open channel), writing out
  // what append channels still buffer; channels not open are passed over. 61, 75, 70.
  void close_channel(std::initializer_list<ChannelNumber> channels);
  void close_channel(const std::vector<ChannelNumber>& channels);

  // Deletes the plain files that the name's last component matches (wildcards * and ?). Hidden
  // files and directories are never matched. 64, 53, 55, 75.
  void delete_file(const Text& name);

  // Whether a channel is open (for tests and the driver's own checks).
  bool is_open(ChannelNumber channel) const { return channels_.count(channel) != 0; }

  // The full upper-case DOS name a file name resolves to ("C:\TEMP\DL.TXT"), as the opens and
  // delete_file resolve it; wildcards are accepted in the last component. 64.
  Text resolve_name(const Text& name) const;

 private:
  struct Channel;
  struct Resolved;

  Resolved resolve(const Text& name) const;
  void check_open_arguments(const Text& mode, ChannelNumber channel, const Text& name,
                            int16_t record_length, Resolved& resolved);
  Channel& add_channel(ChannelNumber channel, Resolved& resolved, platform::HostFiles::Handle h,
                       bool append, int16_t record_length);
  Channel& select(ChannelNumber channel);
  Channel& select_for_read(ChannelNumber channel);

  // The character source: the next byte (0 to 255) or kEnd; give_back returns the last one.
  int next_byte(Channel& c);
  void give_back(Channel& c);
  // What follows an item: blanks, then a comma or a line end is consumed.
  void end_of_item(Channel& c);

  // Writes the channel's buffer at its write position; a full disk frees the channel and
  // raises 61.
  void flush(ChannelNumber number, Channel& c, bool closing);
  // Frees the channel, giving back its handle; errors of the close are raised as 75 or 70.
  void free_channel(ChannelNumber number, bool raise_errors);

  platform::Drives& drives_;
  platform::HostFiles& host_;
  std::map<ChannelNumber, std::unique_ptr<Channel>> channels_;
};

}  // namespace archex
