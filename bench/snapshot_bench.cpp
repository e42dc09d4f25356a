// What a step back costs on the scene people see: the settled intro at 1280x800 (render
// scale 1). Prints the live store's size, a snapshot's memory, the wall time of each half
// of a snapshot and of a restore (each a waited submission, less an empty one), and a
// frame's work (rasterize, flood, shade) without and with a snapshot before it, in
// alternating pairs. Run by hand; never part of the tests.
//
//   bench-snapshot [pairs] [WxH] [full]
//
// With `full` the counters claim a full store (every vertex and contour slot in use) after
// the settle, for the largest snapshot there can be; the frame's work is then left out,
// since the claimed vertices are not a drawable tray.
#include "app/suvo.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Wall time of `run` with the GPU idle before and waited for after.
double timed(vesmarin::Gpu& gpu, const std::function<void()>& run) {
    vesmarin::wait_idle(gpu.device.get());
    const auto start = Clock::now();
    run();
    vesmarin::wait_idle(gpu.device.get());
    return milliseconds(start, Clock::now());
}

void submit(vesmarin::Gpu& gpu, const std::function<void(WGPUCommandEncoder)>& record) {
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &d)};
    record(encoder.get());
    vesmarin::submit(gpu.queue.get(), encoder.get());
}

// The command line; see the top of the file.
struct BenchOptions {
    int pairs = 16;
    unsigned width = 1280, height = 800;
    bool full = false;
};

// The options, or nothing (and a line on stderr) when the size does not read WxH.
std::optional<BenchOptions> read_command_line(int argc, char** argv) {
    BenchOptions o;
    o.pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    if (argc > 2 && std::sscanf(argv[2], "%ux%u", &o.width, &o.height) != 2) {
        std::fprintf(stderr, "bench-snapshot: the size reads WxH, as 1280x800\n");
        return std::nullopt;
    }
    o.full = argc > 3 && std::strcmp(argv[3], "full") == 0;
    return o;
}

// The settled intro: the pattern run to its end, then two seconds of updates so the
// strokes coast to a stop, as a capture at --at 2 shows it.
void settle_intro(suvo::Suvo& app, const vesmarin::AppContext& context) {
    vesmarin::Gpu& gpu = context.gpu;
    app.settle();
    vesmarin::Input input;
    vesmarin::Requests requests;
    double time = 0.0;
    for (uint64_t frame = 0; frame < 120; ++frame) {
        vesmarin::FrameContext f{time, 1.0f / 60.0f, input, context.metrics, false,
                                 frame, gpu, context.options, context.args, false, requests};
        app.update(f);
        app.engine().simulate_now(gpu);
        wgpuDevicePoll(gpu.device.get(), false, nullptr);
        time += 1.0 / 60.0;
    }
    vesmarin::wait_idle(gpu.device.get());
}

// The counters claim every vertex and contour slot, for the largest snapshot there can be.
void claim_full_store(vesmarin::Gpu& gpu, suvo::Suvo& app) {
    suvo::StateRecord state;
    state.vertex_count = suvo::VERTEX_CAPACITY;
    state.contour_count = suvo::MAXIMUM_CONTOURS;
    wgpuQueueWriteBuffer(gpu.queue.get(), app.engine().state(), 0, &state, sizeof(state));
    vesmarin::wait_idle(gpu.device.get());
}

// A frame's work on the tray as it stands: rasterize, flood and shade into a target of
// the bench's size.
class FrameWork {
public:
    FrameWork(vesmarin::Gpu& gpu, suvo::Suvo& app, unsigned width, unsigned height)
        : gpu_(gpu), renderer_(app.renderer()), ping_(app.engine().driver().ping()) {
        WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
        td.size = {width, height, 1};
        td.format = gpu.format;
        td.usage = WGPUTextureUsage_RenderAttachment;
        target_ = vesmarin::Texture{wgpuDeviceCreateTexture(gpu.device.get(), &td)};
        view_ = vesmarin::TextureView{wgpuTextureCreateView(target_.get(), nullptr)};
    }

    void operator()() const {
        renderer_.ink_changed();
        submit(gpu_, [&](WGPUCommandEncoder e) {
            renderer_.encode_raster(e, nullptr, ping_);
            vesmarin::RenderPass pass = renderer_.begin_shade_pass(e, view_.get(), nullptr, ping_);
            wgpuRenderPassEncoderEnd(pass.get());
        });
    }

private:
    vesmarin::Gpu& gpu_;
    suvo::TrayRenderer& renderer_;
    uint32_t ping_;
    vesmarin::Texture target_;
    vesmarin::TextureView view_;
};

// The wall times of the pairs, each step's in a list of its own, and the snapshot the
// last capture made.
struct Timings {
    std::shared_ptr<suvo::TraySnapshot> snapshot;
    double first = 0.0;
    std::vector<double> empty, capture, copy_out, restore, plain, with;
};

Timings time_pairs(vesmarin::Gpu& gpu, suvo::SnapshotStore& store, const FrameWork& frame_work,
                   const BenchOptions& options) {
    Timings t;
    std::shared_ptr<suvo::TraySnapshot>& snapshot = t.snapshot;
    // The first capture makes the staging buffer, which the GPU library clears at its
    // first use: a cost paid once per run, shown apart.
    t.first = timed(gpu, [&] { snapshot = store.capture({}); });
    while (store.pending()) store.poll();
    vesmarin::wait_idle(gpu.device.get());
    if (!options.full) frame_work();

    for (int i = 0; i < options.pairs; ++i) {
        t.empty.push_back(timed(gpu, [&] { submit(gpu, [](WGPUCommandEncoder) {}); }));
        t.capture.push_back(timed(gpu, [&] { snapshot = store.capture({}); }));
        t.copy_out.push_back(timed(gpu, [&] {
            while (store.pending()) store.poll();
        }));
        t.restore.push_back(timed(gpu, [&] { store.restore(*snapshot); }));
        if (!options.full) {
            t.plain.push_back(timed(gpu, [&] { frame_work(); }));
            t.with.push_back(timed(gpu, [&] {
                auto s = store.capture({});
                frame_work();
            }));
        }
        vesmarin::wait_idle(gpu.device.get());
        while (store.pending()) store.poll();
    }
    vesmarin::wait_idle(gpu.device.get());
    return t;
}

void report(const Timings& t, const suvo::SnapshotStore& store, const BenchOptions& options) {
    const double base = median(t.empty);
    std::printf("%s %ux%u: %u vertices, %u contours\n", options.full ? "a full store" : "settled intro", options.width,
                options.height, t.snapshot->vertex_count(), t.snapshot->contour_count());
    std::printf("snapshot memory: %.2f MiB (staging, kept once made: %.2f MiB)\n",
                double(t.snapshot->bytes()) / double(1 << 20), double(store.staging_bytes()) / double(1 << 20));
    std::printf("empty submission: %.2f ms (subtracted below)\n", base);
    std::printf("first capture (makes the staging buffer; a window does it at start-up): %.2f ms\n", t.first - base);
    std::printf("capture (GPU-sized copy into staging): %.2f ms\n", median(t.capture) - base);
    std::printf("copy out (exact live part): %.2f ms\n", median(t.copy_out) - base);
    std::printf("restore: %.2f ms\n", median(t.restore) - base);
    if (!options.full)
        std::printf("frame work (raster, flood, shade): %.2f ms; with a snapshot before it: %.2f ms (ratio %.3f)\n",
                    median(t.plain) - base, median(t.with) - base, (median(t.with) - base) / (median(t.plain) - base));
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<BenchOptions> bench = read_command_line(argc, argv);
    if (!bench) return 2;
    vesmarin::Args args{"suvo"};
    const vesmarin::AppConfig config = suvo::app_config(args);
    auto made = vesmarin::create_gpu(nullptr, config);
    if (!made.gpu) {
        std::fprintf(stderr, "[vesmarin-native] no GPU: %s\n", made.error.c_str());
        return 1;
    }
    vesmarin::Gpu& gpu = *made.gpu;
    const vesmarin::Options options = vesmarin::read_options(args, false);
    const vesmarin::SystemInfo system;
    const vesmarin::Metrics metrics =
        vesmarin::compute_metrics(float(bench->width), float(bench->height), 1.0f, 2.0f, std::nullopt);
    vesmarin::AppContext context{gpu, options, args, config, system, metrics};
    suvo::Suvo app(context);
    app.resize(gpu, metrics);
    if (!app.failure().empty()) {
        std::fprintf(stderr, "%s\n", app.failure().c_str());
        return 1;
    }

    std::fprintf(stderr, "settling the intro at %ux%u…\n", bench->width, bench->height);
    settle_intro(app, context);
    if (bench->full) claim_full_store(gpu, app);

    suvo::SnapshotStore store(gpu, app.engine());
    if (!store.error().empty()) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    const FrameWork frame_work(gpu, app, bench->width, bench->height);
    report(time_pairs(gpu, store, frame_work, *bench), store, *bench);
    return 0;
}
