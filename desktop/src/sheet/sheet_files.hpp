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

// Writes every file as `stem` plus its extension in `folder`, all under one stem: the
// first of stem, stem-2, stem-3, ... for which none of the names is taken. Each file is
// written to a temporary name in the folder and linked into place only once whole, and a
// name is never taken over from a file already there (two saves in the same second get
// two stems). On any failure nothing of this save is left behind.
SavedSheet write_sheet_files(const std::string& folder, const std::string& stem, std::span<const SheetFile> files);

}  // namespace suvo
