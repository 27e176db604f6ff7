/*
 * Tells whether a standard stream is a terminal and how wide it is, and reads a password line
 * without showing it. ReadHiddenLine holds an EchoOff while it prompts on standard error and reads
 * standard input, so both returning and throwing restore the terminal's settings.
 */
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/platform/error.h"
#include "src/platform/terminal.h"

namespace quorvel {
namespace {

int DescriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return STDIN_FILENO;
    case StandardStream::kOutput:
      return STDOUT_FILENO;
    case StandardStream::kError:
      break;
  }
  return STDERR_FILENO;
}

void WriteQuietly(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a prompt that cannot be shown does not stop the input
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Turns echo off for its lifetime and restores the settings it found.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) {
      throw SystemError("cannot read a password from the terminal", std::strerror(errno));
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline is still echoed, so the cursor leaves the prompt's line after Enter.
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      throw SystemError("cannot turn off the terminal's echo", std::strerror(errno));
    }
  }
  // The flush also discards the unread rest of a line that was too long, so it does not reach the
  // next reader.
  ~EchoOff() { ::tcsetattr(fd_, TCSAFLUSH, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
};

}  // namespace

bool IsTerminal(StandardStream stream) { return ::isatty(DescriptorOf(stream)) == 1; }

int TerminalColumns(StandardStream stream) {
  winsize size{};
  // 0 stands for an unknown width, as when the stream is a file or a pipe.
  if (::ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::size_t ReadHiddenLine(std::string_view prompt, std::span<char> buffer) {
  if (!IsTerminal(StandardStream::kInput)) {
    throw Error("cannot read a password from the terminal: standard input is not a terminal");
  }
  // Echo goes off before the prompt appears: TCSAFLUSH drops pending input, and would otherwise
  // drop an answer typed at once.
  EchoOff echo_off(STDIN_FILENO);
  WriteQuietly(STDERR_FILENO, prompt);
  std::size_t length = 0;
  for (;;) {
    char c;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw SystemError("cannot read a password from the terminal", std::strerror(errno));
    if (got == 0) throw Error("the input ended before the password was complete");
    if (c == '\n') break;
    // Checked before storing: with a buffer of 8 bytes the ninth throws, so a password is never
    // cut short silently.
    if (length == buffer.size()) {
      throw Error("the password is too long: at most " + std::to_string(buffer.size()) +
                  " bytes are accepted");
    }
    buffer[length++] = c;
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  return length;
}

}  // namespace quorvel
