// Where a step can have changed the picture: the pixels of a frame that the ink moved
// by a step's operations can reach, worked out on the host from the operations
// themselves, so no frame waits on the GPU to learn it.
//
// A tine moves nothing at `reach` or more from its tooth (the `tine` profile is exactly
// zero there) and no point by more than 3 |delta| strength per tooth within reach (the
// bound the GPU's `cull` pass grows its boxes by). A stylus's teeth are its centre at
// the start and the middle of its sub-step; a comb's lie all along a line through that
// centre, so it moves ink in a strip across the whole tray. A drop pushes all ink.
// The box these give holds every vertex a step moved, where it was and where it went,
// and so every pixel whose contour or edge it changed.
//
// What it does NOT do: grow the box by the reach of the flood and the shading (the
// renderer does that) or read anything back.
#pragma once

#include "simulation/operations.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

namespace suvo {

// Pixels [x0, x1) x [y0, y1) of a frame (origin top-left, y down). Empty when either
// side is.
struct PixelBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t area() const { return empty() ? 0 : int64_t{x1 - x0} * (y1 - y0); }
    // The smallest box holding both (an empty one adds nothing).
    PixelBox joined(const PixelBox& other) const {
        if (empty()) return other;
        if (other.empty()) return *this;
        return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
    }
    PixelBox grown(int32_t by) const { return empty() ? *this : PixelBox{x0 - by, y0 - by, x1 + by, y1 + by}; }
    PixelBox clamped(int32_t width, int32_t height) const {
        PixelBox b{std::max(x0, 0), std::max(y0, 0), std::min(x1, width), std::min(y1, height)};
        return b.empty() ? PixelBox{} : b;
    }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The pixels of a width x height frame (world origin at its centre, min(width, height)
// pixels per world unit) that the operations can move ink into or out of, clamped to
// the frame: empty when they move nothing in it; none when a drop is among them (all ink
// moves).
std::optional<PixelBox> moved_pixels(std::span<const Operation> operations, uint32_t width, uint32_t height);

}  // namespace suvo
