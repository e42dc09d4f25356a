// Saving and reading whole files for the offscreen runs (captures, difference pictures,
// the bench report, reference pictures).
//
// How to use it:
//   if (auto error = save_file(path, bytes)) report(*error);
//   if (auto error = read_file(path, bytes)) report(*error);
//
// What save_file does, by what the path names:
//   - a regular file, or nothing yet: the bytes go to a temporary file beside it, which
//     is then renamed over it, so a failure never leaves half a file behind and a reader
//     never sees one; an existing file keeps its permissions;
//   - a symbolic link: the link is followed and its target is replaced as above; the
//     link itself stays a link;
//   - anything else (a terminal, a pipe, /dev/null, /proc/self/fd/1 on a pipe): written
//     straight, because a rename would put a regular file in place of the device or the
//     link (as root, even of /dev/stdout).
//
// What it does NOT do: no directories are created, nothing is appended, no error throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin {

// Writes `bytes` as the whole content of `path`. None on success, else the error text.
std::optional<std::string> save_file(const std::string& path, std::span<const uint8_t> bytes);

// Whether save_file could write `path` now, found without changing what is there: the
// error text save_file would meet (a folder that doesn't exist or can't be written, a
// path that names a folder), or none. For the checks an offscreen run makes before it
// renders, so that a save it could never make fails at once instead of after the run.
std::optional<std::string> check_writable(const std::string& path);

// Reads the whole content of `path` into `bytes`. None on success, else the error text
// (a directory is an error, not an exception).
std::optional<std::string> read_file(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace vesmarin
