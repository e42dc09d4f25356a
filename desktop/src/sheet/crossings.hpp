// Counting where contours cross, for tests and diagnosis: every marbling operation is a
// one-to-one map of the plane, so no contour of a sound tray crosses itself or another.
// The segments are bucketed in a grid of square cells, so only segments that share a cell
// are compared: linear in the segments for ink spread over the tray, never quadratic.
//
// How to use it:
//   SheetInk ink = ...;                        // the store read back (sheet_render)
//   Crossings c = find_crossings(contour_polygons(ink), cell);
//   c.self_crossing / c.crossing_pairs / c.segment_crossings
//
// Only proper crossings count: segments that meet at an end point or run along one
// another are not counted (shared end points are how a contour's neighbouring segments
// meet).
#pragma once

#include "sheet/sheet_svg.hpp"
#include "simulation/operations.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace suvo {

struct Crossings {
    uint32_t self_crossing = 0;      // contours that cross themselves
    uint64_t crossing_pairs = 0;     // pairs of contours that cross each other
    uint64_t segment_crossings = 0;  // pairs of segments that cross, over all contours
};

// Each contour of the ink with three or more vertices as a closed polygon, in slot order.
std::vector<std::vector<Vec2>> contour_polygons(const SheetInk& ink);

// The crossings of closed polygons (each closes from its last vertex to its first), with
// grid cells `cell` wide (in the polygons' units; a few segment lengths is right). A cell
// that is not positive and finite makes one cell of everything. With a `tolerance`, only
// crossings deeper than it count: where an end of one segment, beside the other, lies
// farther than that from the other's line. Contours pressed closer together than the sag
// of their segments (ink compressed against a drop, a filament thinner than floats can
// hold) cross in that way by thousands without moving any ink a reader could see.
Crossings find_crossings(std::span<const std::vector<Vec2>> polygons, double cell, double tolerance = 0.0);

}  // namespace suvo
