#pragma once

// The host's ODBC API: unixODBC's headers on Linux; on Windows MinGW-w64's,
// which take Windows' own types and so need <windows.h> before them (the
// driver manager there is odbc32.dll).
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <type_traits>

namespace quorvel::odbc {

// Whether text crosses the API through the wide calls (UTF-16). Windows:
// yes, or the driver manager would carry it in the system's code page,
// which holds few of the characters beyond ASCII. Linux: no, the narrow
// calls carry the UTF-8 bytes unchanged: unixODBC turns the wide calls of
// an ANSI driver (SQLite's) into narrow ones a byte per character, which
// cuts every character beyond Latin-1 and hands Latin-1 to a driver that
// reads UTF-8.
#ifdef _WIN32
inline constexpr bool kWideCalls = true;
#else
inline constexpr bool kWideCalls = false;
#endif

}  // namespace quorvel::odbc

// The wide calls' text is UTF-16 on both (unixODBC's SQLWCHAR is an
// unsigned short, Windows' a wchar_t); the lengths are pointer-sized.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
static_assert(std::is_same_v<SQLLEN, std::intptr_t> && std::is_same_v<SQLULEN, std::uintptr_t>);
