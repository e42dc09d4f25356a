// Times the overlay: its pass on the GPU for a 1280 x 800 frame with about 150 glyphs,
// four rounded rectangles and the logo, drawn over the target's content the way the
// "chrome" pass does; and the CPU cost of an unchanged overlay frame (begin_frame, the
// drawing calls, prepare), which must upload nothing.
//
// The pass is timed by the wall clock around a waited submission, minus the same
// submission of an empty pass ("submit"); each line also gives the process's CPU time
// per run (all threads, the software GPU's included).
//
//   bench-overlay [--repeat N] [--width W] [--height H] [--srgb] [--picture out.png]
#include "vesmarin/run/app.hpp"
#include "vesmarin/run/assets.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/overlay/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace vesmarin;
using namespace vesmarin::overlay;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
    double median_ms, best_ms, cpu_ms;
};

template <typename F>
Figures measure(int repeat, F&& run) {
    std::vector<double> times;
    double cpu0 = cpu_seconds();
    for (int i = 0; i < repeat; ++i) {
        auto t0 = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double cpu = (cpu_seconds() - cpu0) * 1000.0 / repeat;
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), cpu};
}

// The frame's user interface: a panel of rounded rectangles, the logo and text.
struct Scene {
    uint32_t logo = 0;
    std::vector<LayoutId> lines;

    explicit Scene(Overlay& overlay) {
        const uint32_t font = overlay.add_font(asset("fonts/Inter.ttf"), 400.0f);
        logo = overlay.add_svg(asset("images/hollent.svg"));
        TextStyle small{font, 0.0f, 18.0f, 13.0f, false};
        TextStyle large{font, -0.2f, 24.0f, 18.0f, false};
        const char* texts[] = {"Colors", "Fresh Tray", "hello@example.org", "Drops 128  Strokes 12",
                               "Palette: Ebru Classic", "Pattern: Combed Nonpareil", "Frame 16.4 ms",
                               "Hold to grow, drag to comb"};
        lines.push_back(overlay.layout(TextSpec{"Suvo: paper marbling"}, large));
        for (const char* t : texts) lines.push_back(overlay.layout(TextSpec{t}, small));
    }

    enum Parts { RECTANGLES = 1, LOGO = 2, TEXT = 4, ALL = 7 };

    void draw(Overlay& overlay, float width, float height, int parts = ALL) const {
        if (parts & RECTANGLES) {
            overlay.rect({width - 260, 60, 236, 220}, 9, 0, {0.1f, 0.1f, 0.12f, 0.85f});
            overlay.rect({width - 260, 60, 236, 220}, 9, 1, {1, 1, 1, 0.25f});
            overlay.rect({width - 248, 240, 100, 28}, 5, 0, {0.9f, 0.3f, 0.2f, 1.0f});
            overlay.rect({width - 140, 240, 104, 28}, 5, 1, {1, 1, 1, 0.8f});
        }
        if (parts & LOGO) overlay.picture(logo, {24, 24, 114, 22}, 0, {0.1f, 0.1f, 0.1f, 1}, true);
        if (!(parts & TEXT)) return;
        float y = 72;
        for (LayoutId id : lines) {
            overlay.text(id, width - 248, y, {1, 1, 1, 1});
            y += overlay.layout_at(id).height;
        }
        overlay.text(lines[2], 24, height - 40, {0.1f, 0.1f, 0.1f, 1});
    }
};

// The command line; see the top of the file.
struct BenchOptions {
    int repeat = 60;
    uint32_t width = 1280, height = 800;
    bool srgb = false;
    std::string picture;
};

// The options, or nothing (and a line on stderr) for an option it does not know.
std::optional<BenchOptions> read_command_line(int argc, char** argv) {
    BenchOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--repeat") o.repeat = std::max(1, std::stoi(next()));
        else if (a == "--width") o.width = uint32_t(std::stoul(next()));
        else if (a == "--height") o.height = uint32_t(std::stoul(next()));
        else if (a == "--srgb") o.srgb = true;
        else if (a == "--picture") o.picture = next();
        else {
            std::fprintf(stderr, "bench-overlay: unknown option %s\n", a.c_str());
            return std::nullopt;
        }
    }
    return o;
}

// The target the passes draw into and the overlay drawn over it.
struct Bench {
    Gpu& gpu;
    const uint32_t width, height;
    const WGPUTextureFormat format;
    Texture target;
    TextureView view;
    Overlay overlay;
    OverlayFrame frame;

    Bench(Gpu& gpu, const BenchOptions& options)
        : gpu(gpu),
          width(options.width),
          height(options.height),
          format(options.srgb ? WGPUTextureFormat_RGBA8UnormSrgb : WGPUTextureFormat_RGBA8Unorm),
          target(create_texture(gpu.device.get(), nullptr, width, height, format,
                                WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc)),
          view{wgpuTextureCreateView(target.get(), nullptr)},
          overlay(gpu, format) {
        frame.device_width = width;
        frame.device_height = height;
        frame.logical_width = float(width);
        frame.logical_height = float(height);
    }

    // A frame's drawing calls, `parts` of the scene.
    void build(const Scene& scene, int parts = Scene::ALL) {
        overlay.begin_frame(frame);
        scene.draw(overlay, float(width), float(height), parts);
    }

    // One pass over the target, with or without the overlay: over its content, or over
    // `clear` when given. Waits for the GPU, so that no pass runs into the next timing.
    void pass(bool with_overlay, std::optional<WGPUColor> clear = std::nullopt) {
        WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &ed)};
        RenderPass p = begin_color_pass(encoder.get(), view.get(), "chrome", clear);
        if (with_overlay) overlay.draw(p.get());
        wgpuRenderPassEncoderEnd(p.get());
        submit(gpu.queue.get(), encoder.get());
        wait_idle(gpu.device.get());
    }

    void save(const std::string& path) {
        std::string error;
        auto image = read_texture_image(gpu, target.get(), width, height, &error);
        if (!image || !write_png(path, *image, error)) std::fprintf(stderr, "bench-overlay: %s\n", error.c_str());
    }
};

// The first frame: glyphs outlined and banded, the logo rasterized, everything uploaded.
// Its CPU time and what it drew.
void first_frame(Bench& bench, const Scene& scene, const std::string& picture) {
    auto t0 = Clock::now();
    bench.build(scene);
    bench.overlay.prepare();
    double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    bench.pass(true);
    // The picture shows one frame's overlay over the paper, not the repeated passes'.
    if (!picture.empty()) bench.save(picture);
    const Overlay& overlay = bench.overlay;
    size_t glyphs = 0, rects = 0, pictures = 0;
    for (const auto& i : overlay.instances()) {
        glyphs += i.data[0] == KIND_GLYPH;
        rects += i.data[0] == KIND_RECT;
        pictures += i.data[0] == KIND_IMAGE || i.data[0] == KIND_TINTED_IMAGE;
    }
    std::printf("[bench] overlay %ux%u %s: %zu glyphs (%zu distinct), %zu rectangles, %zu pictures, %zu draw calls\n",
                bench.width, bench.height, format_name(bench.format).c_str(), glyphs, overlay.glyphs().size(), rects,
                pictures, overlay.batches().size());
    std::printf("[bench] first frame (outlines, bands, logo raster, upload) %.3f ms CPU; glyph data %zu curve texels, %zu band words\n",
                first_ms, overlay.glyphs().curves().size(), overlay.glyphs().bands().size());
}

// Unchanged frames: the CPU side, and what it uploads.
void unchanged_frames(Bench& bench, const Scene& scene, int repeat) {
    uint64_t uploaded = 0;
    Figures cpu = measure(repeat * 20, [&] {
        bench.build(scene);
        bench.overlay.prepare();
        uploaded += bench.overlay.last_upload().bytes();
    });
    std::printf("[bench] unchanged frame on the CPU: median %.4f ms, best %.4f ms; uploaded %llu bytes in %d frames\n",
                cpu.median_ms, cpu.best_ms, (unsigned long long)uploaded, repeat * 20);
}

// The chrome pass against an empty one; returns the empty pass's figures, the cost of a
// submission that the other figures leave out.
Figures chrome_pass(Bench& bench, int repeat) {
    Figures empty = measure(repeat, [&] { bench.pass(false); });
    Figures full = measure(repeat, [&] { bench.pass(true); });
    std::printf("[bench] submit (empty pass) median %.3f ms, best %.3f ms, cpu %.3f ms\n", empty.median_ms, empty.best_ms,
                empty.cpu_ms);
    std::printf("[bench] chrome pass median %.3f ms, best %.3f ms (minus submit: %.3f ms), cpu %.3f ms\n", full.median_ms,
                full.best_ms, full.median_ms - empty.median_ms, full.cpu_ms);
    return empty;
}

// The same pass with one kind of element at a time.
void one_kind_at_a_time(Bench& bench, const Scene& scene, int repeat, const Figures& empty) {
    const struct {
        const char* name;
        int parts;
    } subsets[] = {{"rectangles", Scene::RECTANGLES}, {"logo", Scene::LOGO}, {"text", Scene::TEXT}};
    for (const auto& subset : subsets) {
        bench.build(scene, subset.parts);
        bench.overlay.prepare();
        Figures part = measure(repeat, [&] { bench.pass(true); });
        std::printf("[bench]   %-10s only: median %.3f ms (minus submit: %.3f ms)\n", subset.name, part.median_ms,
                    part.median_ms - empty.median_ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<BenchOptions> options = read_command_line(argc, argv);
    if (!options) return 2;
    AppConfig config;
    config.untagged_surface = true;
    auto made = create_gpu(nullptr, config);
    if (!made.gpu) {
        std::fprintf(stderr, "bench-overlay: no GPU: %s\n", made.error.c_str());
        return 1;
    }
    Bench bench(*made.gpu, *options);
    if (!bench.overlay.failure().empty()) {
        std::fprintf(stderr, "bench-overlay: %s\n", bench.overlay.failure().c_str());
        return 1;
    }
    const Scene scene(bench.overlay);

    // The paper colour under the overlay, as the program's background.
    bench.pass(false, WGPUColor{236 / 255.0, 227 / 255.0, 207 / 255.0, 1.0});
    first_frame(bench, scene, options->picture);
    unchanged_frames(bench, scene, options->repeat);
    const Figures empty = chrome_pass(bench, options->repeat);
    one_kind_at_a_time(bench, scene, options->repeat, empty);
    return 0;
}
