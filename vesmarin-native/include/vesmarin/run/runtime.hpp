// The runtime services around one app and the two steps of a frame.
//
// Window and offscreen runs both own one Runtime: build it once the Gpu exists, call
// `update_step` every frame and `render_step` when it returned Control::Render.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/window/input.hpp"
#include "vesmarin/cli/options.hpp"
#include "vesmarin/window/render_scale.hpp"
#include "vesmarin/run/runtime_overlay.hpp"

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin {

class Audio;
class GpuTimer;
class Stats;
class ReducedMotion;
namespace overlay {
class Overlay;
}

class Runtime {
public:
    Runtime(Options options, Args args, AppConfig config, AppFactory factory);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Takes the GPU context, creates the services and builds the app (build, resize).
    void build(std::unique_ptr<Gpu> gpu, const Metrics& metrics);
    // Replaces the GPU context after a device loss: overlay, timer and app are rebuilt
    // with the metrics measured with the new device (its limits may fit another render
    // size); input, audio, statistics and the reduced-motion flag survive, and what the
    // old app handed over (App::hand_over) reaches the new one.
    void rebuild(std::unique_ptr<Gpu> gpu, const Metrics& metrics);
    // New sizes: hands them to the app when anything changed.
    void set_metrics(const Metrics& metrics);

    // Why the app cannot draw (the overlay's failure, or the app's `App::failure` after
    // the last build or resize), or empty. A runner that finds it set ends the run with it, status 1; until then
    // `render_step` submits nothing.
    const std::string& failure() const { return failure_; }
    // Prints the failure as the run's last line; the exit status (1).
    int report_failure() const;

    Control update_step(double time, float dt);
    // One drawn frame; the acquire time in milliseconds, or none when no frame was made.
    // With `draw` false the frame is not drawn: the app records only what changes state
    // (RenderFrame::draws), the runtime submits that, acquires nothing and presents
    // nothing (acquire time 0). A capture renders its frames before the last this way.
    std::optional<double> render_step(TargetProvider& provider, bool draw = true);

    Gpu& gpu() { return *gpu_; }
    bool has_gpu() const { return gpu_ != nullptr; }
    Input& input() { return input_; }
    const Options& options() const { return options_; }
    const Args& args() const { return args_; }
    const AppConfig& config() const { return config_; }
    const Metrics& metrics() const { return metrics_; }
    Requests& requests() { return requests_; }
    GpuTimer* timer() { return timer_.get(); }
    Audio* audio() { return audio_.get(); }
    Stats* stats() { return stats_.get(); }
    App* app() { return app_.get(); }
    overlay::Overlay* overlay() { return overlay_.get(); }
    // Fonts and pictures of the runtime's own (its chrome's), registered with the overlay
    // and kept, so the overlay rebuilt after a device loss gets them again under the same
    // indices before the app is built. The bytes must outlive the runtime.
    uint32_t add_overlay_font(std::span<const unsigned char> data, std::optional<float> weight);
    uint32_t add_overlay_svg(std::span<const unsigned char> data);
    // How many frames the runtime drew the overlay in a "chrome" pass of its own.
    uint64_t chrome_passes() const { return overlay_.passes(); }
    uint64_t frame_index() const { return frame_index_; }
    // Index of the last frame submission (for waiting on one frame).
    WGPUSubmissionIndex last_submission() const { return last_submission_; }
    bool reduced_motion() const;
    // Whether an overlay control (the chrome's or the app's) is under the pointer: the
    // window then shows the pointing hand.
    bool control_hovered() const;
    bool fullscreen = false;  // kept by the window; read by apps through FrameContext

    // The window is closing at the user's word: the app's `closing`, when it is built,
    // can still draw, and its device is not lost.
    void closing();
    // Drops the app first, then the services (shutdown order).
    void shutdown();

private:
    // The overlay for the current Gpu, with the runtime's fonts and pictures registered
    // again; false (and `failure_` set) when its GPU objects could not be made.
    bool build_overlay();
    // With `handed_over` (a rebuild) the app finds the old app's state in its context.
    void build_app(std::any* handed_over = nullptr);
    // Finishes the frame's encoder and submits it, with the pass timer's resolve.
    void submit_frame(CommandEncoder& encoder);
    // The part of the render size the next frame draws its picture at (none: all of it),
    // and the frame time the render scale learns from.
    std::optional<std::pair<uint32_t, uint32_t>> picture_part();
    void measure_frame();

    Options options_;
    Args args_;
    AppConfig config_;
    AppFactory factory_;
    SystemInfo system_;
    Metrics metrics_;
    Input input_;
    Requests requests_;
    std::unique_ptr<Gpu> gpu_;
    std::unique_ptr<GpuTimer> timer_;
    std::unique_ptr<Stats> stats_;
    std::shared_ptr<ReducedMotion> reduced_motion_;
    std::unique_ptr<Audio> audio_;  // built once; survives device loss
    // Rebuilt with the device; its overlay holds the Gpu, so it is dropped before the Gpu goes.
    RuntimeOverlay overlay_;
    std::unique_ptr<App> app_;
    std::any handed_over_;  // from the app lost with its device to the one built next
    uint64_t frame_index_ = 0;
    WGPUSubmissionIndex last_submission_ = 0;
    double time_ = 0.0;
    float dt_ = 0.0f;
    std::string failure_;
    // Windows (unless --fixed-scale) and --dynamic offscreen runs of an app that can draw
    // its picture at a part of the target; none otherwise.
    std::unique_ptr<RenderScale> render_scale_;
    // When the last drawn frame began, while frames follow each other without a rest.
    std::optional<std::chrono::steady_clock::time_point> last_render_;
};

}  // namespace vesmarin
