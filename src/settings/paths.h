#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel {

// Whether `path` names an existing file or directory. Blanks around the
// path are removed for the test only; an empty path does not exist. Any
// failure of the test (a malformed path, an error of the system) counts as
// "does not exist". Never throws.
bool FileExists(Env& env, std::string_view path) noexcept;

// The most a settings file may hold: far more than any real one, and a
// bound on what a run takes into memory for one named by mistake.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 64 * 1024 * 1024;

// Puts the current directory in front of a bare name: a non-empty path that
// holds no '/' (nor, where the separator is '\\', a '\\' or a drive's ':')
// becomes current_directory + separator + path. Any other path is left as
// it is (the file system takes a relative one from the current directory).
// With "/" as the current directory the result starts with "//", which the
// file system accepts.
void MakePathAbsolute(std::string& path, std::string_view current_directory, char separator = '/');

// The full path FileExists looks at for `path`: without its blanks around
// it, and for a relative path with current_directory + separator in front
// (not normalized: "a/../b" stays as it is). A path is absolute when it
// starts with '/' or, where the separator is '\\', with '\\' or a drive
// ("C:"). For messages that say where a file was looked for.
std::string FullPathLookedAt(std::string_view path, std::string_view current_directory,
                             char separator = '/');

// dir + "/" + name, without removing a '/' that dir already ends with
// ("out/" and "x" give "out//x", which the file system accepts).
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace quorvel
