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

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    unsigned width = 1280, height = 800;
    if (argc > 2 && std::sscanf(argv[2], "%ux%u", &width, &height) != 2) {
        std::fprintf(stderr, "bench-snapshot: the size reads WxH, as 1280x800\n");
        return 2;
    }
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
    const vesmarin::Metrics metrics = vesmarin::compute_metrics(float(width), float(height), 1.0f, 2.0f, std::nullopt);
    vesmarin::AppContext context{gpu, options, args, config, system, metrics};
    suvo::Suvo app(context);
    app.resize(gpu, metrics);
    if (!app.failure().empty()) {
        std::fprintf(stderr, "%s\n", app.failure().c_str());
        return 1;
    }

    // The settled intro: the pattern run to its end, then two seconds of updates so the
    // strokes coast to a stop, as a capture at --at 2 shows it.
    std::fprintf(stderr, "settling the intro at %ux%u…\n", width, height);
    app.settle();
    vesmarin::Input input;
    vesmarin::Requests requests;
    double time = 0.0;
    for (uint64_t frame = 0; frame < 120; ++frame) {
        vesmarin::FrameContext f{time, 1.0f / 60.0f, input, metrics, false, frame, gpu, options, args, false, requests};
        app.update(f);
        app.engine().simulate_now(gpu);
        wgpuDevicePoll(gpu.device.get(), false, nullptr);
        time += 1.0 / 60.0;
    }
    vesmarin::wait_idle(gpu.device.get());

    const bool full = argc > 3 && std::strcmp(argv[3], "full") == 0;
    if (full) {
        suvo::StateRecord state;
        state.vertex_count = suvo::VERTEX_CAPACITY;
        state.contour_count = suvo::MAXIMUM_CONTOURS;
        wgpuQueueWriteBuffer(gpu.queue.get(), app.engine().state(), 0, &state, sizeof(state));
        vesmarin::wait_idle(gpu.device.get());
    }

    suvo::SnapshotStore store(gpu, app.engine());
    if (!store.error().empty()) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    suvo::TrayRenderer& renderer = app.renderer();
    const uint32_t ping = app.engine().driver().ping();

    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.size = {width, height, 1};
    td.format = gpu.format;
    td.usage = WGPUTextureUsage_RenderAttachment;
    vesmarin::Texture target{wgpuDeviceCreateTexture(gpu.device.get(), &td)};
    vesmarin::TextureView view{wgpuTextureCreateView(target.get(), nullptr)};
    const auto frame_work = [&] {
        renderer.ink_changed();
        submit(gpu, [&](WGPUCommandEncoder e) {
            renderer.encode_raster(e, nullptr, ping);
            vesmarin::RenderPass pass = renderer.begin_shade_pass(e, view.get(), nullptr, ping);
            wgpuRenderPassEncoderEnd(pass.get());
        });
    };

    // The first capture makes the staging buffer, which the GPU library clears at its
    // first use: a cost paid once per run, shown apart.
    std::shared_ptr<suvo::TraySnapshot> snapshot;
    const double first = timed(gpu, [&] { snapshot = store.capture({}); });
    while (store.pending()) store.poll();
    vesmarin::wait_idle(gpu.device.get());
    if (!full) frame_work();

    std::vector<double> empty, capture, copy_out, restore, plain, with;
    for (int i = 0; i < pairs; ++i) {
        empty.push_back(timed(gpu, [&] { submit(gpu, [](WGPUCommandEncoder) {}); }));
        capture.push_back(timed(gpu, [&] { snapshot = store.capture({}); }));
        copy_out.push_back(timed(gpu, [&] {
            while (store.pending()) store.poll();
        }));
        restore.push_back(timed(gpu, [&] { store.restore(*snapshot); }));
        if (!full) {
            plain.push_back(timed(gpu, frame_work));
            with.push_back(timed(gpu, [&] {
                auto s = store.capture({});
                frame_work();
            }));
        }
        vesmarin::wait_idle(gpu.device.get());
        while (store.pending()) store.poll();
    }
    vesmarin::wait_idle(gpu.device.get());

    const double base = median(empty);
    std::printf("%s %ux%u: %u vertices, %u contours\n", full ? "a full store" : "settled intro", width, height,
                snapshot->vertex_count(), snapshot->contour_count());
    std::printf("snapshot memory: %.2f MiB (staging, kept once made: %.2f MiB)\n",
                double(snapshot->bytes()) / double(1 << 20), double(store.staging_bytes()) / double(1 << 20));
    std::printf("empty submission: %.2f ms (subtracted below)\n", base);
    std::printf("first capture (makes the staging buffer; a window does it at start-up): %.2f ms\n", first - base);
    std::printf("capture (GPU-sized copy into staging): %.2f ms\n", median(capture) - base);
    std::printf("copy out (exact live part): %.2f ms\n", median(copy_out) - base);
    std::printf("restore: %.2f ms\n", median(restore) - base);
    if (!full)
        std::printf("frame work (raster, flood, shade): %.2f ms; with a snapshot before it: %.2f ms (ratio %.3f)\n",
                    median(plain) - base, median(with) - base, (median(with) - base) / (median(plain) - base));
    return 0;
}
