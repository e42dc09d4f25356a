// The interface through which the runtime drives one app.
//
// How to use it, step by step:
//   1. Describe the app in an AppConfig (title, window size, GPU needs, background...).
//   2. Implement App: the constructor you hand to `run` builds GPU objects from the
//      AppContext; `resize` rebuilds what depends on the render size; `update` runs once
//      per update step (also on frames that are not drawn); `render` records GPU work.
//   3. In `render`, record passes that do not touch the frame target first, then call
//      `frame.target()` (which submits that early work) and draw on the target. Draw the
//      overlay (queued in `update` through `frame.overlay`) at the end of the last pass on
//      the target with `frame.overlay()->draw(pass)` and `frame.overlay_drawn()`, or leave
//      it to the runtime, which then draws it in a "chrome" pass of its own.
//   4. Call `vesmarin::run(config, factory, args)` from main. It answers --help and
//      --version by itself (help.hpp), from the config's title, version and options.
//
// What it does NOT do: the app never presents, never polls the device and never blocks
// on the GPU; the runtime does all of that around the calls above.
#pragma once

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/window/input.hpp"
#include "vesmarin/cli/options.hpp"
#include "vesmarin/overlay/chrome.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace vesmarin {

class Audio;
class GpuTimer;
namespace overlay {
class Overlay;
}

struct FeatureSet {
    std::vector<WGPUFeatureName> webgpu;
    std::vector<uint32_t> native;  // WGPUNativeFeature values
};

struct RemRule {
    float width_threshold = 0.0f;
    float wide_divisor = 1.0f;
    float narrow_divisor = 1.0f;
};

struct AnalyserConfig {
    uint32_t fft_size = 2048;
    float min_decibels = -100.0f;
    float max_decibels = -30.0f;
    float smoothing = 0.8f;
};

struct AppConfig {
    std::string title = "vesmarin";
    std::string version;  // shown by --version after the title
    // The day `version` was released (YYYY-MM-DD), for the installed metadata.
    std::string release_date;
    // What the program is, in a few words: the manual page's NAME line.
    std::string summary;
    // What the program does, in paragraphs split by blank lines, each line at most 90
    // characters: --help prints it after its usage line, and the manual page and the
    // installed metadata repeat it, so the three say the same.
    std::string description;
    // The app's own command-line options, for --help (help.hpp) after the runtime's.
    std::vector<OptionRow> options;
    // What the app takes on its command line besides options, as the usage line and the
    // manual's synopsis show it after "[options]" ("[sheet.svg]"); empty: nothing.
    std::string operand;
    float window_width = 1280.0f, window_height = 800.0f;
    // The smallest the window may be made, logical pixels (0: no limit): the size below
    // which the app's interface would overlap itself. A hint the window manager keeps.
    float min_window_width = 0.0f, min_window_height = 0.0f;
    // What the pointer and the keys do in the app, for --help (help.hpp) before the keys
    // the runtime answers itself.
    std::vector<KeyRow> keys;
    FeatureSet required_features;
    FeatureSet optional_features;
    std::optional<WGPULimits> limits;
    // The app writes display-encoded colour itself: ask for a format without the
    // sRGB transfer.
    bool untagged_surface = false;
    std::array<float, 4> background{0.0f, 0.0f, 0.0f, 1.0f};
    std::optional<float> max_scale;
    std::optional<RemRule> rem_rule;
    // The app may play sound: the runtime builds its audio system (the output device
    // still opens only once something is queued and the user has done something).
    bool audio = false;
    AnalyserConfig analyser;
    // The brand block: the runtime's chrome (its font, logo, links, colours, sizes and
    // fade-in), installed into the overlay at build and again after a device loss. An
    // app run clean leaves it out, so the chrome shows none of it.
    std::optional<overlay::ChromeSpec> brand;
    // Bytes one render pixel takes in the app's largest per-pixel buffer (0: none). A
    // window caps its render size so that buffer fits the device's limits; an offscreen
    // run whose frame would not fit stops with one line.
    uint32_t pixel_bytes = 0;
    // The app can draw its picture at part of the render size (RenderFrame::picture_size):
    // a window then draws moving frames smaller when frames are slow (render_scale.hpp).
    bool scalable_picture = false;
};

struct Metrics {
    float logical_width = 1.0f, logical_height = 1.0f;
    float render_scale = 1.0f;
    uint32_t render_width = 1, render_height = 1;
    float rem = 16.0f;
    bool operator==(const Metrics&) const = default;
};

// Metrics for a logical size seen at `scale` (the window's scale factor, or the
// offscreen --scale), capped by max_scale.
Metrics compute_metrics(float logical_width, float logical_height, float scale,
                        std::optional<float> max_scale, std::optional<RemRule> rem_rule);
// Pixel count of one axis: round(logical x scale), at least 1, saturating.
uint32_t render_pixels(float logical, float scale);

// Whether a frame of width x height render pixels fits the device: each side within the
// largest 2D texture, and `pixel_bytes` per pixel within the largest buffer and the
// largest storage binding.
bool render_size_fits(uint32_t width, uint32_t height, const WGPULimits& limits, uint32_t pixel_bytes);
// The most pixels a frame may have on this device (from the buffer limits alone).
uint64_t max_render_pixels(const WGPULimits& limits, uint32_t pixel_bytes);
// The metrics with the render scale lowered, when it must be, until the render size fits
// the device; the logical size stays. A window presents the smaller frame through the
// upscale pass, so a screen of any size gets a picture instead of a GPU fault.
Metrics fit_metrics(Metrics metrics, const WGPULimits& limits, uint32_t pixel_bytes);

struct SystemInfo {
    uint64_t cpu_count = 4;
    double memory_gib = 0.0;
};
SystemInfo measure_system();

enum class Control : uint8_t { Exit = 0, Render = 1, Idle = 2 };

// What the app may ask of the window during an update; applied after the step.
struct Requests {
    bool exit = false;
    bool skip_render = false;
    std::optional<std::string> title;
    std::optional<bool> fullscreen;
    Cursor cursor = Cursor::Default;
    bool moving = false;  // the picture changes frame after frame (reset every frame)
};

struct AppContext {
    Gpu& gpu;
    const Options& options;
    const Args& args;
    const AppConfig& config;
    const SystemInfo& system;
    const Metrics& metrics;
    Audio* audio = nullptr;  // set by the runtime; survives device loss
    // The window's overlay, set by the runtime (rebuilt with the device, like the app).
    // Fonts and pictures the app registers here are its own to register again when it is
    // built again.
    overlay::Overlay* overlay = nullptr;
    // Set only when the app is built again after a device loss: what the app before it
    // handed over (App::hand_over), empty when it kept nothing. The app may move from it.
    std::any* handed_over = nullptr;
};

struct FrameContext {
    double time = 0.0;
    float dt = 0.0f;
    Input& input;
    const Metrics& metrics;
    bool reduced_motion = false;
    uint64_t frame_index = 0;
    Gpu& gpu;
    const Options& options;
    const Args& args;
    bool fullscreen = false;  // the window's current state
    Requests& requests;
    Audio* audio = nullptr;  // set by the runtime
    // Set by the runtime; what the app queues here is drawn over its frame.
    overlay::Overlay* overlay = nullptr;

    void exit() { requests.exit = true; }
    void skip_render() { requests.skip_render = true; }
    void set_title(std::string title) { requests.title = std::move(title); }
    void set_fullscreen(bool on) { requests.fullscreen = on; }
    void set_cursor(Cursor cursor) { requests.cursor = cursor; }
    // The picture will go on changing in the frames to come (ink flowing, a gesture, an
    // animation): a window may draw it smaller while it moves. Unsaid, the frame rests.
    void moving() { requests.moving = true; }
};

// Gives the frame's render target and finishes it (upscale, presentation).
class TargetProvider {
public:
    virtual ~TargetProvider() = default;
    // The view to render into, or none when no target can be had this frame.
    virtual std::optional<WGPUTextureView> acquire(Gpu& gpu) = 0;
    // Records the work that follows the frame's passes (the upscale) into `encoder`.
    virtual void finish(Gpu& gpu, WGPUCommandEncoder encoder) = 0;
    // Where the overlay goes after `finish` when the frame's picture was drawn at part
    // of the target (see RenderFrame::picture_size): the full-size view it was stretched
    // onto. None when the overlay goes on the target with the picture.
    virtual std::optional<WGPUTextureView> overlay_target() { return std::nullopt; }
    // Asks that the next frame draw its picture at `part` of the target (none: all of
    // it); whether the provider can, so that the frame does.
    virtual bool set_picture_part(Gpu& gpu, std::optional<std::pair<uint32_t, uint32_t>> part) {
        (void)gpu;
        return !part;
    }
    // After the frame's final submission. A provider may hold the frame back until
    // `deliver`, or until its next `acquire`, which delivers it first.
    virtual void present(Gpu& gpu) = 0;
    // Shows a frame that `present` held back, if one waits. RenderFrame calls it once the
    // next frame's early work is submitted, and the window before it waits.
    virtual void deliver(Gpu& gpu) { (void)gpu; }
};

class RenderFrame {
public:
    // `draws` false makes a frame whose picture nobody keeps (see `draws()`).
    RenderFrame(Gpu& gpu, TargetProvider& provider, GpuTimer* timer, overlay::Overlay* overlay = nullptr,
                bool draws = true);
    // A frame whose picture is drawn at `width` x `height`, the top-left part of the
    // target (see `picture_size()`); it has no overlay for the app to draw.
    void set_picture_size(uint32_t width, uint32_t height) {
        picture_size_ = {width, height};
        overlay_ = nullptr;
    }
    // The current command encoder ("vesmarin-frame").
    WGPUCommandEncoder encoder() const { return encoder_.get(); }
    GpuTimer* timer() const { return timer_; }
    // The overlay, prepared for this frame (none outside the runtime). An app that draws
    // it (`overlay->draw(pass)` at the end of its last pass on the target) calls
    // `overlay_drawn()`; otherwise the runtime draws it in a "chrome" pass of its own.
    overlay::Overlay* overlay() const { return overlay_; }
    // The render-size colour target. The first call submits the work recorded so far,
    // acquires the target (timed) and opens a new encoder; later calls return the same.
    std::optional<WGPUTextureView> target();
    void overlay_drawn() { overlay_drawn_ = true; }
    // Whether the frame's picture is kept. A capture keeps only its last frame: the
    // frames before it record the app's work that changes state (a simulation step) and
    // skip what only draws; their `target()` is none and they have no overlay.
    bool draws() const { return draws_; }
    // The size to draw the picture at, at the top-left of the target, or none for the
    // whole target. Set only for apps with AppConfig::scalable_picture, on frames that
    // move in a window; the runtime stretches that part over the window and draws the
    // overlay after it, at the full size.
    std::optional<std::pair<uint32_t, uint32_t>> picture_size() const { return picture_size_; }

    // Runtime side.
    bool asked_target() const { return asked_; }
    bool was_overlay_drawn() const { return overlay_drawn_; }
    double acquire_ms() const { return acquire_ms_; }
    CommandEncoder take_encoder() { return std::move(encoder_); }

private:
    Gpu& gpu_;
    TargetProvider& provider_;
    GpuTimer* timer_;
    overlay::Overlay* overlay_;
    CommandEncoder encoder_;
    bool asked_ = false;
    bool overlay_drawn_ = false;
    bool draws_ = true;
    std::optional<std::pair<uint32_t, uint32_t>> picture_size_;
    std::optional<WGPUTextureView> target_;
    double acquire_ms_ = 0.0;
};

class App {
public:
    virtual ~App() = default;
    virtual void resize(Gpu& gpu, const Metrics& metrics) = 0;
    virtual void update(FrameContext& frame) = 0;
    virtual void render(RenderFrame& frame) = 0;
    // The user closed the window (its close button, Ctrl+Q, the session ending): the last
    // moment the app may still use the GPU, before it is destroyed, to keep what must
    // outlive the run. Not called for offscreen runs, for a run ended by a failure, nor
    // after a lost device. It must come back promptly: the window waits for it.
    virtual void closing(Gpu& gpu) { (void)gpu; }
    // The device was lost and the app is about to be destroyed and built again on a new
    // one: what it kept on the host to start from (a copy of its picture's state, say),
    // which the next app finds in AppContext::handed_over. The runtime carries it without
    // looking inside. The device is gone: no GPU work here. Nothing by default.
    virtual std::any hand_over() { return {}; }
    // Why the app cannot draw, in one line: GPU objects it could not make (empty while all
    // is well). The runtime reads it after build and after every resize and ends the run
    // with it before anything is submitted, because a frame using an invalid GPU object
    // aborts the process inside the GPU library.
    virtual std::string failure() const { return {}; }
    // The picture at `width` x `height` render pixels, for a capture larger than one frame
    // the device can draw: the app draws it as it can (in tiles, say), without the
    // interface, from the state its last frame showed. None, with `error` saying why, when
    // it can't; the default can't.
    virtual std::optional<Image> large_picture(Gpu& gpu, uint32_t width, uint32_t height, std::string& error) {
        (void)gpu, (void)width, (void)height;
        error = "this app can't draw a picture larger than one frame";
        return std::nullopt;
    }
};

using AppFactory = std::function<std::unique_ptr<App>(AppContext&)>;

// Timestamp writes for a pass labelled `label`, or none when the pass is not timed.
std::optional<WGPUPassTimestampWrites> timestamp_writes(GpuTimer* timer, const char* label);

// The run entry: reads the options, then runs a window or an offscreen run. Returns
// the process's exit status.
int run(const AppConfig& config, AppFactory factory, const Args& args);

}  // namespace vesmarin
