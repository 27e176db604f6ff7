/*
 * Reads new passwords straight into the fixed buffer of a Password, with no string holding them on
 * the way in the code here. ReadNewPassword works with either kind of source and relies on
 * interactive() to decide whether to ask again.
 */
#include "tools/archive/cli/password_source.h"

#include <sodium.h>

#include "src/platform/error.h"
#include "src/platform/terminal.h"

namespace quorvel {

// Clears the whole array and not just size_ bytes, since a read may write more than it reports or
// throw before the size is set. Unlike a plain memset, sodium_memzero is not optimised away.
Password::~Password() { sodium_memzero(bytes_.data(), bytes_.size()); }

void ReadNewPassword(PasswordSource& source, std::string_view user, Password& password) {
  const std::string who(user);
  password.set_size(source.ReadLine("Password for " + who + ": ", password.buffer()));
  if (password.view().empty()) {
    throw Error("the password for user '" + who + "' is empty; an empty password is not accepted");
  }
  if (!source.interactive()) return;
  Password again;
  again.set_size(source.ReadLine("Repeat the password for " + who + ": ", again.buffer()));
  if (again.view() != password.view()) {
    // `again` is wiped by its destructor, but `password` belongs to the caller and must be cleared
    // before the throw.
    sodium_memzero(password.buffer().data(), password.buffer().size());
    password.set_size(0);
    throw Error("the two passwords typed for user '" + who + "' differ; nothing was changed");
  }
}

std::size_t StreamPasswordSource::ReadLine(std::string_view, std::span<char> buffer) {
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    const int c = in_.get();
    if (c == std::char_traits<char>::eof()) break;
    // Tells an empty first line, which returns length 0, from input that has already ended, which
    // is an error.
    any = true;
    if (c == '\n') break;
    // Tested after the line end, so a line that exactly fills the buffer is still accepted.
    if (length == buffer.size()) {
      throw Error("the password on standard input is too long: at most " +
                  std::to_string(buffer.size()) + " bytes are accepted");
    }
    buffer[length++] = static_cast<char>(c);
  }
  if (!any) {
    throw Error(
        "no password on standard input: give it as the first line, or run the command "
        "at a terminal to be asked for it");
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  return length;
}

std::size_t TerminalPasswordSource::ReadLine(std::string_view prompt, std::span<char> buffer) {
  return ReadHiddenLine(prompt, buffer);
}

std::unique_ptr<PasswordSource> MakeStandardPasswordSource(std::istream& in) {
  if (IsTerminal(StandardStream::kInput)) return std::make_unique<TerminalPasswordSource>();
  return std::make_unique<StreamPasswordSource>(in);
}

}  // namespace quorvel
