// Marbling operations: the maps of the plane that move ink, as the GPU applies them
// and as the host mirrors them in double precision.
//
// How to use it:
//   1. Build operations with drop_operation (an ink drop opening a disc of area pi*A)
//      or tine_path (a stylus or comb dragged along a motion, cut into sub-steps).
//   2. Stage them in order (Marbling::push_operation); the "simulate" shader applies
//      them to every vertex in that order.
//   3. Carry host positions (drop centres, stroke heads) through the same staged list
//      with transform_point so they follow the ink.
//   4. drop_ring gives the 16 vertices of a new drop's contour.
//
// What it does NOT do: it never touches the GPU and keeps no state; the operation cap
// of a step is enforced by whoever stages (the callback of tine_path may refuse).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>

namespace suvo {

// Operations the "operations" buffer holds; a step never applies more.
inline constexpr uint32_t MAXIMUM_OPERATIONS = 192;
// Vertices of a new drop's contour and the radius of that ring (world units).
inline constexpr uint32_t RING_VERTICES = 16;
inline constexpr double RING_RADIUS = 0.0025;
// The area term of the disc a new ring opens for itself: RING_RADIUS squared.
inline constexpr double RING_AREA = RING_RADIUS * RING_RADIUS;

// A point or vector in world units (origin at the frame's centre, y up).
struct Vec2 {
    double x = 0.0;
    double y = 0.0;

    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
    friend Vec2 operator*(double s, Vec2 a) { return {a.x * s, a.y * s}; }
    friend Vec2 operator/(Vec2 a, double s) { return {a.x / s, a.y / s}; }
    Vec2& operator+=(Vec2 b) { x += b.x; y += b.y; return *this; }
    Vec2& operator-=(Vec2 b) { x -= b.x; y -= b.y; return *this; }
    friend bool operator==(Vec2, Vec2) = default;
};

inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
// Length without overflow or underflow in the squares.
inline double length(Vec2 a) { return std::hypot(a.x, a.y); }

// One operation as the GPU reads it: three vec4f, twelve 32-bit floats in the order
// head.xyzw, motion.xyzw, extra.xyzw.
//
//              ink drop (head.x < 0.5)        tine stroke (head.x >= 0.5)
//   head       0, 0, 0, 0                     1, sigma, comb spacing (<= 0: stylus), reach
//   motion     centre.x, centre.y, 0, 0       stylus centre at the sub-step's start, delta
//   extra      0, 0, area A, 0                comb normal (0 for a stylus), 0, strength
struct Operation {
    std::array<float, 4> head{};
    std::array<float, 4> motion{};
    std::array<float, 4> extra{};

    bool is_drop() const { return head[0] < 0.5f; }
    friend bool operator==(const Operation&, const Operation&) = default;
};
static_assert(sizeof(Operation) == 48, "Operation must match the 48-byte GPU record");

// One vertex of a new drop's ring: position and arc coordinate, as the GPU stores them.
struct RingVertex {
    float x = 0.0f;
    float y = 0.0f;
    float arc = 0.0f;
};
using Ring = std::array<RingVertex, RING_VERTICES>;

// Receives one staged operation; false when it is refused (the step is full).
using OperationSink = std::function<bool(const Operation&)>;

// --- the host mirror of the shader's functions (double precision) ---

// Displacement of a point at `offset` from one stylus moving by `delta`.
Vec2 tine(Vec2 offset, Vec2 delta, double sigma, double reach);
// Displacement of `point` by the stylus or comb of a tine operation, with the stylus
// centre advanced by phase x delta.
Vec2 tines(Vec2 point, const Operation& operation, double phase);
// The point moved by one operation.
Vec2 apply(Vec2 point, const Operation& operation);

// The point moved by staged[index]. Throws std::out_of_range when index is not in the
// staged list (a caller error: the driver never lets that happen).
Vec2 apply_operation(Vec2 point, std::span<const Operation> staged, uint32_t index);
// The point moved by staged[from], ..., staged[to - 1] in order (nothing when from >= to).
// Throws std::out_of_range when to passes the staged list.
Vec2 transform_point(Vec2 point, std::span<const Operation> staged, uint32_t from, uint32_t to);

// --- builders ---

// An ink drop at `centre` that opens a disc of area pi x area.
Operation drop_operation(Vec2 centre, double area);

// The 16 vertices of a new drop's contour: a counter-clockwise ring of RING_RADIUS
// around `centre`, starting at angle 0, whose arc coordinate is angle x `radius` (the
// radius the drop is meant to reach, so the arc runs as on the grown drop).
Ring drop_ring(Vec2 centre, double radius);

// What tine_path staged: how many sub-steps `push` accepted, the part of the motion they
// carry the tine along, and that part as a share of the whole motion (1 when all of it
// was staged, or when there was nothing to stage).
struct TinePath {
    uint32_t accepted = 0;
    Vec2 covered;
    double fraction = 1.0;
};

// A tine's sub-steps move it at most this share of its sigma.
inline constexpr double SUB_STEP = 0.33;

// How far a tine moving `distance` carries ink, in widths of its stylus: what bounds a
// step's operations (STEP_TRAVEL) and a frame's drags.
inline double tine_travel(double distance, double strength, double sigma) {
    return distance * std::abs(strength) / sigma;
}

// Stages the tine sub-steps that carry a stylus (spacing <= 0) or comb from `start`
// along `motion`: N = max(ceil(|motion| / (SUB_STEP sigma)), 1) sub-steps, each moving it by
// motion / N, so no sub-step moves it more than a third of sigma and the map stays
// one-to-one. At most `cap` of them are staged; each goes to `push`, and the first
// refusal drops it and the sub-steps after it (a full step stays full). A motion that
// does not fit is staged only in part, never in longer sub-steps: the caller carries the
// rest over to the next step. Motions shorter than 1e-7, or not finite, stage nothing
// and leave nothing over.
TinePath tine_path(Vec2 start, Vec2 motion, double sigma, double spacing, double reach, double strength,
                   Vec2 normal, double cap, const OperationSink& push);

}  // namespace suvo
