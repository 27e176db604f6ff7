// Running a program on Windows (CreateProcessW), the twin of
// posix_program.cpp: the same contract, with the signals a test may send
// limited to ending the program.

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <thread>

#include "src/platform/testing/program.h"
#include "src/platform/win32_env.h"

namespace quorvel::test_support {
namespace {

// Reads the thread's last error itself, so it has to be called straight after the failed Windows
// call, before another one can replace the code.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + Win32ErrorText(::GetLastError()));
}

// One argument as CommandLineToArgvW (and the C runtime) reads it back:
// quoted when it holds a blank or a quote, with the backslashes before a
// quote doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
  // An empty argument takes the long way and becomes a pair of quotes; left bare, it would vanish
  // from the command line and shift those after it.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  // Backslashes are held back and counted, since how many to write depends on the character that
  // ends the run.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Twice the run, plus one to escape the quote itself: a\"b is written with three backslashes
      // before the quote and read back with one.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring CommandLineOf(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += L' ';
    line += QuotedArgument(WideOf(argument));
  }
  return line;
}

// Sole owner of a Windows handle. Null and INVALID_HANDLE_VALUE both count as empty, because
// CreateFileW reports failure with the latter.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // For a call that fills in a new handle; one already held would be overwritten without being
  // closed.
  HANDLE* out() { return &handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose one end (the child's) is inherited.
void MakePipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) Fail("CreatePipe");
  const HANDLE own = child_reads ? write_end.get() : read_end.get();
  // Both ends start out inheritable. If the child also got the parent's end of its input, it would
  // hold that pipe open itself and never see the end of input.
  if (!::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0)) Fail("SetHandleInformation");
}

// A failed read ends the loop as well: that is how a pipe reports that its last write end is
// closed.
void ReadAll(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
    into.append(buffer, got);
}

// The caller owns the returned process handle; the thread's is closed here.
PROCESS_INFORMATION Start(const std::vector<std::string>& argv, const std::string& directory,
                          HANDLE input, HANDLE output, HANDLE error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  // Not const: CreateProcessW may write into this buffer.
  std::wstring command_line = CommandLineOf(argv);
  const std::wstring program = Win32PathOf(argv[0]);
  const std::wstring folder = WideOf(directory);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
    Fail("cannot start " + argv[0]);
  }
  ::CloseHandle(process.hThread);
  return process;
}

// Call it only once the process has ended. Codes above INT_MAX turn negative: 0xC0000005 gives
// -1073741819.
int ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) Fail("GetExitCodeProcess");
  return static_cast<int>(code);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::string& standard_input) {
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  MakePipe(in_read, in_write, true);
  MakePipe(out_read, out_write, false);
  MakePipe(err_read, err_write, false);
  const PROCESS_INFORMATION process =
      Start(argv, directory, in_read.get(), out_write.get(), err_write.get());
  Handle process_handle(process.hProcess);
  // The child has its own copies by now. An output's write end left open here would keep its
  // reader waiting forever.
  in_read.Close();
  out_write.Close();
  err_write.Close();
  ProgramResult result;
  // Both outputs are read on threads of their own while the input is
  // written, so that no full pipe stalls the program.
  std::thread output_reader(ReadAll, out_read.get(), std::ref(result.standard_output));
  std::thread error_reader(ReadAll, err_read.get(), std::ref(result.standard_error));
  std::size_t written = 0;
  while (written < standard_input.size()) {
    DWORD put = 0;
    const auto piece =
        static_cast<DWORD>(std::min<std::size_t>(standard_input.size() - written, 1 << 16));
    // A write fails when the program ends or closes its input early; the rest is dropped and its
    // result still collected.
    if (!::WriteFile(in_write.get(), standard_input.data() + written, piece, &put, nullptr)) break;
    written += put;
  }
  // Must precede the joins: a program that reads its input to the end would otherwise never
  // finish, nor would the readers.
  in_write.Close();
  output_reader.join();
  error_reader.join();
  ::WaitForSingleObject(process_handle.get(), INFINITE);
  result.exit_status = ExitCodeOf(process_handle.get());
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::string& directory) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  Handle null_out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  const PROCESS_INFORMATION process =
      Start(argv, directory, null_in.get(), null_out.get(), null_out.get());
  pid_ = static_cast<int>(process.dwProcessId);
  // Ownership passes to the object, whose destructor closes the handle; the NUL handles close on
  // return, the child keeping its own.
  process_ = process.hProcess;
}

RunningProgram::~RunningProgram() {
  if (!ended_) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
  }
  ::CloseHandle(process_);
}

// Windows has no signals between processes: ending the program (SIGTERM)
// is all a test may ask for.
void RunningProgram::Signal(int signal) const {
  if (signal != SIGTERM) {
    throw std::runtime_error("signal " + std::to_string(signal) + " cannot be sent on Windows");
  }
  Kill();
}

// Termination may still be under way on return; WaitFor tells when it is over, with exit status 1.
void RunningProgram::Kill() const {
  if (ended_ || !::TerminateProcess(process_, 1)) Fail("TerminateProcess " + std::to_string(pid_));
}

bool RunningProgram::WaitFor(double seconds, int& exit_status) {
  // Fractions of a millisecond are dropped: 0.25 gives 250, and 0 only polls.
  const auto milliseconds = static_cast<DWORD>(seconds * 1000);
  const DWORD waited = ::WaitForSingleObject(process_, milliseconds);
  if (waited == WAIT_FAILED) Fail("WaitForSingleObject");
  // On a timeout `exit_status` is left untouched and the call can be repeated.
  if (waited != WAIT_OBJECT_0) return false;
  // Keeps the destructor from terminating a process that has ended; the handle stays open, so a
  // later wait gives the same status.
  ended_ = true;
  exit_status = ExitCodeOf(process_);
  return true;
}

}  // namespace quorvel::test_support
