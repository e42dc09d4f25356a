// The app's whole frames on a small tray, for the tests that compare its pictures: an
// update, then a render into a texture of the test's own, read back. Undo, redo and the
// picture drawn part by part are judged on these.
#pragma once

#include "app/suvo.hpp"

#include "test_gpu.hpp"
#include "vesmarin/window/events.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

using namespace suvo;


inline constexpr uint32_t WIDTH = 160, HEIGHT = 100;

// The frame's target: one texture the test reads back.
class TextureTarget final : public vesmarin::TargetProvider {
public:
    TextureTarget(vesmarin::Gpu& gpu, uint32_t width, uint32_t height) {
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = vesmarin::sv("undo-test-target");
        d.size = {width, height, 1};
        d.format = gpu.format;
        d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        texture.reset(wgpuDeviceCreateTexture(gpu.device.get(), &d));
        view.reset(wgpuTextureCreateView(texture.get(), nullptr));
    }
    std::optional<WGPUTextureView> acquire(vesmarin::Gpu&) override { return view.get(); }
    void finish(vesmarin::Gpu&, WGPUCommandEncoder) override {}
    void present(vesmarin::Gpu&) override {}

    vesmarin::Texture texture;
    vesmarin::TextureView view;
};

struct AppTray {
    // With a sheet, the app opens it as the command line's sheet does.
    explicit AppTray(std::shared_ptr<const OpenedSheet> sheet = nullptr, uint32_t w = WIDTH, uint32_t h = HEIGHT)
        : gpu(testkit::test_gpu()), width(w), height(h), target(gpu, w, h) {
        args = {"suvo", "--pattern", "stone"};
        options = vesmarin::read_options(args, false);
        metrics = vesmarin::compute_metrics(float(width), float(height), 1.0f, 2.0f, std::nullopt);
        vesmarin::AppContext context{gpu, options, args, config, system, metrics};
        app = std::make_unique<Suvo>(context, sheet);
        app->resize(gpu, metrics);
        app->pattern().clear();
    }
    ~AppTray() { vesmarin::wait_idle(gpu.device.get()); }

    // One whole frame: the update, then the render into the target, waited for. A frame
    // that does not `draw` only moves the ink, as a frame nobody sees does.
    void frame(bool draw = true) {
        vesmarin::FrameContext f{time, 1.0f / 60.0f, input, metrics, false, index, gpu, options, args, false, requests};
        requests = {};
        app->update(f);
        input.clear_frame();
        vesmarin::RenderFrame rf(gpu, target, nullptr, nullptr, draw);
        app->render(rf);
        vesmarin::CommandEncoder encoder = rf.take_encoder();
        vesmarin::submit(gpu.queue.get(), encoder.get());
        vesmarin::wait_idle(gpu.device.get());
        time += 1.0 / 60.0;
        ++index;
    }
    // The frame drawn again from the tray as it is: a render without an update, so no
    // step runs (a test compares it with the frame drawn before).
    void redraw() {
        vesmarin::RenderFrame rf(gpu, target, nullptr, nullptr, true);
        app->render(rf);
        vesmarin::CommandEncoder encoder = rf.take_encoder();
        vesmarin::submit(gpu.queue.get(), encoder.get());
        vesmarin::wait_idle(gpu.device.get());
    }
    // Frames until the ink rests and the history has no copy outstanding; only the last
    // is drawn, which is all the pictures compared need.
    void settle() {
        for (int i = 0; i < 400 && (app->engine().driver().busy() || app->history().busy() ||
                                    app->gesture() != Gesture::Idle);
             ++i)
            frame(false);
        frame();
        frame();
    }
    void click(double x, double y) {
        app->press(x, y);
        app->release();
        settle();
    }
    // A drag across the tray, a few frames long.
    void comb(double x0, double y0, double x1, double y1) {
        app->press(x0, y0);
        for (int i = 1; i <= 6; ++i) {
            app->move_pointer(x0 + (x1 - x0) * i / 6, y0 + (y1 - y0) * i / 6);
            frame();
        }
        app->release();
        settle();
    }
    // A shortcut as a quick hand types it: Control (and Shift) down, the key down and up,
    // the modifiers let go, all before the next update.
    void key(const char* name, bool shift = false) {
        modifiers(true, shift);
        deliver_key(vesmarin::Key::character(name), true);
        deliver_key(vesmarin::Key::character(name), false);
        modifiers(false, false);
        frame();
        settle();
    }
    void modifiers(bool control, bool shift) {
        vesmarin::WindowEvent e;
        e.kind = vesmarin::WindowEvent::Kind::Modifiers;
        e.control = control;
        e.shift = shift;
        vesmarin::handle_event(input, window, e);
    }
    void deliver_key(const vesmarin::Key& key, bool pressed) {
        vesmarin::WindowEvent e;
        e.kind = vesmarin::WindowEvent::Kind::Key;
        e.key = key;
        e.pressed = pressed;
        vesmarin::handle_event(input, window, e);
    }
    std::vector<uint32_t> pixels() { return testkit::read_texels(gpu, target.texture.get(), width, height); }

    vesmarin::Gpu& gpu;
    uint32_t width, height;
    TextureTarget target;
    vesmarin::Args args;
    vesmarin::Options options;
    vesmarin::AppConfig config;
    vesmarin::SystemInfo system;
    vesmarin::Metrics metrics;
    vesmarin::Input input;
    vesmarin::WindowState window;
    vesmarin::Requests requests;
    std::unique_ptr<Suvo> app;
    double time = 0.0;
    uint64_t index = 0;
};

// The mean difference of two pictures' channels, in 255ths.
inline double mean_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16}) sum += std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff));
    return sum / (3.0 * double(a.size()));
}

inline size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

}  // namespace testkit
