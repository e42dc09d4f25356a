// The marbling engine: the contour store on the GPU, the simulation step that moves it,
// and the host driver that turns drops and drags into at most one step per frame.
//
// How to use it, per frame (the app's update, then its render); `driver()` is the
// engine's host half, which needs no GPU:
//   1. update: if driver().has_pending_step() (the last render did not happen),
//      simulate_now(gpu); then on the driver: reset_operations(); stage pattern strokes
//      (tine_path into push_operation); queue_drop / drag_to from the gestures;
//      build_step(dt).
//   2. render: encode_step(encoder, queue, timer) records the "simulate" pass and says
//      whether it did; the ink then changed, and the renderer draws current_vertices().
//   3. driver().set_size(width, height) on every resize (physical pixels): it fixes the
//      longest segment refinement allows, two pixels.
//   4. clear_tray(queue) empties the tray (the app resets its own gesture state).
//
// What it does NOT do: it never reads anything back from the GPU (vertex and contour
// counts exist only there), never renders, and never reports the GPU-side limits
// (a full store or pool simply stops refinement or skips a ring).
#pragma once

#include "gpu/gpu_contract.hpp"
#include "simulation/operations.hpp"

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/timer.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace suvo {

// The lead-in of every out-of-memory failure of the tray's GPU objects.
inline constexpr const char* NO_ROOM = "the GPU has no room for the tray: ";
// Words of the scan's three levels of block totals.
inline constexpr uint32_t SCAN_LEVEL_SIZES[3] = {VERTEX_CAPACITY / SCAN_BLOCK,
                                                 VERTEX_CAPACITY / SCAN_BLOCK / SCAN_BLOCK, 4};

// The simulated time of one update in headless runs and while settling.
inline constexpr double FIXED_STEP = 1.0 / 60.0;

// Drops of the pointer grow at this rate, drops of a pattern faster.
inline constexpr double POINTER_DROP_RATE = 2.2;
inline constexpr double PATTERN_DROP_RATE = 4.0;

// --- host records of the driver (shared between its lists and the app's gestures) ---

struct DropTracker {
    double applied_area = RING_AREA;          // area term already opened (the ring's own first)
    double held_time = 0.0;                   // seconds the pointer has held this drop
    std::optional<uint32_t> operation_index;  // this frame's staged drop operation
    double radius = 0.0;                      // radius the drop grows to
    double rate = POINTER_DROP_RATE;          // growth rate k
    double target_area = 0.0;                 // radius squared
    Vec2 centre;                              // carried along by later operations
    bool held = false;                        // the pointer still holds it (it may still grow)
};

enum class DropOrigin : uint8_t { Pointer, Pattern };

struct PendingDrop {
    std::shared_ptr<DropTracker> tracker;
    double radius = 0.0;
    Vec2 centre;
    uint32_t colour = 0;  // palette slot
    DropOrigin origin = DropOrigin::Pointer;
};

// What a drag pulls through the ink: a single stylus, whose wake widens as it coasts, or
// a comb of teeth `spacing` apart on a line across the pull, spanning the whole tray.
struct DragTool {
    double spacing = 0.0;  // 0: a stylus
    double sigma = 0.02;
    double reach = 0.12;
    double strength = 0.85;
    double gain = 1.8;     // the ink moves this much farther than the pointer
    bool widens = true;    // sigma and reach grow as the piece coasts
    // The ink takes the motion gradually, each piece around its own start, so a stylus
    // leaves a soft wake. A comb hands over all of it at once: its teeth are pulled
    // through the ink as the hand pulls them, dragging threads the whole way.
    bool eases = true;

    friend bool operator==(const DragTool&, const DragTool&) = default;
};
// The pointer's stylus: ink ahead of it is swept along and pulled out behind.
inline constexpr DragTool STYLUS_TOOL{};
// Comb teeth may be from 0.01 to 0.25 apart; a nonpareil's are 0.04.
inline constexpr double COMB_SPACING_MINIMUM = 0.01;
inline constexpr double COMB_SPACING_MAXIMUM = 0.25;
// A comb of teeth `spacing` apart (clamped to the range above). Each tooth is about as
// sharp, for its spacing, as the patterns' wide comb (sigma 0.28 spacings): sharper teeth
// need shorter sub-steps, and at 0.2 a comb drag cost 1.4 times a stylus drag for the
// same pull. A tooth reaches less than the next tooth, so a point between two feels both
// and no more. The line of teeth follows the pointer.
DragTool comb_tool(double spacing);

// A piece of a pointer drag: at most 0.02 world units of pointer path, whose motion
// reaches the ink gradually.
struct DragStroke {
    Vec2 pending;        // motion not yet applied to the ink
    double age = 0.0;    // seconds since the pointer let go of it
    double length = 0.0; // pointer path it covers, at most 0.02
    Vec2 head;           // where its next tine sub-step starts
    DragTool tool;
    Vec2 across;         // a comb's line of teeth (unit), across the pull
};

struct StepRequest {
    std::optional<Ring> ring;   // a new drop's contour, when one is placed
    Vec2 drop_centre;
    uint32_t look = 0;
    uint32_t operation_count = 0;
    double maximum_length = 0.0;  // 2 / min(width, height): two pixels in world units
};

// What a frame's request uploads and records, prepared by the driver from a StepRequest:
// one step per piece of the staged operations (split_steps), each a whole simulation step
// with its refinement, run in order. The last places the ring.
struct PreparedStep {
    std::vector<StepRecord> steps;
    std::optional<Ring> ring;  // present when the ring is appended (append_count 16)
    uint32_t bind_group = 0;   // the value of ping the first step runs with; each flips it

    const StepRecord& last() const { return steps.back(); }
};

// How far one step may carry ink: the sum over its tine operations of |delta| strength /
// sigma. Ink on a stylus's path travels with it, and sub-steps along one path hand it on
// from each to the next, so a step of many of them drags a thread of ink along the whole
// path while ink a hair beside it stays: a stretch far beyond what refinement can follow
// in floats. Split into steps of at most this travel (fifteen sub-steps of sigma / 3),
// each refined before the next, the thread is followed as it is drawn out.
inline constexpr double STEP_TRAVEL = 5.0;

// The ends of the steps the operations are run in: each step takes operations in order
// while its travel stays within STEP_TRAVEL (and at least one); drops travel nothing. At
// least one step, even for no operations (a step may only append a ring).
std::vector<uint32_t> split_steps(std::span<const Operation> operations);

// The host half of the simulation: the staged operations, the growing drops, the drag
// pieces and the counters that decide every Step record. Needs no GPU; Marbling adds the
// GPU objects and records what this prepares.
class SimulationDriver {
public:
    static constexpr double DRAG_PIECE = 0.02;        // pointer path per drag piece
    static constexpr double DRAG_GAIN = 1.8;          // ink moves this much farther than the pointer
    static constexpr size_t DRAG_BACKLOG = 48;        // newer pieces beyond which a piece is flushed
    static constexpr double DRAG_OPERATION_CAP = 128; // sub-steps the drags may stage per frame
    // How far the drags may carry ink in one frame (see STEP_TRAVEL): three steps. A slow
    // frame flushes a long backlog of pieces at once; past this the rest waits for the next
    // frame, so a frame's cost stays bounded and the drag trails a little instead.
    static constexpr double DRAG_TRAVEL = 3 * STEP_TRAVEL;

    // Stages one operation; false (and nothing staged) once MAXIMUM_OPERATIONS are staged.
    bool push_operation(const Operation& operation);
    // Forgets this frame's staged operations (the app calls it at the start of its update).
    void reset_operations() { operation_count_ = 0; }
    // A pointer drop goes to the front of the queue, a pattern drop to its back. A drop
    // without a tracker gets one here (radius, centre and the rate of its origin): the
    // one place trackers are made. Returns the drop's tracker.
    std::shared_ptr<DropTracker> queue_drop(PendingDrop drop);
    // A press on the tray: the pattern's waiting drops go, the user's stay queued.
    void cancel_pattern_drops();
    // Spreads a pointer motion (world positions) over drag pieces pulling `tool`. A
    // comb's teeth lie along `across` (a unit vector) when given, else across the motion.
    // A piece takes the tool and the line of the motion that starts it.
    void drag_to(Vec2 from, Vec2 to, const DragTool& tool = STYLUS_TOOL, std::optional<Vec2> across = std::nullopt);
    // The pointer let go: the next motion starts a new piece.
    void release_drag() { held_drag_.reset(); }
    // The frame's batch: drags, drop growth, at most one new ring, advection of every
    // centre and head, and the StepRequest when anything was staged. A ring is placed
    // only when its own drop still fits in the list; otherwise it waits in the queue.
    void build_step(double dt);
    // Takes the pending request and turns it into the steps to record, advancing ping,
    // parity and the slot counter as the recorded steps will. None when nothing is pending.
    std::optional<PreparedStep> take_step();
    // Replaces the pending request (the driver's own requests come from build_step).
    void request_step(const StepRequest& request) { pending_step_ = request; }
    // Forgets the pending request (the store was put back to an earlier state under it).
    void drop_pending_step() { pending_step_.reset(); }
    // The host part of emptying the tray; Marbling::clear_tray also resets the GPU state.
    void clear_host();

    // Whether ink still moves or is about to: a step waits, a drag piece still carries
    // motion, or a drop waits for its ring or still grows.
    bool busy() const { return has_pending_step() || !drags_.empty() || dropping(); }
    // Whether a drop waits for its ring or still grows: what a settle runs until.
    bool dropping() const { return !pending_.empty() || !active_.empty(); }

    // Frame size in physical pixels (each at least 1).
    void set_size(uint32_t width, uint32_t height);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    double maximum_length() const;

    uint32_t ping() const { return ping_; }
    uint32_t parity() const { return parity_; }
    uint32_t vertex_capacity() const { return vertex_capacity_; }
    uint32_t next_contour() const { return next_contour_; }
    // For a store written directly (tests, tools): the next slot a ring takes.
    void set_next_contour(uint32_t slot);
    uint32_t drop_serial() const { return drop_serial_; }
    // Drops placed from now on take serials past `serial`, so that each keeps a tone of
    // its own beside contours that came from elsewhere (an opened sheet).
    void serials_after(uint32_t serial) { drop_serial_ = std::max(drop_serial_, serial); }
    uint32_t operation_count() const { return operation_count_; }
    std::span<const Operation> staged() const { return {operations_.data(), operation_count_}; }

    // The lists, to look at; only the driver's own operations change them.
    const std::deque<PendingDrop>& pending() const { return pending_; }
    const std::vector<std::shared_ptr<DropTracker>>& active_drops() const { return active_; }
    const std::vector<std::shared_ptr<DragStroke>>& drags() const { return drags_; }
    // The piece that receives pointer motion (release_drag lets it go).
    const std::shared_ptr<DragStroke>& held_drag() const { return held_drag_; }
    const std::optional<StepRequest>& pending_step() const { return pending_step_; }
    bool has_pending_step() const { return pending_step_.has_value(); }

    // A settle is running: growing drops open their whole remaining area in one step.
    bool settling = false;

private:
    // What a drag piece handed to the ink this frame: the operations it staged
    // (first to end) and the motion, by which its head is carried on in advection.
    struct Advection {
        std::shared_ptr<DragStroke> stroke;
        uint32_t first = 0, end = 0;
        Vec2 motion;
    };
    // The phases of build_step, in order. Drags stage their sub-steps and say what they
    // moved; growing drops open more of their area; the queue's front drop, when its
    // operation fits, becomes the request's ring; then every centre and head is carried.
    std::vector<Advection> ease_drags(double dt);
    void grow_drops(double dt);
    StepRequest place_ring();
    void advect(const std::vector<Advection>& advections);

    uint32_t ping_ = 0;
    uint32_t vertex_capacity_ = VERTEX_CAPACITY;
    uint32_t next_contour_ = 0;
    uint32_t parity_ = 0;
    std::array<Operation, MAXIMUM_OPERATIONS> operations_{};
    uint32_t operation_count_ = 0;
    std::deque<PendingDrop> pending_;
    std::vector<std::shared_ptr<DropTracker>> active_;
    std::vector<std::shared_ptr<DragStroke>> drags_;
    std::shared_ptr<DragStroke> held_drag_;
    std::optional<StepRequest> pending_step_;
    uint32_t drop_serial_ = 1;
    uint32_t width_ = 1, height_ = 1;
};

// The engine: every GPU object of the simulation, and the driver above that decides
// what each step does.
class Marbling {
public:
    explicit Marbling(vesmarin::Gpu& gpu);
    Marbling(const Marbling&) = delete;
    Marbling& operator=(const Marbling&) = delete;
    Marbling(Marbling&&) noexcept = default;
    Marbling& operator=(Marbling&&) noexcept = default;

    // Empty when every GPU object was made; otherwise the first GPU error, in one line.
    const std::string& error() const { return error_; }

    SimulationDriver& driver() { return driver_; }
    const SimulationDriver& driver() const { return driver_; }

    // Records the pending request's steps, each a compute pass "simulate" (timed together
    // under "simulate" when the timer gives timestamp writes). False, and nothing
    // recorded, when no step is pending; true means the ink changed.
    bool encode_step(WGPUCommandEncoder encoder, WGPUQueue queue, vesmarin::GpuTimer* timer);
    // The operations of the step encode_step recorded last (a new ring comes with its
    // drop among them), until the driver plans the next: what the step moved the ink by.
    std::span<const Operation> last_step_operations() const {
        return driver_.staged().first(std::min<size_t>(last_step_operations_, driver_.staged().size()));
    }
    // Records and submits the pending step at once (a leftover step, or a settle); the
    // same answer as encode_step.
    bool simulate_now(vesmarin::Gpu& gpu);
    // Empties the tray: drags, drops and slot counter, and the GPU counters.
    void clear_tray(WGPUQueue queue);
    // Puts contours made on the host (an opened sheet) into the tray in place of what it
    // holds, in queue order: the contour table, the current vertex store and the counters.
    // The driver forgets its drops and drags and any step it had pending, hands out slots
    // after the last contour and serials after the highest. `contours` are in slot order
    // and each one's vertices follow the ones before; false, and nothing changed, when
    // they exceed the store.
    bool load_tray(WGPUQueue queue, std::span<const ContourRecord> contours, std::span<const VertexRecord> vertices);
    // Records the prefix scan of the whole "offsets" buffer into an open compute pass
    // (five dispatches). The step itself scans only the live part.
    void encode_scan(WGPUComputePassEncoder pass) const { encode_scan_levels(pass, false); }

    // The store holding the current vertices (A when ping is 0, B when it is 1).
    WGPUBuffer current_vertices() const { return vertices_[driver_.ping()].get(); }
    // Vertex store 0 (A) or 1 (B).
    WGPUBuffer vertices(uint32_t index) const { return vertices_[index & 1].get(); }
    WGPUBuffer contours() const { return contours_.get(); }
    WGPUBuffer state() const { return state_.get(); }
    WGPUBuffer offsets() const { return offsets_.get(); }
    WGPUBuffer mapped() const { return mapped_.get(); }
    WGPUBuffer pool() const { return pool_.get(); }
    WGPUBuffer sums(uint32_t level) const { return sums_[level].get(); }
    // The step's indirect dispatch sizes (DispatchSlot), as the last step left them.
    WGPUBuffer arguments() const { return arguments_.get(); }

private:
    // The steps of building, in order: every buffer; the simulation's layout, module and
    // pipelines; its bind group per ping; the `size` pipelines; the scan.
    void create_buffers(WGPUDevice device);
    void build_simulate(WGPUDevice device);
    void bind_simulate(WGPUDevice device);
    void build_sizes(WGPUDevice device);
    void build_scan(WGPUDevice device);
    // One step's dispatches, reading store `bind_group` (its record already in "step").
    void record_step(WGPUComputePassEncoder pass, const StepRecord& step, uint32_t bind_group, bool drops_only) const;
    // Writes the indirect sizes from the counters in "state" (one invocation).
    void encode_sizes(WGPUComputePassEncoder pass) const;
    // The scan of "offsets": every block, or (live) only up to the block that holds index
    // vertexCount, level 1 and its spread then sized indirectly.
    void encode_scan_levels(WGPUComputePassEncoder pass, bool live) const;

    SimulationDriver driver_;
    uint32_t last_step_operations_ = 0;
    std::string error_;

    vesmarin::Buffer vertices_[2];
    vesmarin::Buffer mapped_;
    vesmarin::Buffer contours_;
    vesmarin::Buffer offsets_;
    vesmarin::Buffer sums_[3];
    vesmarin::Buffer state_;
    vesmarin::Buffer crossings_;
    vesmarin::Buffer appended_;
    vesmarin::Buffer pool_;
    vesmarin::Buffer step_;
    vesmarin::Buffer steps_;  // a frame's step records, each copied to "step" before its pass
    vesmarin::Buffer operations_buffer_;
    vesmarin::Buffer culled_;
    vesmarin::Buffer refine_;
    vesmarin::Buffer moving_;  // the runs that meet an operation this step
    vesmarin::Buffer arguments_;

    vesmarin::BindGroupLayout simulate_layout_;
    vesmarin::PipelineLayout simulate_pipeline_layout_;
    vesmarin::ShaderModule simulate_module_;
    vesmarin::BindGroup simulate_groups_[2];
    struct Pipelines {
        vesmarin::ComputePipeline cull, advance, refine, measure, compact, relink, tally, clear, cross, finalize, append;
        // `advance`, `measure` and `refine` for a step whose operations are all drops.
        vesmarin::ComputePipeline advance_drops, measure_drops, refine_drops;
    } pipelines_;
    // `size` writes "arguments" through a layout of its own, so no dispatch that reads
    // its size from that buffer has it bound writable.
    vesmarin::BindGroupLayout sizes_layout_;
    vesmarin::PipelineLayout sizes_pipeline_layout_;
    vesmarin::ComputePipeline size_pipeline_, refine_size_pipeline_, moving_size_pipeline_;
    vesmarin::BindGroup sizes_group_;

    vesmarin::BindGroupLayout scan_layout_;
    vesmarin::PipelineLayout scan_pipeline_layout_;
    vesmarin::ShaderModule scan_module_;
    vesmarin::ComputePipeline scan_blocks_, scan_spread_;
    vesmarin::BindGroup scan_levels_[3];
};

}  // namespace suvo
