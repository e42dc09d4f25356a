// The pass timer: timestamp queries in a ring of four slots, resolved one frame late,
// copied into readback buffers and mapped without ever waiting for the GPU.
#include "vesmarin/gpu/timer.hpp"

#include "vesmarin/gpu/gpu.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesmarin {

namespace {

// Measures how long GPU passes take without stalling the frame loop. begin_frame picks a free
// slot, timestamp_writes gives each pass a pair of queries in it, and end_frame stores the pass
// count and labels there. resolve then records the copy to the slot's readback buffer, and
// after_submit asks for the mapping once that copy is submitted. A later begin_frame, or flush,
// turns mapped ticks into FrameTimes and frees the slot. The slot flags has_queries, resolved and
// map_requested carry this progress, so the calls must keep that order.
constexpr uint64_t RESOLVE_BYTES = uint64_t{GpuTimer::SLOTS} * GpuTimer::QUERIES_PER_SLOT * 8;
// This is also the stride between slots in the resolve buffer. WebGPU wants resolve offsets in
// multiples of 256, so QUERIES_PER_SLOT must stay a multiple of 32.
constexpr uint64_t SLOT_BYTES = uint64_t{GpuTimer::QUERIES_PER_SLOT} * 8;
// A frame's flush gives up waiting for a mapping after this many blocking polls; each
// one already waits for every submission, so more than one or two means a lost device.
constexpr int FLUSH_POLLS = 64;

// The period is in nanoseconds per tick: 500,000 ticks at a period of 2 make 1 ms.
double ticks_to_ms(uint64_t ticks, double period_ns) { return static_cast<double>(ticks) * period_ns / 1'000'000.0; }

}  // namespace

// Computes time per label, the span from first begin to last end, and the busy time without gaps.
// Ticks 100-200, 150-300 and 400-500 charge 100 to each pass, with a span of 400 and 300 busy.
// Returns nullopt when no pair is usable or no time passed.
std::optional<FrameTimes> frame_times_from_ticks(const std::vector<std::pair<uint64_t, uint64_t>>& ticks,
                                                 const std::vector<std::string>& labels, double period_ns) {
    FrameTimes times;
    std::vector<std::pair<uint64_t, uint64_t>> intervals;
    intervals.reserve(ticks.size());
    uint64_t earliest = UINT64_MAX;
    uint64_t latest = 0;
    for (size_t n = 0; n < ticks.size(); ++n) {
        auto [begin, end] = ticks[n];
        if (begin < 1 || begin > end) continue;  // never written, or written out of order
        // Only the part after every earlier pass counts, so overlapping passes are not
        // charged twice; `latest` is still the running end of the passes before this one.
        uint64_t from = std::max(begin, latest);
        double ms = end > from ? ticks_to_ms(end - from, period_ns) : 0.0;
        const std::string& label = n < labels.size() ? labels[n] : std::string();
        // Passes sharing a label are summed into one entry, which keeps the place of the first. A
        // pass lying wholly inside earlier ones adds 0 but still gets its entry.
        auto entry = std::find_if(times.passes.begin(), times.passes.end(), [&](const auto& p) { return p.first == label; });
        if (entry != times.passes.end()) entry->second += ms;
        else times.passes.emplace_back(label, ms);
        intervals.emplace_back(begin, end);
        earliest = std::min(earliest, begin);
        latest = std::max(latest, end);
    }
    if (intervals.empty() || earliest >= latest) return std::nullopt;
    times.span = ticks_to_ms(latest - earliest, period_ns);

    // Passes may overlap or come out of order, and the merge below compares each with the current
    // run alone, so they must be sorted by begin.
    std::sort(intervals.begin(), intervals.end());
    uint64_t busy = 0;
    auto [run_begin, run_end] = intervals.front();
    for (size_t i = 1; i < intervals.size(); ++i) {
        auto [begin, end] = intervals[i];
        if (begin <= run_end) {
            run_end = std::max(run_end, end);
        } else {
            busy += run_end - run_begin;
            run_begin = begin;
            run_end = end;
        }
    }
    // The loop adds a run when a gap ends it, so the last run is still to be counted.
    busy += run_end - run_begin;
    times.busy = ticks_to_ms(busy, period_ns);
    return times;
}

GpuTimer::GpuTimer(Gpu& gpu) {
    // Timing is optional: returning here leaves the query set and buffers unmade, and the
    // per-frame methods return early through disabled().
    if (!gpu.timestamps) {
        std::fprintf(stderr,
                     "[vesmarin-native] this GPU can't time passes (no TIMESTAMP_QUERY): GPU times are left out\n");
        return;
    }
    device_ = gpu.device.get();
    queue_ = gpu.queue.get();
    WGPUQuerySetDescriptor qd = WGPU_QUERY_SET_DESCRIPTOR_INIT;
    qd.label = sv("vesmarin-timer");
    qd.type = WGPUQueryType_Timestamp;
    qd.count = SLOTS * QUERIES_PER_SLOT;
    query_set_.reset(wgpuDeviceCreateQuerySet(device_, &qd));
    // WebGPU lets a MapRead buffer be combined with CopyDst but not QueryResolve, so ticks are
    // resolved here and then copied to a slot's readback buffer.
    resolve_buffer_ = create_buffer(device_, "vesmarin-timer-resolve", RESOLVE_BYTES,
                                    WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    for (auto& slot : slots_) {
        slot.readback = create_buffer(device_, "vesmarin-timer-readback", SLOT_BYTES,
                                      WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        slot.labels.reserve(MAXIMUM_PASSES);
    }
    labels_.reserve(MAXIMUM_PASSES);
    period_ = static_cast<double>(wgpuQueueGetTimestampPeriod(gpu.queue.get()));
}

GpuTimer::~GpuTimer() = default;

// Appends to results without clearing it, and may add none or several. Slots are visited by index,
// which after a wrap need not be frame order.
void GpuTimer::collect_ready(std::vector<FrameTimes>& results) {
    std::vector<std::pair<uint64_t, uint64_t>> ticks;
    for (auto& slot : slots_) {
        // slot.map is filled by after_submit, so that call has to come between resolve and the
        // next collection. The acquire load comes before any read of the mapped bytes.
        if (!slot.resolved || !slot.map->ready.load(std::memory_order_acquire)) continue;
        size_t bytes = size_t{16} * slot.pass_count;
        auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(slot.readback.get(), 0, bytes));
        if (mapped) {
            ticks.resize(slot.pass_count);
            for (uint32_t n = 0; n < slot.pass_count; ++n) {
                // Pass n has its begin tick at byte 16n and its end tick at 16n + 8.
                std::memcpy(&ticks[n].first, mapped + 16 * n, 8);
                std::memcpy(&ticks[n].second, mapped + 16 * n + 8, 8);
            }
            if (auto times = frame_times_from_ticks(ticks, slot.labels, period_)) results.push_back(std::move(*times));
        }
        // The GPU can't copy into a mapped buffer, so it is unmapped before the cleared flags let
        // begin_frame reuse the slot.
        wgpuBufferUnmap(slot.readback.get());
        slot.resolved = false;
        slot.map_requested = false;
        slot.map->ready.store(false, std::memory_order_relaxed);
        slot.map->answered.store(false, std::memory_order_relaxed);
    }
}

void GpuTimer::begin_frame(std::vector<FrameTimes>& results) {
    if (disabled()) return;
    // A poll that doesn't wait lets finished mappings report back. Collecting before the search
    // means a slot freed now can serve this frame.
    wgpuDevicePoll(device_, false, nullptr);
    collect_ready(results);

    enabled_ = false;
    // The search starts after the current slot and tries that one last: from 2, with four slots,
    // it goes 3, 0, 1, 2. If all are in flight, enabled_ stays false and this frame goes untimed.
    for (uint32_t step = 1; step <= SLOTS; ++step) {
        uint32_t s = (current_ + step) % SLOTS;
        if (!slots_[s].resolved && !slots_[s].has_queries) {
            current_ = s;
            enabled_ = true;
            break;
        }
    }
    count_ = 0;
    labels_.clear();
}

// nullopt means the pass should run without timestamps. Call this between begin_frame and
// end_frame; passes beyond MAXIMUM_PASSES are left out.
std::optional<WGPUPassTimestampWrites> GpuTimer::timestamp_writes(const char* label) {
    if (disabled() || !enabled_ || count_ >= MAXIMUM_PASSES) return std::nullopt;
    uint32_t n = count_++;
    labels_.emplace_back(label ? label : "");
    WGPUPassTimestampWrites writes = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    writes.querySet = query_set_.get();
    // Queries come in pairs after the slot's base: in slot 1, the third pass (n = 2) uses
    // QUERIES_PER_SLOT + 4 and + 5.
    writes.beginningOfPassWriteIndex = current_ * QUERIES_PER_SLOT + 2 * n;
    writes.endOfPassWriteIndex = current_ * QUERIES_PER_SLOT + 2 * n + 1;
    return writes;
}

// The pair returned is meant for resolve, telling it which slot to leave for later. A frame with
// no passes leaves has_queries false, so its slot stays free.
std::pair<bool, uint32_t> GpuTimer::end_frame() {
    if (disabled() || !enabled_) return {false, current_};
    enabled_ = false;
    Slot& slot = slots_[current_];
    slot.pass_count = count_;
    slot.labels = labels_;
    slot.has_queries = count_ > 0;
    return {count_ > 0, current_};
}

// Returns an empty buffer when no slot is waiting; the encoder is made at the first slot that
// needs it. A buffer that is returned must be submitted, because its slots are already marked
// resolved.
CommandBuffer GpuTimer::resolve(WGPUDevice device, bool has_passes, uint32_t slot_index) {
    if (disabled()) return {};
    CommandEncoder encoder;
    for (uint32_t s = 0; s < SLOTS; ++s) {
        Slot& slot = slots_[s];
        // The frame just ended is resolved with the next one, so its own submission
        // carries nothing but its passes.
        if (!slot.has_queries || (has_passes && s == slot_index)) continue;
        if (!encoder) {
            WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
            ed.label = sv("vesmarin-timer-resolve");
            encoder.reset(wgpuDeviceCreateCommandEncoder(device, &ed));
        }
        uint64_t offset = uint64_t{s} * SLOT_BYTES;
        wgpuCommandEncoderResolveQuerySet(encoder.get(), query_set_.get(), s * QUERIES_PER_SLOT, 2 * slot.pass_count,
                                          resolve_buffer_.get(), offset);
        wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), resolve_buffer_.get(), offset, slot.readback.get(), 0,
                                             uint64_t{16} * slot.pass_count);
        slot.resolved = true;
        slot.has_queries = false;
    }
    if (!encoder) return {};
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    cd.label = sv("vesmarin-timer-resolve");
    return CommandBuffer{wgpuCommandEncoderFinish(encoder.get(), &cd)};
}

// Call this after the resolve commands are submitted: a buffer with a mapping pending can't be
// used in a submission. map_requested keeps a slot still waiting from being mapped twice.
void GpuTimer::after_submit() {
    if (disabled()) return;
    for (auto& slot : slots_) {
        if (!slot.resolved || slot.map_requested) continue;
        slot.map_requested = true;
        slot.map = map_for_reading(slot.readback.get(), uint64_t{16} * slot.pass_count);
    }
}

void GpuTimer::flush(std::vector<FrameTimes>& results) {
    if (disabled()) return;
    enabled_ = false;
    // Passing false leaves no slot out, so the frame just ended is resolved too. Its own passes
    // must have been submitted by now.
    if (CommandBuffer pending = resolve(device_, false, current_)) {
        WGPUCommandBuffer raw = pending.get();
        wgpuQueueSubmit(queue_, 1, &raw);
    }
    after_submit();
    auto waiting = [&] {
        return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) {
            // The wait is on answered, not on the ready flag collect_ready tests, so a mapping
            // answered without becoming ready doesn't hold it up.
            return s.map_requested && !s.map->answered.load(std::memory_order_acquire);
        });
    };
    for (int i = 0; i < FLUSH_POLLS && waiting(); ++i) wgpuDevicePoll(device_, true, nullptr);
    collect_ready(results);
}

}  // namespace vesmarin
