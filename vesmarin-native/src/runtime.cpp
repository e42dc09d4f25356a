/*
 * Owns the GPU, the app and the services around it, and drives each frame in two halves.
 * update_step polls the device, gives the app its input and decides whether to draw; render_step
 * lets the app draw, then submits and presents. build has to come first, because both halves use
 * gpu_ without checking it. failure_ is the shared gate: while it holds text, no update, render or
 * resize reaches the app, and only build_app clears it.
 */
#include "vesmarin/runtime.hpp"

#include "vesmarin/audio.hpp"
#include "vesmarin/reduced_motion.hpp"
#include "vesmarin/stats.hpp"
#include "vesmarin/timer.hpp"

#include <cstdio>

namespace vesmarin {

Runtime::Runtime(Options options, Args args, AppConfig config, AppFactory factory)
    : options_(std::move(options)), args_(std::move(args)), config_(std::move(config)), factory_(std::move(factory)) {}

Runtime::~Runtime() { shutdown(); }

// The app and the timer go while the Gpu they were built on still exists, and the device is idle
// before it is released. A second call, such as the destructor's after an explicit shutdown, finds
// the pointers empty and does nothing more.
void Runtime::shutdown() {
    app_.reset();
    audio_.reset();
    timer_.reset();
    if (gpu_ && gpu_->device) wait_idle(gpu_->device.get());
    gpu_.reset();
}

bool Runtime::reduced_motion() const { return reduced_motion_ && reduced_motion_->get(); }

void Runtime::build(std::unique_ptr<Gpu> gpu, const Metrics& metrics) {
    gpu_ = std::move(gpu);
    metrics_ = metrics;
    audio_ = std::make_unique<Audio>(
        AudioSetup{config_.audio, !options_.is_window(), config_.analyser.fft_size, config_.analyser.smoothing});
    system_ = measure_system();
    bool bench = std::holds_alternative<BenchMode>(options_.mode);
    // The timer is made only together with stats_, which is why rebuild can decide from stats_
    // alone whether to make a new one.
    if (options_.stats || bench) {
        stats_ = std::make_unique<Stats>();
        timer_ = std::make_unique<GpuTimer>(*gpu_);
    }
    reduced_motion_ = options_.reduced_motion ? ReducedMotion::forced() : ReducedMotion::watch();
    build_app();
}

// Replaces only what is tied to the device: the app and the timer are dropped before the old Gpu
// is. Audio, statistics, input and the frame index carry on, and the new app is sized from the
// metrics last set.
void Runtime::rebuild(std::unique_ptr<Gpu> gpu) {
    app_.reset();
    timer_.reset();
    gpu_ = std::move(gpu);
    if (stats_) timer_ = std::make_unique<GpuTimer>(*gpu_);
    build_app();
}

void Runtime::build_app() {
    AppContext context{*gpu_, options_, args_, config_, system_, metrics_, audio_.get()};
    app_ = factory_(context);
    failure_.clear();
    // A factory may return null. failure_ then stays empty, and the frame steps run without an
    // app.
    if (!app_) return;
    failure_ = app_->failure();
    // Resizing an app that could not build would only make more of what is broken.
    if (!failure_.empty()) return;
    app_->resize(*gpu_, metrics_);
    failure_ = app_->failure();
}

void Runtime::set_metrics(const Metrics& metrics) {
    if (metrics == metrics_) return;
    // Stored even while failure_ blocks the resize below, so that a later rebuild starts at the
    // current size.
    metrics_ = metrics;
    if (app_ && gpu_ && failure_.empty()) {
        app_->resize(*gpu_, metrics_);
        failure_ = app_->failure();
    }
}

int Runtime::report_failure() const {
    std::fprintf(stderr, "[vesmarin-native] the app can't run on this GPU: %s\n", failure_.c_str());
    return 1;
}

Control Runtime::update_step(double time, float dt) {
    // An app whose GPU objects are broken would submit them: the run ends instead, and
    // the runner reports why.
    if (!failure_.empty()) return Control::Exit;
    time_ = time;
    dt_ = dt;
    wgpuDevicePoll(gpu_->device.get(), false, nullptr);
    if (stats_ && timer_) {
        std::vector<FrameTimes> results;
        timer_->begin_frame(results);
        for (auto& r : results) stats_->collect(std::move(r));
    }
    if (audio_) audio_->update(dt, input_.activity);
    input_.derive_pointer(metrics_.logical_width, metrics_.logical_height);
    // Reset before the app runs, so a skip request lasts for one frame and has to be made again.
    requests_.skip_render = false;
    FrameContext frame{time, dt, input_, metrics_, reduced_motion(), frame_index_, *gpu_, options_, args_, fullscreen, requests_, audio_.get()};
    if (app_) app_->update(frame);
    input_.clear_frame();
    // Idle frames count too, and an exit request wins over a skip.
    frame_index_ += 1;
    if (requests_.exit) return Control::Exit;
    if (requests_.skip_render) {
        if (stats_) stats_->skipped += 1;
        return Control::Idle;
    }
    return Control::Render;
}

std::optional<double> Runtime::render_step(TargetProvider& provider) {
    if (!failure_.empty()) return std::nullopt;
    RenderFrame frame(*gpu_, provider, timer_.get());
    if (app_) app_->render(frame);
    // Read before the runtime asks for the target itself, so the answer speaks for the app alone.
    bool app_drew_on_target = frame.asked_target();
    auto target = frame.target();
    if (!target) return std::nullopt;  // dropped frame: the early work is already submitted

    CommandEncoder encoder = frame.take_encoder();
    // The runtime's own pass: it clears to the background when the app drew nothing on
    // the target. Overlay drawing joins this pass once there is an overlay.
    if (!frame.was_overlay_drawn() && !app_drew_on_target) {
        WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        color.view = *target;
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        color.clearValue = {config_.background[0], config_.background[1], config_.background[2], config_.background[3]};
        WGPURenderPassDescriptor pass_desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        pass_desc.label = sv("chrome");
        pass_desc.colorAttachmentCount = 1;
        pass_desc.colorAttachments = &color;
        auto writes = timestamp_writes(timer_.get(), "chrome");
        if (writes) pass_desc.timestampWrites = &*writes;
        RenderPass pass{wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc)};
        wgpuRenderPassEncoderEnd(pass.get());
    }
    provider.finish(*gpu_, encoder.get());

    CommandBuffer resolve;
    if (timer_) {
        auto [has_passes, slot] = timer_->end_frame();
        resolve = timer_->resolve(gpu_->device.get(), has_passes, slot);
    }
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    CommandBuffer main_buffer{wgpuCommandEncoderFinish(encoder.get(), &cd)};
    // The resolve buffer comes second because it must run after the passes whose timestamps it
    // gathers. Without one, the count of 1 keeps the null entry out of the submit.
    WGPUCommandBuffer buffers[2] = {main_buffer.get(), resolve.get()};
    last_submission_ = wgpuQueueSubmitForIndex(gpu_->queue.get(), resolve ? 2 : 1, buffers);
    provider.present(*gpu_);
    if (timer_) timer_->after_submit();
    return frame.acquire_ms();
}

}  // namespace vesmarin
