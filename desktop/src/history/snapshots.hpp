// Snapshots of the tray for undo and redo: the live part of the contour store copied on
// the GPU, and the history of them that the keys walk.
//
// How to use it, per frame (the app's update):
//   1. Build a TrayHistory once with the engine; the bare tray the app starts from is
//      recorded with `begin_gesture(host, true)` (it costs nothing).
//   2. At the start of every gesture (a press on the tray, emptying a tray that has ink,
//      a pattern about to play), `begin_gesture(host, false)`: the store is copied as it
//      is now, before the gesture's first step is recorded.
//   3. Ctrl+Z and Ctrl+Shift+Z / Ctrl+Y: `request(Undo)` / `request(Redo)`.
//   4. Once a frame, before the frame's step is built: `step(host)`. When it restored a
//      snapshot it returns the host part that goes with it; the app then forgets every
//      gesture in flight, takes that host part and rasterizes again.
//   5. Whenever a step changes the ink or the tray is emptied: `ink_changed()`.
//
// A snapshot is taken in two halves, so that no frame waits for the GPU. At the gesture's
// start the live vertices go into a staging buffer of the store's whole capacity by a copy
// shader sized on the GPU (indirect dispatch from the vertex count in "state"), together
// with the contour table and the counters; the counters are also read back
// asynchronously. A frame or two later, when they have arrived, the exact live part is
// copied out of the staging buffer into a buffer of its own size, and the staging buffer
// is free again. An undo or a redo waits (a frame or two) until no copy is outstanding.
//
// What it does NOT do: it never reads vertices back to the host, never rasterizes, and
// keeps nothing of the palette, the theme or the pattern: those stay as they are.
#pragma once

#include "history/history.hpp"
#include "simulation/marbling.hpp"

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace suvo {

// What the host keeps of a tray beside the GPU store: restored with it.
struct TrayHost {
    uint32_t next_contour = 0;    // contour slots handed out (the driver's counter)
    uint32_t colour_counter = 0;  // the next pointer drop's ink
    bool operator==(const TrayHost&) const = default;
};

struct SnapshotStaging;

// One state of the tray: the live store on the GPU (the 48 bytes of "state", the contour
// slots in use, the vertices in use, one after the other in one buffer) and its host part.
class TraySnapshot {
public:
    // The bare tray: restored by zeroing the counters, holding no GPU memory.
    static std::shared_ptr<TraySnapshot> bare(const TrayHost& host);

    uint64_t bytes() const { return data_bytes_; }
    bool failed() const { return failed_; }
    // The live part has been copied into its own buffer (or it is the bare tray).
    bool ready() const { return !failed_ && !staging_; }
    const TrayHost& host() const { return host_; }
    uint32_t vertex_count() const { return vertex_count_; }
    uint32_t contour_count() const { return contour_count_; }
    // The buffer holding state, contours and vertices (null for the bare tray).
    WGPUBuffer data() const { return data_.get(); }

private:
    friend class SnapshotStore;
    TrayHost host_;
    vesmarin::Buffer data_;
    uint64_t data_bytes_ = 0;
    uint32_t vertex_count_ = 0, contour_count_ = 0;
    std::shared_ptr<SnapshotStaging> staging_;  // while the counts are on their way
    bool failed_ = false;
};

// The GPU half: copies the live store into snapshots and back.
class SnapshotStore {
public:
    // Staging buffers in use at once at most; a gesture that starts while all are busy
    // shares the previous gesture's step back.
    static constexpr size_t STAGING_LIMIT = 3;

    SnapshotStore(vesmarin::Gpu& gpu, const Marbling& engine);

    // Empty when the pipelines were made; otherwise why not, in one line.
    const std::string& error() const { return error_; }

    // Submits the copy of the store as it is now into a free staging buffer. None when
    // every staging buffer is busy; a failed snapshot when the GPU has no room for one.
    std::shared_ptr<TraySnapshot> capture(const TrayHost& host);
    // Told the bytes of a snapshot's buffer before it is made, so room is made for it.
    using MakeRoom = std::function<void(uint64_t bytes)>;
    // Finishes the captures whose counts have arrived (copies each live part out into
    // its own buffer). Returns whether any finished. Never waits.
    bool poll(const MakeRoom& make_room = {});
    // Whether a capture's counts are still on their way.
    bool pending() const { return !pending_.empty(); }
    // Submits the copies that put a ready snapshot back into the store (the current
    // vertex store, "contours" and "state").
    void restore(const TraySnapshot& snapshot);

    // Memory of the staging buffers held now (one is kept once made; more only while busy).
    uint64_t staging_bytes() const;
    // What they will hold once the next capture has taken one (it may make another).
    uint64_t staging_bytes_for_capture() const;
    // Snapshots that failed so far (no room on the GPU, counts that never arrived).
    uint64_t failures() const { return failures_; }

private:
    struct Pending {
        std::shared_ptr<SnapshotStaging> staging;
        std::weak_ptr<TraySnapshot> snapshot;
    };
    // A staging buffer not in use, made if none is; none when all are busy, and none with
    // `no_room` set when the GPU can't hold another.
    std::shared_ptr<SnapshotStaging> free_staging(bool& no_room);
    void finish(Pending& pending, bool arrived, const MakeRoom& make_room);

    vesmarin::Gpu& gpu_;
    const Marbling& engine_;
    std::string error_;
    vesmarin::ShaderModule module_;
    vesmarin::BindGroupLayout size_layout_, copy_layout_;
    vesmarin::PipelineLayout size_pipeline_layout_, copy_pipeline_layout_;
    vesmarin::ComputePipeline size_, copy_;
    vesmarin::Buffer arguments_;
    vesmarin::BindGroup size_group_;
    std::vector<std::shared_ptr<SnapshotStaging>> staging_;
    std::deque<Pending> pending_;
    bool said_no_room_ = false;
    uint64_t failures_ = 0;
};

enum class HistoryAction : uint8_t { Undo, Redo };

// The history rules over GPU snapshots, with the queue of keys not carried out yet.
class TrayHistory {
public:
    // Every press counts, however many arrive in one frame; beyond this many waiting
    // there is nothing left that a press could take back or bring again.
    static constexpr size_t ACTION_QUEUE = HISTORY_LEVEL_LIMIT;

    TrayHistory(vesmarin::Gpu& gpu, const Marbling& engine, uint64_t memory_cap = HISTORY_MEMORY_CAP);

    const std::string& error() const { return store_.error(); }

    // Makes the staging buffer now, so the GPU library's clearing of it at its first use
    // (tens of milliseconds on a software GPU) falls on start-up, not on a first gesture.
    void prepare() { capture({}); }
    // A gesture starts from the tray as it is now; `bare` says the tray holds no ink.
    void begin_gesture(const TrayHost& host, bool bare);
    void request(HistoryAction action);
    // Once a frame: finishes arrived copies and carries out the waiting keys, one after
    // the other, while no copy is outstanding. The host part of the snapshot it restored
    // last, if it did.
    std::optional<TrayHost> step(const TrayHost& now);
    // The store changed: it no longer equals the snapshot last taken or restored.
    void ink_changed() { current_.reset(); }
    // The GPU was lost: no snapshot means anything any more.
    void device_lost();

    // Copies outstanding or keys waiting: frames should keep coming.
    bool busy() const { return store_.pending() || !actions_.empty(); }
    const History<TraySnapshot>& rules() const { return rules_; }
    uint64_t staging_bytes() const { return store_.staging_bytes(); }
    // All the memory the history holds now: the snapshots of both stacks, the staging
    // buffers, and the snapshot the store equals when it is on neither stack (the one an
    // undo or a redo just restored).
    uint64_t memory_bytes() const;
    // "history: 3 back, 1 forward, 12.5 MiB of 512 MiB (staging 64.1 MiB)"
    std::string describe() const;
    // Whether the history changed since the last call (for the --stats line).
    bool take_changed();
    // Whether a snapshot failed since the last call: the step it was for, and every step
    // beyond it, can't be taken (the app says so on screen).
    bool take_failed();

private:
    SnapshotStore store_;
    History<TraySnapshot> rules_;
    std::deque<HistoryAction> actions_;
    // The snapshot the store equals right now, when it equals one (nothing moved since it
    // was taken or restored): a gesture or an undo that starts here shares it.
    std::shared_ptr<TraySnapshot> current_;
    bool changed_ = true;
    uint64_t failures_seen_ = 0;
    // A capture from the store, with the history's bound kept for the staging it takes.
    std::shared_ptr<TraySnapshot> capture(const TrayHost& host);
};

}  // namespace suvo
