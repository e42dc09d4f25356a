// The pixels a step's operations can change, from the operations alone.
#include "render/moved_region.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace suvo {

namespace {

struct WorldBox {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
    bool empty() const { return !(x1 >= x0 && y1 >= y0); }
    void add(Vec2 p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
};

// The part of `polygon` where dot(p, axis) >= bound (one edge of a convex clip).
std::vector<Vec2> keep_side(const std::vector<Vec2>& polygon, Vec2 axis, double bound) {
    std::vector<Vec2> kept;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Vec2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        const double da = dot(a, axis) - bound, db = dot(b, axis) - bound;
        if (da >= 0.0) kept.push_back(a);
        if ((da >= 0.0) != (db >= 0.0)) kept.push_back(a + (b - a) * (da / (da - db)));
    }
    return kept;
}

}  // namespace

std::optional<PixelBox> moved_pixels(std::span<const Operation> operations, uint32_t width, uint32_t height) {
    const double w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
    const double scale = std::min(w, h);
    // The frame in world units, two pixels wider all round than the pixels it holds.
    const double fx = (w / 2.0 + 2.0) / scale, fy = (h / 2.0 + 2.0) / scale;
    const std::vector<Vec2> frame{{-fx, -fy}, {fx, -fy}, {fx, fy}, {-fx, fy}};
    const WorldBox whole{-fx, -fy, fx, fy};

    WorldBox moved;
    for (const Operation& op : operations) {
        if (op.is_drop()) return std::nullopt;
        const double reach = op.head[3], spacing = op.head[2];
        const Vec2 start{op.motion[0], op.motion[1]}, delta{op.motion[2], op.motion[3]};
        const double teeth = spacing > 0.0 ? 2.0 * std::min(std::ceil(reach / spacing), 65536.0) + 1.0 : 1.0;
        const double most = 3.0 * length(delta) * std::abs(double(op.extra[3])) * teeth;
        // A point moves only within reach of a tooth at the start or the middle, and
        // then by at most `most`: where it was and where it went are both within this.
        const double grow = reach + 2.0 * most + 1e-4;
        if (!std::isfinite(grow) || !std::isfinite(start.x) || !std::isfinite(start.y) || !std::isfinite(delta.x) ||
            !std::isfinite(delta.y)) {
            moved = whole;
            continue;
        }
        if (spacing <= 0.0) {
            for (const Vec2 end : {start, start + delta}) {
                moved.add(end - Vec2{grow, grow});
                moved.add(end + Vec2{grow, grow});
            }
            continue;
        }
        // A comb: the strip the line of its teeth sweeps, across the whole tray.
        const Vec2 normal{op.extra[0], op.extra[1]};
        const double size = length(normal);
        if (!(size > 0.0) || !std::isfinite(size)) {
            moved = whole;
            continue;
        }
        const Vec2 across = Vec2{-normal.y, normal.x} / size;
        const double a = dot(start, across), b = dot(start + delta, across);
        std::vector<Vec2> strip = keep_side(frame, across, std::min(a, b) - grow);
        strip = keep_side(strip, across * -1.0, -(std::max(a, b) + grow));
        for (const Vec2& p : strip) moved.add(p);
    }
    if (moved.empty()) return PixelBox{};
    // World to pixels: y turns down. Whole pixels outward, and one more for the rounding
    // of the float positions the GPU holds.
    const auto px = [&](double x) { return x * scale + w / 2.0; };
    const auto py = [&](double y) { return h / 2.0 - y * scale; };
    const auto bounded = [](double v) { return std::clamp(v, -1e6, 1e6); };
    const PixelBox box{static_cast<int32_t>(std::floor(bounded(px(moved.x0)))) - 1,
                       static_cast<int32_t>(std::floor(bounded(py(moved.y1)))) - 1,
                       static_cast<int32_t>(std::ceil(bounded(px(moved.x1)))) + 1,
                       static_cast<int32_t>(std::ceil(bounded(py(moved.y0)))) + 1};
    return box.clamped(static_cast<int32_t>(width), static_cast<int32_t>(height));
}

}  // namespace suvo
