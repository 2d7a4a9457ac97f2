// The real standard streams: file descriptors 0 and 1 as the process got them, and the standard
// printer device.
//
// The printer is the setting ARCHEX_PRINTER: a host file name, to which printed bytes are
// appended, or "|command", whose standard input receives them (run by /bin/sh). Without the
// setting there is no printer, and a write fails as on a machine without one: the device is not
// ready (DosCondition::kNotReady).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/host_fd.h"
#include "platform/streams.h"

namespace archex::platform {

class HostStreams final : public StdStreams {
 public:
  // Notes whether descriptors 0 and 1 are terminals; reads the printer setting.
  HostStreams();
  // For tests: the descriptors and the printer setting given (nullptr: no setting).
  HostStreams(int in_fd, int out_fd, const char* printer_setting);
  ~HostStreams() override;
  HostStreams(const HostStreams&) = delete;
  HostStreams& operator=(const HostStreams&) = delete;

  bool stdin_is_console() const override { return stdin_console_; }
  bool stdout_is_console() const override { return stdout_console_; }
  // Every byte, as given; a standard output that has gone away takes nothing.
  void write_stdout(std::string_view bytes) override;
  int read_stdin_byte() override;
  // Polls descriptor 0; a signal cuts the wait short.
  bool wait_stdin(std::chrono::nanoseconds timeout) override;
  // Throws DosFailure: kNotReady without a printer, the errno's condition when a write fails.
  void write_printer(std::string_view bytes) override;

  // Closes the printer (a printer command is waited for).
  void close_printer();

 private:
  void open_printer();

  int in_fd_;
  int out_fd_;
  bool stdin_console_;
  bool stdout_console_;
  std::string printer_setting_;
  bool has_printer_setting_;
  UniqueFd printer_fd_;
  pid_t printer_pid_ = -1;
  char in_buf_[4096];
  size_t in_len_ = 0;
  size_t in_pos_ = 0;
  bool in_done_ = false;
};

}  // namespace archex::platform
