// Offscreen runs, benchmarks and captures, on a simulated clock; each check before the GPU
// starts is a step of its own so a bad command line fails fast and says why.
#include "vesmarin/offscreen/headless.hpp"

#include "vesmarin/offscreen/files.hpp"
#include "vesmarin/offscreen/offscreen_pointer.hpp"
#include "vesmarin/run/runtime.hpp"
#include "vesmarin/run/stats.hpp"
#include "vesmarin/run/number_text.hpp"
#include "vesmarin/gpu/timer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>

namespace vesmarin {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The offscreen texture takes the place of the window's target; nothing is presented.
class OffscreenTarget final : public TargetProvider {
public:
    OffscreenTarget(Gpu& gpu, uint32_t width, uint32_t height) : width(width), height(height) {
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = sv("vesmarin-offscreen");
        d.size = {width, height, 1};
        d.mipLevelCount = 1;
        d.sampleCount = 1;
        d.dimension = WGPUTextureDimension_2D;
        d.format = gpu.format;
        d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        texture.reset(wgpuDeviceCreateTexture(gpu.device.get(), &d));
        view.reset(wgpuTextureCreateView(texture.get(), nullptr));
    }
    std::optional<WGPUTextureView> acquire(Gpu&) override { return view.get(); }
    void finish(Gpu&, WGPUCommandEncoder) override {}
    void present(Gpu&) override {}
    // A bench with --dynamic draws moving frames at a part of the target, as a window
    // would; nothing is stretched, as nothing is presented.
    bool set_picture_part(Gpu&, std::optional<std::pair<uint32_t, uint32_t>> part) override {
        return !part || (part->first >= 1 && part->second >= 1 && part->first <= width && part->second <= height);
    }

    uint32_t width, height;
    Texture texture;
    TextureView view;
};

// Reads the target back and returns tightly packed RGBA pixels.
std::optional<Image> read_target(Gpu& gpu, OffscreenTarget& target, std::string& error) {
    std::string reason;
    auto read = read_texture_image(gpu, target.texture.get(), target.width, target.height, &reason);
    if (!read) {
        error = "the frame could not be read back: " + reason;
        return std::nullopt;
    }
    Image& image = *read;
    bool bgra = gpu.format == WGPUTextureFormat_BGRA8Unorm || gpu.format == WGPUTextureFormat_BGRA8UnormSrgb;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        if (bgra) std::swap(image.rgba[i], image.rgba[i + 2]);
        image.rgba[i + 3] = 255;
    }
    return read;
}

}  // namespace

std::string reference_failure_line(const std::string& reference_path, const std::string& reason) {
    return "[compare] " + reference_path + " doesn't open: " + reason + "\n";
}

int compare(const std::string& capture_path, const std::string& reference_path, const Image& capture, double tolerance) {
    std::string reason;
    auto reference = read_image(reference_path, &reason);
    if (!reference) {
        std::fputs(reference_failure_line(reference_path, reason).c_str(), stderr);
        return 1;
    }
    return compare_with(capture_path, std::move(*reference), capture, tolerance);
}

int compare_with(const std::string& capture_path, Image reference, const Image& capture, double tolerance) {
    if (reference.width != capture.width || reference.height != capture.height) {
        std::fprintf(stderr, "[compare] the reference is (%u, %u), the capture %ux%u: resizing the reference\n",
                     reference.width, reference.height, capture.width, capture.height);
        reference = resize_triangle(reference, capture.width, capture.height);
    }
    CompareResult result = compare_pixels(capture, reference, tolerance);
    std::string diff = diff_path(capture_path);
    std::string ignored;
    write_png(diff, result.diff, ignored);  // a difference picture that can't be written is no failure
    std::printf("[compare] mean %.3f / 255, max %u, %.3f%% of pixels differ by more than %s | diff: %s\n", result.mean,
                result.max, result.percent, shortest(tolerance).c_str(), diff.c_str());
    std::fflush(stdout);
    return 0;
}

double offscreen_frame_count(const Options& options) {
    if (auto bench = std::get_if<BenchMode>(&options.mode))
        return static_cast<double>(bench->frames) + static_cast<double>(options.warmup);
    double at = std::get<CaptureMode>(options.mode).at;
    double frames = std::round(at * options.fps);
    // Zero, negative or vanishing products (--fps 0, --at -1) still render the one frame.
    return frames >= 1.0 ? frames : 1.0;
}

std::optional<std::string> unwritable_output(const Options& options) {
    if (auto capture = std::get_if<CaptureMode>(&options.mode)) {
        // A name whose extension asks for a format no encoder here writes would get PNG
        // bytes under a name that says otherwise.
        if (!image_format_named(capture->path))
            return "[vesmarin-native] the capture can't be saved as " + capture->path +
                   ": pictures are written as PNG (.png), JPEG (.jpg, .jpeg) or WebP (.webp)\n";
        if (auto reason = check_writable(capture->path))
            return "[vesmarin-native] the capture can't be saved as " + capture->path + ": " + *reason + "\n";
    } else if (std::holds_alternative<BenchMode>(options.mode) && options.json) {
        if (auto reason = check_writable(*options.json))
            return "[vesmarin-native] the bench report can't be saved as " + *options.json + ": " + *reason + "\n";
    }
    return std::nullopt;
}

std::optional<std::string> too_many_frames(double requested) {
    if (requested <= static_cast<double>(MAXIMUM_OFFSCREEN_FRAMES)) return std::nullopt;
    // Whole counts read as integers; 1e300 frames is better read as 6e+301 than in 302 digits.
    char count[64];
    std::snprintf(count, sizeof count, requested < 1e18 ? "%.0f" : "%.3g", requested);
    char line[256];
    std::snprintf(line, sizeof line, "[vesmarin-native] %s frames are more than an offscreen run can render (at most %llu)\n",
                  count, static_cast<unsigned long long>(MAXIMUM_OFFSCREEN_FRAMES));
    return std::string(line);
}

Metrics offscreen_metrics(const Options& options, const AppConfig& config) {
    return compute_metrics(options.width, options.height, options.scale, config.max_scale, config.rem_rule);
}

std::optional<std::string> oversized_frame(const Metrics& metrics, const WGPULimits& limits, uint32_t pixel_bytes) {
    // The app's per-pixel buffers and the capture's read-back buffer (4 bytes a pixel,
    // rows padded to 256) must all fit: an invalid buffer would abort the process at the
    // first submit that uses it.
    uint64_t padded_row = (static_cast<uint64_t>(metrics.render_width) * 4 + 255) / 256 * 256;
    if (render_size_fits(metrics.render_width, metrics.render_height, limits, pixel_bytes) &&
        padded_row * metrics.render_height <= limits.maxBufferSize)
        return std::nullopt;
    uint64_t pixels = std::min(max_render_pixels(limits, pixel_bytes), limits.maxBufferSize / 4);
    char line[256];
    std::snprintf(line, sizeof line,
                  "[vesmarin-native] a %ux%u frame is larger than this GPU can render (at most %u pixels a side and "
                  "%llu pixels in all)\n",
                  metrics.render_width, metrics.render_height, limits.maxTextureDimension2D,
                  static_cast<unsigned long long>(pixels));
    return std::string(line);
}

std::string offscreen_header(bool bench, const Metrics& metrics, uint64_t total, double fps, const std::string& adapter,
                             const std::string& backend, const std::string& format) {
    return std::string("[vesmarin-native] ") + (bench ? "bench" : "capture") + " " + shortest(metrics.logical_width) +
           "x" + shortest(metrics.logical_height) + " at " + shortest(metrics.render_scale) + "x (" +
           std::to_string(metrics.render_width) + "x" + std::to_string(metrics.render_height) + "), " +
           std::to_string(total) + " frames at " + shortest(fps) + " fps on " + adapter + " (" + backend + "), " +
           format + "\n";
}

namespace {

// At most two frames in flight: the CPU never runs further ahead of the GPU than that,
// and nothing else in a frame waits for it.
class FrameThrottle {
public:
    explicit FrameThrottle(WGPUDevice device) : device_(device) {}
    void submitted(WGPUSubmissionIndex index) {
        in_flight_.push_back(index);
        while (in_flight_.size() > MAXIMUM_IN_FLIGHT) {
            WGPUSubmissionIndex oldest = in_flight_.front();
            wgpuDevicePoll(device_, true, &oldest);
            in_flight_.pop_front();
        }
    }
    // After a wait for the whole GPU: nothing is in flight any more.
    void forget() { in_flight_.clear(); }

private:
    static constexpr size_t MAXIMUM_IN_FLIGHT = 2;
    WGPUDevice device_;
    std::deque<WGPUSubmissionIndex> in_flight_;
};

// The frame loop of one offscreen run on its simulated clock: frame i at i / fps, the
// synthetic pointer through the event path, Idle frames skipped (but never the last),
// and for a bench the reset of everything measured once the warm-up is over.
class OffscreenLoop {
public:
    OffscreenLoop(Runtime& runtime, TargetProvider& target, const Options& options, const Metrics& metrics,
                  uint64_t total)
        : runtime_(runtime),
          target_(target),
          options_(options),
          metrics_(metrics),
          total_(total),
          bench_(std::holds_alternative<BenchMode>(options.mode)),
          warmup_(bench_ ? options.warmup : 0),
          throttle_(runtime.gpu().device.get()) {}

    // Runs every frame. None when the loop ended normally (its last frame, or the app
    // asked to exit); otherwise the exit status of a run that must stop.
    std::optional<int> run() {
        clock_start_ = Clock::now();
        for (uint64_t i = 0; i < total_; ++i) {
            if (bench_ && i == warmup_) start_measuring();
            auto stop = frame(i);
            if (stop == Stop::Failure) return runtime_.report_failure();
            if (stop == Stop::Exit) break;
        }
        // A bench that ended inside its warm-up (--bench 0, or an app that asked to exit)
        // measured nothing: drop what the warm-up left, so nothing is reported as measured.
        if (bench_ && !measuring_) start_measuring();
        return std::nullopt;
    }

    // Waits for the GPU and hands the last frames' pass times to the statistics; the
    // wall-clock milliseconds since the clock last started.
    double finish() {
        wait_idle(runtime_.gpu().device.get());
        double elapsed = ms_since(clock_start_);
        if (runtime_.stats() && runtime_.timer()) {
            std::vector<FrameTimes> results;
            runtime_.timer()->flush(results);
            for (auto& r : results) runtime_.stats()->collect(std::move(r));
        }
        return elapsed;
    }

    uint32_t warmup() const { return warmup_; }

private:
    enum class Stop { No, Exit, Failure };

    void start_measuring() {
        wait_idle(runtime_.gpu().device.get());
        throttle_.forget();
        // The warm-up frames still in the pass timer would otherwise come back after the
        // reset and be counted as measured ones.
        if (runtime_.timer()) {
            std::vector<FrameTimes> warmup_times;
            runtime_.timer()->flush(warmup_times);
        }
        if (runtime_.stats()) runtime_.stats()->clear();
        clock_start_ = Clock::now();
        measuring_ = true;
    }

    Stop frame(uint64_t i) {
        // Frame 0 is at time 0 whatever the rate (0 / 0 would be NaN with --fps 0).
        double time = i == 0 ? 0.0 : static_cast<double>(i) / options_.fps;
        float dt = i == 0 ? 0.0f : static_cast<float>(1.0 / options_.fps);
        auto frame_start = Clock::now();
        for (const WindowEvent& e :
             synthetic_pointer_events(options_, metrics_.logical_width, metrics_.logical_height, i, total_, time))
            handle_event(runtime_.input(), window_, e);

        Control control = runtime_.update_step(time, dt);
        if (!runtime_.failure().empty()) return Stop::Failure;
        if (control == Control::Exit) {
            // The capture saves what the target holds: the state as it stands, drawn now
            // if the frames before were left undrawn.
            if (undrawn_ && render(true)) throttle_.submitted(runtime_.last_submission());
            return Stop::Exit;
        }
        const bool last = i + 1 == total_;
        if (control == Control::Idle && !last) return Stop::No;
        // A bench draws every frame; a capture only the one it saves, and the frames
        // before it update and simulate alike but draw nothing nobody sees.
        const bool draw = bench_ || last || options_.draw_every_frame;
        if (render(draw)) {
            throttle_.submitted(runtime_.last_submission());
            if (runtime_.stats() && bench_ && i >= warmup_)
                runtime_.stats()->record_frame(ms_since(frame_start), 0.0, Clock::now());
        }
        return Stop::No;
    }

    bool render(bool draw) {
        if (!runtime_.render_step(target_, draw)) return false;
        undrawn_ = !draw;
        return true;
    }

    Runtime& runtime_;
    TargetProvider& target_;
    const Options& options_;
    const Metrics& metrics_;
    uint64_t total_;
    bool bench_;
    uint32_t warmup_;
    FrameThrottle throttle_;
    // The synthetic pointer's window: scale 1, an offscreen pixel is a logical one.
    WindowState window_;
    Clock::time_point clock_start_{};
    bool measuring_ = false;
    bool undrawn_ = false;  // the last frame rendered was not drawn
};

bool report_bench(Runtime& runtime, const Options& options, const Metrics& metrics, uint32_t warmup, double elapsed) {
    BenchReport report;
    report.frames = std::get<BenchMode>(options.mode).frames;
    report.warmup = warmup;
    report.elapsed_ms = elapsed;
    report.width = metrics.logical_width;
    report.height = metrics.logical_height;
    report.scale = metrics.render_scale;
    report.json = options.json;
    return bench_report(*runtime.stats(), report);
}

// Writes the captured picture (none: `error` says why) and, with a reference (--compare,
// read before the run), compares it; the exit status.
int write_capture(std::optional<Image> pixels, std::string error, const Options& options,
                  std::optional<Image> reference) {
    const std::string& path = std::get<CaptureMode>(options.mode).path;
    // The name chooses the format: .jpg/.jpeg JPEG, .webp lossless WebP, anything else PNG.
    if (!pixels || !write_image(path, *pixels, image_format_for(path), error)) {
        std::fprintf(stderr, "[vesmarin-native] the capture didn't save: %s\n", error.c_str());
        return 1;
    }
    std::printf("[capture] %s\n", path.c_str());
    std::fflush(stdout);
    if (reference) return compare_with(path, std::move(*reference), *pixels, options.tolerance);
    return 0;
}

// Saves the last frame (see write_capture).
int save_capture(Gpu& gpu, OffscreenTarget& target, const Options& options, std::optional<Image> reference) {
    std::string error;
    auto pixels = read_target(gpu, target, error);
    return write_capture(std::move(pixels), std::move(error), options, std::move(reference));
}

// Saves the picture the app draws at the capture's whole size, larger than its frames.
int save_large_capture(Runtime& runtime, uint32_t width, uint32_t height, const Options& options,
                       std::optional<Image> reference) {
    std::string error;
    std::optional<Image> pixels;
    if (App* app = runtime.app()) pixels = app->large_picture(runtime.gpu(), width, height, error);
    else error = "there is no app to draw it";
    return write_capture(std::move(pixels), std::move(error), options, std::move(reference));
}

}  // namespace

int run_offscreen(const AppConfig& config, AppFactory factory, const Options& options, const Args& args) {
    double requested = offscreen_frame_count(options);
    if (auto line = too_many_frames(requested)) {
        std::fputs(line->c_str(), stderr);
        return 1;
    }
    uint64_t total = static_cast<uint64_t>(requested);

    // What the run will write and read is checked now: a run of minutes must not end in an
    // error that was there before its first frame.
    if (auto line = unwritable_output(options)) {
        std::fputs(line->c_str(), stderr);
        return 1;
    }
    std::optional<Image> reference;
    if (options.compare && std::holds_alternative<CaptureMode>(options.mode)) {
        std::string reason;
        reference = read_image(*options.compare, &reason);
        if (!reference) {
            std::fputs(reference_failure_line(*options.compare, reason).c_str(), stderr);
            return 1;
        }
    }

    auto made = create_gpu(nullptr, config);
    if (!made.gpu) {
        std::fprintf(stderr, "[vesmarin-native] no GPU: %s\n", made.error.c_str());
        return 1;
    }
    Metrics metrics = offscreen_metrics(options, config);
    // A capture larger than one frame runs its frames at the largest size that fits and
    // asks the app for the whole picture at the end (in tiles); past MAXIMUM_TILED_SIDE,
    // or for a bench, whose frames are what it measures, it is refused.
    std::optional<std::pair<uint32_t, uint32_t>> large;
    if (auto line = oversized_frame(metrics, made.gpu->limits, config.pixel_bytes)) {
        const bool capture = std::holds_alternative<CaptureMode>(options.mode);
        const Metrics fitted = fit_metrics(metrics, made.gpu->limits, config.pixel_bytes);
        if (!capture || metrics.render_width > MAXIMUM_TILED_SIDE || metrics.render_height > MAXIMUM_TILED_SIDE ||
            oversized_frame(fitted, made.gpu->limits, config.pixel_bytes)) {
            std::fputs(line->c_str(), stderr);
            return 1;
        }
        large = std::make_pair(metrics.render_width, metrics.render_height);
        std::fprintf(stderr,
                     "[vesmarin-native] a %ux%u frame is larger than this GPU can render at once: the run draws "
                     "%ux%u and the capture is drawn in tiles\n",
                     metrics.render_width, metrics.render_height, fitted.render_width, fitted.render_height);
        metrics = fitted;
    }

    bool bench = std::holds_alternative<BenchMode>(options.mode);
    std::string header = offscreen_header(bench, metrics, total, options.fps, made.gpu->adapter_name,
                                          backend_name(made.gpu->backend), format_name(made.gpu->format));
    Runtime runtime(options, args, config, std::move(factory));
    runtime.build(std::move(made.gpu), metrics);
    if (!runtime.failure().empty()) return runtime.report_failure();
    OffscreenTarget target(runtime.gpu(), metrics.render_width, metrics.render_height);
    std::fputs(header.c_str(), stderr);

    OffscreenLoop loop(runtime, target, options, metrics, total);
    if (auto status = loop.run()) return *status;
    double elapsed = loop.finish();
    if (bench) return report_bench(runtime, options, metrics, loop.warmup(), elapsed) ? 0 : 1;
    if (large) return save_large_capture(runtime, large->first, large->second, options, std::move(reference));
    return save_capture(runtime.gpu(), target, options, std::move(reference));
}

}  // namespace vesmarin
