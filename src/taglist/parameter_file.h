#pragma once

#include <cstdint>
#include <string>

#include "src/platform/env.h"
#include "src/taglist/tag_list.h"

namespace quorvel {

// The most a parameter file may hold: far more than a list of any plant's
// tags, and a bound on what a run takes into memory for one named by
// mistake.
inline constexpr std::uint64_t kMaxParameterFileBytes = 64 * 1024 * 1024;

// Reads the whole file at `path` into `content` and returns true. On failure
// returns false, leaves `content` unchanged and sets `error_text` to
// "Error readFile " + path + ": " + the system's reason (for example
// "Error readFile tags.xml: No such file or directory"); a path that names
// no regular file, or a file larger than kMaxParameterFileBytes, is not
// read and its reason says what it is ("... a FIFO (named pipe), not a
// regular file; a parameter file is a text file of at most 64 MiB"). Does
// not throw.
bool readFile(Env& env, const std::string& path, std::string& error_text, std::string& content);

// Reads the tag list from an XML parameter file: every `group` element of
// the file, every `parameter` element of each group, and as each tag's name
// the content of the parameter's first `stringValue` element, all found with
// GetXmlElements/GetXmlElement. Names are taken exactly as found: blanks are
// kept and nothing is decoded; a parameter without `stringValue` gives an
// empty name at its position.
//
// Returns true with `tags` replaced by the tags group by group, and
// `read_error_text` empty. Returns false, with `tags` unchanged, when
//  - the file cannot be read: `read_error_text` holds readFile's error text,
//    for the caller to log;
//  - no group is collected from the file, or no parameter from any one
//    group (even when earlier groups gave tags): `read_error_text` is empty.
// Does not throw.
bool ReadTagsFromPiParameterFile(Env& env, const std::string& path, TagList& tags,
                                 std::string& read_error_text);

}  // namespace quorvel
