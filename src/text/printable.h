#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Text from outside the program (a file's content, a tag name, a server's
// or a driver's message) as one line of visible text, for a log line or a
// message on a terminal: each byte of a control character (C0 and DEL) is
// shown as \xNN (a CR as \x0D), the C1 controls and the line and paragraph
// separators, written in UTF-8, as \uNNNN (U+0085 as \u0085); every other
// byte stays as it is, so UTF-8 text reads as written, and so does text in
// another code page (a Windows-1252 tag name).
std::string PrintableText(std::string_view text);

}  // namespace quorvel
