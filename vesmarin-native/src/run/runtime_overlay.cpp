// The runtime's overlay and what of it is rebuilt after a device loss.
#include "vesmarin/run/runtime_overlay.hpp"

#include "vesmarin/overlay/overlay.hpp"
#include "vesmarin/gpu/timer.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <algorithm>

namespace vesmarin {

RuntimeOverlay::RuntimeOverlay() = default;
RuntimeOverlay::~RuntimeOverlay() = default;

std::string RuntimeOverlay::build(const Gpu& gpu, const std::optional<overlay::ChromeSpec>& brand) {
    // The frame target (the offscreen texture, the capped target or the surface) always
    // has the Gpu's format.
    overlay_ = std::make_unique<overlay::Overlay>(gpu, gpu.format);
    if (!overlay_->failure().empty()) return overlay_->failure();
    // Same order as the first time, so every index handed out stays valid.
    for (const Font& font : fonts_) overlay_->add_font(font.data, font.weight);
    for (auto svg : svgs_) overlay_->add_svg(svg);
    // The brand block becomes the overlay's chrome, here and after every device loss.
    if (brand) overlay_->install_chrome(*brand, intro_played_);
    return {};
}

void RuntimeOverlay::drop() {
    // The new overlay's chrome does not fade in a second time once the intro has played.
    if (overlay_) intro_played_ = intro_played_ || overlay_->chrome_faded_in();
    overlay_.reset();
}

uint32_t RuntimeOverlay::add_font(std::span<const unsigned char> data, std::optional<float> weight) {
    fonts_.push_back({data, weight});
    return overlay_->add_font(data, weight);
}

uint32_t RuntimeOverlay::add_svg(std::span<const unsigned char> data) {
    svgs_.push_back(data);
    return overlay_->add_svg(data);
}

void RuntimeOverlay::begin_frame(const Metrics& metrics, double time, float dt, bool reduced_motion, Input& input) {
    overlay::OverlayFrame frame;
    frame.time = time;
    frame.dt = dt;
    frame.device_width = metrics.render_width;
    frame.device_height = metrics.render_height;
    frame.logical_width = metrics.logical_width;
    frame.logical_height = metrics.logical_height;
    frame.scale = metrics.render_scale;
    frame.reduced_motion = reduced_motion;
    frame.input = &input;
    overlay_->begin_frame(frame);
    // A key an element of the overlay took is not the app's: one press each, as taken.
    for (const Key& taken : overlay_->interaction().consumed_keys()) {
        auto it = std::find(input.keys_pressed.begin(), input.keys_pressed.end(), taken);
        if (it != input.keys_pressed.end()) input.keys_pressed.erase(it);
    }
}

void RuntimeOverlay::end_update() {
    // The overlay's layout ends with the runtime's chrome over the app's drawing (and the
    // focus ring); a picture is rasterized when it is drawn.
    overlay_->draw_chrome();
}

void RuntimeOverlay::prepare() { overlay_->prepare(); }

void RuntimeOverlay::record_pass(WGPUCommandEncoder encoder, WGPUTextureView target, bool app_drew_on_target,
                                 const std::array<float, 4>& background, GpuTimer* timer) {
    // What the app drew stays, and with nothing queued there is nothing to add to it. A
    // target the app never touched holds no picture yet: the pass clears it first.
    if (app_drew_on_target && overlay_->instances().empty()) return;
    std::optional<WGPUColor> clear;
    if (!app_drew_on_target) clear = WGPUColor{background[0], background[1], background[2], background[3]};
    auto writes = timestamp_writes(timer, "chrome");
    RenderPass pass = begin_color_pass(encoder, target, "chrome", clear, writes ? &*writes : nullptr);
    overlay_->draw(pass.get());
    wgpuRenderPassEncoderEnd(pass.get());
    passes_ += 1;
}

bool RuntimeOverlay::control_hovered() const { return overlay_ && overlay_->hovered().has_value(); }

}  // namespace vesmarin
