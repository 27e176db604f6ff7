#pragma once

#include <string>

namespace quorvel {

// Error codes of the host's own calls (errno on POSIX, GetLastError's code
// on Windows), as a library that calls the system itself reports them
// (SQLite's sqlite3_system_errno). Each host's unit defines these.

// The system's reason for the code, in the words the Env's errors use.
std::string SystemErrorText(int code);
// Whether the code says that the file named does not exist (nor can: a
// name Windows does not allow).
bool IsNoSuchFileError(int code);

}  // namespace quorvel
