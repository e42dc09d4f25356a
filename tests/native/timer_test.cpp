// The GPU pass timer: ticks to times, and passes read back in order on the GPU.
#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/timer.hpp"

#include "test_gpu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesmarin;

namespace {

// ---------------------------------------------------------------------------------
// Interval arithmetic, without a GPU. A period of 1,000,000 ns makes one tick 1 ms.

struct TicksCase {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> ticks;
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, double>> passes;
    double busy, span;
};

const TicksCase TICKS_CASES[] = {
    {"overlap_counts_only_the_part_after_earlier_passes",
     {{1, 11}, {6, 21}}, {"a", "b"}, {{"a", 10}, {"b", 10}}, 20, 20},
    {"a_gap_counts_in_span_but_not_in_busy",
     {{1, 11}, {31, 41}}, {"a", "b"}, {{"a", 10}, {"b", 10}}, 20, 40},
    {"a_pass_inside_another_adds_nothing",
     {{1, 100}, {10, 20}}, {"a", "b"}, {{"a", 99}, {"b", 0}}, 99, 99},
    {"zero_begin_is_ignored_with_its_label",
     {{0, 50}, {10, 20}}, {"never", "b"}, {{"b", 10}}, 10, 10},
    {"begin_after_end_is_ignored",
     {{30, 20}, {10, 20}}, {"backwards", "b"}, {{"b", 10}}, 10, 10},
    {"equal_labels_are_summed_in_first_order",
     {{1, 5}, {5, 9}, {10, 14}}, {"raster", "flood", "raster"}, {{"raster", 8}, {"flood", 4}}, 12, 13},
    // Recorded out of order: busy sorts the intervals, so it is still the true union.
    {"busy_is_the_union_whatever_the_order",
     {{50, 60}, {1, 10}}, {"late", "early"}, {{"late", 10}, {"early", 0}}, 19, 59},
};

class FrameTimesFromTicks : public testing::TestWithParam<TicksCase> {};

TEST_P(FrameTimesFromTicks, gives_per_label_times_busy_and_span) {
    const TicksCase& c = GetParam();
    auto times = frame_times_from_ticks(c.ticks, c.labels, 1'000'000.0);
    ASSERT_TRUE(times);
    ASSERT_EQ(times->passes.size(), c.passes.size());
    for (size_t i = 0; i < c.passes.size(); ++i) {
        EXPECT_EQ(times->passes[i].first, c.passes[i].first);
        EXPECT_DOUBLE_EQ(times->passes[i].second, c.passes[i].second) << c.passes[i].first;
    }
    EXPECT_DOUBLE_EQ(times->busy, c.busy);
    EXPECT_DOUBLE_EQ(times->span, c.span);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTimesFromTicks, testing::ValuesIn(TICKS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTimesFromTicks, ticks_scale_by_the_period) {
    // 83.333 ns a tick: 1,200,000 ticks are 100 ms.
    auto times = frame_times_from_ticks({{1'000, 1'201'000}}, {"shade"}, 250.0 / 3.0);
    ASSERT_TRUE(times);
    EXPECT_NEAR(times->passes[0].second, 100.0, 1e-9);
    EXPECT_NEAR(times->busy, 100.0, 1e-9);
}

TEST(FrameTimesFromTicks, a_frame_without_a_valid_timed_interval_gives_nothing) {
    EXPECT_FALSE(frame_times_from_ticks({}, {}, 1.0));
    EXPECT_FALSE(frame_times_from_ticks({{0, 0}, {0, 0}}, {"a", "b"}, 1.0));  // never written
    EXPECT_FALSE(frame_times_from_ticks({{5, 5}}, {"a"}, 1.0));               // no time at all
}

// ---------------------------------------------------------------------------------
// The timer on the GPU.

class GpuTimerTest : public testing::Test {
protected:
    void SetUp() override {
        gpu = &testkit::test_gpu();
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = sv("timer-test-target");
        d.size = {64, 64, 1};
        d.format = WGPUTextureFormat_RGBA8Unorm;
        d.usage = WGPUTextureUsage_RenderAttachment;
        target.reset(wgpuDeviceCreateTexture(gpu->device.get(), &d));
        view.reset(wgpuTextureCreateView(target.get(), nullptr));
    }
    void TearDown() override {
        if (gpu) wait_idle(gpu->device.get());
    }

    void compute_pass(WGPUCommandEncoder encoder, GpuTimer& timer, const char* label) {
        WGPUComputePassDescriptor d = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
        d.label = sv(label);
        auto writes = timer.timestamp_writes(label);
        if (writes) d.timestampWrites = &*writes;
        ComputePass pass{wgpuCommandEncoderBeginComputePass(encoder, &d)};
        wgpuComputePassEncoderEnd(pass.get());
    }
    void render_pass(WGPUCommandEncoder encoder, GpuTimer& timer, const char* label) {
        auto writes = timer.timestamp_writes(label);
        RenderPass pass =
            begin_color_pass(encoder, view.get(), label, WGPUColor{0.2, 0.4, 0.6, 1.0}, writes ? &*writes : nullptr);
        wgpuRenderPassEncoderEnd(pass.get());
    }

    // One frame as the runtime drives it: begin, passes, end, resolve, one submission,
    // after_submit. `map` false leaves the readbacks unrequested.
    void frame(GpuTimer& timer, std::vector<FrameTimes>& results, int compute_passes = 1, bool map = true) {
        timer.begin_frame(results);
        WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu->device.get(), &ed)};
        for (int i = 0; i < compute_passes; ++i) compute_pass(encoder.get(), timer, "simulate");
        render_pass(encoder.get(), timer, "shade");
        auto [has_passes, slot] = timer.end_frame();
        CommandBuffer resolve = timer.resolve(gpu->device.get(), has_passes, slot);
        CommandBuffer main{wgpuCommandEncoderFinish(encoder.get(), nullptr)};
        WGPUCommandBuffer buffers[2] = {main.get(), resolve.get()};
        wgpuQueueSubmit(gpu->queue.get(), resolve ? 2 : 1, buffers);
        if (map) timer.after_submit();
    }

    Gpu* gpu = nullptr;
    Texture target;
    TextureView view;
};

TEST_F(GpuTimerTest, frames_come_back_with_their_passes_in_order) {
    testing::internal::CaptureStderr();
    GpuTimer timer(*gpu);
    std::string said = testing::internal::GetCapturedStderr();
    if (!gpu->timestamps) {
        EXPECT_TRUE(timer.disabled());
        EXPECT_EQ(said, "[vesmarin-native] this GPU can't time passes (no TIMESTAMP_QUERY): GPU times are left out\n");
        GTEST_SKIP() << "the adapter has no TIMESTAMP_QUERY";
    }
    EXPECT_FALSE(timer.disabled());
    EXPECT_EQ(said, "");

    constexpr int FRAMES = 8;
    std::vector<FrameTimes> results;
    int first_arrival = -1;
    for (int i = 0; i < FRAMES; ++i) {
        frame(timer, results);
        if (first_arrival < 0 && !results.empty()) first_arrival = i;
        wait_idle(gpu->device.get());  // the test waits so arrivals are predictable; the timer never does
    }
    // A frame is resolved with the next one, so the first can be read at the third
    // frame's start at the earliest.
    EXPECT_GE(first_arrival, 2);
    EXPECT_GT(results.size(), 0u);
    timer.flush(results);
    ASSERT_EQ(results.size(), static_cast<size_t>(FRAMES));  // every frame, once
    for (const auto& t : results) {
        ASSERT_EQ(t.passes.size(), 2u);
        EXPECT_EQ(t.passes[0].first, "simulate");
        EXPECT_EQ(t.passes[1].first, "shade");
        EXPECT_GT(t.span, 0.0);
        EXPECT_GT(t.busy, 0.0);
        EXPECT_LE(t.busy, t.span + 1e-9);
    }

    // Flushed: the timer starts over cleanly and keeps timing.
    results.clear();
    frame(timer, results);
    timer.flush(results);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(GpuTimerTest, stops_timing_while_every_slot_waits_and_never_blocks) {
    if (!gpu->timestamps) GTEST_SKIP() << "the adapter has no TIMESTAMP_QUERY";
    GpuTimer timer(*gpu);
    std::vector<FrameTimes> results;
    // Without after_submit no slot is ever mapped, as when the GPU falls far behind:
    // three slots end up resolved and one holds queries, so the fifth frame goes untimed.
    for (int i = 0; i < 4; ++i) frame(timer, results, 1, false);
    timer.begin_frame(results);
    EXPECT_FALSE(timer.timestamp_writes("simulate"));
    EXPECT_EQ(timer.end_frame().first, false);
    EXPECT_TRUE(results.empty());
    // Once the mappings are asked for, everything comes back.
    timer.flush(results);
    EXPECT_EQ(results.size(), 4u);
}

TEST_F(GpuTimerTest, a_frame_times_at_most_128_passes) {
    if (!gpu->timestamps) GTEST_SKIP() << "the adapter has no TIMESTAMP_QUERY";
    GpuTimer timer(*gpu);
    std::vector<FrameTimes> results;
    frame(timer, results, 140);  // 140 compute passes and one render pass
    timer.flush(results);
    ASSERT_EQ(results.size(), 1u);
    // Only "simulate" made it: the render pass came after the 128th.
    ASSERT_EQ(results[0].passes.size(), 1u);
    EXPECT_EQ(results[0].passes[0].first, "simulate");
}

TEST_F(GpuTimerTest, dropping_the_timer_with_mappings_pending_is_safe) {
    if (!gpu->timestamps) GTEST_SKIP() << "the adapter has no TIMESTAMP_QUERY";
    {
        // As on a device loss: the timer goes while its mappings are still asked for.
        GpuTimer timer(*gpu);
        std::vector<FrameTimes> results;
        for (int i = 0; i < 3; ++i) frame(timer, results);
    }
    // The callbacks still come (cancelled) and touch only what they own.
    wait_idle(gpu->device.get());
    wgpuInstanceProcessEvents(gpu->instance.get());
}

TEST_F(GpuTimerTest, without_timestamps_it_says_so_once_and_does_nothing) {
    gpu->timestamps = false;  // as on an adapter without TIMESTAMP_QUERY
    testing::internal::CaptureStderr();
    GpuTimer timer(*gpu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vesmarin-native] this GPU can't time passes (no TIMESTAMP_QUERY): GPU times are left out\n");
    EXPECT_TRUE(timer.disabled());

    testing::internal::CaptureStderr();
    std::vector<FrameTimes> results;
    for (int i = 0; i < 3; ++i) {
        timer.begin_frame(results);
        EXPECT_FALSE(timer.timestamp_writes("shade"));
        EXPECT_EQ(timer.end_frame().first, false);
        EXPECT_FALSE(timer.resolve(gpu->device.get(), false, 0));
        timer.after_submit();
    }
    timer.flush(results);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
