// The tray as vector art: every contour one filled path in its ink's colour, over a
// rectangle of the tray's colour. The contours are read back from the GPU (sheet_render)
// and written here on any thread; nothing in this file touches the GPU.
//
// How to use it:
//   SheetInk ink;  std::string why;
//   if (!sheet_ink_from_bytes(state, contours, vertices, ink, why)) report(why);
//   std::string svg = sheet_svg(ink, look, logical_width, logical_height);
//
// What it does NOT do: the paper look (grain, rims, streaks, vignette) is the raster
// picture's; the SVG carries the inks as the shade shows them without it.
#pragma once

#include "gpu/gpu_contract.hpp"
#include "render/tray_renderer.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace suvo {

// The contour store as it stood at one moment: the slots in use and the live vertices.
struct SheetInk {
    std::vector<ContourRecord> contours;  // slots 0 .. contourCount - 1
    std::vector<VertexRecord> vertices;   // 0 .. vertexCount - 1 of the current store
};

// Builds a SheetInk from the bytes of "state" (at least its first 8), the contour table and
// the current vertex store as read back. Counts beyond what the bytes hold are an error (a
// store read back short); contours whose range lies outside the vertices are kept but
// drawn by nobody (sheet_svg skips them). False and `why` on error.
bool sheet_ink_from_bytes(std::span<const uint8_t> state, std::span<const uint8_t> contours,
                          std::span<const uint8_t> vertices, SheetInk& ink, std::string& why);

// The ink of contour `look` as the shade shows it without the paper: its palette slot's
// colour, toned by the drop's serial, encoded to sRGB. "#rrggbb".
std::string ink_hex(const PaletteColours& colours, uint32_t look);

// The namespace of the attributes that let Suvo open a sheet it saved (sheet_reader):
// other SVG readers ignore them.
inline constexpr std::string_view SHEET_NAMESPACE = "https://suvo.example/sheet/1";

// A coordinate with at most two decimals, without trailing zeros ("12.5", "3", "-0.25").
std::string svg_number(double value);

// The SVG document: viewBox in the window's logical pixels (width x height), a rectangle
// of the tray's colour, then one path per contour in slot order, which puts every parent
// before its children, so the nesting paints the regions. In attributes of its own
// namespace it also records the palette's name and the tray's size in world units on the
// root, and on each path its slot, its parent's slot, its ink word and the arc coordinate
// of every point: what sheet_reader needs to put the contours back in a tray.
std::string sheet_svg(const SheetInk& ink, const TrayLook& look, double logical_width, double logical_height);

// Paths sheet_svg draws for `ink` (contours with at least three distinct points).
size_t sheet_path_count(const SheetInk& ink, double logical_width, double logical_height);

}  // namespace suvo
