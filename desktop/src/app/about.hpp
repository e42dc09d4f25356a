// What Suvo says about itself: its version and release day, the words --help prints
// after its usage line, and the manual page's FILES and EXAMPLES. Kept in one file so
// that --help, the manual page and the installed metadata are written from one source
// and a release changes its version and day side by side.
#pragma once

#include "vesmarin/cli/manual.hpp"

#include <array>

namespace suvo {

// The program's version, shown by --version, and the day it was released.
inline constexpr const char* VERSION = "0.1.0";
inline constexpr const char* RELEASE_DATE = "2026-12-17";

inline constexpr const char* SUMMARY = "a paper-marbling toy";

inline constexpr const char* DESCRIPTION =
    "Suvo is a paper-marbling toy. Ink floats on a tray of size, the thickened bath of\n"
    "marbling: click to drop ink of the next colour, hold the button to let a drop grow,\n"
    "drag to comb the floating ink. Keys 1 to 4 take up a marbler's tools: the drop and\n"
    "stylus, a comb pulled through the ink, a wavy comb and a spray of small drops; the\n"
    "wheel sizes them, Shift keeps a pull straight, and a swatch in the legend picks the\n"
    "ink. Space cycles five palettes, P plays the next of five patterns, D empties the\n"
    "tray, F toggles fullscreen, and every run opens with a preset marbling pattern. Ctrl+Z\n"
    "takes back the last gesture and Ctrl+Shift+Z brings it back; S saves the sheet as a\n"
    "PNG picture and its contours as SVG in the pictures folder.\n"
    "\n"
    "A sheet's SVG opens again to be marbled further: name it on the command line or drop it\n"
    "on the window. Quitting keeps the tray when it changed since it was saved, and\n"
    "--resume opens it again.\n"
    "\n"
    "Without a display, --capture saves a frame as a picture and --bench measures the frame\n"
    "time; both draw offscreen. Unless --pattern names one, they show the opening pattern\n"
    "settled before the first frame, as the window shows it once its drops have run.";

// Where a saved sheet goes: the rules of pictures_folder (sheet/sheet_files.hpp).
inline constexpr const char* FILES =
    "`$XDG_PICTURES_DIR`, else the PICTURES entry of `~/.config/user-dirs.dirs`\n"
    "(`$XDG_CONFIG_HOME/user-dirs.dirs` when that is set), else `~/Pictures`:\n"
    "S saves the sheet there as `suvo-YYYYMMDD-HHMMSS.png` and `.svg`, and a name in use is\n"
    "never replaced.\n"
    "\n"
    "`$XDG_STATE_HOME/suvo/last.svg`, else `~/.local/state/suvo/last.svg`: the tray as it\n"
    "was when the window closed, when it changed since it was saved or opened; --resume\n"
    "opens it.\n"
    "\n"
    "Nothing else is written in a window run; a sheet named on the command line or dropped\n"
    "on the window is read.";

inline constexpr std::array<vesmarin::ManualExample, 7> EXAMPLES{{
    {"suvo", "Opens the window with the opening pattern playing."},
    {"suvo --pattern gel-git --settle --tool wave --stroke 0.5,0,0.5,1 --capture bouquet.png",
     "Pulls a wavy comb down through a settled gel-git, without a window, and saves the bouquet."},
    {"suvo --pattern stone --palette 2", "Opens with the stone pattern in the third palette."},
    {"suvo --capture shot.png --size 640x400 --scale 1",
     "Saves the settled opening pattern as a 640x400 picture, without a window."},
    {"suvo --bench 120 --size 1280x800 --json bench.json",
     "Measures 120 frames offscreen and writes the report as JSON too."},
    {"suvo ~/Pictures/suvo-20260101-120000.svg", "Opens a saved sheet to marble it further."},
    {"suvo sheet.svg --capture print.png --size 5760x3600 --scale 1",
     "Draws a saved sheet (saved at 1440x900) at four times its size, without a window."},
}};

}  // namespace suvo
