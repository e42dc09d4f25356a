// GPU pass timing with timestamp queries, never waiting on the GPU.
//
// How to use it, per frame:
//   1. `begin_frame(results)` at the start of the update: collects finished frames.
//   2. `timestamp_writes(label)` for every pass you begin (or go untimed when none).
//   3. `end_frame()` after the last pass, then `resolve(...)` and submit its command
//      buffer after the frame's own; `after_submit()` right after the submission.
//
// A frame's queries are resolved with the next frame's submission, mapped after it and
// read at the start of a later frame; four slots let the GPU fall about three frames
// behind before frames go untimed.
//
// What it does NOT do: it never blocks (except `flush`); without TIMESTAMP_QUERY it
// does nothing at all.
#pragma once

#include "vesmarin/gpu/wgpu.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesmarin {

struct Gpu;

struct FrameTimes {
    std::vector<std::pair<std::string, double>> passes;  // label, milliseconds
    double busy = 0.0;
    double span = 0.0;
};

// Turns one frame's raw (begin, end) tick pairs into FrameTimes; none when no pass is
// valid (a pass is valid when 1 <= begin <= end) or the valid ones span no time. Pure,
// so the interval arithmetic can be checked without a GPU.
std::optional<FrameTimes> frame_times_from_ticks(const std::vector<std::pair<uint64_t, uint64_t>>& ticks,
                                                 const std::vector<std::string>& labels, double period_ns);

class GpuTimer {
public:
    static constexpr uint32_t SLOTS = 4;
    static constexpr uint32_t QUERIES_PER_SLOT = 256;
    static constexpr uint32_t MAXIMUM_PASSES = 128;

    explicit GpuTimer(Gpu& gpu);
    ~GpuTimer();
    GpuTimer(const GpuTimer&) = delete;
    GpuTimer& operator=(const GpuTimer&) = delete;

    bool disabled() const { return !query_set_; }
    void begin_frame(std::vector<FrameTimes>& results);
    std::optional<WGPUPassTimestampWrites> timestamp_writes(const char* label);
    std::pair<bool, uint32_t> end_frame();
    CommandBuffer resolve(WGPUDevice device, bool has_passes, uint32_t slot);
    void after_submit();
    // Offscreen runs only (the end of the run, and the end of a bench's warm-up): resolves
    // what is still pending, waits for the GPU and its mappings, and collects every
    // remaining frame into `results`. The only call that ever waits.
    void flush(std::vector<FrameTimes>& results);

private:
    struct Slot {
        Buffer readback;
        std::vector<std::string> labels;
        uint32_t pass_count = 0;
        bool has_queries = false;
        bool resolved = false;
        bool map_requested = false;
        std::shared_ptr<MapAnswer> map = std::make_shared<MapAnswer>();  // of the last mapping
    };
    // Reads every resolved slot whose mapping is ready and frees it.
    void collect_ready(std::vector<FrameTimes>& results);

    WGPUDevice device_ = nullptr;
    WGPUQueue queue_ = nullptr;
    QuerySet query_set_;
    Buffer resolve_buffer_;
    std::array<Slot, SLOTS> slots_;
    uint32_t current_ = 0;
    bool enabled_ = false;
    uint32_t count_ = 0;
    std::vector<std::string> labels_;
    double period_ = 1.0;
};

}  // namespace vesmarin
