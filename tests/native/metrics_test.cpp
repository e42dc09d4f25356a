// Window metrics at fractional and capped scales, and the embedded assets' lookup.
#include "vesmarin/run/app.hpp"
#include "vesmarin/run/assets.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/window/window_gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace vesmarin;

TEST(Metrics, window_sizes_at_fractional_and_capped_scale) {
    // A 1000 x 700 client area at scale factor 1.5, then 3.0, with max_scale 2.
    Metrics a = compute_metrics(1000.0f / 1.5f, 700.0f / 1.5f, 1.5f, 2.0f, std::nullopt);
    EXPECT_NEAR(a.logical_width, 666.67f, 0.01f);
    EXPECT_EQ(a.render_scale, 1.5f);
    EXPECT_EQ(a.render_width, 1000u);
    EXPECT_EQ(a.render_height, 700u);
    Metrics b = compute_metrics(1000.0f / 3.0f, 700.0f / 3.0f, 3.0f, 2.0f, std::nullopt);
    EXPECT_EQ(b.render_scale, 2.0f);
    EXPECT_EQ(b.render_width, 667u);
    EXPECT_EQ(b.render_height, 467u);
    EXPECT_EQ(b.rem, 16.0f);
}

TEST(Metrics, degenerate_sizes_are_clamped_where_pixels_are_computed) {
    struct Case {
        float w, h, scale;
        uint32_t rw, rh;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0, 0, 1, 1, 1},
        {-100, 50, 1, 1, 50},
        {320, 200, -1, 1, 1},
        {nan, 200, 1, 1, 200},
        {inf, 200, 1, 0xffffffffu, 200},
        {320, 200, nan, 640, 400},  // a scale that is not a number falls to the cap
    };
    for (const auto& c : cases) {
        Metrics m = compute_metrics(c.w, c.h, c.scale, 2.0f, std::nullopt);
        EXPECT_EQ(m.render_width, c.rw) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(m.render_height, c.rh) << c.w << "x" << c.h << " at " << c.scale;
    }
    EXPECT_EQ(compute_metrics(320, 200, 3.0f, std::nullopt, std::nullopt).render_scale, 3.0f);
}

TEST(Metrics, rem_follows_its_rule) {
    RemRule rule{800.0f, 120.0f, 60.0f};
    EXPECT_FLOAT_EQ(compute_metrics(1200, 800, 1, 2.0f, rule).rem, 100.0f);
    EXPECT_FLOAT_EQ(compute_metrics(600, 800, 1, 2.0f, rule).rem, 100.0f);
    EXPECT_FLOAT_EQ(compute_metrics(800, 800, 1, 2.0f, rule).rem, 800.0f / 60.0f * 10.0f);
}

TEST(Assets, lookup_is_exact_after_leading_slashes) {
    auto font = find_asset("fonts/Inter.ttf");
    ASSERT_TRUE(font);
    EXPECT_GT(font->size(), 100000u);
    // A TrueType font starts with version 1.0.
    EXPECT_EQ(std::memcmp(font->data(), "\x00\x01\x00\x00", 4), 0);
    EXPECT_EQ(find_asset("/fonts/Inter.ttf")->data(), font->data());
    EXPECT_EQ(find_asset("//fonts/Inter.ttf")->data(), font->data());
    EXPECT_FALSE(find_asset("fonts/inter.ttf"));
    EXPECT_FALSE(find_asset("fonts"));
    EXPECT_FALSE(find_asset("fonts/"));
    EXPECT_FALSE(find_asset(""));
    auto logo = find_asset("images/hollent.svg");
    ASSERT_TRUE(logo);
    std::string svg(logo->begin(), logo->end());
    EXPECT_NE(svg.find("viewBox=\"2.1 1.85 92.6 17.7\""), std::string::npos);
    for (size_t i = 1; i < ASSETS.size(); ++i) EXPECT_LT(ASSETS[i - 1].path, ASSETS[i].path);
}

TEST(AssetsDeathTest, a_missing_asset_stops_with_its_message) {
    EXPECT_EXIT(asset("fonts/Missing.ttf"), testing::ExitedWithCode(1),
                "the asset fonts/Missing.ttf isn't embedded: is it in assets/\\?");
}

TEST(FormatChoice, follows_the_preference_order) {
    using F = WGPUTextureFormat;
    struct Case {
        std::vector<F> offered;
        bool untagged;
        std::optional<F> chosen;
    };
    const Case cases[] = {
        {{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}, true, WGPUTextureFormat_BGRA8Unorm},
        {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm}, true, WGPUTextureFormat_RGBA8Unorm},
        {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA16Float}, true, WGPUTextureFormat_RGBA16Float},
        {{WGPUTextureFormat_RGBA8UnormSrgb}, true, WGPUTextureFormat_RGBA8UnormSrgb},
        {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb}, false, WGPUTextureFormat_BGRA8UnormSrgb},
        {{WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb}, false, WGPUTextureFormat_RGBA8UnormSrgb},
        {{WGPUTextureFormat_RGBA16Float}, false, WGPUTextureFormat_RGBA16Float},
        {{}, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_format(c.offered, c.untagged), c.chosen);
    EXPECT_TRUE(format_is_srgb(*choose_format(cases[3].offered, true)));
    EXPECT_EQ(offscreen_format(true), WGPUTextureFormat_BGRA8Unorm);
}

TEST(PresentMode, falls_back_to_fifo_when_not_offered) {
    std::vector<WGPUPresentMode> fifo_only{WGPUPresentMode_Fifo};
    auto r = resolve_present_mode(PresentChoice::Mailbox, fifo_only);
    EXPECT_EQ(r.mode, WGPUPresentMode_Fifo);
    EXPECT_TRUE(r.fell_back);
    EXPECT_EQ(r.requested, "Mailbox");
    std::vector<WGPUPresentMode> both{WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox};
    EXPECT_EQ(resolve_present_mode(PresentChoice::Mailbox, both).mode, WGPUPresentMode_Mailbox);
    EXPECT_FALSE(resolve_present_mode(PresentChoice::Fifo, fifo_only).fell_back);
    std::vector<WGPUCompositeAlphaMode> alpha{WGPUCompositeAlphaMode_Premultiplied, WGPUCompositeAlphaMode_Opaque};
    EXPECT_EQ(choose_alpha_mode(alpha), WGPUCompositeAlphaMode_Opaque);
    EXPECT_EQ(choose_alpha_mode(std::vector<WGPUCompositeAlphaMode>{WGPUCompositeAlphaMode_Inherit}), WGPUCompositeAlphaMode_Inherit);
    EXPECT_EQ(choose_alpha_mode({}), WGPUCompositeAlphaMode_Auto);
}

namespace {

// lavapipe's and WebGPU's default buffer limits: 128 MiB per storage binding.
WGPULimits device_limits(uint32_t side = 16384, uint64_t binding = 128ull << 20, uint64_t buffer = 256ull << 20) {
    WGPULimits limits = WGPU_LIMITS_INIT;
    limits.maxTextureDimension2D = side;
    limits.maxStorageBufferBindingSize = binding;
    limits.maxBufferSize = buffer;
    return limits;
}

}  // namespace

TEST(Metrics, render_size_fits_every_per_pixel_buffer) {
    struct Case {
        uint32_t w, h;
        WGPULimits limits;
        uint32_t pixel_bytes;
        bool fits;
    };
    const Case cases[] = {
        {2880, 1800, device_limits(), 24, true},
        {3000, 2000, device_limits(), 24, false},         // 144 MB of cells > 128 MiB binding
        {7680, 4320, device_limits(), 0, true},           // no per-pixel buffer: only the side
        {16385, 10, device_limits(), 0, false},           // one pixel past the widest texture
        {2000, 2000, device_limits(16384, 1ull << 30, 64ull << 20), 24, false},  // the buffer limit binds
        {1, 1, device_limits(16384, 16, 16), 24, false},  // nothing fits
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_size_fits(c.w, c.h, c.limits, c.pixel_bytes), c.fits) << c.w << "x" << c.h;
}

TEST(Metrics, fit_lowers_the_render_scale_of_a_4k_screen_until_its_buffers_fit) {
    const WGPULimits limits = device_limits();
    // 3840 x 2160 device pixels at scale factor 2 (logical 1920 x 1080) and at 1.
    for (float scale : {2.0f, 1.0f}) {
        Metrics full = compute_metrics(3840.0f / scale, 2160.0f / scale, scale, 2.0f, std::nullopt);
        ASSERT_FALSE(render_size_fits(full.render_width, full.render_height, limits, 24));
        Metrics fitted = fit_metrics(full, limits, 24);
        EXPECT_TRUE(render_size_fits(fitted.render_width, fitted.render_height, limits, 24));
        EXPECT_EQ(fitted.logical_width, full.logical_width);
        EXPECT_EQ(fitted.logical_height, full.logical_height);
        EXPECT_LT(fitted.render_scale, full.render_scale);
        // As large as the limits allow, within a few pixels' worth of rounding.
        double pixels = double(fitted.render_width) * fitted.render_height;
        EXPECT_GT(pixels, 0.99 * double(128ull << 20) / 24) << fitted.render_width << "x" << fitted.render_height;
        // The aspect ratio stays, so the upscale pass stretches it evenly.
        EXPECT_NEAR(double(fitted.render_width) / fitted.render_height, 3840.0 / 2160.0, 0.002);
    }
    // A size that fits is left alone, field for field.
    Metrics small = compute_metrics(1440, 900, 2.0f, 2.0f, std::nullopt);
    EXPECT_EQ(fit_metrics(small, limits, 24), small);
    // A side past the texture limit is narrowed even when the buffers would fit.
    Metrics wide = fit_metrics(compute_metrics(20000, 100, 1.0f, 2.0f, std::nullopt), limits, 0);
    EXPECT_LE(wide.render_width, 16384u);
    // Nothing fits: the scale bottoms out at one pixel a side rather than looping or going
    // negative; the app then reports that its buffers could not be made.
    Metrics none = fit_metrics(small, device_limits(16384, 16, 16), 24);
    EXPECT_EQ(none.render_width, 1u);
    EXPECT_EQ(none.render_height, 1u);
}

// A window's metrics come from its client size and scale factor, capped by max_scale,
// and shrink to the device's limits: the same numbers a window gets on screen.
TEST(Metrics, a_windows_metrics_follow_its_client_area_scale_and_device) {
    AppConfig config;
    config.max_scale = 2.0f;
    config.pixel_bytes = 24;
    WindowState window;
    window.width = 1000;
    window.height = 700;
    window.scale_factor = 1.5f;
    Metrics a = window_metrics(window, config, device_limits());
    EXPECT_NEAR(a.logical_width, 666.67f, 0.01f);
    EXPECT_NEAR(a.logical_height, 466.67f, 0.01f);
    EXPECT_EQ(a.render_scale, 1.5f);
    EXPECT_EQ(std::make_pair(a.render_width, a.render_height), std::make_pair(1000u, 700u));
    window.scale_factor = 3.0f;
    Metrics b = window_metrics(window, config, device_limits());
    EXPECT_NEAR(b.logical_width, 333.33f, 0.01f);
    EXPECT_EQ(b.render_scale, 2.0f);
    EXPECT_EQ(std::make_pair(b.render_width, b.render_height), std::make_pair(667u, 467u));
    // A 4K client area at scale 2 is more than 24-byte pixels can bind: rendered smaller.
    window.width = 3840;
    window.height = 2160;
    window.scale_factor = 2.0f;
    Metrics c = window_metrics(window, config, device_limits());
    EXPECT_EQ(c.logical_width, 1920.0f);
    EXPECT_LT(c.render_scale, 2.0f);
    EXPECT_TRUE(render_size_fits(c.render_width, c.render_height, device_limits(), 24));
}

// The device's features: all required ones or a failure naming the missing ones, the
// optional ones that are offered, and timestamps whenever offered; each once.
TEST(Features, required_must_be_offered_optional_and_timestamps_when_offered) {
    const WGPUFeatureName float32 = WGPUFeatureName_Float32Filterable, depth = WGPUFeatureName_DepthClipControl,
                          timestamps = WGPUFeatureName_TimestampQuery;
    struct Case {
        const char* name;
        std::vector<WGPUFeatureName> required, optional;
        std::set<WGPUFeatureName> offered;
        std::vector<WGPUFeatureName> features;
        std::vector<uint32_t> missing;
    };
    const Case cases[] = {
        {"nothing asked, timestamps offered", {}, {}, {timestamps}, {timestamps}, {}},
        {"nothing asked or offered", {}, {}, {}, {}, {}},
        {"required and offered", {float32}, {}, {float32, timestamps}, {float32, timestamps}, {}},
        {"required but missing", {float32, depth}, {}, {depth, timestamps}, {depth}, {uint32_t(float32)}},
        {"optional only when offered", {}, {float32, depth}, {depth}, {depth}, {}},
        {"asked twice, given once", {timestamps}, {timestamps}, {timestamps}, {timestamps}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config;
        config.required_features.webgpu = c.required;
        config.optional_features.webgpu = c.optional;
        FeaturePlan plan = plan_features(config, [&](WGPUFeatureName f) { return c.offered.count(f) > 0; });
        std::vector<WGPUFeatureName> expected = c.features;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(plan.features, expected);
        EXPECT_EQ(plan.missing, c.missing);
    }
}
