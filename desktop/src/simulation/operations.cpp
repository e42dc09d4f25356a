// The marbling operations as the host builds and mirrors them in double precision;
// apart from the engine so they are tested without a GPU.
#include "simulation/operations.hpp"

#include <algorithm>
#include <numbers>
#include <stdexcept>

namespace suvo {

namespace {

Vec2 head_motion(const Operation& op) { return {op.motion[0], op.motion[1]}; }
Vec2 head_delta(const Operation& op) { return {op.motion[2], op.motion[3]}; }

}  // namespace

Vec2 tine(Vec2 offset, Vec2 delta, double sigma, double reach) {
    const double s = dot(offset, offset);
    const double r2 = reach * reach;
    if (s >= r2) return {};
    const double sigma2 = sigma * sigma;
    const double lorentz = 1.0 / (1.0 + s / sigma2);
    const double taper = 1.0 - s / r2;
    const double profile = lorentz * taper * taper;
    // Twice the derivative of the profile with respect to s: the displacement is the
    // perpendicular gradient of (delta x offset) * profile(s), which has no divergence.
    const double slope = -2.0 * lorentz * lorentz * taper * taper / sigma2 - 4.0 * lorentz * taper / r2;
    const double swirl = delta.x * offset.y - delta.y * offset.x;
    return delta * profile + Vec2{offset.y, -offset.x} * (swirl * slope);
}

Vec2 tines(Vec2 point, const Operation& op, double phase) {
    const double sigma = op.head[1];
    const double spacing = op.head[2];
    const double reach = op.head[3];
    const Vec2 delta = head_delta(op);
    const Vec2 centre = head_motion(op) + delta * phase;
    const double strength = op.extra[3];
    if (spacing <= 0.0) return tine(point - centre, delta, sigma, reach) * strength;

    // A comb: only the teeth within reach of the point can move it, and those are the
    // 2 * span + 1 teeth nearest to the point's projection on the comb's normal.
    const Vec2 normal{op.extra[0], op.extra[1]};
    const double nearest = std::floor(dot(point - centre, normal) / spacing + 0.5);
    const int span = static_cast<int>(std::ceil(reach / spacing));
    Vec2 sum;
    for (int k = -span; k <= span; ++k) {
        const Vec2 tooth = centre + normal * (spacing * (nearest + k));
        sum += tine(point - tooth, delta, sigma, reach);
    }
    return sum * strength;
}

Vec2 apply(Vec2 point, const Operation& op) {
    if (op.is_drop()) {
        const Vec2 centre = head_motion(op);
        const Vec2 offset = point - centre;
        // The floor keeps the centre itself in place; r / (sqrt(1 + r) + 1) equals
        // sqrt(1 + r) - 1 without its cancellation for far points.
        const double s = std::max(dot(offset, offset), 1e-14);
        const double r = static_cast<double>(op.extra[2]) / s;
        return point + offset * (r / (std::sqrt(1.0 + r) + 1.0));
    }
    // Midpoint integration over the sub-step.
    const Vec2 middle = point + tines(point, op, 0.0) * 0.5;
    return point + tines(middle, op, 0.5);
}

Vec2 apply_operation(Vec2 point, std::span<const Operation> staged, uint32_t index) {
    if (index >= staged.size()) throw std::out_of_range("apply_operation: index past the staged operations");
    return apply(point, staged[index]);
}

Vec2 transform_point(Vec2 point, std::span<const Operation> staged, uint32_t from, uint32_t to) {
    if (to > staged.size()) throw std::out_of_range("transform_point: range past the staged operations");
    for (uint32_t i = from; i < to; ++i) point = apply(point, staged[i]);
    return point;
}

Operation drop_operation(Vec2 centre, double area) {
    Operation op;
    op.motion = {static_cast<float>(centre.x), static_cast<float>(centre.y), 0.0f, 0.0f};
    op.extra = {0.0f, 0.0f, static_cast<float>(area), 0.0f};
    return op;
}

Ring drop_ring(Vec2 centre, double radius) {
    Ring ring;
    for (uint32_t i = 0; i < RING_VERTICES; ++i) {
        const double theta = 2.0 * std::numbers::pi * i / RING_VERTICES;
        ring[i] = {static_cast<float>(centre.x + RING_RADIUS * std::cos(theta)),
                   static_cast<float>(centre.y + RING_RADIUS * std::sin(theta)),
                   static_cast<float>(theta * radius)};
    }
    return ring;
}

TinePath tine_path(Vec2 start, Vec2 motion, double sigma, double spacing, double reach, double strength,
                   Vec2 normal, double cap, const OperationSink& push) {
    const double len = length(motion);
    // A motion that is not finite would spread non-finite positions over every vertex
    // it reaches; it carries no meaningful stroke, so it stages nothing.
    if (!(len >= 1e-7) || !std::isfinite(len)) return {};
    const double steps = std::max(std::ceil(len / (SUB_STEP * sigma)), 1.0);
    // Sub-steps longer than a third of sigma would fold the map: past the cap the rest of
    // the motion waits for the next step.
    const double staged = std::min(steps, std::floor(cap));
    if (!(steps > 0.0) || !std::isfinite(steps)) return {};
    TinePath path;
    path.fraction = 0.0;
    if (!(staged >= 1.0)) return path;

    const Vec2 delta = motion / steps;
    for (double k = 0.0; k < staged; k += 1.0) {
        const Vec2 centre = start + motion * (k / steps);
        Operation op;
        op.head = {1.0f, static_cast<float>(sigma), static_cast<float>(spacing), static_cast<float>(reach)};
        op.motion = {static_cast<float>(centre.x), static_cast<float>(centre.y), static_cast<float>(delta.x),
                     static_cast<float>(delta.y)};
        op.extra = {static_cast<float>(normal.x), static_cast<float>(normal.y), 0.0f, static_cast<float>(strength)};
        // A full step stays full for the rest of the frame: the remaining sub-steps
        // would all be refused too.
        if (!push(op)) break;
        ++path.accepted;
    }
    if (static_cast<double>(path.accepted) == steps) {
        path.covered = motion;
        path.fraction = 1.0;
    } else {
        path.covered = delta * static_cast<double>(path.accepted);
        path.fraction = path.accepted / steps;
    }
    return path;
}

}  // namespace suvo
