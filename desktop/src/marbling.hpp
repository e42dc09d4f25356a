// The marbling engine: the contour store on the GPU, the simulation step that moves it,
// and the host driver that turns drops and drags into at most one step per frame.
//
// How to use it, per frame (the app's update, then its render):
//   1. update: if has_pending_step() (the last render did not happen), simulate_now(gpu);
//      reset_operations(); stage pattern strokes (tine_path into push_operation);
//      queue_drop / drag_to from the gestures; build_step(dt).
//   2. render: encode_step(encoder, queue, timer) records the "simulate" pass; then,
//      when needs_raster is set, the renderer draws current_vertices().
//   3. set_size(width, height) on every resize (physical pixels): it fixes the longest
//      segment refinement allows, two pixels.
//   4. clear_tray(queue) empties the tray (the app resets its own gesture state).
//
// What it does NOT do: it never reads anything back from the GPU (vertex and contour
// counts exist only there), never renders, and never reports the GPU-side limits
// (a full store or pool simply stops refinement or skips a ring).
#pragma once

#include "operations.hpp"

#include "vesmarin/gpu.hpp"
#include "vesmarin/timer.hpp"
#include "vesmarin/wgpu.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace suvo {

// Fixed limits of the store.
inline constexpr uint32_t VERTEX_CAPACITY = 4'194'304;   // vertices per vertex store (2^22)
inline constexpr uint32_t MAXIMUM_CONTOURS = 4096;       // contour slots (LABELS in WGSL)
inline constexpr uint32_t POOL_CAPACITY = 4'194'304;     // records of inserted vertices
inline constexpr uint32_t APPENDED_CAPACITY = 2048;      // records of the "appended" buffer
inline constexpr uint32_t SCAN_BLOCK = 512;              // words per scan block
// The lead-in of every out-of-memory failure of the tray's GPU objects.
inline constexpr const char* NO_ROOM = "the GPU has no room for the tray: ";
// The "arguments" buffer: one indirect dispatch size (x, y, z) per slot, written on the
// GPU from the live counts inside each step.
enum class DispatchSlot : uint32_t { Vertices = 0, Scan = 1, Relink = 2, Cross = 3 };
inline constexpr uint32_t DISPATCH_SLOTS = 4;
inline constexpr uint64_t dispatch_offset(DispatchSlot slot) { return uint64_t{static_cast<uint32_t>(slot)} * 12; }
inline constexpr uint32_t SCAN_LEVEL_SIZES[3] = {VERTEX_CAPACITY / SCAN_BLOCK,
                                                 VERTEX_CAPACITY / SCAN_BLOCK / SCAN_BLOCK, 4};

// Drops of the pointer grow at this rate, drops of a pattern faster.
inline constexpr double POINTER_DROP_RATE = 2.2;
inline constexpr double PATTERN_DROP_RATE = 4.0;

// --- GPU records (std430 / uniform layout; written whole by the host) ---

struct VertexRecord {  // x, y, arc coordinate, contour slot as a float
    float x = 0.0f, y = 0.0f, arc = 0.0f, label = 0.0f;
};
static_assert(sizeof(VertexRecord) == 16);

struct ContourRecord {
    uint32_t start = 0;   // first vertex in the current store
    uint32_t count = 0;   // vertices; the contour closes from the last to the first
    int32_t parent = -1;  // slot that enclosed the drop centre at creation, or -1
    uint32_t look = 0;    // bits 0-7 palette slot, bits 8-31 the drop's serial number
};
static_assert(sizeof(ContourRecord) == 16);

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
    uint32_t padding = 0;
};
static_assert(sizeof(StepRecord) == 48);

struct StateRecord {
    uint32_t vertex_count = 0;
    uint32_t contour_count = 0;
    uint32_t total = 0;
    int32_t parent = 0;
    uint32_t pool = 0;
    uint32_t padding0[3] = {0, 0, 0};
    uint32_t reserved[3] = {0, 0, 0};
    uint32_t padding1 = 0;
};
static_assert(sizeof(StateRecord) == 48);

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

// A piece of a pointer drag: at most 0.02 world units of pointer path, whose motion
// reaches the ink gradually.
struct DragStroke {
    Vec2 pending;        // motion not yet applied to the ink
    double age = 0.0;    // seconds since the pointer let go of it
    double length = 0.0; // pointer path it covers, at most 0.02
    Vec2 head;           // where its next tine sub-step starts
};

struct StepRequest {
    std::optional<Ring> ring;   // a new drop's contour, when one is placed
    Vec2 drop_centre;
    uint32_t look = 0;
    uint32_t operation_count = 0;
    double maximum_length = 0.0;  // 2 / min(width, height): two pixels in world units
};

// What one step uploads and records, prepared by the driver from a StepRequest.
struct PreparedStep {
    StepRecord step;
    std::optional<Ring> ring;  // present when the ring is appended (append_count 16)
    uint32_t bind_group = 0;   // the value of ping the step runs with
};

// The host half of the simulation: the staged operations, the growing drops, the drag
// pieces and the counters that decide every Step record. Needs no GPU; Marbling adds the
// GPU objects and records what this prepares.
class SimulationDriver {
public:
    static constexpr double DRAG_PIECE = 0.02;        // pointer path per drag piece
    static constexpr double DRAG_GAIN = 1.8;          // ink moves this much farther than the pointer
    static constexpr size_t DRAG_BACKLOG = 48;        // newer pieces beyond which a piece is flushed
    static constexpr double DRAG_OPERATION_CAP = 128; // sub-steps the drags may stage per frame

    // Stages one operation; false (and nothing staged) once MAXIMUM_OPERATIONS are staged.
    bool push_operation(const Operation& operation);
    // Forgets this frame's staged operations (the app calls it at the start of its update).
    void reset_operations() { operation_count_ = 0; }
    // A pointer drop goes to the front of the queue, a pattern drop to its back. A drop
    // without a tracker gets one (radius, centre and the rate of its origin).
    void queue_drop(PendingDrop drop);
    // Spreads a pointer motion (world positions) over drag pieces.
    void drag_to(Vec2 from, Vec2 to);
    // The frame's batch: drags, drop growth, at most one new ring, advection of every
    // centre and head, and the StepRequest when anything was staged. A ring is placed
    // only when its own drop still fits in the list; otherwise it waits in the queue.
    void build_step(double dt);
    // Takes the pending request and turns it into the step to record, advancing ping,
    // parity and the slot counter as the recorded step will. None when nothing is pending.
    std::optional<PreparedStep> take_step();
    // Replaces the pending request (the driver's own requests come from build_step).
    void request_step(const StepRequest& request) { pending_step_ = request; }
    // The host part of emptying the tray; Marbling::clear_tray also resets the GPU state.
    void clear_host();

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
    uint32_t operation_count() const { return operation_count_; }
    std::span<const Operation> staged() const { return {operations_.data(), operation_count_}; }
    const std::array<Operation, MAXIMUM_OPERATIONS>& operation_list() const { return operations_; }

    std::deque<PendingDrop>& pending() { return pending_; }
    const std::deque<PendingDrop>& pending() const { return pending_; }
    std::vector<std::shared_ptr<DropTracker>>& active_drops() { return active_; }
    const std::vector<std::shared_ptr<DropTracker>>& active_drops() const { return active_; }
    std::vector<std::shared_ptr<DragStroke>>& drags() { return drags_; }
    const std::vector<std::shared_ptr<DragStroke>>& drags() const { return drags_; }
    // The piece that receives pointer motion; the app resets it when the button goes up.
    std::shared_ptr<DragStroke>& held_drag() { return held_drag_; }
    const std::shared_ptr<DragStroke>& held_drag() const { return held_drag_; }
    const std::optional<StepRequest>& pending_step() const { return pending_step_; }
    bool has_pending_step() const { return pending_step_.has_value(); }

    // The contours or the view changed: the renderer rasterizes on the next frame.
    bool needs_raster = true;
    // A settle is running: growing drops open their whole remaining area in one step.
    bool settling = false;

private:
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

// The engine: every GPU object of the simulation plus the driver above.
class Marbling : public SimulationDriver {
public:
    explicit Marbling(vesmarin::Gpu& gpu);
    Marbling(const Marbling&) = delete;
    Marbling& operator=(const Marbling&) = delete;
    Marbling(Marbling&&) noexcept = default;
    Marbling& operator=(Marbling&&) noexcept = default;

    // Empty when every GPU object was made; otherwise the first GPU error, in one line.
    const std::string& error() const { return error_; }

    // Records the pending step as the compute pass "simulate" (timed under "simulate"
    // when the timer gives timestamp writes); does nothing when none is pending.
    void encode_step(WGPUCommandEncoder encoder, WGPUQueue queue, vesmarin::GpuTimer* timer);
    // Records and submits the pending step at once (a leftover step, or a settle).
    void simulate_now(vesmarin::Gpu& gpu);
    // Empties the tray: drags, drops and slot counter, and the GPU counters.
    void clear_tray(WGPUQueue queue);
    // Records the prefix scan of the whole "offsets" buffer into an open compute pass
    // (five dispatches). The step itself scans only the live part (encode_live_scan).
    void encode_scan(WGPUComputePassEncoder pass) const;

    // The store holding the current vertices (A when ping is 0, B when it is 1).
    WGPUBuffer current_vertices() const { return vertices_[ping()].get(); }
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
    void record_step(WGPUComputePassEncoder pass, const PreparedStep& prepared) const;
    // Writes the indirect sizes from the counters in "state" (one invocation).
    void encode_sizes(WGPUComputePassEncoder pass) const;
    // The scan of "offsets" up to the block that holds index vertexCount: level 1 and
    // its spread are sized indirectly, levels 2 and 3 are small and stay whole.
    void encode_live_scan(WGPUComputePassEncoder pass) const;
    void encode_scan_levels(WGPUComputePassEncoder pass, bool live) const;

    WGPUDevice device_ = nullptr;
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
    vesmarin::Buffer operations_buffer_;
    vesmarin::Buffer arguments_;

    vesmarin::BindGroupLayout simulate_layout_;
    vesmarin::PipelineLayout simulate_pipeline_layout_;
    vesmarin::ShaderModule simulate_module_;
    vesmarin::BindGroup simulate_groups_[2];
    struct Pipelines {
        vesmarin::ComputePipeline advance, measure, compact, relink, tally, clear, cross, finalize, append;
    } pipelines_;
    // `size` writes "arguments" through a layout of its own, so no dispatch that reads
    // its size from that buffer has it bound writable.
    vesmarin::BindGroupLayout sizes_layout_;
    vesmarin::PipelineLayout sizes_pipeline_layout_;
    vesmarin::ComputePipeline size_pipeline_;
    vesmarin::BindGroup sizes_group_;

    vesmarin::BindGroupLayout scan_layout_;
    vesmarin::PipelineLayout scan_pipeline_layout_;
    vesmarin::ShaderModule scan_module_;
    vesmarin::ComputePipeline scan_blocks_, scan_spread_;
    vesmarin::BindGroup scan_levels_[3];
};

}  // namespace suvo
