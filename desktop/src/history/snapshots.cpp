// Tray snapshots on the GPU and the undo history over them: the two-half copy that never
// makes a frame wait, and the walk back and forth the keys ask for.
#include "history/snapshots.hpp"

#include "gpu/shaders.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace suvo {

namespace {

using S = binding::Snapshot;
using vesmarin::bind_buffer;
using vesmarin::buffer_entry;

constexpr WGPUShaderStage COMPUTE = WGPUShaderStage_Compute;
constexpr uint64_t STATE_BYTES = sizeof(StateRecord);
constexpr uint64_t CONTOUR_TABLE_BYTES = uint64_t{MAXIMUM_CONTOURS} * sizeof(ContourRecord);
constexpr uint64_t STAGING_VERTEX_BYTES = uint64_t{VERTEX_CAPACITY} * sizeof(VertexRecord);
// Bytes of the counters read back: vertexCount and contourCount.
constexpr uint64_t COUNT_BYTES = 8;

constexpr const char* NO_ROOM_FOR_HISTORY = "the GPU has no room for the undo history: ";

double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / double(1 << 20); }

}  // namespace

// A staging area of the store's whole capacity, so a copy sized on the GPU always fits.
struct SnapshotStaging {
    vesmarin::Buffer vertices, contours, state, readback;
    vesmarin::BindGroup copy[2];  // one per vertex store (ping)
    std::shared_ptr<vesmarin::MapAnswer> answer;
    bool busy = false;
    uint64_t bytes() const { return STAGING_VERTEX_BYTES + CONTOUR_TABLE_BYTES + STATE_BYTES + COUNT_BYTES; }
};

std::shared_ptr<TraySnapshot> TraySnapshot::bare(const TrayHost& host) {
    auto s = std::make_shared<TraySnapshot>();
    s->host_ = host;
    return s;
}

// --- the GPU half ------------------------------------------------------------------

SnapshotStore::SnapshotStore(vesmarin::Gpu& gpu, const Marbling& engine) : gpu_(gpu), engine_(engine) {
    WGPUDevice device = gpu.device.get();
    vesmarin::ErrorScope scope(gpu);
    module_ = vesmarin::create_shader(device, "snapshot", shader_text(Shader::Snapshot));
    // `copySize` writes "arguments" through a layout of its own, so the dispatch that
    // reads its size from that buffer does not have it bound writable.
    const WGPUBindGroupLayoutEntry size_entries[] = {
        buffer_entry(S::COUNTS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::ARGUMENTS, COMPUTE, WGPUBufferBindingType_Storage),
    };
    size_layout_ = vesmarin::make_layout(device, "snapshot-size", size_entries);
    size_pipeline_layout_ = vesmarin::make_pipeline_layout(device, "snapshot-size", size_layout_.get());
    size_ = vesmarin::make_compute(device, size_pipeline_layout_.get(), module_.get(), "copySize");
    const WGPUBindGroupLayoutEntry copy_entries[] = {
        buffer_entry(S::COUNTS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::SOURCE, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::COPIED, COMPUTE, WGPUBufferBindingType_Storage),
    };
    copy_layout_ = vesmarin::make_layout(device, "snapshot", copy_entries);
    copy_pipeline_layout_ = vesmarin::make_pipeline_layout(device, "snapshot", copy_layout_.get());
    copy_ = vesmarin::make_compute(device, copy_pipeline_layout_.get(), module_.get(), "copyVertices");
    arguments_ = vesmarin::create_buffer(device, "snapshot-arguments", 16,
                                         WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect);
    const WGPUBindGroupEntry entries[] = {bind_buffer(S::COUNTS, engine.state()),
                                          bind_buffer(S::ARGUMENTS, arguments_.get())};
    size_group_ = vesmarin::make_bind_group(device, "snapshot-size", size_layout_.get(), entries);
    error_ = scope.close().describe(NO_ROOM_FOR_HISTORY, "the undo history could not be built: ");
}

uint64_t SnapshotStore::staging_bytes() const {
    uint64_t sum = 0;
    for (const auto& s : staging_) sum += s->bytes();
    return sum;
}

uint64_t SnapshotStore::staging_bytes_for_capture() const {
    for (const auto& s : staging_)
        if (!s->busy) return staging_bytes();
    if (staging_.size() >= STAGING_LIMIT) return staging_bytes();
    return staging_bytes() + SnapshotStaging{}.bytes();
}

std::shared_ptr<SnapshotStaging> SnapshotStore::free_staging(bool& no_room) {
    no_room = false;
    for (const auto& s : staging_)
        if (!s->busy) return s;
    if (staging_.size() >= STAGING_LIMIT) return nullptr;

    WGPUDevice device = gpu_.device.get();
    // The device would abort on a buffer past its limits instead of reporting it.
    if (STAGING_VERTEX_BYTES > gpu_.limits.maxBufferSize || STAGING_VERTEX_BYTES > gpu_.limits.maxStorageBufferBindingSize) {
        if (!said_no_room_)
            std::fprintf(stderr, "%sthe store's copy exceeds the largest buffer\n", NO_ROOM_FOR_HISTORY);
        said_no_room_ = true;
        no_room = true;
        return nullptr;
    }
    auto s = std::make_shared<SnapshotStaging>();
    vesmarin::ErrorScope scope(gpu_);
    constexpr WGPUBufferUsage STORAGE = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    s->vertices = vesmarin::create_buffer(device, "snapshot-vertices", STAGING_VERTEX_BYTES, STORAGE);
    s->contours = vesmarin::create_buffer(device, "snapshot-contours", CONTOUR_TABLE_BYTES, STORAGE);
    s->state = vesmarin::create_buffer(device, "snapshot-state", STATE_BYTES, STORAGE);
    s->readback = vesmarin::create_buffer(device, "snapshot-counts", COUNT_BYTES,
                                          WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    for (uint32_t ping = 0; ping < 2; ++ping) {
        const WGPUBindGroupEntry entries[] = {bind_buffer(S::COUNTS, engine_.state()),
                                              bind_buffer(S::SOURCE, engine_.vertices(ping)),
                                              bind_buffer(S::COPIED, s->vertices.get())};
        s->copy[ping] = vesmarin::make_bind_group(device, "snapshot", copy_layout_.get(), entries);
    }
    const std::string problem = scope.close().describe(NO_ROOM_FOR_HISTORY, "a snapshot could not be made: ");
    if (!problem.empty()) {
        if (!said_no_room_) std::fprintf(stderr, "%s\n", problem.c_str());
        said_no_room_ = true;
        no_room = true;
        return nullptr;
    }
    staging_.push_back(s);
    return s;
}

std::shared_ptr<TraySnapshot> SnapshotStore::capture(const TrayHost& host) {
    const auto failed = [&] {
        auto snapshot = TraySnapshot::bare(host);
        snapshot->failed_ = true;
        failures_ += 1;
        return snapshot;
    };
    if (!error_.empty()) return failed();
    bool no_room = false;
    std::shared_ptr<SnapshotStaging> staging = free_staging(no_room);
    if (no_room) return failed();
    if (!staging) return nullptr;

    WGPUDevice device = gpu_.device.get();
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    d.label = vesmarin::sv("snapshot");
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &d)};
    {
        WGPUComputePassDescriptor p = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
        p.label = vesmarin::sv("snapshot");
        vesmarin::ComputePass pass{wgpuCommandEncoderBeginComputePass(encoder.get(), &p)};
        wgpuComputePassEncoderSetPipeline(pass.get(), size_.get());
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, size_group_.get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
        wgpuComputePassEncoderSetPipeline(pass.get(), copy_.get());
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, staging->copy[engine_.driver().ping() & 1].get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), arguments_.get(), 0);
        wgpuComputePassEncoderEnd(pass.get());
    }
    // The table is small enough to take whole; only its slots in use are kept.
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), engine_.contours(), 0, staging->contours.get(), 0,
                                         CONTOUR_TABLE_BYTES);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), engine_.state(), 0, staging->state.get(), 0, STATE_BYTES);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), engine_.state(), 0, staging->readback.get(), 0, COUNT_BYTES);
    vesmarin::submit(gpu_.queue.get(), encoder.get());

    staging->busy = true;
    staging->answer = vesmarin::map_for_reading(staging->readback.get(), COUNT_BYTES);

    auto snapshot = std::make_shared<TraySnapshot>();
    snapshot->host_ = host;
    snapshot->staging_ = staging;
    pending_.push_back({staging, snapshot});
    return snapshot;
}

void SnapshotStore::finish(Pending& pending, bool arrived, const MakeRoom& make_room) {
    SnapshotStaging& staging = *pending.staging;
    uint32_t counts[2] = {0, 0};
    if (arrived) {
        const void* mapped = wgpuBufferGetConstMappedRange(staging.readback.get(), 0, COUNT_BYTES);
        if (mapped) std::memcpy(counts, mapped, sizeof(counts));
        else arrived = false;
        wgpuBufferUnmap(staging.readback.get());
    }
    std::shared_ptr<TraySnapshot> snapshot = pending.snapshot.lock();
    if (snapshot) {
        snapshot->staging_.reset();
        if (!arrived) {
            snapshot->failed_ = true;
            failures_ += 1;
        } else {
            const uint32_t vertices = std::min(counts[0], VERTEX_CAPACITY);
            const uint32_t contours = std::min(counts[1], MAXIMUM_CONTOURS);
            const uint64_t contour_bytes = uint64_t{contours} * sizeof(ContourRecord);
            const uint64_t vertex_bytes = uint64_t{vertices} * sizeof(VertexRecord);
            const uint64_t total = STATE_BYTES + contour_bytes + vertex_bytes;
            vesmarin::Buffer data;
            std::string problem;
            if (total > gpu_.limits.maxBufferSize) {
                problem = std::string(NO_ROOM_FOR_HISTORY) + "a snapshot exceeds the largest buffer";
            } else {
                // The history lets older steps go first, so the new buffer fits its bound.
                if (make_room) make_room(total);
                vesmarin::ErrorScope scope(gpu_);
                data = vesmarin::create_buffer(gpu_.device.get(), "snapshot", total,
                                               WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
                problem = scope.close().describe(NO_ROOM_FOR_HISTORY, "a snapshot could not be made: ");
            }
            if (!problem.empty()) {
                if (!said_no_room_) std::fprintf(stderr, "%s\n", problem.c_str());
                said_no_room_ = true;
                snapshot->failed_ = true;
                failures_ += 1;
            } else {
                WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
                d.label = vesmarin::sv("snapshot");
                vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu_.device.get(), &d)};
                WGPUCommandEncoder e = encoder.get();
                wgpuCommandEncoderCopyBufferToBuffer(e, staging.state.get(), 0, data.get(), 0, STATE_BYTES);
                if (contour_bytes > 0)
                    wgpuCommandEncoderCopyBufferToBuffer(e, staging.contours.get(), 0, data.get(), STATE_BYTES,
                                                         contour_bytes);
                if (vertex_bytes > 0)
                    wgpuCommandEncoderCopyBufferToBuffer(e, staging.vertices.get(), 0, data.get(),
                                                         STATE_BYTES + contour_bytes, vertex_bytes);
                vesmarin::submit(gpu_.queue.get(), e);
                snapshot->data_ = std::move(data);
                snapshot->data_bytes_ = total;
                snapshot->vertex_count_ = vertices;
                snapshot->contour_count_ = contours;
            }
        }
    }
    // Later captures are submitted after the copy out, so they may reuse the buffers.
    staging.busy = false;
    staging.answer.reset();
}

bool SnapshotStore::poll(const MakeRoom& make_room) {
    if (pending_.empty()) return false;
    // Lets the device hand over finished mappings; it never waits.
    wgpuDevicePoll(gpu_.device.get(), false, nullptr);
    bool finished = false;
    while (!pending_.empty()) {
        Pending& front = pending_.front();
        const vesmarin::MapAnswer& answer = *front.staging->answer;
        if (!answer.answered.load(std::memory_order_acquire)) break;
        finish(front, answer.ready.load(std::memory_order_acquire), make_room);
        pending_.pop_front();
        finished = true;
    }
    // Idle again: one staging buffer stays for the next gesture, the others go.
    if (pending_.empty() && staging_.size() > 1) staging_.resize(1);
    return finished;
}

void SnapshotStore::restore(const TraySnapshot& snapshot) {
    if (!snapshot.ready()) return;
    WGPUQueue queue = gpu_.queue.get();
    if (!snapshot.data()) {
        const StateRecord empty{};
        wgpuQueueWriteBuffer(queue, engine_.state(), 0, &empty, sizeof(empty));
        return;
    }
    const uint64_t contour_bytes = uint64_t{snapshot.contour_count()} * sizeof(ContourRecord);
    const uint64_t vertex_bytes = uint64_t{snapshot.vertex_count()} * sizeof(VertexRecord);
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    d.label = vesmarin::sv("restore");
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu_.device.get(), &d)};
    WGPUCommandEncoder e = encoder.get();
    wgpuCommandEncoderCopyBufferToBuffer(e, snapshot.data(), 0, engine_.state(), 0, STATE_BYTES);
    if (contour_bytes > 0)
        wgpuCommandEncoderCopyBufferToBuffer(e, snapshot.data(), STATE_BYTES, engine_.contours(), 0, contour_bytes);
    if (vertex_bytes > 0)
        wgpuCommandEncoderCopyBufferToBuffer(e, snapshot.data(), STATE_BYTES + contour_bytes,
                                             engine_.current_vertices(), 0, vertex_bytes);
    vesmarin::submit(gpu_.queue.get(), e);
}

// --- the history over them ---------------------------------------------------------

TrayHistory::TrayHistory(vesmarin::Gpu& gpu, const Marbling& engine, uint64_t memory_cap)
    : store_(gpu, engine), rules_(memory_cap) {}

std::shared_ptr<TraySnapshot> TrayHistory::capture(const TrayHost& host) {
    // The staging copies count against the bound: older steps go before one is made.
    rules_.reserve(store_.staging_bytes_for_capture());
    auto snapshot = store_.capture(host);
    rules_.reserve(store_.staging_bytes());
    return snapshot;
}

void TrayHistory::begin_gesture(const TrayHost& host, bool bare) {
    // Nothing moved since the last step back was recorded: it already covers this one.
    if (current_ && rules_.top_undo() && *rules_.top_undo() == current_) return;
    std::shared_ptr<TraySnapshot> before = current_;
    if (!before) before = bare ? TraySnapshot::bare(host) : capture(host);
    // Every staging buffer busy: this gesture shares the step back of the one before.
    if (!before) return;
    rules_.record(before);
    current_ = before->failed() ? nullptr : before;
    changed_ = true;
}

void TrayHistory::request(HistoryAction action) {
    if (actions_.size() < ACTION_QUEUE) actions_.push_back(action);
}

std::optional<TrayHost> TrayHistory::step(const TrayHost& now) {
    const bool finished = store_.poll([&](uint64_t bytes) { rules_.reserve(store_.staging_bytes() + bytes); });
    if (finished) {
        // The copies' sizes are known (or they failed): the bound and the steps hold again.
        rules_.reserve(store_.staging_bytes());
        changed_ = true;
    }
    // Every waiting key is carried out in turn, a step each: only the state the last one
    // reaches is put back into the store. A step back is restored only once every copy
    // has arrived: the one to restore may be among them, and so may the one the store
    // equals.
    std::shared_ptr<TraySnapshot> reached;
    while (!actions_.empty() && !store_.pending()) {
        const HistoryAction action = actions_.front();
        // A gesture that has not moved the ink yet (Ctrl+Z a moment after a press)
        // recorded the state as it still is: taking that step back would restore what is
        // on screen and leave an empty step to redo. It goes, and the undo takes back the
        // gesture before it.
        if (action == HistoryAction::Undo && current_ && rules_.top_undo() && *rules_.top_undo() == current_) {
            rules_.drop_top_undo();
            changed_ = true;
        }
        const bool possible = action == HistoryAction::Undo ? rules_.can_undo() : rules_.can_redo();
        if (!possible) {
            actions_.pop_front();
            continue;
        }
        std::shared_ptr<TraySnapshot> here = current_ ? current_ : capture(now);
        if (!here) break;  // every staging buffer busy: next frame
        actions_.pop_front();
        std::shared_ptr<TraySnapshot> target = action == HistoryAction::Undo ? rules_.undo(here) : rules_.redo(here);
        changed_ = true;
        if (!target || !target->ready()) break;
        current_ = target;
        reached = target;
    }
    if (!reached) return std::nullopt;
    store_.restore(*reached);
    return reached->host();
}

bool TrayHistory::take_failed() {
    const bool failed = store_.failures() != failures_seen_;
    failures_seen_ = store_.failures();
    return failed;
}

void TrayHistory::device_lost() {
    rules_.clear();
    actions_.clear();
    current_.reset();
    changed_ = true;
}

uint64_t TrayHistory::memory_bytes() const {
    uint64_t sum = rules_.bytes() + store_.staging_bytes();
    if (current_ && !rules_.holds(current_)) sum += current_->bytes();
    return sum;
}

std::string TrayHistory::describe() const {
    char line[160];
    std::snprintf(line, sizeof(line), "history: %zu back, %zu forward, %.1f MiB of %.0f MiB (staging %.1f MiB)",
                  rules_.undo_levels(), rules_.redo_levels(), mebibytes(rules_.bytes()), mebibytes(rules_.memory_cap()),
                  mebibytes(store_.staging_bytes()));
    return line;
}

bool TrayHistory::take_changed() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

}  // namespace suvo
