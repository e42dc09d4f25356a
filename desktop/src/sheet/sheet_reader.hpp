// Opening a sheet Suvo saved: the SVG that sheet_svg writes read back into the contour
// store it came from, ready to go into a tray. Host-only, so it runs on any thread.
//
// How to use it:
//   OpenedSheet sheet;  std::string why;
//   if (!open_sheet_file(path, sheet, why)) say("Can't open " + name + ": " + why);
//   else tray.start_from(sheet.ink, sheet.palette);
//
// It is a strict reader of that one kind of file, not of SVG at large: the elements Suvo
// writes (an XML declaration, <svg>, <rect>, <path>, comments), attributes in any order
// with double quotes and no entities, and Suvo's own attributes (sheet_svg.hpp) for
// everything the tray needs. Anything else, a number that is not finite, a count past
// the store's capacity or a file past SHEET_MAXIMUM_BYTES is refused with one line
// saying why; nothing it reads can make it allocate more than the store holds.
//
// What it does NOT do: touch the GPU (the app puts the contours in its store), or read
// SVG written by other programs: an SVG without Suvo's attributes is "not a sheet".
#pragma once

#include "sheet/sheet_svg.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace suvo {

// The largest file taken: a full store written out is about 100 MB.
inline constexpr size_t SHEET_MAXIMUM_BYTES = size_t{256} << 20;

struct OpenedSheet {
    double width = 0.0, height = 0.0;  // the logical size the sheet was saved at
    size_t palette = 0;                // its palette, an index of PALETTES
    // The contours in slot order, with an empty contour for each slot the SVG skipped
    // (it draws only contours of three points or more), each contour's vertices after the
    // ones before it, in world units, labelled with their slot.
    SheetInk ink;
};

// Reads a sheet from its text. False, with `why` in one line and `sheet` left as it was,
// when the text is not such a sheet or is damaged.
bool read_sheet(std::string_view text, OpenedSheet& sheet, std::string& why);

// Reads the file at `path` (a regular file of at most SHEET_MAXIMUM_BYTES) as a sheet.
bool open_sheet_file(const std::string& path, OpenedSheet& sheet, std::string& why);

}  // namespace suvo
