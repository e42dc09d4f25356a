// The runtime around one app: the update and render steps of a frame, shared by window
// and offscreen runs.
#include "vesmarin/run/runtime.hpp"

#include "vesmarin/audio/audio.hpp"
#include "vesmarin/overlay/overlay.hpp"
#include "vesmarin/run/runtime_overlay.hpp"
#include "vesmarin/run/reduced_motion.hpp"
#include "vesmarin/run/stats.hpp"
#include "vesmarin/gpu/timer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesmarin {

Runtime::Runtime(Options options, Args args, AppConfig config, AppFactory factory)
    : options_(std::move(options)), args_(std::move(args)), config_(std::move(config)), factory_(std::move(factory)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::closing() {
    if (!app_ || !gpu_ || !failure_.empty() || gpu_->device_lost->load()) return;
    app_->closing(*gpu_);
}

void Runtime::shutdown() {
    app_.reset();
    overlay_.drop();
    audio_.reset();
    timer_.reset();
    if (gpu_ && gpu_->device) wait_idle(gpu_->device.get());
    gpu_.reset();
}

bool Runtime::control_hovered() const { return overlay_.control_hovered(); }

bool Runtime::reduced_motion() const { return reduced_motion_ && reduced_motion_->get(); }

void Runtime::build(std::unique_ptr<Gpu> gpu, const Metrics& metrics) {
    gpu_ = std::move(gpu);
    metrics_ = metrics;
    bool overlay_built = build_overlay();
    audio_ = std::make_unique<Audio>(
        AudioSetup{config_.audio, !options_.is_window(), config_.analyser.fft_size, config_.analyser.smoothing});
    system_ = measure_system();
    bool bench = std::holds_alternative<BenchMode>(options_.mode);
    if (options_.stats || bench) {
        stats_ = std::make_unique<Stats>();
        timer_ = std::make_unique<GpuTimer>(*gpu_);
    }
    reduced_motion_ = options_.reduced_motion ? ReducedMotion::forced() : ReducedMotion::watch();
    const bool dynamic = options_.is_window() ? !options_.fixed_scale : options_.dynamic;
    if (config_.scalable_picture && dynamic) render_scale_ = std::make_unique<RenderScale>();
    // Without its overlay the app is not built: the runner ends the run with the failure.
    if (overlay_built) build_app();
}

void Runtime::rebuild(std::unique_ptr<Gpu> gpu, const Metrics& metrics) {
    // What the app kept on the host outlives it, for the app built next; a second loss
    // before that app is built (a failed recovery) keeps what the first one handed over.
    if (app_) handed_over_ = app_->hand_over();
    app_.reset();
    metrics_ = metrics;
    overlay_.drop();
    timer_.reset();
    gpu_ = std::move(gpu);
    bool overlay_built = build_overlay();
    if (stats_) timer_ = std::make_unique<GpuTimer>(*gpu_);
    if (overlay_built) build_app(&handed_over_);
}

bool Runtime::build_overlay() {
    failure_ = overlay_.build(*gpu_, config_.brand);
    return failure_.empty();
}

uint32_t Runtime::add_overlay_font(std::span<const unsigned char> data, std::optional<float> weight) {
    return overlay_.add_font(data, weight);
}

uint32_t Runtime::add_overlay_svg(std::span<const unsigned char> data) { return overlay_.add_svg(data); }

void Runtime::build_app(std::any* handed_over) {
    AppContext context{*gpu_, options_, args_, config_, system_, metrics_, audio_.get(), overlay_.get(), handed_over};
    app_ = factory_(context);
    // Handed over once: the app took what it wanted.
    if (handed_over && app_) handed_over->reset();
    failure_.clear();
    if (!app_) return;
    failure_ = app_->failure();
    // Resizing an app that could not build would only make more of what is broken.
    if (!failure_.empty()) return;
    app_->resize(*gpu_, metrics_);
    failure_ = app_->failure();
}

void Runtime::set_metrics(const Metrics& metrics) {
    if (metrics == metrics_) return;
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
    overlay_.begin_frame(metrics_, time_, dt_, reduced_motion(), input_);
    requests_.skip_render = false;
    requests_.moving = false;
    FrameContext frame{time,     dt,    input_,     metrics_,    reduced_motion(), frame_index_, *gpu_,
                       options_, args_, fullscreen, requests_, audio_.get(),     overlay_.get()};
    if (app_) app_->update(frame);
    overlay_.end_update();
    input_.clear_frame();
    frame_index_ += 1;
    if (requests_.exit) return Control::Exit;
    if (requests_.skip_render) {
        if (stats_) stats_->skipped += 1;
        last_render_.reset();  // the time to the next drawn frame is a rest, not a cost
        return Control::Idle;
    }
    return Control::Render;
}

std::optional<double> Runtime::render_step(TargetProvider& provider, bool draw) {
    if (!failure_.empty()) return std::nullopt;
    if (!draw) {
        // Nothing of the overlay is uploaded or drawn; its state moves on in update_step.
        RenderFrame frame(*gpu_, provider, timer_.get(), overlay_.get(), false);
        if (app_) app_->render(frame);
        CommandEncoder encoder = frame.take_encoder();
        submit_frame(encoder);
        if (timer_) timer_->after_submit();
        return 0.0;
    }
    measure_frame();
    overlay_.prepare();
    auto part = picture_part();
    const bool partial = provider.set_picture_part(*gpu_, part) && part;
    RenderFrame frame(*gpu_, provider, timer_.get(), overlay_.get());
    if (partial) frame.set_picture_size(part->first, part->second);
    if (app_) app_->render(frame);
    bool app_drew_on_target = frame.asked_target();
    auto target = frame.target();
    if (!target) return std::nullopt;  // dropped frame: the early work is already submitted

    CommandEncoder encoder = frame.take_encoder();
    if (partial) {
        // The picture is stretched over the window first; the overlay goes on after it,
        // at the full size, so the interface stays sharp however small the picture was.
        provider.finish(*gpu_, encoder.get());
        WGPUTextureView overlay_target = provider.overlay_target().value_or(*target);
        overlay_.record_pass(encoder.get(), overlay_target, true, config_.background, timer_.get());
    } else {
        // An app can only have drawn the overlay in a pass on the target: a claim without
        // one would leave the frame unpainted.
        if (!(frame.was_overlay_drawn() && app_drew_on_target))
            overlay_.record_pass(encoder.get(), *target, app_drew_on_target, config_.background, timer_.get());
        provider.finish(*gpu_, encoder.get());
    }
    submit_frame(encoder);
    provider.present(*gpu_);
    if (timer_) timer_->after_submit();
    return frame.acquire_ms();
}

std::optional<std::pair<uint32_t, uint32_t>> Runtime::picture_part() {
    if (!render_scale_) return std::nullopt;
    const double share = render_scale_->share(requests_.moving);
    if (stats_) stats_->picture_scale = share;
    if (share >= 1.0) return std::nullopt;
    auto side = [share](uint32_t full) {
        return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(full * share)), 1, std::max<uint32_t>(full, 1));
    };
    return std::make_pair(side(metrics_.render_width), side(metrics_.render_height));
}

void Runtime::measure_frame() {
    const auto now = std::chrono::steady_clock::now();
    if (render_scale_ && last_render_)
        render_scale_->measured(std::chrono::duration<double, std::milli>(now - *last_render_).count());
    last_render_ = now;
}

void Runtime::submit_frame(CommandEncoder& encoder) {
    CommandBuffer resolve;
    if (timer_) {
        auto [has_passes, slot] = timer_->end_frame();
        resolve = timer_->resolve(gpu_->device.get(), has_passes, slot);
    }
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    CommandBuffer main_buffer{wgpuCommandEncoderFinish(encoder.get(), &cd)};
    WGPUCommandBuffer buffers[2] = {main_buffer.get(), resolve.get()};
    last_submission_ = wgpuQueueSubmitForIndex(gpu_->queue.get(), resolve ? 2 : 1, buffers);
}

}  // namespace vesmarin
