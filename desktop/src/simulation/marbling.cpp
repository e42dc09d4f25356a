// The marbling engine's two halves: the host driver that stages each frame's operations
// and rings, and the GPU objects and recording of the simulation step and its scan.
#include "simulation/marbling.hpp"

#include "gpu/shaders.hpp"

#include "vesmarin/run/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace suvo {

namespace {

constexpr uint32_t CONTOUR_GROUPS = MAXIMUM_CONTOURS / WORKGROUP;
constexpr uint32_t APPEND_GROUPS = APPENDED_CAPACITY / APPEND_WORKGROUP;

// Tuning of the host half. Each drag piece hands the fraction 1 - exp(-DRAG_EASE dt) of
// its pending motion to the ink; a stylus (STYLUS_TOOL) widens by DRAG_WIDENING per second
// since the pointer let go of it. A rest of motion below DRAG_REST is applied at once.
constexpr double DRAG_EASE = 2.4;
constexpr double DRAG_WIDENING = 0.9;
constexpr double DRAG_REST = 1.5e-4;
// A released drop whose unopened area falls below this share of its target opens the
// rest at once; a drop with less than DROP_DONE left (and no longer held) is done.
constexpr double DROP_SLIVER = 0.004;
constexpr double DROP_DONE = 1e-9;
// A pointer motion shorter than this (world units) moves no ink.
constexpr double SHORTEST_DRAG = 1e-7;
// Refinement keeps every segment at most this many pixels long.
constexpr double LONGEST_SEGMENT_PIXELS = 2.0;
// Straight runs are thinned when they bend less than this share of the longest segment.
constexpr double STRAIGHTNESS = 0.002;

constexpr WGPUBufferUsage STORAGE = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
constexpr WGPUBufferUsage UNIFORM = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
constexpr WGPUShaderStage COMPUTE = WGPUShaderStage_Compute;

using B = binding::Simulate;
using vesmarin::bind_buffer;
using vesmarin::buffer_entry;
using vesmarin::make_bind_group;
using vesmarin::make_compute;
using vesmarin::make_layout;
using vesmarin::make_pipeline_layout;

// The live work is sized on the GPU (the host never learns the counts): the step's
// `size` dispatch writes the workgroup count into "arguments" at the slot.
void dispatch(WGPUComputePassEncoder pass, WGPUComputePipeline pipeline, WGPUBuffer arguments, DispatchSlot slot) {
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass, arguments, dispatch_offset(slot));
}

void dispatch(WGPUComputePassEncoder pass, WGPUComputePipeline pipeline, uint32_t groups) {
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderDispatchWorkgroups(pass, groups, 1, 1);
}

}  // namespace

// --- the driver ------------------------------------------------------------------

bool SimulationDriver::push_operation(const Operation& operation) {
    if (operation_count_ >= MAXIMUM_OPERATIONS) return false;
    operations_[operation_count_++] = operation;
    return true;
}

std::shared_ptr<DropTracker> SimulationDriver::queue_drop(PendingDrop drop) {
    // The driver grows and carries every placed drop through its tracker; a drop queued
    // without one gets a fresh tracker made from the drop itself.
    if (!drop.tracker) {
        drop.tracker = std::make_shared<DropTracker>();
        drop.tracker->radius = drop.radius;
        drop.tracker->target_area = drop.radius * drop.radius;
        drop.tracker->centre = drop.centre;
        drop.tracker->rate = drop.origin == DropOrigin::Pointer ? POINTER_DROP_RATE : PATTERN_DROP_RATE;
    }
    std::shared_ptr<DropTracker> tracker = drop.tracker;
    // The user's drop gets the next ring even while a pattern's drops wait.
    if (drop.origin == DropOrigin::Pointer) pending_.push_front(std::move(drop));
    else pending_.push_back(std::move(drop));
    return tracker;
}

void SimulationDriver::cancel_pattern_drops() {
    std::erase_if(pending_, [](const PendingDrop& d) { return d.origin != DropOrigin::Pointer; });
}

DragTool comb_tool(double spacing) {
    const double s = std::isfinite(spacing) ? std::clamp(spacing, COMB_SPACING_MINIMUM, COMB_SPACING_MAXIMUM) : 0.04;
    return DragTool{s, 0.28 * s, 0.9 * s, 0.8, 1.0, false, false};
}

void SimulationDriver::drag_to(Vec2 from, Vec2 to, const DragTool& tool, std::optional<Vec2> across) {
    const Vec2 v = to - from;
    const double total = length(v);
    if (!(total >= SHORTEST_DRAG) || !std::isfinite(total)) return;
    const Vec2 unit = v / total;
    Vec2 line{-unit.y, unit.x};
    if (across) {
        const double size = length(*across);
        if (size > 0.0 && std::isfinite(size)) line = *across / size;
    }
    // A change of tool or of the comb's line starts a piece of its own.
    if (held_drag_ && (held_drag_->tool != tool || (tool.spacing > 0.0 && held_drag_->across != line)))
        held_drag_.reset();
    double walked = 0.0;
    while (walked < total) {
        if (!held_drag_ || held_drag_->length >= DRAG_PIECE) {
            auto piece = std::make_shared<DragStroke>();
            piece->head = from + unit * walked;
            piece->tool = tool;
            piece->across = line;
            drags_.push_back(piece);
            held_drag_ = std::move(piece);
        }
        const double piece = std::min(DRAG_PIECE - held_drag_->length, total - walked);
        held_drag_->pending += unit * (piece * tool.gain);
        held_drag_->length += piece;
        walked += piece;
    }
}

void SimulationDriver::build_step(double dt) {
    // 1. Drags: each piece hands the fraction 1 - exp(-DRAG_EASE dt) of its pending
    //    motion to the ink, with a stylus that widens as the piece ages.
    const std::vector<Advection> advections = ease_drags(dt);

    // 2. Drop growth: each drop opens a fraction of its remaining area (all of it while
    //    settling, and the last sliver at once when the pointer has let go).
    grow_drops(dt);

    // 3. At most one new ring per frame, from the front of the queue.
    StepRequest request = place_ring();

    // 4. Advection: every centre and head follows the ink through every operation of
    //    the frame other than its own.
    advect(advections);

    // 5. The request; a request still pending is replaced.
    if (operation_count_ > 0 || request.ring) {
        request.operation_count = operation_count_;
        request.maximum_length = maximum_length();
        pending_step_ = request;
    }
}

std::vector<SimulationDriver::Advection> SimulationDriver::ease_drags(double dt) {
    const auto push = [this](const Operation& op) { return push_operation(op); };
    std::vector<Advection> advections;
    advections.reserve(drags_.size());
    const double ease = std::exp(-DRAG_EASE * dt);
    const size_t pieces = drags_.size();
    double travelled = 0.0;
    std::vector<std::shared_ptr<DragStroke>> remaining;
    remaining.reserve(pieces);
    for (size_t i = 0; i < pieces; ++i) {
        const auto& d = drags_[i];
        if (d != held_drag_) d->age += dt;
        const double m = length(d->pending);
        bool finished = false;
        double gain = 1.0 - ease;
        // A long backlog of newer pieces, or a rest too small to matter: apply it all.
        if (!d->tool.eases || pieces - i > DRAG_BACKLOG || ease * m < DRAG_REST) {
            gain = 1.0;
            finished = true;
        }
        const DragTool& tool = d->tool;
        const double widen = tool.widens ? 1.0 + DRAG_WIDENING * d->age : 1.0;
        const Vec2 motion = d->pending * gain;
        const uint32_t first = operation_count_;
        // Each sub-step travels at most SUB_STEP * strength; once the frame's travel is
        // spent, pieces stage nothing and keep their motion for the next frame.
        const double room = std::floor(std::max(DRAG_TRAVEL - travelled, 0.0) / (SUB_STEP * std::abs(tool.strength)));
        const double cap = std::min(std::max(DRAG_OPERATION_CAP - operation_count_, 1.0), room);
        const TinePath path = tine_path(d->head, motion, tool.sigma * widen, tool.spacing, tool.reach * widen,
                                        tool.strength, tool.spacing > 0.0 ? d->across : Vec2{}, cap, push);
        travelled += tine_travel(length(path.covered), tool.strength, tool.sigma * widen);
        // What did not fit this step stays pending: the drag trails a little under load
        // rather than folding the ink with longer sub-steps.
        d->pending -= path.covered;
        if (path.fraction < 1.0) finished = false;
        advections.push_back({d, first, operation_count_, path.covered});
        if (finished) {
            if (d == held_drag_) held_drag_.reset();
        } else {
            remaining.push_back(d);
        }
    }
    drags_ = std::move(remaining);
    return advections;
}

void SimulationDriver::grow_drops(double dt) {
    for (const auto& t : active_) {
        const double fraction = settling ? 1.0 : 1.0 - std::exp(-t->rate * dt);
        const double rest = t->target_area - t->applied_area;
        double area = fraction * rest;
        if (rest < DROP_SLIVER * t->target_area && !t->held) area = rest;
        if (area > 0.0) {
            const Vec2 centre = transform_point(t->centre, staged(), 0, operation_count_);
            // A refused push leaves the tracker as it was: it tries again next frame.
            if (push_operation(drop_operation(centre, area))) {
                t->applied_area += area;
                t->centre = centre;
                t->operation_index = operation_count_ - 1;
            }
        }
    }
    std::erase_if(active_, [](const std::shared_ptr<DropTracker>& t) {
        return !(t->held || t->target_area - t->applied_area > DROP_DONE);
    });
}

StepRequest SimulationDriver::place_ring() {
    // A ring is placed only together with its own drop: without the disc that drop
    // opens, older ink inside the ring would stay inside the new contour, and the tracker
    // would take another operation for its own. When the list is full the drop keeps its
    // place in the queue and comes next frame.
    StepRequest request;
    if (!pending_.empty() && push_operation(drop_operation(pending_.front().centre, RING_AREA))) {
        PendingDrop p = std::move(pending_.front());
        pending_.pop_front();
        request.ring = drop_ring(p.centre, p.radius);
        p.tracker->operation_index = operation_count_ - 1;
        active_.push_back(p.tracker);
        drop_serial_ += 1;
        request.look = (drop_serial_ << 8) | p.colour;
        request.drop_centre = p.centre;
    }
    return request;
}

void SimulationDriver::advect(const std::vector<Advection>& advections) {
    for (const auto& t : active_) {
        const uint32_t from = t->operation_index ? *t->operation_index + 1 : 0;
        t->centre = transform_point(t->centre, staged(), std::min(from, operation_count_), operation_count_);
        t->operation_index.reset();
    }
    for (const auto& a : advections) {
        const Vec2 before = transform_point(a.stroke->head, staged(), 0, a.first) + a.motion;
        a.stroke->head = transform_point(before, staged(), a.end, operation_count_);
    }
}

std::vector<uint32_t> split_steps(std::span<const Operation> operations) {
    std::vector<uint32_t> ends;
    double travel = 0.0;
    for (uint32_t k = 0; k < operations.size(); ++k) {
        const Operation& op = operations[k];
        double t = 0.0;
        if (op.head[0] >= 0.5f && op.head[1] > 0.0f)
            t = tine_travel(std::hypot(double(op.motion[2]), double(op.motion[3])), op.extra[3], op.head[1]);
        // A motion that is not finite moves nothing anyway; it should not split steps.
        if (!std::isfinite(t)) t = 0.0;
        if (k > 0 && travel + t > STEP_TRAVEL) {
            ends.push_back(k);
            travel = 0.0;
        }
        travel += t;
    }
    ends.push_back(static_cast<uint32_t>(operations.size()));
    return ends;
}

std::optional<PreparedStep> SimulationDriver::take_step() {
    if (!pending_step_) return std::nullopt;
    const StepRequest request = *pending_step_;
    pending_step_.reset();

    PreparedStep prepared;
    prepared.bind_group = ping_;
    const uint32_t count = std::min(request.operation_count, MAXIMUM_OPERATIONS);
    uint32_t first = 0;
    for (const uint32_t end : split_steps({operations_.data(), count})) {
        parity_ = 1 - parity_;
        ping_ = 1 - ping_;
        StepRecord& s = prepared.steps.emplace_back();
        s.operation_first = first;
        s.operation_count = end - first;
        s.vertex_capacity = vertex_capacity_;
        s.parity = parity_;
        s.maximum_length = static_cast<float>(request.maximum_length);
        s.straightness = static_cast<float>(STRAIGHTNESS * request.maximum_length);
        s.contour_index = next_contour_;
        first = end;
    }
    StepRecord& s = prepared.steps.back();
    if (request.ring) {
        s.drop_center[0] = static_cast<float>(request.drop_centre.x);
        s.drop_center[1] = static_cast<float>(request.drop_centre.y);
        s.append_look = request.look;
        // With every slot handed out the drop still pushes the ink but adds no contour.
        if (next_contour_ < MAXIMUM_CONTOURS) {
            s.append_count = RING_VERTICES;
            s.has_drop = 1;
            prepared.ring = request.ring;
        }
    }
    if (s.append_count > 0) next_contour_ += 1;
    return prepared;
}

void SimulationDriver::clear_host() {
    held_drag_.reset();
    drags_.clear();
    pending_.clear();
    active_.clear();
    next_contour_ = 0;
}

void SimulationDriver::set_size(uint32_t width, uint32_t height) {
    width_ = std::max<uint32_t>(width, 1);
    height_ = std::max<uint32_t>(height, 1);
}

double SimulationDriver::maximum_length() const { return LONGEST_SEGMENT_PIXELS / std::min(width_, height_); }

void SimulationDriver::set_next_contour(uint32_t slot) { next_contour_ = std::min(slot, MAXIMUM_CONTOURS); }

// --- the engine ------------------------------------------------------------------

Marbling::Marbling(vesmarin::Gpu& gpu) {
    WGPUDevice device = gpu.device.get();
    vesmarin::ErrorScope scope(gpu);
    create_buffers(device);
    build_simulate(device);
    bind_simulate(device);
    build_sizes(device);
    build_scan(device);
    error_ = scope.close().describe(NO_ROOM, "the simulation could not be built: ");
}

void Marbling::create_buffers(WGPUDevice device) {
    constexpr uint64_t vertex_bytes = uint64_t{VERTEX_CAPACITY} * sizeof(VertexRecord);
    vertices_[0] = vesmarin::create_buffer(device, "vertices", vertex_bytes, STORAGE);
    vertices_[1] = vesmarin::create_buffer(device, "vertices", vertex_bytes, STORAGE);
    mapped_ = vesmarin::create_buffer(device, "mapped", vertex_bytes, STORAGE);
    contours_ = vesmarin::create_buffer(device, "contours", uint64_t{MAXIMUM_CONTOURS} * sizeof(ContourRecord), STORAGE);
    offsets_ = vesmarin::create_buffer(device, "offsets", uint64_t{VERTEX_CAPACITY} * 4, STORAGE);
    for (uint32_t level = 0; level < 3; ++level)
        sums_[level] = vesmarin::create_buffer(device, "sums", uint64_t{SCAN_LEVEL_SIZES[level]} * 4, STORAGE);
    state_ = vesmarin::create_buffer(device, "state", sizeof(StateRecord), STORAGE);
    crossings_ = vesmarin::create_buffer(device, "crossings", uint64_t{MAXIMUM_CONTOURS} * 4, STORAGE);
    appended_ = vesmarin::create_buffer(device, "appended", uint64_t{APPENDED_CAPACITY} * sizeof(VertexRecord), STORAGE);
    pool_ = vesmarin::create_buffer(device, "pool", uint64_t{POOL_CAPACITY} * sizeof(VertexRecord), STORAGE);
    step_ = vesmarin::create_buffer(device, "step", sizeof(StepRecord), UNIFORM);
    // A request splits into at most one step per operation.
    steps_ = vesmarin::create_buffer(device, "steps", uint64_t{MAXIMUM_OPERATIONS} * sizeof(StepRecord),
                                     WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    operations_buffer_ = vesmarin::create_buffer(device, "operations", uint64_t{MAXIMUM_OPERATIONS} * sizeof(Operation), STORAGE);
    static_assert(MAXIMUM_OPERATIONS <= 256, "an operation's index fits a byte of the lists");
    culled_ = vesmarin::create_buffer(device, "culled", uint64_t{VERTEX_CAPACITY / CULL_RUN} * CULL_WORDS * 4, STORAGE);
    refine_ = vesmarin::create_buffer(device, "refine", uint64_t{VERTEX_CAPACITY} * 4, STORAGE);
    moving_ = vesmarin::create_buffer(device, "moving", uint64_t{VERTEX_CAPACITY / CULL_RUN} * 4, STORAGE);
    arguments_ = vesmarin::create_buffer(device, "arguments", uint64_t{DISPATCH_SLOTS} * 12,
                                         STORAGE | WGPUBufferUsage_Indirect);
}

void Marbling::build_simulate(WGPUDevice device) {
    // The simulation: one layout, one module, eleven pipelines (bind_simulate adds a
    // bind group per ping).
    const WGPUBindGroupLayoutEntry simulate_entries[] = {
        buffer_entry(B::STEP, COMPUTE, WGPUBufferBindingType_Uniform),
        buffer_entry(B::OPERATIONS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(B::SOURCE, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(B::MAPPED, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::OUTPUT, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::CONTOURS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::OFFSETS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::STATE, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::CROSSINGS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::APPENDED, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(B::POOL, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::CULLED, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::REFINE, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::MOVING, COMPUTE, WGPUBufferBindingType_Storage),
    };
    simulate_layout_ = make_layout(device, "simulate", simulate_entries);
    simulate_pipeline_layout_ = make_pipeline_layout(device, "simulate", simulate_layout_.get());
    simulate_module_ = vesmarin::create_shader(device, "simulate", shader_text(Shader::Simulate));
    const auto pipeline = [&](const char* entry) {
        return make_compute(device, simulate_pipeline_layout_.get(), simulate_module_.get(), entry);
    };
    pipelines_.advance = pipeline("advance");
    pipelines_.append = pipeline("append");
    pipelines_.clear = pipeline("clear");
    pipelines_.compact = pipeline("compact");
    pipelines_.cross = pipeline("cross");
    pipelines_.cull = pipeline("cull");
    pipelines_.refine = pipeline("refine");
    WGPUConstantEntry drops_only = WGPU_CONSTANT_ENTRY_INIT;
    drops_only.key = vesmarin::sv("DROPS_ONLY");
    drops_only.value = 1.0;
    pipelines_.advance_drops =
        make_compute(device, simulate_pipeline_layout_.get(), simulate_module_.get(), "advance", {&drops_only, 1});
    pipelines_.refine_drops =
        make_compute(device, simulate_pipeline_layout_.get(), simulate_module_.get(), "refine", {&drops_only, 1});
    pipelines_.measure_drops =
        make_compute(device, simulate_pipeline_layout_.get(), simulate_module_.get(), "measure", {&drops_only, 1});
    pipelines_.finalize = pipeline("finalize");
    pipelines_.measure = pipeline("measure");
    pipelines_.relink = pipeline("relink");
    pipelines_.tally = pipeline("tally");
}

void Marbling::bind_simulate(WGPUDevice device) {
    for (uint32_t g = 0; g < 2; ++g) {
        // Group g reads store g and writes the other one.
        const WGPUBindGroupEntry entries[] = {
            bind_buffer(B::STEP, step_.get()),
            bind_buffer(B::OPERATIONS, operations_buffer_.get()),
            bind_buffer(B::SOURCE, vertices_[g].get()),
            bind_buffer(B::MAPPED, mapped_.get()),
            bind_buffer(B::OUTPUT, vertices_[1 - g].get()),
            bind_buffer(B::CONTOURS, contours_.get()),
            bind_buffer(B::OFFSETS, offsets_.get()),
            bind_buffer(B::STATE, state_.get()),
            bind_buffer(B::CROSSINGS, crossings_.get()),
            bind_buffer(B::APPENDED, appended_.get()),
            bind_buffer(B::POOL, pool_.get()),
            bind_buffer(B::CULLED, culled_.get()),
            bind_buffer(B::REFINE, refine_.get()),
            bind_buffer(B::MOVING, moving_.get()),
        };
        simulate_groups_[g] = make_bind_group(device, "simulate", simulate_layout_.get(), entries);
    }
}

void Marbling::build_sizes(WGPUDevice device) {
    // The sizes of the live work: the step's counters in, "arguments" out.
    const WGPUBindGroupLayoutEntry sizes_entries[] = {
        buffer_entry(B::STEP, COMPUTE, WGPUBufferBindingType_Uniform),
        buffer_entry(B::STATE, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(B::ARGUMENTS, COMPUTE, WGPUBufferBindingType_Storage),
    };
    sizes_layout_ = make_layout(device, "arguments", sizes_entries);
    sizes_pipeline_layout_ = make_pipeline_layout(device, "arguments", sizes_layout_.get());
    size_pipeline_ = make_compute(device, sizes_pipeline_layout_.get(), simulate_module_.get(), "size");
    refine_size_pipeline_ = make_compute(device, sizes_pipeline_layout_.get(), simulate_module_.get(), "refineSize");
    moving_size_pipeline_ = make_compute(device, sizes_pipeline_layout_.get(), simulate_module_.get(), "movingSize");
    const WGPUBindGroupEntry entries[] = {bind_buffer(B::STEP, step_.get()), bind_buffer(B::STATE, state_.get()),
                                          bind_buffer(B::ARGUMENTS, arguments_.get())};
    sizes_group_ = make_bind_group(device, "arguments", sizes_layout_.get(), entries);
}

void Marbling::build_scan(WGPUDevice device) {
    // The scan: three levels, each binding the block totals of the one below as values.
    const WGPUBindGroupLayoutEntry scan_entries[] = {
        buffer_entry(binding::Scan::VALUES, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(binding::Scan::SUMS, COMPUTE, WGPUBufferBindingType_Storage),
    };
    scan_layout_ = make_layout(device, "scan", scan_entries);
    scan_pipeline_layout_ = make_pipeline_layout(device, "scan", scan_layout_.get());
    scan_module_ = vesmarin::create_shader(device, "scan", shader_text(Shader::Scan));
    scan_blocks_ = make_compute(device, scan_pipeline_layout_.get(), scan_module_.get(), "blocks");
    scan_spread_ = make_compute(device, scan_pipeline_layout_.get(), scan_module_.get(), "spread");
    const WGPUBuffer level_values[3] = {offsets_.get(), sums_[0].get(), sums_[1].get()};
    const uint64_t level_words[3] = {VERTEX_CAPACITY, SCAN_LEVEL_SIZES[0], SCAN_LEVEL_SIZES[1]};
    for (uint32_t level = 0; level < 3; ++level) {
        const WGPUBindGroupEntry entries[] = {
            bind_buffer(binding::Scan::VALUES, level_values[level], level_words[level] * 4),
            bind_buffer(binding::Scan::SUMS, sums_[level].get(), uint64_t{SCAN_LEVEL_SIZES[level]} * 4),
        };
        scan_levels_[level] = make_bind_group(device, "scan", scan_layout_.get(), entries);
    }
}

void Marbling::encode_scan_levels(WGPUComputePassEncoder pass, bool live) const {
    constexpr uint32_t level1 = SCAN_LEVEL_SIZES[0];  // 8192 blocks of 512 words
    constexpr uint32_t level2 = SCAN_LEVEL_SIZES[1];  // 16 blocks of level-1 totals
    // `spread` adds one level-2 total to two words per invocation.
    constexpr uint32_t spread2 = (level1 / 2 + WORKGROUP - 1) / WORKGROUP;
    // Level 1 and its spread: every block, or (live) only the blocks up to the vertex
    // count, as the step sized them on the GPU. Level 2 scans all 8192 level-1 totals,
    // stale ones past the live blocks included: the sum carried into a live block reads
    // only the totals of the blocks before it.
    auto level1_blocks = [&](WGPUComputePipeline pipeline) {
        if (live) dispatch(pass, pipeline, arguments_.get(), DispatchSlot::Scan);
        else dispatch(pass, pipeline, level1);
    };
    wgpuComputePassEncoderSetBindGroup(pass, 0, scan_levels_[0].get(), 0, nullptr);
    level1_blocks(scan_blocks_.get());
    wgpuComputePassEncoderSetBindGroup(pass, 0, scan_levels_[1].get(), 0, nullptr);
    dispatch(pass, scan_blocks_.get(), level2);
    wgpuComputePassEncoderSetBindGroup(pass, 0, scan_levels_[2].get(), 0, nullptr);
    dispatch(pass, scan_blocks_.get(), 1);
    wgpuComputePassEncoderSetBindGroup(pass, 0, scan_levels_[1].get(), 0, nullptr);
    dispatch(pass, scan_spread_.get(), spread2);
    wgpuComputePassEncoderSetBindGroup(pass, 0, scan_levels_[0].get(), 0, nullptr);
    level1_blocks(scan_spread_.get());
}

void Marbling::encode_sizes(WGPUComputePassEncoder pass) const {
    wgpuComputePassEncoderSetBindGroup(pass, 0, sizes_group_.get(), 0, nullptr);
    dispatch(pass, size_pipeline_.get(), 1);
}

void Marbling::record_step(WGPUComputePassEncoder pass, const StepRecord& step, uint32_t bind_group,
                           bool drops_only) const {
    WGPUBindGroup group = simulate_groups_[bind_group & 1].get();
    WGPUBuffer sizes = arguments_.get();
    encode_sizes(pass);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    dispatch(pass, pipelines_.cull.get(), sizes, DispatchSlot::Cull);
    // `advance` covers the runs `cull` listed.
    wgpuComputePassEncoderSetBindGroup(pass, 0, sizes_group_.get(), 0, nullptr);
    dispatch(pass, moving_size_pipeline_.get(), 1);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    dispatch(pass, (drops_only ? pipelines_.advance_drops : pipelines_.advance).get(), sizes, DispatchSlot::Moving);
    dispatch(pass, (drops_only ? pipelines_.measure_drops : pipelines_.measure).get(), sizes, DispatchSlot::Vertices);
    // The segments `measure` listed are split in a pass over the list alone.
    wgpuComputePassEncoderSetBindGroup(pass, 0, sizes_group_.get(), 0, nullptr);
    dispatch(pass, refine_size_pipeline_.get(), 1);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    dispatch(pass, (drops_only ? pipelines_.refine_drops : pipelines_.refine).get(), sizes, DispatchSlot::Refine);
    encode_scan_levels(pass, true);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    dispatch(pass, pipelines_.compact.get(), sizes, DispatchSlot::Vertices);
    dispatch(pass, pipelines_.relink.get(), sizes, DispatchSlot::Relink);
    dispatch(pass, pipelines_.tally.get(), 1);
    if (step.append_count > 0) {
        // `cross` covers the compacted vertices, known only after `tally`.
        encode_sizes(pass);
        wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
        dispatch(pass, pipelines_.clear.get(), CONTOUR_GROUPS);
        dispatch(pass, pipelines_.cross.get(), sizes, DispatchSlot::Cross);
    }
    dispatch(pass, pipelines_.finalize.get(), 1);
    dispatch(pass, pipelines_.append.get(), APPEND_GROUPS);
}

bool Marbling::encode_step(WGPUCommandEncoder encoder, WGPUQueue queue, vesmarin::GpuTimer* timer) {
    const auto prepared = driver_.take_step();
    if (!prepared) return false;

    const std::vector<StepRecord>& steps = prepared->steps;
    wgpuQueueWriteBuffer(queue, steps_.get(), 0, steps.data(), steps.size() * sizeof(StepRecord));
    const uint32_t operations = prepared->last().operation_first + prepared->last().operation_count;
    last_step_operations_ = operations;
    if (operations > 0)
        wgpuQueueWriteBuffer(queue, operations_buffer_.get(), 0, driver_.staged().data(),
                             operations * sizeof(Operation));
    if (prepared->ring) {
        std::array<VertexRecord, RING_VERTICES> records;
        for (uint32_t i = 0; i < RING_VERTICES; ++i) {
            const RingVertex& v = (*prepared->ring)[i];
            records[i] = {v.x, v.y, v.arc, 0.0f};
        }
        wgpuQueueWriteBuffer(queue, appended_.get(), 0, records.data(), sizeof(records));
    }

    // The timer's pair of timestamps spans all the steps: the first pass writes the
    // beginning, the last the end.
    const auto writes = vesmarin::timestamp_writes(timer, "simulate");
    for (size_t k = 0; k < steps.size(); ++k) {
        const StepRecord& step = steps[k];
        wgpuCommandEncoderCopyBufferToBuffer(encoder, steps_.get(), k * sizeof(StepRecord), step_.get(), 0,
                                             sizeof(StepRecord));
        WGPUComputePassDescriptor d = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
        d.label = vesmarin::sv("simulate");
        // A pass between the first and the last names no timestamp writes: it writes
        // neither, and writes without an index make the GPU library abort.
        WGPUPassTimestampWrites span{};
        if (writes && (k == 0 || k + 1 == steps.size())) {
            span = *writes;
            if (k > 0) span.beginningOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
            if (k + 1 < steps.size()) span.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
            d.timestampWrites = &span;
        }
        vesmarin::ComputePass pass{wgpuCommandEncoderBeginComputePass(encoder, &d)};
        // A step of drops alone (the opening pattern's ground, a burst of clicks) runs the
        // pipelines without the tine path.
        const std::span<const Operation> staged(driver_.staged().data() + step.operation_first, step.operation_count);
        const bool drops_only =
            std::all_of(staged.begin(), staged.end(), [](const Operation& op) { return op.head[0] < 0.5f; });
        record_step(pass.get(), step, prepared->bind_group + static_cast<uint32_t>(k), drops_only);
        wgpuComputePassEncoderEnd(pass.get());
    }
    return true;
}

bool Marbling::simulate_now(vesmarin::Gpu& gpu) {
    if (!driver_.has_pending_step()) return false;
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    d.label = vesmarin::sv("simulate");
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &d)};
    encode_step(encoder.get(), gpu.queue.get(), nullptr);
    WGPUCommandBufferDescriptor b = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    b.label = vesmarin::sv("simulate");
    vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &b)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
    return true;
}

void Marbling::clear_tray(WGPUQueue queue) {
    driver_.clear_host();
    const StateRecord empty{};
    wgpuQueueWriteBuffer(queue, state_.get(), 0, &empty, sizeof(empty));
}

bool Marbling::load_tray(WGPUQueue queue, std::span<const ContourRecord> contours,
                         std::span<const VertexRecord> vertices) {
    if (contours.size() > MAXIMUM_CONTOURS || vertices.size() > driver_.vertex_capacity()) return false;
    driver_.clear_host();
    driver_.drop_pending_step();
    uint32_t serial = 0;
    for (const ContourRecord& c : contours) serial = std::max(serial, c.look >> 8u);
    driver_.serials_after(serial);
    // Queue writes must be multiples of four bytes, which whole records are.
    if (!vertices.empty())
        wgpuQueueWriteBuffer(queue, current_vertices(), 0, vertices.data(), vertices.size_bytes());
    if (!contours.empty()) wgpuQueueWriteBuffer(queue, contours_.get(), 0, contours.data(), contours.size_bytes());
    StateRecord state{};
    state.vertex_count = static_cast<uint32_t>(vertices.size());
    state.contour_count = static_cast<uint32_t>(contours.size());
    wgpuQueueWriteBuffer(queue, state_.get(), 0, &state, sizeof state);
    driver_.set_next_contour(static_cast<uint32_t>(contours.size()));
    return true;
}

}  // namespace suvo
