// Frames and apps that meet the device's limits, on the GPU (lavapipe): a full-screen
// window on a 4K display renders at a capped size instead of aborting inside the GPU
// library, and an app whose GPU objects cannot be made ends the run with one line before
// anything is submitted.
#include "app/suvo.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/gpu/presenter.hpp"
#include "vesmarin/run/runtime.hpp"
#include "vesmarin/window/window.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "x_display.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace vesmarin;
using namespace std::chrono_literals;

namespace {

const auto* display_env = ::testing::AddGlobalTestEnvironment(new testkit::VirtualDisplay("3840x2160x24"));

std::filesystem::path scratch(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("device-limits-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The adapter's own limits with the storage bindings cut to 16 MiB: the simulation's
// vertex stores (64 MiB each) cannot be bound.
AppConfig config_with_small_bindings(const Args& args) {
    AppConfig config = suvo::app_config(args);
    auto probe = create_gpu(nullptr, config);
    EXPECT_TRUE(probe.gpu) << probe.error;
    if (!probe.gpu) return config;
    WGPULimits limits = probe.gpu->limits;
    limits.maxStorageBufferBindingSize = 16ull << 20;
    config.limits = limits;
    return config;
}

// A window as large as a 4K display, as full screen makes it under a window manager (with
// none, as here, full screen would leave the window as it was).
TEST(DeviceLimits, a_window_the_size_of_a_4k_display_renders_capped_and_upscaled) {
    Args args{"suvo", "--pattern", "stone"};
    AppConfig config = suvo::app_config(args);
    config.window_width = 3840.0f;
    config.window_height = 2160.0f;
    WindowRunner runner(config, suvo::make_app, read_options(args), args);
    ASSERT_FALSE(runner.start().has_value());
    // Until the window has its full size and one frame went to the GPU.
    auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until &&
           !(runner.window().width == 3840 && runner.runtime().last_submission() > 0))
        ASSERT_TRUE(runner.step(50ms));
    ASSERT_EQ(runner.window().width, 3840u);
    ASSERT_EQ(runner.window().height, 2160u);
    ASSERT_GT(runner.runtime().last_submission(), 0u) << "no frame was drawn";

    const Metrics& m = runner.runtime().metrics();
    const WGPULimits& limits = runner.runtime().gpu().limits;
    EXPECT_TRUE(render_size_fits(m.render_width, m.render_height, limits, config.pixel_bytes))
        << m.render_width << "x" << m.render_height;
    EXPECT_LT(m.render_width, 3840u);
    EXPECT_EQ(m.logical_width, 3840.0f);
    // The smaller frame reaches the screen through the capped target and its upscale.
    ASSERT_NE(runner.presenter(), nullptr);
    EXPECT_TRUE(runner.presenter()->capped());
    EXPECT_EQ(runner.presenter()->capped_size(), std::make_pair(m.render_width, m.render_height));
    // A few more frames at that size: each one submits without a GPU fault.
    WGPUSubmissionIndex first = runner.runtime().last_submission();
    until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && runner.runtime().last_submission() < first + 2)
        ASSERT_TRUE(runner.step(50ms));
    EXPECT_GE(runner.runtime().last_submission(), first + 2);
    EXPECT_EQ(runner.status(), 0);
}

// A capture past the device's buffers but within 16384 pixels a side runs its frames
// smaller and is drawn whole in tiles; past that side, and for a bench (whose frames are
// what it measures), it is refused with one line and no picture.
TEST(DeviceLimits, offscreen_frame_past_the_buffer_limits_is_tiled_or_refused_with_one_line) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* line;
    };
    const Case cases[] = {
        // Scale 2 makes it 3000 x 2000: 144 MB of "cells", past the 128 MiB storage binding.
        {"tiled", {"--capture", "x.png", "--size", "1500x1000", "--pattern", "stone", "--at", "0"}, 0,
         "[vesmarin-native] a 3000x2000 frame is larger than this GPU can render at once: the run draws "},
        {"past_the_largest_side", {"--capture", "x.png", "--size", "17000x100", "--scale", "1", "--pattern", "stone",
                                   "--at", "0"}, 1,
         "[vesmarin-native] a 17000x100 frame is larger than this GPU can render"},
        {"bench", {"--bench", "1", "--warmup", "0", "--size", "1500x1000", "--pattern", "stone"}, 1,
         "[vesmarin-native] a 3000x2000 frame is larger than this GPU can render"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = scratch(std::string("offscreen-") + c.name);
        auto r = testkit::run_suvo(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("GPU error"), std::string::npos) << r.err;
        auto picture = vesmarin::read_image((dir / "x.png").string());
        if (c.status != 0) {
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture) << r.err;
        EXPECT_EQ(picture->width, 3000u);
        EXPECT_EQ(picture->height, 2000u);
    }
}

TEST(DeviceLimits, app_whose_buffers_the_device_cannot_bind_stops_before_the_first_submit) {
    struct Case {
        const char* name;
        Args args;
    };
    const Case cases[] = {
        {"capture", {"suvo", "--capture", "unused.png", "--size", "64x48", "--scale", "1", "--pattern", "stone", "--at", "0.1"}},
        {"bench", {"suvo", "--bench", "2", "--warmup", "1", "--size", "64x48", "--scale", "1", "--pattern", "stone"}},
        // Without a named pattern an offscreen run settles the intro at build, which
        // submits steps: that too must not happen with broken objects.
        {"settle", {"suvo", "--capture", "unused.png", "--size", "64x48", "--scale", "1", "--at", "0"}},
        {"window", {"suvo", "--pattern", "stone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int status = run(config_with_small_bindings(c.args), suvo::make_app, c.args);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << err;
        const std::string line = "[vesmarin-native] the app can't run on this GPU: the simulation could not be built: ";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        // The reason names the call and its limit, on the same line.
        std::string reason = err.substr(err.find(line));
        reason = reason.substr(0, reason.find('\n'));
        EXPECT_NE(reason.find("binding"), std::string::npos) << reason;
    }
    EXPECT_FALSE(std::filesystem::exists("unused.png"));
}

}  // namespace

namespace {

// A GPU error nobody catches is still reported, on one line with its reason, so it stays
// readable among the program's other lines.
TEST(DeviceLimits, an_uncaught_gpu_error_is_one_line_with_its_reason) {
    auto made = create_gpu(nullptr, AppConfig{});
    ASSERT_TRUE(made.gpu) << made.error;
    testing::internal::CaptureStderr();
    {
        Buffer too_big = create_buffer(made.gpu->device.get(), "too big", made.gpu->limits.maxBufferSize + 4,
                                       WGPUBufferUsage_Storage);
        wgpuDevicePoll(made.gpu->device.get(), true, nullptr);
    }
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(err.rfind("[vesmarin-native] GPU error: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("too big"), std::string::npos) << err;
}

}  // namespace
