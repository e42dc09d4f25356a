// The runtime's overlay: what of it must survive a device loss, and its part of a frame.
//
// How the runtime uses it, step by step:
//   1. `build(gpu, brand)` once the Gpu exists, and again after a device loss (after
//      `drop`): a new overlay with the runtime's fonts and pictures registered again in
//      the same order (so every index handed out stays valid) and the brand block as its
//      chrome, which does not fade in a second time once it has.
//   2. Every update: `begin_frame` with the frame's input (keys an overlay element took
//      are taken out of it), the app's update, then `end_update` (the chrome over the
//      app's drawing).
//   3. Every drawn frame: `prepare`, then `record_pass` when the app did not draw the
//      overlay in a pass of its own.
//
// What it does NOT do: decide when a frame is drawn, or own the Gpu; the overlay holds the
// Gpu, so `drop` comes before the Gpu goes.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/window/input.hpp"
#include "vesmarin/overlay/chrome.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin {

class GpuTimer;
namespace overlay {
class Overlay;
}

class RuntimeOverlay {
public:
    RuntimeOverlay();
    ~RuntimeOverlay();
    RuntimeOverlay(const RuntimeOverlay&) = delete;
    RuntimeOverlay& operator=(const RuntimeOverlay&) = delete;

    // The overlay for this Gpu; why its GPU objects could not be made, or empty.
    std::string build(const Gpu& gpu, const std::optional<overlay::ChromeSpec>& brand);
    // Lets the overlay go (before its Gpu), remembering whether the intro played.
    void drop();

    // Fonts and pictures of the runtime's own, kept for the next build. The bytes must
    // outlive the runtime.
    uint32_t add_font(std::span<const unsigned char> data, std::optional<float> weight);
    uint32_t add_svg(std::span<const unsigned char> data);

    // The start of an update: the overlay's frame for these metrics and this input.
    void begin_frame(const Metrics& metrics, double time, float dt, bool reduced_motion, Input& input);
    // The end of an update: the chrome (and the focus ring) over the app's drawing.
    void end_update();
    // Before a drawn frame's passes: the queued instances to the GPU.
    void prepare();
    // The "chrome" pass on `target`; cleared first to `background` when the app did not
    // draw on it. Nothing when the app drew and nothing is queued.
    void record_pass(WGPUCommandEncoder encoder, WGPUTextureView target, bool app_drew_on_target,
                     const std::array<float, 4>& background, GpuTimer* timer);

    overlay::Overlay* get() { return overlay_.get(); }
    // Whether an overlay control is under the pointer.
    bool control_hovered() const;
    // How many "chrome" passes were recorded.
    uint64_t passes() const { return passes_; }

private:
    std::unique_ptr<overlay::Overlay> overlay_;
    struct Font {
        std::span<const unsigned char> data;
        std::optional<float> weight;
    };
    std::vector<Font> fonts_;
    std::vector<std::span<const unsigned char>> svgs_;
    uint64_t passes_ = 0;
    bool intro_played_ = false;  // the chrome's fade-in reached full opacity once
};

}  // namespace vesmarin
