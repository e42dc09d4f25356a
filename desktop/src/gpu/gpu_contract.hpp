// The contract between the program's C++ and its WGSL, in one place: the fixed limits
// and sizes both sides use, the binding index of every resource in each bind group, and
// the layout of every record the host writes whole.
//
// How it reaches the shaders: at build time the tool desktop/tools/wgsl_contract.cpp
// prints `wgsl_prelude()` below into the generated WGSL file "contract.wgsl", and every
// module of desktop/src/*/*.wgsl begins with it (see the embed calls in CMakeLists.txt). So a
// shader writes `@binding(RASTER_CELLS)` or `array<u32, BLOCK>`, never the number, and a
// constant changed here changes on both sides at the next build.
//
// What is NOT here: numbers only one shader uses (kept beside the code that reads them),
// the WGSL text of the records (simulation/prelude_simulation.wgsl and render/prelude_view.wgsl, whose field order the
// static_asserts below pin down), and the marbling `Operation` record, which lives with
// its host mirror in simulation/operations.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace suvo {

// --- fixed limits and sizes --------------------------------------------------------

inline constexpr uint32_t VERTEX_CAPACITY = 4'194'304;  // vertices per vertex store (2^22)
inline constexpr uint32_t MAXIMUM_CONTOURS = 4096;      // contour slots (LABELS in WGSL)
inline constexpr uint32_t POOL_CAPACITY = 4'194'304;    // records of inserted vertices
inline constexpr uint32_t APPENDED_CAPACITY = 2048;     // records of the "appended" buffer
inline constexpr uint32_t SCAN_BLOCK = 512;             // words per scan block (BLOCK in WGSL)
inline constexpr uint32_t NO_SEED = 0xffffffffu;        // an empty seed texel or slot (NONE)

// Workgroup sizes the host divides its dispatches by.
inline constexpr uint32_t WORKGROUP = 256;         // per-vertex and per-contour passes
inline constexpr uint32_t APPEND_WORKGROUP = 64;   // `append`: one invocation per record
inline constexpr uint32_t TILE = 8;                // `reachable`, `paper` and the "reach" tiles
// Seeding and the flood run 16 x 16: a software GPU pays a fixed cost per workgroup
// that outweighs these passes' own work at 8 x 8.
inline constexpr uint32_t FLOOD_GROUP = 16;
inline constexpr uint32_t SWEEP_WORKGROUP = 64;    // `sweep`: one invocation per row

// The "arguments" buffer of the step: one indirect dispatch size (x, y, z) per slot,
// written on the GPU from the live counts inside each step.
enum class DispatchSlot : uint32_t { Vertices = 0, Scan = 1, Relink = 2, Cross = 3, Cull = 4, Refine = 5, Moving = 6 };
inline constexpr uint32_t DISPATCH_SLOTS = 7;

// The step's operations that can move a run of CULL_RUN vertices are listed for the run in
// "culled": a count, then up to CULLED_LIST operation indices, a byte each (a run that
// meets more is marked ALL_OPERATIONS and meets them all). A software GPU runs a loop as
// often as the busiest of its 8 or 16 lanes needs, so the runs are no longer than a few
// of its vector widths.
inline constexpr uint32_t CULL_RUN = 16;
inline constexpr uint32_t CULLED_LIST = 64;
inline constexpr uint32_t CULL_WORDS = 1 + CULLED_LIST / 4;
inline constexpr uint32_t ALL_OPERATIONS = 0xffffffffu;
inline constexpr uint64_t dispatch_offset(DispatchSlot slot) { return uint64_t{static_cast<uint32_t>(slot)} * 12; }

// Rendering buffers, per pixel or per row of the frame.
inline constexpr uint32_t CELL_WORDS = 6;         // words per pixel in "cells" (STRIDE in WGSL)

// The segment slots of a cell (words 2 to 5) are settled by atomic maxima, so the cells
// come out the same whatever order the GPU runs the raster's invocations in. What is
// maximised is a key of the write: the order in which invocations taken eight at a time,
// each writing the three pixels of its segment (sample 0 to 2) in turn, would make it.
// Words 2 and 3 (a segment of the deepest and of the shallowest contour) keep the last
// write's key, word 5 (another contour) the last too, and word 4 the first one, stored
// as NO_SEED - key; the first and the last other segment met are of two other contours
// whenever two or more pass through the pixel. WGSL reads a slot with `slotValue`.
inline constexpr uint32_t slot_key(uint32_t segment, uint32_t sample) {
    return (((segment >> 3) << 5) | (sample << 3) | (segment & 7)) + 1;
}
// Segment + 1 held by slot word `slot` (2 to 5) of a cell, or 0 when it is empty.
inline constexpr uint32_t slot_segment(uint32_t word, uint32_t slot) {
    if (word == 0) return 0;
    const uint32_t key = (slot == 4 ? NO_SEED - word : word) - 1;
    return (((key >> 5) << 3) | (key & 7)) + 1;
}
static_assert(slot_segment(slot_key(4'194'303, 2), 2) == 4'194'304);
static_assert(slot_segment(NO_SEED - slot_key(13, 1), 4) == 14);
inline constexpr uint32_t EVENT_SLOTS = 4;        // crossing slots per pixel in "events"
inline constexpr uint32_t MARGIN_SLOTS = 64;      // crossing slots per row in "margins"
// Overflow pairs per row: ink combed into filaments thinner than a pixel puts several
// contours' crossings in one pixel again and again along a row (a nonpareil in a 1440-wide
// window spilled past 192, and every crossing lost streaked the rest of its row).
inline constexpr uint32_t SPILLED_PER_ROW = 1024;
// A touched pixel's list of nearby segments for shading holds eight: four in the
// "events" buffer (free once the sweep has read its crossings) and four more in "near".
// Where more pass through the five cells around a pixel (a few in ten thousand touched
// pixels of a densely combed tray), the first eight met are kept.
inline constexpr uint32_t JUMP_BUFFERS = 16;      // "jump" uniforms: strides 1, 1, 2, 4 ... 16384
inline constexpr std::array<int32_t, 6> FLOOD_STRIDES{16, 8, 4, 2, 1, 1};
inline constexpr std::size_t COLOUR_SLOTS = 8;    // `colors` of View; a contour's ink slot indexes one

// --- binding indices, one list per bind group ----------------------------------------
//
// Each list names its group's resources once; C++ reads them as `binding::Raster::CELLS`
// and WGSL as `RASTER_CELLS`. Several layouts may share a list: the "arguments", "seed",
// "sweep" and "paper" layouts bind a few entries of their module's list.

#define SUVO_SIMULATE_BINDINGS(X)                                                         \
    X(STEP, 0) X(OPERATIONS, 1) X(SOURCE, 2) X(MAPPED, 3) X(OUTPUT, 4) X(CONTOURS, 5)    \
    X(OFFSETS, 6) X(STATE, 7) X(CROSSINGS, 8) X(APPENDED, 9) X(POOL, 10) X(ARGUMENTS, 11)  \
    X(CULLED, 12) X(REFINE, 13) X(MOVING, 14)
#define SUVO_SCAN_BINDINGS(X) X(VALUES, 0) X(SUMS, 1)
#define SUVO_RASTER_BINDINGS(X)                                                           \
    X(VIEW, 0) X(VERTICES, 1) X(CONTOURS, 2) X(CELLS, 3) X(COUNTS, 4) X(FLOODED, 5)       \
    X(EVENTS, 6) X(MARGINS, 7) X(REGIONS, 8) X(OVERFLOW, 9) X(SEED_WORDS, 10)            \
    X(ARGUMENTS, 11) X(EVENT_SLOTS, 12) X(MARGIN_SLOTS, 13) X(SPILLS, 14) X(REACH, 15)    \
    X(CELLS_READ, 16) X(NEAR, 17) X(NEAR_MORE, 18) X(TOUCHED, 19) X(TOUCHED_READ, 20)           \
    X(NEAR_COUNTER, 21) X(NEAR_SIZES, 22) X(NEAR_COUNT, 23)
#define SUVO_FLOOD_BINDINGS(X) X(JUMP, 0) X(SEEDS, 1) X(SPREAD, 2) X(FLOODED, 3) X(REACH, 4)
#define SUVO_SHADE_BINDINGS(X)                                                            \
    X(VIEW, 0) X(VERTICES, 1) X(CONTOURS, 2) X(SEEDS, 3) X(NEAR, 4) X(REGIONS, 5)         \
    X(PAPER_LOOK, 6) X(PAPER_OUT, 7) X(NEAR_MORE, 8) X(PICTURE, 9)
#define SUVO_SNAPSHOT_BINDINGS(X) X(COUNTS, 0) X(SOURCE, 1) X(COPIED, 2) X(ARGUMENTS, 3)

namespace binding {
#define SUVO_BINDING_ENUMERATOR(name, index) name = index,
struct Simulate {
    enum : uint32_t { SUVO_SIMULATE_BINDINGS(SUVO_BINDING_ENUMERATOR) };
};
struct Scan {
    enum : uint32_t { SUVO_SCAN_BINDINGS(SUVO_BINDING_ENUMERATOR) };
};
struct Raster {
    enum : uint32_t { SUVO_RASTER_BINDINGS(SUVO_BINDING_ENUMERATOR) };
};
struct Flood {
    enum : uint32_t { SUVO_FLOOD_BINDINGS(SUVO_BINDING_ENUMERATOR) };
};
struct Shade {
    enum : uint32_t { SUVO_SHADE_BINDINGS(SUVO_BINDING_ENUMERATOR) };
};
struct Snapshot {
    enum : uint32_t { SUVO_SNAPSHOT_BINDINGS(SUVO_BINDING_ENUMERATOR) };
};
#undef SUVO_BINDING_ENUMERATOR
}  // namespace binding

// --- records the host writes whole (std430 / uniform layout) -----------------------

struct VertexRecord {  // x, y, arc coordinate, contour slot as a float
    float x = 0.0f, y = 0.0f, arc = 0.0f, label = 0.0f;
};
static_assert(sizeof(VertexRecord) == 16);

// WGSL `Contour`.
struct ContourRecord {
    uint32_t start = 0;   // first vertex in the current store
    uint32_t count = 0;   // vertices; the contour closes from the last to the first
    int32_t parent = -1;  // slot that enclosed the drop centre at creation, or -1
    uint32_t look = 0;    // bits 0-7 palette slot, bits 8-31 the drop's serial number
};
static_assert(sizeof(ContourRecord) == 16);
static_assert(offsetof(ContourRecord, parent) == 8 && offsetof(ContourRecord, look) == 12);

// WGSL `Step`, the uniform of one simulation step.
struct StepRecord {
    uint32_t operation_count = 0;
    uint32_t vertex_capacity = VERTEX_CAPACITY;
    uint32_t parity = 0;
    uint32_t append_count = 0;
    float drop_center[2] = {0.0f, 0.0f};
    float maximum_length = 0.0f;
    float straightness = 0.0f;
    uint32_t append_look = 0;
    uint32_t has_drop = 0;
    uint32_t contour_index = 0;
    uint32_t operation_first = 0;  // the step runs operations first .. first + count
};
static_assert(sizeof(StepRecord) == 48);
static_assert(offsetof(StepRecord, drop_center) == 16 && offsetof(StepRecord, maximum_length) == 24 &&
              offsetof(StepRecord, append_look) == 32 && offsetof(StepRecord, contour_index) == 40);

// WGSL `State`, the step's counters ("state"; the rasterizer reads it as `counts`).
struct StateRecord {
    uint32_t vertex_count = 0;
    uint32_t contour_count = 0;
    uint32_t total = 0;
    int32_t parent = 0;
    uint32_t pool = 0;
    uint32_t refining = 0;  // vertices listed for refinement this step
    uint32_t moving = 0;    // runs listed in "moving" this step
    uint32_t padding0 = 0;
    uint32_t reserved[3] = {0, 0, 0};
    uint32_t padding1 = 0;
};
static_assert(sizeof(StateRecord) == 48);
static_assert(offsetof(StateRecord, pool) == 16 && offsetof(StateRecord, refining) == 20 &&
              offsetof(StateRecord, moving) == 24 && offsetof(StateRecord, reserved) == 32);

// WGSL `View`, the record rasterizing and shading share. Colours are linear light with
// alpha 1; the shade pass encodes to sRGB itself.
struct ViewRecord {
    float size[2] = {1.0f, 1.0f};  // frame size in physical pixels (W, H)
    float scale = 1.0f;            // physical pixels per world unit: min(W, H)
    float time = 0.0f;             // app clock at the last write; no shader reads it
    std::array<float, 4> base{};   // bare tray
    std::array<std::array<float, 4>, COLOUR_SLOTS> colors{};
    std::array<float, 4> look{};     // x: tone between drops, y: rim darkening, z: rim width (pixels)
    std::array<float, 4> surface{};  // x: vignette, y: sheen
    std::array<float, 4> texture{};  // x: speckle, y: mottle, z: streak
    std::array<float, 4> light{};    // x: light direction, y > 0.5: contour lines, z: --claims
    // x, y: this frame's top-left pixel in the whole picture; z, w: the whole picture's
    // size. A frame that is the whole picture holds (0, 0, W, H); a tile of a larger
    // picture holds its place in it, so every pixel shades as it would in the whole.
    std::array<float, 4> frame{};
    // x: picture pixels per pixel of the window's look. Rims, streaks and contour lines
    // are measured in it, so a picture drawn larger than the window keeps their widths
    // in proportion and only gets sharper. 1 in the window.
    // y, z: where this frame's top-left pixel lies in the target the shading draws into,
    // and w: the row length of the paper look it reads there (0: the frame's width). A
    // frame drawn into a target of its own holds (0, 0, 0); a part of the window's
    // picture redrawn where the ink moved draws at its place in the whole picture and
    // reads the whole picture's paper.
    std::array<float, 4> detail{};
};
inline constexpr uint64_t VIEW_BYTES = 256;
static_assert(sizeof(ViewRecord) == VIEW_BYTES);
static_assert(offsetof(ViewRecord, scale) == 8 && offsetof(ViewRecord, time) == 12);
static_assert(offsetof(ViewRecord, base) == 16 && offsetof(ViewRecord, colors) == 32);
static_assert(offsetof(ViewRecord, look) == 160 && offsetof(ViewRecord, surface) == 176);
static_assert(offsetof(ViewRecord, texture) == 192 && offsetof(ViewRecord, light) == 208);
static_assert(offsetof(ViewRecord, frame) == 224 && offsetof(ViewRecord, detail) == 240);

// --- the WGSL side ---------------------------------------------------------------

// The prelude every module begins with: the shared constants and every binding index,
// as WGSL `const` declarations (u32).
inline std::string wgsl_prelude() {
    std::string text = "// Generated at build time from desktop/src/gpu/gpu_contract.hpp: edit it there.\n";
    const auto constant = [&text](std::string_view name, uint32_t value) {
        text += "const ";
        text += name;
        text += ": u32 = ";
        text += std::to_string(value);
        text += "u;\n";
    };
    constant("NONE", NO_SEED);
    constant("VERTEX_CAPACITY", VERTEX_CAPACITY);
    constant("LABELS", MAXIMUM_CONTOURS);
    constant("BLOCK", SCAN_BLOCK);
    constant("WORKGROUP", WORKGROUP);
    constant("APPEND_WORKGROUP", APPEND_WORKGROUP);
    constant("TILE", TILE);
    constant("FLOOD_GROUP", FLOOD_GROUP);
    constant("SWEEP_WORKGROUP", SWEEP_WORKGROUP);
    constant("VERTEX_SIZE", static_cast<uint32_t>(DispatchSlot::Vertices));
    constant("SCAN_SIZE", static_cast<uint32_t>(DispatchSlot::Scan));
    constant("RELINK_SIZE", static_cast<uint32_t>(DispatchSlot::Relink));
    constant("CROSS_SIZE", static_cast<uint32_t>(DispatchSlot::Cross));
    constant("CULL_SIZE", static_cast<uint32_t>(DispatchSlot::Cull));
    constant("REFINE_SIZE", static_cast<uint32_t>(DispatchSlot::Refine));
    constant("MOVING_SIZE", static_cast<uint32_t>(DispatchSlot::Moving));
    constant("CULL_RUN", CULL_RUN);
    constant("CULLED_LIST", CULLED_LIST);
    constant("CULL_WORDS", CULL_WORDS);
    constant("ALL_OPERATIONS", ALL_OPERATIONS);
    constant("STRIDE", CELL_WORDS);
    constant("EVENT_SLOTS", EVENT_SLOTS);
    constant("MARGIN_SLOTS", MARGIN_SLOTS);
    constant("SPILLED_PER_ROW", SPILLED_PER_ROW);
    constant("COLOUR_SLOTS", static_cast<uint32_t>(COLOUR_SLOTS));
    std::string_view group;
    const auto binding = [&](std::string_view name, uint32_t index) { constant(std::string(group) + std::string(name), index); };
#define SUVO_BINDING_CONSTANT(name, index) binding(#name, index);
    group = "SIMULATE_";
    SUVO_SIMULATE_BINDINGS(SUVO_BINDING_CONSTANT)
    group = "SCAN_";
    SUVO_SCAN_BINDINGS(SUVO_BINDING_CONSTANT)
    group = "RASTER_";
    SUVO_RASTER_BINDINGS(SUVO_BINDING_CONSTANT)
    group = "FLOOD_";
    SUVO_FLOOD_BINDINGS(SUVO_BINDING_CONSTANT)
    group = "SHADE_";
    SUVO_SHADE_BINDINGS(SUVO_BINDING_CONSTANT)
    group = "SNAPSHOT_";
    SUVO_SNAPSHOT_BINDINGS(SUVO_BINDING_CONSTANT)
#undef SUVO_BINDING_CONSTANT
    return text;
}

}  // namespace suvo
