// The runtime services around one app and the two steps of a frame.
//
// Window and offscreen runs both own one Runtime: build it once the Gpu exists, call
// `update_step` every frame and `render_step` when it returned Control::Render.
#pragma once

#include "vesmarin/app.hpp"
#include "vesmarin/gpu.hpp"
#include "vesmarin/input.hpp"
#include "vesmarin/options.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vesmarin {

class Audio;
class GpuTimer;
class Stats;
class ReducedMotion;

class Runtime {
public:
    Runtime(Options options, Args args, AppConfig config, AppFactory factory);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Takes the GPU context, creates the services and builds the app (build, resize).
    void build(std::unique_ptr<Gpu> gpu, const Metrics& metrics);
    // Replaces the GPU context after a device loss: timer and app are rebuilt; input,
    // audio, statistics and the reduced-motion flag survive.
    void rebuild(std::unique_ptr<Gpu> gpu);
    // New sizes: hands them to the app when anything changed.
    void set_metrics(const Metrics& metrics);

    // Why the app cannot draw (its `App::failure` after the last build or resize), or
    // empty. A runner that finds it set ends the run with it, status 1; until then
    // `render_step` submits nothing.
    const std::string& failure() const { return failure_; }
    // Prints the failure as the run's last line; the exit status (1).
    int report_failure() const;

    Control update_step(double time, float dt);
    // One drawn frame; the acquire time in milliseconds, or none when no frame was made.
    std::optional<double> render_step(TargetProvider& provider);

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
    uint64_t frame_index() const { return frame_index_; }
    // Index of the last frame submission (for waiting on one frame).
    WGPUSubmissionIndex last_submission() const { return last_submission_; }
    bool reduced_motion() const;
    bool fullscreen = false;  // kept by the window; read by apps through FrameContext

    // Drops the app first, then the services (shutdown order).
    void shutdown();

private:
    void build_app();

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
    std::unique_ptr<App> app_;
    uint64_t frame_index_ = 0;
    WGPUSubmissionIndex last_submission_ = 0;
    double time_ = 0.0;
    float dt_ = 0.0f;
    std::string failure_;
};

}  // namespace vesmarin
