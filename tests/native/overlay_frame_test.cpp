// The overlay in the frame loop: a small app (no tray) queues a translucent rectangle and
// a word through the overlay; the runtime's update and render steps run on the GPU into a
// small offscreen target, which is read back. Whether the overlay lands in the app's pass
// or in the runtime's "chrome" pass, and what that pass starts from, shows in the pixels:
// a translucent rectangle drawn twice is darker than one drawn once, and a pass that clears
// loses what the app drew.
#include "overlay_fixture.hpp"

#include "vesmarin/run/assets.hpp"
#include "vesmarin/run/runtime.hpp"
#include "vesmarin/gpu/timer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace testkit;

namespace {

constexpr uint32_t W = 48, H = 24;
constexpr Rect BOX{4, 4, 16, 8};
constexpr Color BOX_COLOR{0.0f, 0.0f, 1.0f, 0.5f};
constexpr std::array<double, 4> APP_CLEAR{1.0, 0.0, 0.0, 1.0};  // the app's own pass: red
constexpr std::array<float, 4> BACKGROUND{236.0f / 255.0f, 227.0f / 255.0f, 207.0f / 255.0f, 1.0f};

struct Plan {
    bool queue = true;          // the app queues the rectangle and the word
    bool asks_target = true;    // the app records a pass of its own on the target
    bool draws_overlay = true;  // ... and draws the overlay at its end
};

class Painter final : public App {
public:
    Painter(AppContext& context, Plan plan) : plan_(plan) {
        if (context.overlay) font_ = context.overlay->add_font(asset("fonts/Inter.ttf"), 400.0f);
    }
    void resize(Gpu&, const Metrics&) override {}
    void update(FrameContext& frame) override {
        if (!plan_.queue || !frame.overlay) return;
        Overlay& overlay = *frame.overlay;
        overlay.rect(BOX, 0.0f, 0.0f, BOX_COLOR);
        LayoutId word = overlay.layout(TextSpec{"Hm"}, TextStyle{font_, 0.0f, 18.0f, 16.0f, false});
        overlay.text(word, 26.0f, 2.0f, Color{0.0f, 0.0f, 0.0f, 1.0f});
    }
    void render(RenderFrame& frame) override {
        if (!plan_.asks_target) {
            // Claims a drawing it had no pass for.
            if (plan_.draws_overlay) frame.overlay_drawn();
            return;
        }
        auto target = frame.target();
        if (!target) return;
        RenderPass pass = begin_color_pass(frame.encoder(), *target, "painter",
                                           WGPUColor{APP_CLEAR[0], APP_CLEAR[1], APP_CLEAR[2], APP_CLEAR[3]});
        if (plan_.draws_overlay && frame.overlay()) {
            frame.overlay()->draw(pass.get());
            frame.overlay_drawn();
        }
        wgpuRenderPassEncoderEnd(pass.get());
    }

private:
    Plan plan_;
    uint32_t font_ = 0;
};

AppConfig painter_config() {
    AppConfig config;
    config.untagged_surface = true;
    config.background = BACKGROUND;
    return config;
}

// The offscreen texture as the frame's target.
class TextureTarget final : public TargetProvider {
public:
    explicit TextureTarget(Target& target) : target_(target) {}
    std::optional<WGPUTextureView> acquire(Gpu&) override { return target_.view.get(); }
    void finish(Gpu&, WGPUCommandEncoder) override {}
    void present(Gpu&) override {}

private:
    Target& target_;
};

// Colours in 0..255, red green blue alpha, whatever the target's byte order.
using Rgba = std::array<double, 4>;

Rgba at(const Image& image, WGPUTextureFormat format, uint32_t x, uint32_t y) {
    auto p = pixel(image, x, y);
    bool bgra = format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
    return bgra ? Rgba{double(p[2]), double(p[1]), double(p[0]), double(p[3])}
                : Rgba{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
}

Rgba scaled(std::array<float, 4> c) { return {c[0] * 255.0, c[1] * 255.0, c[2] * 255.0, c[3] * 255.0}; }

// The box's colour laid `times` times over `under` with premultiplied "over" (the target
// stores display-encoded values as written: no sRGB transfer).
Rgba box_over(Rgba under, int times) {
    const double a = BOX_COLOR.a;
    const double src[3] = {BOX_COLOR.r * a * 255.0, BOX_COLOR.g * a * 255.0, BOX_COLOR.b * a * 255.0};
    for (int t = 0; t < times; ++t) {
        for (int c = 0; c < 3; ++c) under[c] = src[c] + under[c] * (1.0 - a);
        under[3] = a * 255.0 + under[3] * (1.0 - a);
    }
    return under;
}

void expect_near(const Rgba& got, const Rgba& want, const std::string& where) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 2.0) << where << ", channel " << c;
}

// Pixels of the word's box clearly darker than `ground`: the glyphs were drawn.
int dark_pixels(const Image& image, WGPUTextureFormat format, const Rgba& ground) {
    int n = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 26; x < W; ++x) {
            Rgba p = at(image, format, x, y);
            if (p[0] + p[1] + p[2] < ground[0] + ground[1] + ground[2] - 120.0) ++n;
        }
    return n;
}

struct Frame {
    Image image;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    uint64_t chrome_passes = 0;
    bool timed = false;                // the GPU can time passes
    std::vector<std::string> labels;   // the timed passes of the frames, in order
};

// Two frames of the app (the second one with the overlay's upload unchanged), read back.
Frame run_frames(Plan plan) {
    Frame out;
    AppConfig config = painter_config();
    auto made = create_gpu(nullptr, config);
    if (!made.gpu) {
        ADD_FAILURE() << "no GPU: " << made.error;
        return out;
    }
    Options options;
    options.stats = true;  // a pass timer, so the passes' labels can be seen
    Runtime runtime(options, Args{"overlay_frame_test"}, config,
                    [plan](AppContext& context) { return std::make_unique<Painter>(context, plan); });
    runtime.build(std::move(made.gpu), compute_metrics(W, H, 1.0f, std::nullopt, std::nullopt));
    EXPECT_EQ(runtime.failure(), "");
    out.format = runtime.gpu().format;
    Target target(runtime.gpu(), W, H, out.format);
    TextureTarget provider(target);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(runtime.update_step(0.1 * i, i ? 0.1f : 0.0f), Control::Render);
        EXPECT_TRUE(runtime.render_step(provider).has_value());
    }
    out.image = target.read(runtime.gpu());
    out.chrome_passes = runtime.chrome_passes();
    if (GpuTimer* timer = runtime.timer(); timer && !timer->disabled()) {
        out.timed = true;
        std::vector<FrameTimes> results;
        timer->flush(results);
        for (const auto& frame : results)
            for (const auto& [label, ms] : frame.passes) out.labels.push_back(label);
    }
    return out;
}

struct Case {
    const char* name;
    Plan plan;
    bool chrome;        // the runtime records its "chrome" pass
    bool cleared;       // the frame starts from the background, not from the app's red
    int box_layers;     // how often the translucent box covers its pixels
};

const Case CASES[] = {
    // The app draws the overlay at the end of its pass: drawn there once, no pass of the runtime's.
    {"app_draws_the_overlay_in_its_own_pass", {true, true, true}, false, false, 1},
    // The app drew on the target but left the overlay: a "chrome" pass that keeps the app's picture.
    {"app_pass_without_the_overlay_gets_a_loading_chrome_pass", {true, true, false}, true, false, 1},
    // ... and with nothing queued there is nothing to add: no pass.
    {"app_pass_and_nothing_queued_records_no_chrome_pass", {false, true, false}, false, false, 0},
    // The app never asked for the target: the pass always runs and clears to the background.
    {"no_target_asked_the_chrome_pass_clears_to_the_background", {true, false, false}, true, true, 1},
    {"no_target_and_nothing_queued_still_clears", {false, false, false}, true, true, 0},
    // An app that "draws" the overlay without asking for a target has no pass to draw it in:
    // the runtime's pass still clears and draws it.
    {"overlay_marked_drawn_without_a_target_is_drawn_by_the_runtime", {true, false, true}, true, true, 1},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OverlayInTheFrame : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(OverlayInTheFrame, lands_in_one_pass_over_the_right_ground) {
    const Case& c = GetParam();
    Frame f = run_frames(c.plan);
    ASSERT_FALSE(f.image.rgba.empty());
    EXPECT_EQ(f.chrome_passes, c.chrome ? 2u : 0u);
    if (f.timed) {
        int chrome = int(std::count(f.labels.begin(), f.labels.end(), "chrome"));
        EXPECT_EQ(chrome, c.chrome ? 2 : 0);
    }
    const Rgba ground = c.cleared ? scaled(BACKGROUND) : Rgba{255.0, 0.0, 0.0, 255.0};
    expect_near(at(f.image, f.format, 1, 1), ground, "outside the box");
    expect_near(at(f.image, f.format, 1, H - 2), ground, "outside the box, lower left");
    expect_near(at(f.image, f.format, 8, 8), box_over(ground, c.box_layers), "inside the box");
    expect_near(at(f.image, f.format, 19, 11), box_over(ground, c.box_layers), "the box's last pixel");
    expect_near(at(f.image, f.format, 20, 12), ground, "just past the box");
    if (c.plan.queue) EXPECT_GT(dark_pixels(f.image, f.format, ground), 10) << "the word is missing";
    else EXPECT_EQ(dark_pixels(f.image, f.format, ground), 0);
}

INSTANTIATE_TEST_SUITE_P(Plans, OverlayInTheFrame, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The bench report lists the "chrome" pass when the runtime records it, and not when the
// app draws the overlay in its own pass.
TEST(OverlayInTheBench, the_chrome_pass_is_timed_when_it_runs) {
    struct Run {
        Plan plan;
        bool chrome;
    };
    for (const Run& r : {Run{{true, false, false}, true}, Run{{true, true, true}, false}}) {
        AppFactory factory = [plan = r.plan](AppContext& context) { return std::make_unique<Painter>(context, plan); };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = vesmarin::run(painter_config(), factory,
                                   Args{"overlay_frame_test", "--bench", "3", "--warmup", "1", "--size", "48x24", "--scale", "1"});
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, 0) << err;
        if (out.find("[bench] gpu busy") == std::string::npos) GTEST_SKIP() << "this GPU can't time passes";
        EXPECT_EQ(out.find("[bench]   chrome: ") != std::string::npos, r.chrome) << out;
    }
}
