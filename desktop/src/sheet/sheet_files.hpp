// Where a saved sheet goes and how its files are written: the user's pictures folder,
// names from the local time that never replace a file already there, and files that
// appear whole or not at all.
//
// How to use it:
//   auto folder = pictures_folder(std::getenv);           // where, created if missing
//   auto saved = write_sheet_files(*folder.path, sheet_stem(now), {{".png", png}, {".svg", svg}});
//   if (!saved.error.empty()) report(saved.error); else show(saved.names[0]);
//
// What it does NOT do: encode anything (the caller hands it the bytes), or run on a
// thread of its own (the caller's worker runs it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace suvo {

// An environment lookup: getenv, or a table in a test. Null for unset.
using EnvLookup = std::function<const char*(const char*)>;

struct PicturesFolder {
    std::optional<std::string> path;  // none when no folder could be found or made
    std::string error;                // why not, in one line
};

// $XDG_PICTURES_DIR when it is an absolute path; else the XDG_PICTURES_DIR line of
// user-dirs.dirs in $XDG_CONFIG_HOME (or ~/.config), "$HOME/..." or an absolute path in
// double quotes with the shell's escapes undone; else ~/Pictures. Never a folder relative
// to the current one. The folder is created (with its parents) when missing.
PicturesFolder pictures_folder(const EnvLookup& env);

// The folder that the lookup alone names, without touching the file system.
std::optional<std::string> pictures_folder_name(const EnvLookup& env);

// Where the tray is kept at quit: $XDG_STATE_HOME/suvo when $XDG_STATE_HOME is an
// absolute path, else ~/.local/state/suvo. The folders missing on the way are created
// with mode 0700, as the XDG base directories ask.
PicturesFolder state_folder(const EnvLookup& env);
// The folder that the lookup alone names, without touching the file system.
std::optional<std::string> state_folder_name(const EnvLookup& env);
// The name of the kept tray in the state folder.
inline constexpr const char* LAST_SHEET = "last.svg";

// "suvo-YYYYMMDD-HHMMSS" for the local time `when`.
std::string sheet_stem(std::time_t when);

struct SheetFile {
    std::string_view extension;  // ".png"
    std::span<const uint8_t> bytes;
};

struct SavedSheet {
    std::vector<std::string> names;  // the file names written (no folder), in the given order
    std::string error;               // empty on success; else why, in one line
};

// The calls that put a save's files in place, as a table so that a test can play a file
// system that lacks one of them (O_TMPFILE, hard links, RENAME_NOREPLACE) or a program
// that takes a name at the worst moment. An empty entry is the system's own call, so the
// zero value is the real thing. `renameat2` with flags 0 is a plain renameat.
struct FileCalls {
    std::function<int(int dir, const char* path, int flags, mode_t mode)> openat;
    std::function<int(int from_dir, const char* from, int to_dir, const char* to, int flags)> linkat;
    std::function<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)> renameat2;
};

// Writes every file as `stem` plus its extension in `folder`, all under one stem: the
// first of stem, stem-2, stem-3, ... for which none of the names is taken. A name is never
// taken over from a file already there, nor from one that appears while the save runs
// (two saves in the same second get two stems), and a file appears whole or not at all.
// On any failure nothing of this save is left behind.
//
// How, by what the folder's file system offers (each row the fallback of the one above):
//   O_TMPFILE            each file written nameless, then linked to its name: a process
//                        that dies midway leaves nothing (linked through /proc/self/fd, or
//                        by its descriptor where /proc is missing)
//   hard links           a hidden .suvo-sheet-XXXXXX written, linked to its name, unlinked
//   RENAME_NOREPLACE     the hidden file renamed to its name, refused when it is taken
//   none of them         the name taken first by an exclusive create, then the hidden file
//                        renamed over that placeholder of ours
// Files are created with mode 0666, which the process's umask (or the folder's default
// ACL) narrows as for any other file; the umask itself is never touched.
SavedSheet write_sheet_files(const std::string& folder, const std::string& stem, std::span<const SheetFile> files,
                             const FileCalls& calls = {});

// Writes `bytes` as `name` in `folder`, replacing the file of that name if there is one,
// so that the name holds the old file or the new one, whole, at every moment: the bytes go
// to a temporary (nameless where the file system allows, else hidden) that is renamed
// over the name. Empty on success; else why, in one line, and nothing left behind.
std::string replace_file(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes,
                         const FileCalls& calls = {});

}  // namespace suvo
