/*
 * Tells whether a standard stream is a console and how wide its window is, and reads a password
 * line without showing it. Each question starts from the handle Windows holds for the stream at
 * that moment. For a password the input is first checked to be a console, then the echo goes off,
 * and only then does the prompt appear. The echo belongs to an object whose destructor restores
 * the mode, so a throw halfway restores it too.
 */
#include <windows.h>

#include <string>

#include "src/platform/error.h"
#include "src/platform/terminal.h"
#include "src/platform/win32_env.h"

namespace quorvel {
namespace {

HANDLE HandleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::kOutput:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::kError:
      break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

void WriteQuietly(std::string_view text) {
  const std::wstring prompt = WideOf(text);
  DWORD written = 0;
  // A prompt that cannot be shown does not stop the input.
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), prompt.data(),
                  static_cast<DWORD>(prompt.size()), &written, nullptr);
}

// Turns the console's echo off for its lifetime and restores the mode it
// found.
class EchoOff {
 public:
  // A throw here means the destructor never runs, which is right: the mode has not been changed
  // yet.
  explicit EchoOff(HANDLE console) : console_(console) {
    if (!::GetConsoleMode(console_, &saved_)) {
      throw SystemError("cannot read a password from the console",
                        Win32ErrorText(::GetLastError()));
    }
    // Line input lets the console handle Backspace before the program sees the text, and processed
    // input keeps Ctrl+C working; the other saved bits stay as found.
    const DWORD quiet = (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
    if (!::SetConsoleMode(console_, quiet)) {
      throw SystemError("cannot turn off the console's echo", Win32ErrorText(::GetLastError()));
    }
  }
  ~EchoOff() { ::SetConsoleMode(console_, saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE console_;
  DWORD saved_ = 0;
};

}  // namespace

// GetConsoleMode fails for a file or a pipe, so a redirected stream gives false.
bool IsTerminal(StandardStream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

int TerminalColumns(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// The buffer gets no terminating zero; the returned length counts UTF-8 bytes, not characters.
std::size_t ReadHiddenLine(std::string_view prompt, std::span<char> buffer) {
  if (!IsTerminal(StandardStream::kInput)) {
    throw Error("cannot read a password from the terminal: standard input is not a terminal");
  }
  const HANDLE input = HandleOf(StandardStream::kInput);
  EchoOff echo_off(input);
  WriteQuietly(prompt);
  std::size_t length = 0;
  // Read one UTF-16 unit at a time and store its UTF-8 bytes in the
  // caller's buffer only; a surrogate pair is kept until its second half.
  wchar_t pending_high = 0;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!::ReadConsoleW(input, &c, 1, &got, nullptr)) {
      throw SystemError("cannot read a password from the terminal",
                        Win32ErrorText(::GetLastError()));
    }
    if (got == 0) throw Error("the input ended before the password was complete");
    if (c == L'\n') break;
    // Enter arrives as CR LF: the CR is dropped and the LF ends the line.
    if (c == L'\r') continue;
    // U+1F600 arrives as D83D, then DE00: the first waits here and both are converted together
    // into four bytes.
    if (c >= 0xD800 && c <= 0xDBFF) {
      pending_high = c;
      continue;
    }
    wchar_t units[2] = {c, 0};
    int count = 1;
    if (c >= 0xDC00 && c <= 0xDFFF && pending_high != 0) {
      units[0] = pending_high;
      units[1] = c;
      count = 2;
    }
    pending_high = 0;
    char bytes[4];
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, units, count, bytes, sizeof bytes, nullptr, nullptr);
    // Checked before anything is stored, so no character is cut: with 7 of 8 bytes used, a
    // two-byte letter throws.
    if (length + static_cast<std::size_t>(size) > buffer.size()) {
      ::SecureZeroMemory(bytes, sizeof bytes);
      throw Error("the password is too long: at most " + std::to_string(buffer.size()) +
                  " bytes are accepted");
    }
    for (int i = 0; i < size; ++i) buffer[length++] = bytes[i];
    ::SecureZeroMemory(bytes, sizeof bytes);
    ::SecureZeroMemory(units, sizeof units);
  }
  // The echo that was off ate the line end.
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), L"\r\n", 2, &written, nullptr);
  return length;
}

}  // namespace quorvel
