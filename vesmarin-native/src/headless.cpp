/*
 * Runs the app without a window for a bounded number of simulated frames, then either reports a
 * benchmark or saves the picture left in the texture and optionally compares it with a reference.
 * run_offscreen is in charge: it settles the frame count and checks that the frame fits before it
 * builds the Runtime, and only then creates the texture the render steps draw into. Each frame
 * feeds synthetic pointer input to the Runtime, updates, then renders. Simulated time comes from
 * the frame index and the chosen rate; the steady clock is used only for measuring. The device
 * must be idle before the elapsed time is taken.
 */
#include "vesmarin/headless.hpp"

#include "vesmarin/runtime.hpp"
#include "vesmarin/stats.hpp"
#include "vesmarin/text.hpp"
#include "vesmarin/timer.hpp"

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
        // Frames are drawn into the texture as a render attachment; CopySrc is there for
        // read_target, whose copy WebGPU validation would reject without it.
        d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        texture.reset(wgpuDeviceCreateTexture(gpu.device.get(), &d));
        view.reset(wgpuTextureCreateView(texture.get(), nullptr));
    }
    // Lends the same view on every call while this object keeps ownership, so successive frames
    // land in one texture and read_target finds the last one rendered there.
    std::optional<WGPUTextureView> acquire(Gpu&) override { return view.get(); }
    void finish(Gpu&, WGPUCommandEncoder) override {}
    void present(Gpu&) override {}

    uint32_t width, height;
    Texture texture;
    TextureView view;
};

// Filled in by the map callback through a raw pointer to read_target's stack. read_target must not
// return before done is set, or the callback would write to a dead object.
struct MapWait {
    bool done = false;
    bool ok = false;
    std::string message;
};

// Copies the target into a mapped buffer and returns tightly packed RGBA pixels.
std::optional<Image> read_target(Gpu& gpu, OffscreenTarget& target, std::string& error) {
    // WebGPU wants the bytes per row of a texture-to-buffer copy to be a multiple of 256, so the
    // row is rounded up: a width of 100 takes 400 bytes and becomes 512, while a width of 64 is
    // 256 already and stays.
    uint64_t padded_row = (static_cast<uint64_t>(target.width) * 4 + 255) / 256 * 256;
    Buffer readback = create_buffer(gpu.device.get(), "vesmarin-capture", padded_row * target.height,
                                    WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    ed.label = sv("capture");
    CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &ed)};
    WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    source.texture = target.texture.get();
    source.mipLevel = 0;
    source.origin = {0, 0, 0};
    WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    destination.buffer = readback.get();
    destination.layout.offset = 0;
    destination.layout.bytesPerRow = static_cast<uint32_t>(padded_row);
    destination.layout.rowsPerImage = target.height;
    WGPUExtent3D size{target.width, target.height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
    CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), nullptr)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);

    MapWait wait;
    WGPUBufferMapCallbackInfo cb = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    // The callback runs while events are being processed, so the loop below has to keep calling
    // in; without those calls done would stay false.
    cb.mode = WGPUCallbackMode_AllowProcessEvents;
    cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* user, void*) {
        auto* w = static_cast<MapWait*>(user);
        w->done = true;
        w->ok = status == WGPUMapAsyncStatus_Success;
        // The message view is only valid during the callback, so its text is kept as a string for
        // the error below.
        w->message = to_string(message);
    };
    cb.userdata1 = &wait;
    size_t bytes = static_cast<size_t>(padded_row) * target.height;
    wgpuBufferMapAsync(readback.get(), WGPUMapMode_Read, 0, bytes, cb);
    while (!wait.done) {
        wgpuDevicePoll(gpu.device.get(), true, nullptr);
        wgpuInstanceProcessEvents(gpu.instance.get());
    }
    if (!wait.ok) {
        error = "the frame could not be read back: " + wait.message;
        return std::nullopt;
    }
    // The mapped pointer is good only until the unmap, so every pixel is copied into the image
    // before that call.
    auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback.get(), 0, bytes));
    Image image;
    image.width = target.width;
    image.height = target.height;
    image.rgba.resize(static_cast<size_t>(target.width) * target.height * 4);
    // The image is always RGBA. For the two BGRA formats the first and third bytes trade places:
    // 10, 20, 30 in the buffer becomes 30, 20, 10. Any other format is read as four bytes already
    // in RGBA order.
    bool bgra = gpu.format == WGPUTextureFormat_BGRA8Unorm || gpu.format == WGPUTextureFormat_BGRA8UnormSrgb;
    for (uint32_t y = 0; y < target.height; ++y) {
        // Source and output rows advance by different strides. At a width of 100, row 1 starts at
        // byte 512 of the buffer but at byte 400 of the image.
        const uint8_t* row = mapped + static_cast<size_t>(y) * padded_row;
        uint8_t* out = &image.rgba[static_cast<size_t>(y) * target.width * 4];
        for (uint32_t x = 0; x < target.width; ++x) {
            out[x * 4 + 0] = row[x * 4 + (bgra ? 2 : 0)];
            out[x * 4 + 1] = row[x * 4 + 1];
            out[x * 4 + 2] = row[x * 4 + (bgra ? 0 : 2)];
            // The saved picture is opaque whatever alpha the frame left in the texture.
            out[x * 4 + 3] = 255;
        }
    }
    wgpuBufferUnmap(readback.get());
    return image;
}

}  // namespace

// Returns 1 only when the reference can't be read. Pixels over the tolerance are reported, not
// treated as a failure, so a caller who wants a verdict has to read the printed figures. When
// sizes differ the reference is resized, never the capture, so the difference picture keeps the
// capture's size.
int compare(const std::string& capture_path, const std::string& reference_path, const Image& capture, double tolerance) {
    auto reference = read_image(reference_path);
    if (!reference) {
        std::fprintf(stderr, "[compare] %s doesn't open\n", reference_path.c_str());
        return 1;
    }
    if (reference->width != capture.width || reference->height != capture.height) {
        std::fprintf(stderr, "[compare] the reference is (%u, %u), the capture %ux%u: resizing the reference\n",
                     reference->width, reference->height, capture.width, capture.height);
        *reference = resize_triangle(*reference, capture.width, capture.height);
    }
    CompareResult result = compare_pixels(capture, *reference, tolerance);
    std::string diff = diff_path(capture_path);
    std::string ignored;
    write_png(diff, result.diff, ignored);  // a difference picture that can't be written is no failure
    std::printf("[compare] mean %.3f / 255, max %u, %.3f%% of pixels differ by more than %s | diff: %s\n", result.mean,
                result.max, result.percent, shortest(tolerance).c_str(), diff.c_str());
    std::fflush(stdout);
    return 0;
}

// Gives the count as a double so that an enormous product can still be compared with the maximum
// instead of overflowing an integer. A bench adds its warm-up: 600 and 60 give 660. A capture at
// 2.0 seconds and 60 fps gives 120.
double offscreen_frame_count(const Options& options) {
    if (auto bench = std::get_if<BenchMode>(&options.mode))
        return static_cast<double>(bench->frames) + static_cast<double>(options.warmup);
    // The mode must be a CaptureMode if it isn't a BenchMode; std::get throws otherwise.
    double at = std::get<CaptureMode>(options.mode).at;
    double frames = std::round(at * options.fps);
    // Zero, negative or vanishing products (--fps 0, --at -1) still render the one frame.
    return frames >= 1.0 ? frames : 1.0;
}

// Returns 0 on success, 1 when the run is refused or the capture can't be saved, the result of
// report_failure when the Runtime fails, and the result of compare when a comparison was asked
// for.
int run_offscreen(const AppConfig& config, AppFactory factory, const Options& options, const Args& args) {
    double requested = offscreen_frame_count(options);
    // Written as a negated comparison so that NaN would be refused too. The check has to precede
    // the cast below, since converting a double that doesn't fit in a uint64_t is undefined.
    if (!(requested <= static_cast<double>(MAXIMUM_OFFSCREEN_FRAMES))) {
        // Whole counts read as integers; 1e300 frames is better read as 6e+301 than in 302 digits.
        char count[64];
        std::snprintf(count, sizeof count, requested < 1e18 ? "%.0f" : "%.3g", requested);
        std::fprintf(stderr, "[vesmarin-native] %s frames are more than an offscreen run can render (at most %llu)\n",
                     count, static_cast<unsigned long long>(MAXIMUM_OFFSCREEN_FRAMES));
        return 1;
    }
    uint64_t total = static_cast<uint64_t>(requested);

    auto made = create_gpu(nullptr, config);
    if (!made.gpu) {
        std::fprintf(stderr, "[vesmarin-native] no GPU: %s\n", made.error.c_str());
        return 1;
    }
    Metrics metrics = compute_metrics(options.width, options.height, options.scale, config.max_scale, config.rem_rule);

    // A frame the GPU cannot hold ends the run with a clear line: its buffers would be
    // invalid, and the GPU library aborts on the first submit that uses them. The app's
    // per-pixel buffers and the capture's read-back buffer (4 bytes a pixel, rows padded
    // to 256) must all fit.
    const WGPULimits& limits = made.gpu->limits;
    // The same rounding as in read_target; the two must change together, or a frame could pass
    // here and still need too large a read-back buffer.
    uint64_t padded_row = (static_cast<uint64_t>(metrics.render_width) * 4 + 255) / 256 * 256;
    if (!render_size_fits(metrics.render_width, metrics.render_height, limits, config.pixel_bytes) ||
        padded_row * metrics.render_height > limits.maxBufferSize) {
        // The smaller of the app's own limit and what the read-back buffer allows at 4 bytes a
        // pixel: a buffer limit of 268435456 bytes allows 67108864 pixels.
        uint64_t pixels = std::min(max_render_pixels(limits, config.pixel_bytes), limits.maxBufferSize / 4);
        std::fprintf(stderr,
                     "[vesmarin-native] a %ux%u frame is larger than this GPU can render (at most %u pixels a side and "
                     "%llu pixels in all)\n",
                     metrics.render_width, metrics.render_height, limits.maxTextureDimension2D,
                     static_cast<unsigned long long>(pixels));
        return 1;
    }

    bool bench = std::holds_alternative<BenchMode>(options.mode);
    uint32_t warmup = bench ? options.warmup : 0;

    Runtime runtime(options, args, config, std::move(factory));
    // The names are taken now because build is handed made.gpu, which must not be read after the
    // move.
    std::string adapter = made.gpu->adapter_name;
    std::string backend = backend_name(made.gpu->backend);
    std::string format = format_name(made.gpu->format);
    runtime.build(std::move(made.gpu), metrics);
    if (!runtime.failure().empty()) return runtime.report_failure();
    Gpu& gpu = runtime.gpu();
    // Declared after runtime and therefore destroyed before it, so the texture and its view are
    // released first.
    OffscreenTarget target(gpu, metrics.render_width, metrics.render_height);

    std::fprintf(stderr, "[vesmarin-native] %s %sx%s at %sx (%ux%u), %llu frames at %s fps on %s (%s), %s\n",
                 bench ? "bench" : "capture", shortest(metrics.logical_width).c_str(),
                 shortest(metrics.logical_height).c_str(), shortest(metrics.render_scale).c_str(), metrics.render_width,
                 metrics.render_height, static_cast<unsigned long long>(total), shortest(options.fps).c_str(),
                 adapter.c_str(), backend.c_str(), format.c_str());

    bool press = flag(args, "--press");
    auto clock_start = Clock::now();
    // Submissions not yet waited for, oldest at the front.
    std::deque<WGPUSubmissionIndex> in_flight;
    Input& input = runtime.input();
    bool measuring = false;
    // Draws the line between warm-up and measurement. The GPU finishes the warm-up work first, so
    // none of it is charged to the measured time, and the clock starts last, so the clean-up isn't
    // counted either.
    auto start_measuring = [&] {
        wait_idle(gpu.device.get());
        in_flight.clear();
        // The warm-up frames still in the pass timer would otherwise come back
        // after the reset and be counted as measured ones.
        if (runtime.timer()) {
            std::vector<FrameTimes> warmup_times;
            runtime.timer()->flush(warmup_times);
        }
        if (runtime.stats()) runtime.stats()->clear();
        clock_start = Clock::now();
        measuring = true;
    };
    for (uint64_t i = 0; i < total; ++i) {
        if (bench && i == warmup) start_measuring();
        // Frame 0 is at time 0 whatever the rate (0 / 0 would be NaN with --fps 0).
        double time = i == 0 ? 0.0 : static_cast<double>(i) / options.fps;
        // The step is fixed by the rate, about 0.0167 s at 60 fps, however long a frame really
        // takes to render.
        float dt = i == 0 ? 0.0f : static_cast<float>(1.0 / options.fps);
        auto frame_start = Clock::now();

        // The first option present wins: move, then orbit, then pointer. With none of them this
        // stays empty and the input's position is left alone.
        std::optional<std::pair<float, float>> position;
        if (options.move) {
            const auto& m = *options.move;
            // Runs from 0 on the first frame to 1 on the last. With 121 frames, frame 60 has s =
            // 0.5, halfway along the line. The lower bound of 1 avoids dividing by zero when there
            // is a single frame.
            float s = static_cast<float>(static_cast<double>(i) / static_cast<double>(std::max<uint64_t>(total - 1, 1)));
            position = std::make_pair(m[0] + (m[2] - m[0]) * s, m[1] + (m[3] - m[1]) * s);
        } else if (options.orbit) {
            // The angle grows by 0.8 radians per simulated second. At time 0 the pointer is at
            // three quarters of the width and half the height, (1080, 450) for 1440x900, and it
            // stays within the middle half of each side.
            float a = static_cast<float>(0.8 * time);
            position = std::make_pair(metrics.logical_width * (0.5f + 0.25f * std::cos(a)),
                                      metrics.logical_height * (0.5f + 0.25f * std::sin(1.3f * a)));
        } else if (options.pointer) {
            position = std::make_pair((*options.pointer)[0], (*options.pointer)[1]);
        }
        if (position) {
            input.pointer_x = position->first;
            input.pointer_y = position->second;
            input.inside = true;
            // Sent on every frame with a position, so a pointer held still also yields one Move
            // per frame.
            input.pointer_events.push_back({time, input.pointer_x, input.pointer_y, PointerKind::Move, MouseButton::Left, 0});
            input.last_event_time = time;
        }
        // Comes after the position is set, so the press lands where the pointer is. The loop sends
        // no matching release.
        if (i == 0 && press) {
            input.buttons |= button_bit(MouseButton::Left);
            input.pointer_events.push_back({time, input.pointer_x, input.pointer_y, PointerKind::Down, MouseButton::Left, 0});
            input.activity = true;
            input.left_held = true;
            input.left_pressed = true;
            input.press_pending = true;
            input.press_x = input.pointer_x;
            input.press_y = input.pointer_y;
        }

        Control control = runtime.update_step(time, dt);
        if (!runtime.failure().empty()) return runtime.report_failure();
        // Leaves before this frame is rendered; the report or capture below still follows.
        if (control == Control::Exit) break;
        // An idle frame is skipped, except the last one, which is rendered even if nothing
        // changed.
        if (control == Control::Idle && i + 1 != total) continue;
        if (runtime.render_step(target)) {
            in_flight.push_back(runtime.last_submission());
            if (runtime.stats() && bench && i >= warmup)
                runtime.stats()->record_frame(ms_since(frame_start), 0.0, Clock::now());
        }
        // Waits for the oldest submission until two remain, so the CPU can't run far ahead of the
        // GPU: the third submission waits for the first. The wait falls after record_frame and
        // stays out of the recorded frame time.
        while (in_flight.size() > 2) {
            WGPUSubmissionIndex oldest = in_flight.front();
            wgpuDevicePoll(gpu.device.get(), true, &oldest);
            in_flight.pop_front();
        }
    }
    // A bench that ended inside its warm-up (--bench 0, or an app that asked to exit)
    // measured nothing: drop what the warm-up left, so nothing is reported as measured.
    if (bench && !measuring) start_measuring();
    // Lets the GPU finish before the clock is read, so elapsed covers its work too, and the pass
    // timings still pending can be flushed below.
    wait_idle(gpu.device.get());
    double elapsed = ms_since(clock_start);
    if (runtime.stats() && runtime.timer()) {
        std::vector<FrameTimes> results;
        runtime.timer()->flush(results);
        for (auto& r : results) runtime.stats()->collect(std::move(r));
    }

    if (bench) {
        BenchReport report;
        report.frames = std::get<BenchMode>(options.mode).frames;
        report.warmup = warmup;
        report.elapsed_ms = elapsed;
        report.width = metrics.logical_width;
        report.height = metrics.logical_height;
        report.scale = metrics.render_scale;
        report.json = options.json;
        // Relies on the Runtime having stats in a bench run; the pointer is dereferenced without a
        // check.
        bench_report(*runtime.stats(), report);
        return 0;
    }

    const std::string& path = std::get<CaptureMode>(options.mode).path;
    std::string error;
    auto pixels = read_target(gpu, target, error);
    if (!pixels || !write_png(path, *pixels, error)) {
        std::fprintf(stderr, "[vesmarin-native] the capture didn't save: %s\n", error.c_str());
        return 1;
    }
    // Results go to standard output while progress and errors go to standard error, so the two can
    // be separated.
    std::printf("[capture] %s\n", path.c_str());
    std::fflush(stdout);
    if (options.compare) return compare(path, *options.compare, *pixels, options.tolerance);
    return 0;
}

}  // namespace vesmarin
