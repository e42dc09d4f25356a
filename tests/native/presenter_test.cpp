// The presenter on the GPU (lavapipe here): when the capped target exists, and what the
// upscale pass puts where.
#include "vesmarin/gpu/presenter.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"

#include "test_gpu.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace vesmarin;

TEST(CappedTarget, exists_exactly_when_the_render_size_differs_from_the_surface) {
    struct Row {
        uint32_t rw, rh, sw, sh;
        bool capped;
    };
    const Row rows[] = {
        {1000, 700, 1000, 700, false},  // render scale = scale factor
        {1440, 900, 2880, 1800, true},  // 2x display rendered at 1x
        {1000, 699, 1000, 700, true},
        {0, 0, 1, 1, false},            // 0 counts as 1
        {0, 5, 1, 6, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(needs_capped_target(r.rw, r.rh, r.sw, r.sh), r.capped) << r.rw << "x" << r.rh << " on " << r.sw << "x" << r.sh;
}

TEST(PresentMode, falls_back_to_fifo_when_the_surface_lacks_the_choice) {
    struct Row {
        PresentChoice choice;
        std::vector<WGPUPresentMode> offered;
        WGPUPresentMode mode;
        bool fell_back;
    };
    const Row rows[] = {
        {PresentChoice::Mailbox, {WGPUPresentMode_Fifo}, WGPUPresentMode_Fifo, true},
        {PresentChoice::Mailbox, {WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}, WGPUPresentMode_Mailbox, false},
        {PresentChoice::Immediate, {WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}, WGPUPresentMode_Fifo, true},
        {PresentChoice::Fifo, {WGPUPresentMode_Fifo}, WGPUPresentMode_Fifo, false},
    };
    for (const Row& r : rows) {
        auto got = resolve_present_mode(r.choice, r.offered);
        EXPECT_EQ(got.mode, r.mode);
        EXPECT_EQ(got.fell_back, r.fell_back);
    }
    EXPECT_EQ(resolve_present_mode(PresentChoice::Mailbox, std::vector<WGPUPresentMode>{WGPUPresentMode_Fifo}).requested,
              "Mailbox");
}

namespace {

class PresenterGpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = &testkit::test_gpu(); }
    static void TearDownTestSuite() { gpu_ = nullptr; }
    Gpu& gpu() { return *gpu_; }

    // Paints a 2 x 2 picture into `view`: red, green / blue, white. With `only_part`, the
    // rest of the view stays transparent black.
    void paint_quadrants(WGPUTextureView view, bool only_part = false) {
        const char* wgsl = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let c = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4f(c * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {
    let right = p.x > 1.0;
    let bottom = p.y > 1.0;
    if (!right && !bottom) { return vec4f(1.0, 0.0, 0.0, 1.0); }
    if (right && !bottom) { return vec4f(0.0, 1.0, 0.0, 1.0); }
    if (!right && bottom) { return vec4f(0.0, 0.0, 1.0, 1.0); }
    return vec4f(1.0, 1.0, 1.0, 1.0);
})";
        ShaderModule module = create_shader(gpu().device.get(), "quadrants", wgsl);
        WGPUColorTargetState color = WGPU_COLOR_TARGET_STATE_INIT;
        color.format = gpu().format;
        WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
        fragment.module = module.get();
        fragment.entryPoint = sv("fs");
        fragment.targetCount = 1;
        fragment.targets = &color;
        WGPURenderPipelineDescriptor rd = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
        rd.vertex.module = module.get();
        rd.vertex.entryPoint = sv("vs");
        rd.fragment = &fragment;
        RenderPipeline pipeline{wgpuDeviceCreateRenderPipeline(gpu().device.get(), &rd)};
        CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu().device.get(), nullptr)};
        RenderPass pass = begin_color_pass(encoder.get(), view, nullptr, WGPUColor{0, 0, 0, 0});
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
        if (only_part) wgpuRenderPassEncoderSetScissorRect(pass.get(), 0, 0, 2, 2);
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
        wgpuRenderPassEncoderEnd(pass.get());
        submit(encoder);
    }

    void submit(CommandEncoder& encoder) { vesmarin::submit(gpu().queue.get(), encoder.get()); }

    // RGBA pixels of an 8-bit four-channel texture of the Gpu's format.
    std::vector<std::array<uint8_t, 4>> read(WGPUTexture texture, uint32_t w, uint32_t h) {
        std::string reason;
        auto bytes = read_texture(gpu(), texture, w, h, &reason);
        if (!bytes) {
            ADD_FAILURE() << "the texture could not be read back: " << reason;
            return std::vector<std::array<uint8_t, 4>>(size_t(w) * h, std::array<uint8_t, 4>{});
        }
        bool bgra = gpu().format == WGPUTextureFormat_BGRA8Unorm;
        std::vector<std::array<uint8_t, 4>> pixels;
        for (size_t i = 0; i + 4 <= bytes->size(); i += 4) {
            const uint8_t* p = bytes->data() + i;
            pixels.push_back({p[bgra ? 2 : 0], p[1], p[bgra ? 0 : 2], p[3]});
        }
        return pixels;
    }

    // The surface pixels after the presenter's upscale pass onto a fresh W x H surface.
    std::vector<std::array<uint8_t, 4>> stretched(Presenter& presenter, uint32_t w, uint32_t h) {
        Texture surface = create_texture(gpu().device.get(), nullptr, w, h, gpu().format,
                                         WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
        TextureView surface_view{wgpuTextureCreateView(surface.get(), nullptr)};
        CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu().device.get(), nullptr)};
        presenter.upscale(encoder.get(), surface_view.get());
        submit(encoder);
        return read(surface.get(), w, h);
    }

    static Gpu* gpu_;
};

Gpu* PresenterGpu::gpu_ = nullptr;

}  // namespace

TEST_F(PresenterGpu, capped_target_follows_render_and_surface_sizes) {
    Presenter presenter(gpu());
    presenter.configure(gpu(), 64, 48, PresentChoice::Fifo, 2);
    presenter.set_render_size(gpu(), 64, 48);
    EXPECT_FALSE(presenter.capped());

    presenter.set_render_size(gpu(), 32, 24);
    ASSERT_TRUE(presenter.capped());
    EXPECT_EQ(presenter.capped_size(), std::make_pair(32u, 24u));
    WGPUTextureView first = presenter.capped_view();
    presenter.set_render_size(gpu(), 32, 24);
    EXPECT_EQ(presenter.capped_view(), first);  // same size: kept, not rebuilt

    presenter.set_render_size(gpu(), 0, 0);
    EXPECT_EQ(presenter.capped_size(), std::make_pair(1u, 1u));

    presenter.set_render_size(gpu(), 32, 24);
    presenter.configure(gpu(), 32, 24, PresentChoice::Fifo, 2);  // the surface shrank to the render size
    EXPECT_FALSE(presenter.capped());
}

TEST_F(PresenterGpu, upscale_stretches_the_capped_target_upright_with_bilinear_filtering) {
    const uint32_t W = 8, H = 8;
    Presenter presenter(gpu());
    presenter.configure(gpu(), W, H, PresentChoice::Fifo, 2);
    presenter.set_render_size(gpu(), 2, 2);
    ASSERT_TRUE(presenter.capped());
    paint_quadrants(presenter.capped_view());
    auto px = stretched(presenter, W, H);
    auto at = [&](uint32_t x, uint32_t y) { return px[y * W + x]; };

    // Corners keep their own colour: top-left of the picture on top-left of the surface.
    EXPECT_EQ(at(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(W - 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(0, H - 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(W - 1, H - 1), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // Between red and green the colours blend (pixel 3's centre is 3/8 of the way from
    // the red texel's centre to the green one's).
    auto mid = at(3, 0);
    EXPECT_NEAR(mid[0], 255 * 0.625, 3);
    EXPECT_NEAR(mid[1], 255 * 0.375, 3);
    EXPECT_EQ(mid[2], 0);
}

TEST_F(PresenterGpu, no_capped_target_means_no_upscale_pass) {
    const uint32_t W = 4, H = 4;
    Presenter presenter(gpu());
    presenter.configure(gpu(), W, H, PresentChoice::Fifo, 2);
    presenter.set_render_size(gpu(), W, H);
    Texture surface = create_texture(gpu().device.get(), nullptr, W, H, gpu().format,
                                     WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    TextureView view{wgpuTextureCreateView(surface.get(), nullptr)};
    paint_quadrants(view.get());
    CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu().device.get(), nullptr)};
    presenter.upscale(encoder.get(), view.get());  // would clear to black if it ran
    submit(encoder);
    auto px = read(surface.get(), W, H);
    EXPECT_EQ(px[0], (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

// A moving picture drawn at part of the render size: the frame renders into a target of
// the render size, kept from one such frame to the next, and only its part is stretched
// over the surface, without the texels beyond the part bleeding in at its edges.
TEST_F(PresenterGpu, a_picture_drawn_at_a_part_is_stretched_over_the_surface) {
    const uint32_t W = 8, H = 8;
    Presenter presenter(gpu());
    presenter.configure(gpu(), W, H, PresentChoice::Fifo, 2);
    presenter.set_render_size(gpu(), W, H);
    ASSERT_FALSE(presenter.capped());
    EXPECT_EQ(presenter.capped_view(), nullptr);

    ASSERT_TRUE(presenter.set_picture_part(gpu(), std::make_pair(2u, 2u)));
    EXPECT_FALSE(presenter.capped());
    WGPUTextureView part_target = presenter.capped_view();
    ASSERT_NE(part_target, nullptr);
    paint_quadrants(part_target, true);
    auto px = stretched(presenter, W, H);
    auto at = [&](uint32_t x, uint32_t y) { return px[y * W + x]; };
    EXPECT_EQ(at(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(W - 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(0, H - 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(W - 1, H - 1), (std::array<uint8_t, 4>{255, 255, 255, 255})) << "black beyond the part bled in";

    // The whole size again goes straight to the surface; the target is kept for the next
    // moving frame, not made again.
    EXPECT_TRUE(presenter.set_picture_part(gpu(), std::nullopt));
    EXPECT_FALSE(presenter.picture_part());
    EXPECT_TRUE(presenter.set_picture_part(gpu(), std::make_pair(W, H)));
    EXPECT_FALSE(presenter.picture_part());
    EXPECT_TRUE(presenter.set_picture_part(gpu(), std::make_pair(4u, 4u)));
    EXPECT_EQ(presenter.capped_view(), part_target);
    // A part larger than the render size, or empty, is refused.
    EXPECT_FALSE(presenter.set_picture_part(gpu(), std::make_pair(W + 1, 2u)));
    EXPECT_FALSE(presenter.set_picture_part(gpu(), std::make_pair(0u, 2u)));
}
